/*
 * Sorts the files of a card for repair and picks healthy clips as references for damaged ones.
 * surveyFiles expands folders into a deduplicated list, and surveyFile classifies each file by
 * walking its top-level boxes or, failing that, by looking for a parameter set. damagedTraits and
 * healthyTraits read codec, size, rate, scan, profile, level, sound and time. rankReferences
 * orders the healthy clips by agreement and closeness, while RecoveryReferenceCandidates caches
 * survey states and traits per path across calls. repairWithCandidates runs the repair with each
 * ranked reference, then without one, until a try delivers or another is pointless.
 */
#include "engine/card_survey.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <span>
#include <string_view>
#include <cmath>
#include <cstdlib>
#include <tuple>

#include "recovery/byte_order.h"
#include "recovery/dji_index.h"
#include "recovery/file_bytes.h"
#include "recovery/mapped_file.h"
#include "recovery/reference_movie.h"
#include "recovery/source_parameters.h"
#include "recovery/unreadable.h"
#include "support/l10n.h"

namespace clipsalve {

namespace fs = std::filesystem;

namespace {

// Dot-files and dot-folders are left out of folder listings.
bool hidden(const fs::path& path) { return path.filename().string().starts_with('.'); }

// The boxes a movie may begin with.
bool openingBox(std::string_view type) {
  // Only the first box must have one of these types; later boxes need only printable type
  // characters.
  static const std::set<std::string_view> known = {"ftyp", "styp", "moov", "mdat", "free",
                                                   "skip", "wide", "pnot", "uuid", "meta"};
  return known.contains(type);
}

bool boxTypeCharacters(const std::uint8_t* type) {
  return std::all_of(type, type + 4, [](std::uint8_t c) { return c >= 0x20 && c <= 0x7E; });
}

// Whether the bytes hold an H.264 sequence parameter set, or an H.265 video or sequence
// parameter set, behind a start code: the first thing a camera's stream repeats.
bool holdsParameterSet(std::span<const std::uint8_t> bytes) {
  // The bound keeps bytes[i + 4], the byte after the NAL header, inside the span.
  for (std::size_t i = 0; i + 5 < bytes.size(); ++i) {
    if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1) continue;
    const std::uint8_t header = bytes[i + 3];
    // A NAL header with its top bit set cannot begin a unit in either codec.
    if ((header & 0x80) != 0) continue;
    // H.264: nal_unit_type 7 with a nonzero reference index, then a profile it defines.
    static const std::set<std::uint8_t> profiles = {66,  77,  88,  100, 110, 122, 244, 44,
                                                    83,  86,  118, 128, 138, 139, 134, 135};
    // The type is in the low five bits and the reference index in bits 5 and 6; the next byte must
    // be one of the listed profile values.
    if ((header & 0x1F) == 7 && (header & 0x60) != 0 && profiles.contains(bytes[i + 4])) {
      return true;
    }
    // H.265: nal_unit_type 32 or 33, layer 0, temporal id 1.
    const int type = (header >> 1) & 0x3F;
    if ((type == 32 || type == 33) && (header & 1) == 0 && bytes[i + 4] == 1) return true;
  }
  return false;
}

}  // namespace

std::vector<RecoverySurveyedFile> surveyFiles(const std::vector<fs::path>& paths, bool recursive) {
  std::vector<RecoverySurveyedFile> files;
  std::set<fs::path> seen;
  // Paths are deduplicated by their weakly canonical form, or as given when that fails. A file
  // reached twice, named or found in a folder, is kept once, with the flag of its first
  // appearance.
  const auto add = [&](const fs::path& path, bool named) {
    std::error_code error;
    const fs::path same = fs::weakly_canonical(path, error);
    if (!seen.insert(error ? path : same).second) return;
    files.push_back({path, named});
  };
  for (const fs::path& path : paths) {
    std::error_code error;
    // Anything that is not a directory, a missing path included, is added as named so the repair
    // can report on it.
    if (!fs::is_directory(path, error)) {
      add(path, true);
      continue;
    }
    std::vector<fs::path> found;
    const auto take = [&](const fs::directory_entry& entry) {
      std::error_code ignored;
      if (!hidden(entry.path()) && entry.is_regular_file(ignored)) found.push_back(entry.path());
    };
    // Listing stops at the first error, keeping what was found so far.
    if (recursive) {
      for (auto entry = fs::recursive_directory_iterator(
               path, fs::directory_options::skip_permission_denied, error);
           !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
        if (hidden(entry->path())) {
          // A hidden directory is not descended into.
          if (entry->is_directory(error)) entry.disable_recursion_pending();
          continue;
        }
        take(*entry);
      }
    } else {
      for (auto entry = fs::directory_iterator(path, error);
           !error && entry != fs::directory_iterator(); entry.increment(error)) {
        take(*entry);
      }
    }
    // Each folder's files come out in path order, whatever order the directory gives.
    std::sort(found.begin(), found.end());
    for (const fs::path& file : found) add(file, false);
  }
  return files;
}

RecoverySurveyState surveyFile(const fs::path& file) {
  // Anything but a regular file (a pipe, a device) is the repair's to refuse, in its words.
  struct stat info {};
  // stat follows links, so a link to a regular file is surveyed like the file itself.
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return RecoverySurveyState::damaged;
  }
  try {
    RecoveryFileBytes in(file);
    const std::int64_t size = in.size();
    if (size == 0) return RecoverySurveyState::notVideo;

    // The top-level boxes, by their headers: a movie is whole when they end exactly at the end
    // of the file and one of them is its movie box.
    std::int64_t at = 0;
    int boxes = 0;
    bool movieBox = false;
    // The cap of 100000 boxes bounds the walk on a file made of many tiny boxes.
    while (at < size && boxes < 100'000) {
      // Up to 16 bytes are read so that a 64-bit size can be seen; fewer than 8 remaining bytes
      // cannot hold a box header and end the walk.
      const std::int64_t wanted = std::min<std::int64_t>(16, size - at);
      if (wanted < 8) break;
      const std::span<const std::uint8_t> header = in.read(at, wanted);
      const std::string_view type(reinterpret_cast<const char*>(header.data() + 4), 4);
      // A non-printable type, or a first box no movie begins with, ends the walk; with no box
      // counted, the file is then judged as a bare stream.
      if (!boxTypeCharacters(header.data() + 4) || (boxes == 0 && !openingBox(type))) break;
      auto length = static_cast<std::int64_t>(bigEndian(header, 0, 4));
      std::int64_t headerSize = 8;
      // Size 1 means the true length is the 64-bit value after the type, and the header takes 16
      // bytes.
      if (length == 1) {
        if (wanted < 16) break;
        const std::uint64_t large = bigEndian(header, 8, 8);
        if (large > static_cast<std::uint64_t>(size)) break;
        length = static_cast<std::int64_t>(large);
        headerSize = 16;
      } else if (length == 0) {
        length = size - at;  // to the end of the file
      }
      // A length shorter than its own header or reaching past the end stops the walk, leaving at
      // short of size.
      if (length < headerSize || length > size - at) break;
      if (type == "moov") movieBox = true;
      at += length;
      ++boxes;
    }
    // Example: ftyp of 32 bytes, mdat of 1000 and moov of 500 in a 1532-byte file end exactly at
    // the end with a movie box, so the track is read. Cut at 1400, the moov reaches past the end,
    // the walk stops at 1032 and the file is damaged.
    if (boxes > 0) {
      if (at != size || !movieBox) return RecoverySurveyState::damaged;
      try {
        RecoveryReferenceVideo::read(in.mapped());
        return RecoverySurveyState::readable;
      } catch (const RecoveryUnreadable& unreadable) {
        // A whole movie of another codec plays where it played; the repair has nothing to add.
        return unreadable.reason() == RecoveryUnreadable::Reason::movieCodec
                   ? RecoverySurveyState::readable
                   : RecoverySurveyState::damaged;
      }
    }

    // No boxes: a bare stream, or a movie whose opening was lost, shows a camera's parameter
    // sets early on.
    return holdsParameterSet(in.read(0, std::min<std::int64_t>(size, 4 << 20)))
               ? RecoverySurveyState::damaged
               : RecoverySurveyState::notVideo;
  } catch (const std::system_error&) {
    return RecoverySurveyState::damaged;  // the repair tells why it cannot be read
  }
}

namespace {

// A file that cannot be stat'ed gets the clock's epoch, putting it far in time from any real clip.
std::chrono::system_clock::time_point fileTime(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return {};
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<
                                               std::chrono::system_clock::duration>(
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

// A sequence parameter set's first bytes without emulation prevention.
std::vector<std::uint8_t> unescapedOpening(std::span<const std::uint8_t> nal, std::size_t count) {
  // Each 3 that follows two zeros is dropped until count bytes are kept; e.g. 00 00 03 01 yields
  // 00 00 01.
  std::vector<std::uint8_t> bytes;
  int zeros = 0;
  for (std::size_t i = 0; i < nal.size() && bytes.size() < count; ++i) {
    if (zeros >= 2 && nal[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = nal[i] == 0 ? zeros + 1 : 0;
    bytes.push_back(nal[i]);
  }
  return bytes;
}

// Size, scan type, profile and level from a sequence parameter set, header included.
void readSequence(const std::string& codec, std::span<const std::uint8_t> nal,
                  RecoveryClipTraits& traits) {
  const bool h264 = codec == "h264";
  const RecoverySourceParameters source =
      h264 ? RecoverySourceParameters::h264(nal) : RecoverySourceParameters::hevc(nal);
  // Size and rate are kept only if nothing set them before; the scan type follows any set that
  // states a size.
  if (traits.width == 0 && source.width > 0) {
    traits.width = source.width;
    traits.height = source.height;
  }
  if (traits.frameRate == 0 && source.rate > 0) traits.frameRate = source.rate;
  if (source.width > 0) traits.fieldCoded = source.fieldCoded;
  const std::vector<std::uint8_t> opening = unescapedOpening(nal, 16);
  // Positions count from the NAL header. In H.264, byte 1 is profile_idc and byte 3 level_idc. In
  // H.265, the low five bits of byte 3 hold general_profile_idc and byte 14 holds
  // general_level_idc.
  if (h264 && opening.size() >= 4) {
    traits.profile = opening[1];
    traits.level = opening[3];
  } else if (!h264 && opening.size() >= 15) {
    traits.profile = opening[3] & 0x1F;
    traits.level = opening[14];
  }
}

bool isSequence(const std::string& codec, std::span<const std::uint8_t> nal) {
  if (nal.empty()) return false;
  return codec == "h264" ? (nal[0] & 0x1F) == 7 : ((nal[0] >> 1) & 0x3F) == 33;
}

// The number a camera counts its clips with: the last digits of the name.
std::optional<std::int64_t> clipNumber(const fs::path& file) {
  const std::string stem = file.stem().string();
  std::size_t end = stem.size();
  while (end > 0 && !std::isdigit(static_cast<unsigned char>(stem[end - 1]))) --end;
  std::size_t begin = end;
  while (begin > 0 && std::isdigit(static_cast<unsigned char>(stem[begin - 1]))) --begin;
  if (begin == end || end - begin > 12) return std::nullopt;
  return std::stoll(stem.substr(begin, end - begin));
}

}  // namespace

RecoveryClipTraits damagedTraits(const fs::path& file) {
  RecoveryClipTraits traits;
  traits.recorded = fileTime(file);
  try {
    // Its opening is enough to show its mode, read as a recording cut there would be.
    const RecoveryMappedFile mapped(file);
    const auto bytes = mapped.bytes();
    // Only the first 16 MiB are scanned, with a cancellation check that does nothing.
    const RecoveryFrameIndex index = RecoveryDJIIndex::scan(
        bytes.first(std::min<std::size_t>(bytes.size(), 16 << 20)), [] {});
    const std::string codec = index.codec == RecoveryCodec::hevc ? "hevc" : "h264";
    traits.codec = codec;
    traits.width = index.width;
    traits.height = index.height;
    traits.frameRate = index.frameRate > 0 ? index.frameRate : 0;
    traits.sound = !index.otherStretches.empty();
    // The parameter sets, each behind a four-byte start code.
    const std::span<const std::uint8_t> sets(index.parameterSets);
    // Each unit runs from after its four-byte start code to the next start code or the end; the
    // walk stops at the first sequence set.
    for (std::size_t at = 0; at + 4 < sets.size();) {
      std::size_t next = at + 4;
      while (next + 4 <= sets.size() &&
             !(sets[next] == 0 && sets[next + 1] == 0 && sets[next + 2] == 0 && sets[next + 3] == 1))
        ++next;
      // With no further start code, the unit runs to the end of the sets.
      if (next + 4 > sets.size()) next = sets.size();
      const auto nal = sets.subspan(at + 4, next - at - 4);
      if (isSequence(codec, nal)) {
        readSequence(codec, nal, traits);
        break;
      }
      at = next;
    }
  } catch (const std::exception&) {
    // Nothing of the stream can be read without a reference: only the time speaks.
  }
  return traits;
}

std::optional<RecoveryClipTraits> healthyTraits(const fs::path& file) {
  try {
    const RecoveryMappedFile mapped(file);
    const RecoveryReferenceMovie movie = RecoveryReferenceMovie::read(mapped.bytes());
    RecoveryClipTraits traits;
    traits.recorded = fileTime(file);
    const std::string codec = movie.video.codec == RecoveryCodec::hevc ? "hevc" : "h264";
    traits.codec = codec;
    // The rate comes from the container; readSequence fills it from the sequence set only if this
    // leaves it at zero.
    if (movie.video.timescale > 0 && movie.video.sampleDuration > 0) {
      traits.frameRate = RecoverySourceParameters::normalizeRate(
          static_cast<double>(movie.video.timescale) / movie.video.sampleDuration);
    }
    for (const auto& set : movie.video.parameterSets) {
      if (isSequence(codec, set)) {
        readSequence(codec, set, traits);
        break;
      }
    }
    traits.sound = !movie.sounds.empty();
    return traits;
  } catch (const std::exception&) {
    // Any failure to read the movie makes the clip no candidate.
    return std::nullopt;
  }
}

std::vector<RecoveryReferenceChoice> rankReferences(
    const fs::path& damaged, const RecoveryClipTraits& traits,
    const std::vector<std::pair<fs::path, RecoveryClipTraits>>& healthy) {
  struct Ranked {
    RecoveryReferenceChoice choice;
    int matches = 0;
    std::int64_t distance = 0;  // in seconds
    std::int64_t numbers = 0;
  };
  std::vector<Ranked> ranked;
  const auto number = clipNumber(damaged);
  for (const auto& [path, clip] : healthy) {
    int matches = 0;
    int shown = 0;
    bool differs = false;
    // A trait counts only when both clips know it, and any known disagreement drops the candidate.
    // A candidate with no trait known on both sides stays, with sameSettings false.
    const auto compare = [&](bool known, bool same) {
      if (!known) return;
      ++shown;
      if (same) ++matches;
      else differs = true;
    };
    compare(traits.codec && clip.codec, traits.codec == clip.codec);
    compare(traits.width > 0 && clip.width > 0,
            traits.width == clip.width && traits.height == clip.height);
    compare(traits.frameRate > 0 && clip.frameRate > 0,
            std::fabs(traits.frameRate - clip.frameRate) <= traits.frameRate * 0.001);
    compare(traits.fieldCoded && clip.fieldCoded, traits.fieldCoded == clip.fieldCoded);
    compare(traits.profile && clip.profile, traits.profile == clip.profile);
    compare(traits.level && clip.level, traits.level == clip.level);
    if (differs) continue;
    // Sound can add a match but never excludes a candidate.
    if (traits.sound && clip.sound && traits.sound == clip.sound) ++matches;
    Ranked entry;
    entry.choice.reference = path;
    entry.choice.sameSettings = shown > 0;
    const auto apart = clip.recorded - traits.recorded;
    // Minutes are signed, positive when the healthy clip was recorded later, and rounded half away
    // from zero: 90 s later gives 2.
    entry.choice.minutes = static_cast<std::int64_t>(
        std::llround(std::chrono::duration<double>(apart).count() / 60.0));
    entry.matches = matches;
    entry.distance = std::llabs(std::chrono::duration_cast<std::chrono::seconds>(apart).count());
    const auto other = clipNumber(path);
    // Without a number in both names the distance is INT64_MAX, so such clips sort last on this
    // key.
    entry.numbers = number && other ? std::llabs(*number - *other) : INT64_MAX;
    ranked.push_back(std::move(entry));
  }
  // More matches come first, then nearer time, then nearer clip number, then path. Swapping a and
  // b on matches makes that key descending; e.g. two clips with 3 matches, 5 s and 600 s apart,
  // put the 5 s one first.
  std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    return std::tie(b.matches, a.distance, a.numbers, a.choice.reference) <
           std::tie(a.matches, b.distance, b.numbers, b.choice.reference);
  });
  std::vector<RecoveryReferenceChoice> choices;
  for (Ranked& entry : ranked) choices.push_back(std::move(entry.choice));
  return choices;
}

std::string referenceReason(const RecoveryReferenceChoice& choice) {
  const std::string name = L10n::lossyUTF8(choice.reference.filename().string());
  const std::int64_t minutes = std::llabs(choice.minutes);
  // Any gap under 30 s either way rounds to zero and is phrased as less than a minute.
  if (minutes == 0) {
    return choice.sameSettings
               ? L10n::engine("Référence choisie : « %@ », mêmes réglages, enregistrée à moins "
                              "d’une minute d’écart.",
                              name)
               : L10n::engine("Référence choisie : « %@ », la vidéo saine la plus proche, "
                              "enregistrée à moins d’une minute d’écart.",
                              name);
  }
  if (choice.sameSettings) {
    return choice.minutes < 0
               ? L10n::engine("Référence choisie : « %@ », mêmes réglages, enregistrée %d min "
                              "plus tôt.",
                              name, minutes)
               : L10n::engine("Référence choisie : « %@ », mêmes réglages, enregistrée %d min "
                              "plus tard.",
                              name, minutes);
  }
  return choice.minutes < 0
             ? L10n::engine("Référence choisie : « %@ », la vidéo saine la plus proche, "
                            "enregistrée %d min plus tôt.",
                            name, minutes)
             : L10n::engine("Référence choisie : « %@ », la vidéo saine la plus proche, "
                            "enregistrée %d min plus tard.",
                            name, minutes);
}

bool repairedBefore(const fs::path& file) {
  const std::string stem = file.stem().string();
  // The stem must end in _REPARE or _REPARE-<digits>, with an extension exactly .MP4; e.g.
  // CLIP_REPARE-2.MP4 matches, CLIP_REPARE-.MP4 does not.
  const auto mark = stem.rfind("_REPARE");
  if (mark == std::string::npos || file.extension() != ".MP4") return false;
  const std::string rest = stem.substr(mark + 7);
  return rest.empty() || (rest.size() > 1 && rest[0] == '-' &&
                          rest.find_first_not_of("0123456789", 1) == std::string::npos);
}

RecoverySurveyState RecoveryReferenceCandidates::surveyed(const fs::path& file) {
  // States are cached per path for the object's life, so a file changed on disk keeps its first
  // state.
  const auto known = states_.find(file);
  if (known != states_.end()) return known->second;
  return states_.emplace(file, surveyFile(file)).first->second;
}

std::vector<RecoveryReferenceChoice> RecoveryReferenceCandidates::ranked(const fs::path& damaged) {
  std::vector<std::pair<fs::path, RecoveryClipTraits>> healthy;
  // Only the damaged file's own folder and the optional extra folder are listed, without
  // recursion; the damaged file itself and earlier repair outputs are skipped.
  std::vector<fs::path> folders = {damaged.parent_path()};
  if (extra_) folders.push_back(*extra_);
  for (const RecoverySurveyedFile& file : surveyFiles(folders, false)) {
    if (file.path == damaged || repairedBefore(file.path)) continue;
    const std::optional<RecoveryClipTraits>& traits = healthyOnce(file.path);
    if (traits) healthy.emplace_back(file.path, *traits);
  }
  return rankReferences(damaged, damagedTraits(damaged), healthy);
}

const std::optional<RecoveryClipTraits>& RecoveryReferenceCandidates::healthyOnce(
    const fs::path& file) {
  const auto known = read_.find(file);
  if (known != read_.end()) return known->second;
  std::optional<RecoveryClipTraits> traits;
  // Only files surveyed as readable are read for traits; the empty result for the others is cached
  // too.
  if (surveyed(file) == RecoverySurveyState::readable) traits = healthyTraits(file);
  return read_.emplace(file, std::move(traits)).first->second;
}

namespace {

// Whether a repair that delivered nothing leaves room for another reference: not when it was
// stopped, nor when the file plays already.
bool worthAnotherTry(const RepairOutcome& outcome) {
  // Without a stored error there is nothing to judge, and no retry follows.
  if (!outcome.error) return false;
  try {
    std::rethrow_exception(outcome.error);
  } catch (const RecoveryCancelled&) {
    return false;
  } catch (const RepairFailure& failure) {
    return !failure.isAlreadyReadable();
  } catch (...) {
    // Any other failure, such as a file error, allows another try.
    return true;
  }
}

}  // namespace

RecoveryCardAttempt repairWithCandidates(
    const RepairRequest& request, bool chooseReference, RecoveryReferenceCandidates& candidates,
    const std::function<RepairOutcome(const RepairRequest&)>& run) {
  // Ranked references are tried only when asked and the request names none, at most
  // maximumReferencesTried of them; a last try without reference follows in every case.
  std::vector<std::optional<RecoveryReferenceChoice>> tries;
  if (chooseReference && !request.reference) {
    for (const RecoveryReferenceChoice& choice : candidates.ranked(request.input)) {
      if (tries.size() == maximumReferencesTried) break;
      tries.emplace_back(choice);
    }
  }
  tries.emplace_back(std::nullopt);
  RecoveryCardAttempt attempt;
  for (const auto& choice : tries) {
    attempt.request = request;
    if (choice) {
      attempt.request.reference = choice->reference;
      attempt.request.referenceReason = referenceReason(*choice);
    }
    attempt.outcome = run(attempt.request);
    // The loop stops at the first delivered result or a failure not worth retrying; the last
    // attempt is returned either way.
    if (attempt.outcome.result || !worthAnotherTry(attempt.outcome)) break;
  }
  return attempt;
}

}  // namespace clipsalve
