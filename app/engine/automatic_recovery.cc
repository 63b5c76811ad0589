#include "engine/automatic_recovery.h"

#include <system_error>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <deque>
#include <future>
#include <optional>
#include <span>
#include <thread>

#include "engine/reader_failure.h"
#include "engine/reference_path.h"
#include "engine/repair_engine.h"
#include "recovery/codec_parameters.h"
#include "recovery/dji_index.h"
#include "recovery/elementary_index.h"
#include "recovery/interleaved_scan.h"
#include "recovery/start_code.h"
#include "support/l10n.h"
#include "support/profile_catalog.h"
#include "support/user_catalog.h"

namespace clipsalve {

namespace fs = std::filesystem;

std::string muxRateText(double rate) {
  const std::pair<double, const char*> ntsc[] = {{30000.0 / 1001.0, "30000/1001"},
                                                 {24000.0 / 1001.0, "24000/1001"},
                                                 {60000.0 / 1001.0, "60000/1001"}};
  for (const auto& [value, text] : ntsc) {
    if (std::fabs(rate - value) <= 0.0001) return text;
  }
  return formatPosix(rate, 8);
}

std::vector<std::string> muxArguments(double rate, RecoveryCodec codec, const fs::path& images,
                                      const fs::path& destination, const RecoveryMuxSound* sound,
                                      std::int64_t indexRoom) {
  const std::string format(rawValue(codec));
  // The output is the run's own candidate, which exists already: it is replaced.
  std::vector<std::string> arguments = {"-hide_banner", "-v",      "error", "-nostdin",
                                        "-y",           "-fflags", "+genpts"};
  // With two inputs, ffmpeg reads each on a thread of its own and waits 10 ms whenever the
  // one it needs has nothing queued: with its queue of 8 packets, the mux spent two thirds of
  // its time waiting. 64 pictures of a 4K stream hold about 25 MB.
  const std::vector<std::string> queue = {"-thread_queue_size", "64"};
  if (sound) arguments.insert(arguments.end(), queue.begin(), queue.end());
  arguments.insert(arguments.end(), {"-r", muxRateText(rate), "-f", format, "-i", images.string()});
  if (sound) {
    // Microseconds are as fine as ffmpeg reads an offset; the mux rounds it to the sound's
    // sample, so 1,024 samples of priming come out exact at every AAC rate.
    arguments.insert(arguments.end(), queue.begin(), queue.end());
    arguments.insert(arguments.end(), {"-itsoffset", formatPosix(sound->offset, 6), "-f", "aac",
                                       "-i", sound->stream.string()});
  }
  arguments.insert(arguments.end(), {"-map", "0:v:0"});
  if (sound) arguments.insert(arguments.end(), {"-map", "1:a:0"});
  arguments.insert(arguments.end(), {"-c", "copy", "-map_metadata", "-1"});
  if (codec == RecoveryCodec::hevc) arguments.insert(arguments.end(), {"-tag:v", "hvc1"});
  arguments.insert(arguments.end(), {"-f", "mp4"});
  const std::vector<std::string> indexFirst = indexFirstArguments(indexRoom);
  arguments.insert(arguments.end(), indexFirst.begin(), indexFirst.end());
  arguments.push_back(destination.string());
  return arguments;
}

namespace {

struct Candidate {
  std::string name;
  std::vector<std::uint8_t> parameters;
  bool fromFile = false;
  bool learned = false;
  const RecoveryFrameIndex* index = nullptr;  // the frames this candidate rebuilds
  // A learned setting tried on a file that does not say its size and rate: the sample must
  // show this size, and the rate is the setting's.
  std::int64_t width = 0;
  std::int64_t height = 0;
  double frameRate = 0;
};

std::string upper(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return result;
}

// The NAL units of an Annex B run of parameter sets, without their start codes.
std::vector<std::vector<std::uint8_t>> splitParameterSets(std::span<const std::uint8_t> bytes) {
  std::vector<std::vector<std::uint8_t>> units;
  const std::uint8_t* const end = bytes.data() + bytes.size();
  const std::uint8_t* code = detail::findStartCode(bytes.data(), end);
  while (code != end) {
    const std::uint8_t* begin = code + 3;
    const std::uint8_t* next = detail::findStartCode(begin, end);
    const std::uint8_t* last = next;
    // A four-byte start code's leading zero, or trailing zeros, belong to no unit.
    while (last > begin && last[-1] == 0) --last;
    if (last > begin) units.emplace_back(begin, last);
    code = next;
  }
  return units;
}

RepairFailure noMatchingProfile() {
  return RepairFailure::message(L10n::engine(
      "Aucun profil intégré ou enregistré ne correspond à ce codec, cette résolution et cette "
      "cadence. Ajoutez une vidéo de référence saine enregistrée avec les mêmes réglages : "
      "après la réparation, Clipsalve peut retenir les réglages de cette caméra."));
}

bool sameBytes(const std::vector<Candidate>& candidates, const std::vector<std::uint8_t>& bytes) {
  return std::any_of(candidates.begin(), candidates.end(),
                     [&](const Candidate& earlier) { return earlier.parameters == bytes; });
}

// The user's learned settings, read as outside input: a catalog that cannot be read is skipped
// with a note, and so is a profile whose parameter file is not a plain readable file of the
// folder. Nothing here ever ends a repair.
struct LearnedProfiles {
  std::vector<std::pair<RecoveryProfile, std::vector<std::uint8_t>>> profiles;
  std::vector<std::string> warnings;
};

LearnedProfiles learnedProfiles(const fs::path& directory) {
  LearnedProfiles learned;
  const RecoveryUserCatalog store(directory);
  RecoveryProfileCatalog catalog;
  try {
    catalog = store.load();
  } catch (const RecoveryCancelled&) {
    throw;
  } catch (...) {
    learned.warnings.push_back(
        L10n::engine("Les réglages de caméra enregistrés (%@) sont illisibles et ont été ignorés.",
                     directory.string()));
    return learned;
  }
  for (const RecoveryProfile& profile : catalog.profiles) {
    if (profile.interlaced || (profile.codec != "h264" && profile.codec != "hevc")) continue;
    try {
      learned.profiles.emplace_back(profile, store.parameters(profile));
    } catch (const RecoveryCancelled&) {
      throw;
    } catch (...) {
      learned.warnings.push_back(L10n::engine(
          "Un réglage de caméra enregistré (%@) est invalide et a été ignoré.", profile.id));
    }
  }
  return learned;
}

}  // namespace

RecoveryAutomaticResult RepairEngine::automaticRecovery(const RepairRequest& request,
                                                        const fs::path& session,
                                                        const fs::path& destination,
                                                        const ProgressHandler& progress) {
  progress(RepairProgress(
      0.1, L10n::engine("Repérage des images complètes"),
      L10n::engine("Analyse du codec, de la résolution et des en-têtes disponibles.")));
  const RecoveryCancellationCheck cancelled = [this] { runner_.checkCancellation(); };
  // Every index a candidate reads its frames from; a deque keeps each one where it is.
  std::deque<RecoveryFrameIndex> indexes;
  std::optional<RepairFailure> scanFailure;
  try {
    indexes.push_back(RecoveryDJIIndex::scan(request.input, cancelled));
  } catch (const RecoveryUnreadable& failure) {
    scanFailure = readerFailure(failure);
  }
  const RecoveryFrameIndex* scanned = scanFailure ? nullptr : &indexes.front();

  std::vector<Candidate> candidates;
  std::vector<std::string> warnings;
  // Whether the candidates are learned settings tried on a file that states no size or rate:
  // the sample proof is then what matches a setting to the file.
  bool provenMatch = false;
  if (scanned && !scanned->parameterSets.empty()) {
    candidates.push_back({L10n::engine("en-têtes présents dans le fichier"), scanned->parameterSets,
                          true, false, scanned});
  } else if (scanned && scanned->width >= 1 && scanned->height >= 1 && scanned->frameRate > 0) {
    const std::string codec(rawValue(scanned->codec));
    std::optional<RecoveryProfileCatalog> catalog;
    try {
      catalog = RecoveryProfileCatalog::load(profilesDirectory_);
    } catch (const RecoveryCancelled&) {
      throw;
    } catch (...) {
      throw RepairFailure::message(L10n::engine(
          "Le catalogue de profils intégré est absent ou invalide. Réinstallez Clipsalve."));
    }
    for (const RecoveryProfile& profile :
         catalog->candidates(codec, scanned->width, scanned->height, scanned->frameRate)) {
      std::vector<std::uint8_t> bytes;
      try {
        bytes = profile.parameters(profilesDirectory_);
      } catch (const RecoveryProfileRefused& refused) {
        throw RepairFailure::message(refused.what());
      }
      if (!sameBytes(candidates, bytes))
        candidates.push_back({profile.id, std::move(bytes), false, false, scanned});
    }
    // Then the user's learned settings, under the same matching rules.
    LearnedProfiles learned = learnedProfiles(userProfilesDirectory_);
    warnings = std::move(learned.warnings);
    RecoveryProfileCatalog mine;
    for (const auto& [profile, bytes] : learned.profiles) mine.profiles.push_back(profile);
    for (const RecoveryProfile& profile :
         mine.candidates(codec, scanned->width, scanned->height, scanned->frameRate)) {
      const auto& bytes =
          std::find_if(learned.profiles.begin(), learned.profiles.end(), [&](const auto& entry) {
            return entry.first.id == profile.id;
          })->second;
      if (!sameBytes(candidates, bytes))
        candidates.push_back({profile.id, bytes, false, true, scanned});
    }
    if (candidates.empty()) throw noMatchingProfile();
  } else {
    // Neither parameter sets nor a declared size and rate, which is how most recordings other
    // than DJI's lose their header. Before giving up, each learned setting is tried: a file
    // whose stream reads as that setting's codec with its parameter sets is indexed with them,
    // and the setting is proven on the sample like any candidate; its size and rate are then
    // the ones it was learned with. The bundle's catalog is not tried without a size and rate.
    LearnedProfiles learned = learnedProfiles(userProfilesDirectory_);
    provenMatch = true;
    warnings = std::move(learned.warnings);
    for (const auto& [profile, bytes] : learned.profiles) {
      if (sameBytes(candidates, bytes)) continue;
      const RecoveryCodec codec =
          profile.codec == "hevc" ? RecoveryCodec::hevc : RecoveryCodec::h264;
      const RecoveryFrameIndex* index = scanned;
      if (scanned && scanned->codec != codec) continue;
      if (!scanned) {
        runner_.checkCancellation();
        std::optional<RecoveryCodecParameters> known;
        try {
          known = readCodecParameters(codec, splitParameterSets(bytes));
        } catch (const RecoveryParameterSetsUnreadable&) {
          warnings.push_back(L10n::engine(
              "Un réglage de caméra enregistré (%@) est invalide et a été ignoré.", profile.id));
          continue;
        }
        try {
          indexes.push_back(
              RecoveryElementaryIndex::scanInterleaved(request.input, cancelled, &*known));
        } catch (const RecoveryUnreadable&) {
          continue;  // the stream does not read as this setting's
        }
        index = &indexes.back();
      }
      candidates.push_back({profile.id, bytes, false, true, index, profile.width, profile.height,
                            profile.frameRate()});
    }
    // With settings learned, none of which fits, the user is told that none matches; with
    // none learned, the file is refused as before.
    if (candidates.empty() && !learned.profiles.empty()) throw noMatchingProfile();
    if (candidates.empty()) {
      if (scanFailure) throw *scanFailure;
      throw RepairFailure::message(
          L10n::engine("Les paramètres vidéo manquent et le format n’est pas identifiable avec "
                       "certitude. Ajoutez une "
                       "vidéo de référence saine, tournée avec les mêmes réglages."));
    }
  }

  // The sound search needs only the frames and the file's own rate. Where every candidate
  // rebuilds the same frames and the file states its rate, both are known before the sample
  // proof, and the search runs beside it; a proof that fails abandons it.
  const auto soundFile = [this, &session] {
    return std::make_shared<RecoveryUnnamedFile>(workFile(session, "son.aac"));
  };
  std::atomic<bool> soundAbandoned{false};
  std::future<RecoveryAutomaticSound> earlySound;
  struct AbandonSound {
    std::atomic<bool>& abandoned;
    std::future<RecoveryAutomaticSound>& search;
    ~AbandonSound() {
      abandoned = true;
      if (search.valid()) search.wait();
    }
  } abandonSound{soundAbandoned, earlySound};
  if (scanned && scanned->frameRate > 0 &&
      std::all_of(candidates.begin(), candidates.end(), [&](const Candidate& candidate) {
        return candidate.index == scanned && !(candidate.frameRate > 0);
      })) {
    // Made here, on this thread, as every work file is.
    const std::shared_ptr<RecoveryUnnamedFile> file = soundFile();
    earlySound = std::async(std::launch::async, [this, &request, scanned, file, &soundAbandoned] {
      return findAutomaticSound(
          request.input, *scanned, scanned->frameRate, request.frameRateOverride.has_value(),
          [file] { return file; },
          [this, &soundAbandoned] {
            if (soundAbandoned) throw RecoveryCancelled();
            runner_.checkCancellation();
          });
    });
  }

  const Candidate* accepted = nullptr;
  std::optional<RecoveryMediaInfo> acceptedProbe;
  bool reorderedSeen = false;
  const std::size_t count = candidates.size();
  std::optional<RecoveryUnnamedFile> sampleFile;
  fs::path sample;
  for (std::size_t i = 0; i < count && !accepted; ++i) {
    const Candidate& candidate = candidates[i];
    const RecoveryFrameIndex& index = *candidate.index;
    const std::string codec(rawValue(index.codec));
    const std::int64_t width = candidate.width > 0 ? candidate.width : index.width;
    const std::int64_t height = candidate.height > 0 ? candidate.height : index.height;
    const std::int64_t sampleSize =
        std::min<std::int64_t>(static_cast<std::int64_t>(index.frames.size()), kSampleFrames);
    runner_.checkCancellation();
    sampleFile.reset();
    sampleFile.emplace(workFile(session, "echantillon." + codec));
    sample = sampleFile->path();
    const std::string detail =
        candidate.fromFile
            ? L10n::engine("Vérification des en-têtes du fichier.")
            : L10n::engine("Profil %d / %d · %d × %d", static_cast<std::int64_t>(i + 1),
                           static_cast<std::int64_t>(count), width, height);
    progress(RepairProgress(0.13 + 0.13 * static_cast<double>(i) / static_cast<double>(count),
                            L10n::engine("Recherche du profil vidéo"), detail));
    reconstruct(request.input, index, candidate.parameters, sample, sampleSize, nullptr);
    // The sample is probed and decoded side by side: neither needs the other's answer, and
    // the decode's verdict counts only for a sample the probe accepts.
    std::optional<std::int64_t> sampleDecoded;
    std::exception_ptr decodeError;
    std::thread decode([&] {
      try {
        sampleDecoded = strictDecode(besideRunner_, sample, codec, codec, sampleSize, 0, 0, 0,
                                     nullptr, 1);
      } catch (...) {
        decodeError = std::current_exception();
      }
    });
    struct JoinDecode {
      std::thread& thread;
      ~JoinDecode() {
        if (thread.joinable()) thread.join();
      }
    } joinDecode{decode};
    const std::optional<RecoveryMediaInfo> probed = probe(sample, codec);
    decode.join();
    runner_.checkCancellation();
    if (!probed || (width != 0 && width != probed->width) ||
        (height != 0 && height != probed->height)) {
      continue;
    }
    if (probed->reorderedFrames > 0) {
      reorderedSeen = true;
      continue;
    }
    try {
      if (decodeError) std::rethrow_exception(decodeError);
      if (sampleDecoded != sampleSize) continue;
    } catch (const RepairFailure&) {
      continue;
    } catch (const std::system_error&) {
      continue;  // a decode that could not even start proves nothing of this candidate
    }
    accepted = &candidate;
    acceptedProbe = probed;
  }
  if (!accepted && provenMatch && !reorderedSeen) throw noMatchingProfile();
  if (!accepted) {
    throw RepairFailure::message(
        reorderedSeen
            ? L10n::engine(
                  "Cette vidéo utilise des images réordonnées (images B). Ajoutez une vidéo de "
                  "référence saine pour reconstruire leur ordre de lecture et leur chronologie.")
            : L10n::engine(
                  "Aucun profil n’a permis un décodage sans erreur. Ajoutez une vidéo de référence "
                  "saine, enregistrée avec la même caméra et les mêmes réglages."));
  }
  const RecoveryFrameIndex& index = *accepted->index;
  const std::string codec(rawValue(index.codec));
  const std::int64_t sampleSize =
      std::min<std::int64_t>(static_cast<std::int64_t>(index.frames.size()), kSampleFrames);

  std::optional<double> fileRate;
  if (accepted->frameRate > 0)
    fileRate = accepted->frameRate;
  else if (index.frameRate > 0)
    fileRate = index.frameRate;
  else
    fileRate = headerFrameRate(sample, codec);
  const std::optional<double> rate =
      request.frameRateOverride ? request.frameRateOverride : fileRate;
  if (!rate || !std::isfinite(*rate) || *rate < 1 || *rate > 240) {
    throw RepairFailure::message(
        L10n::engine("La cadence de tournage n’est pas enregistrée dans les en-têtes disponibles. "
                     "Choisissez-la dans "
                     "Options d’enregistrement → Cadence, ou ajoutez une vidéo de référence."));
  }

  progress(RepairProgress(0.28, L10n::engine("Récupération des images"),
                          L10n::engine("Paramètres validés sur %d images complètes.", sampleSize)));
  // Sound proven beside the pictures goes with them; it is timed by the file's own rate.
  const RecoveryAutomaticSound sound =
      earlySound.valid() ? earlySound.get()
      : fileRate         ? findAutomaticSound(request.input, index, *fileRate,
                                              request.frameRateOverride.has_value(), soundFile,
                                              [this] { runner_.checkCancellation(); })
                         : RecoveryAutomaticSound{};

  // The rebuilt stream goes straight into the mux through a pipe: the work folder never holds
  // it, and the mux starts on the first frames while the last are still being read.
  const auto mux = [this, &request, &progress, &destination](
                       const RecoveryFrameIndex& frames, std::span<const std::uint8_t> parameters,
                       double muxRate, const RecoveryMuxSound* withSound) {
    // The index goes first, in room kept for it: the file is written once. Should the
    // pictures and sound frames need more, the file is written again with its index moved.
    const std::int64_t soundFrames = withSound ? withSound->frames : 0;
    std::int64_t room =
        movieBoxRoom(2 * (static_cast<std::int64_t>(frames.frames.size()) + soundFrames));
    RecoveryCommandResult muxed;
    for (int attempt = 0; attempt < 2; ++attempt) {
      muxed = runner_.run(
          tool("ffmpeg"),
          muxArguments(muxRate, frames.codec, "pipe:0", destination, withSound, room), std::nullopt,
          [&](int pipe) { reconstructInto(pipe, request.input, frames, parameters, progress); });
      if (muxed.status == 0 || !indexRoomTooSmall(muxed.stderr)) break;
      room = 0;
    }
    if (muxed.status != 0) throw failure(L10n::engine("La création du MP4 a échoué."), muxed);
  };
  mux(index, accepted->parameters, *rate, sound.mux ? &*sound.mux : nullptr);
  progress(RepairProgress(0.55, L10n::engine("Création du MP4"),
                          L10n::engine("Copie vidéo sans réencodage.")));

  RecoveryAutomaticResult result;
  result.sounds = sound.sounds;
  if (sound.mux) {
    // Should the sound fail the full decode, the video goes alone, rebuilt once more.
    auto frames = std::make_shared<const RecoveryFrameIndex>(index);
    auto parameters = std::make_shared<const std::vector<std::uint8_t>>(
        accepted->parameters.begin(), accepted->parameters.end());
    result.videoOnly = [mux, frames, parameters, muxRate = *rate] {
      mux(*frames, *parameters, muxRate, nullptr);
    };
  }
  result.notes.push_back(L10n::engine(
      "Vidéo copiée sans réencodage ; paramètres validés sur %d images complètes.", sampleSize));
  if (sound.mux) {
    // The sound is delivered, so the method no longer gives the video only.
    result.notes.push_back(
        L10n::engine("Les pistes de métadonnées DJI ne sont pas conservées dans le MP4 livré."));
  } else {
    result.notes.push_back(
        L10n::engine("Les pistes de métadonnées DJI (télémétrie et autres données internes) ne "
                     "sont pas conservées. "
                     "Cette méthode récupère la vidéo uniquement."));
  }
  result.noteKinds.insert(RepairNoteKind::djiMetadataOmitted);
  if (index.truncatedTail) {
    result.notes.push_back(
        L10n::engine("La fin du fichier est incomplète ou sa dernière image ne peut pas être "
                     "certifiée : l’image "
                     "terminale a été écartée pour conserver uniquement des images complètes."));
    result.noteKinds.insert(RepairNoteKind::terminalFrameDropped);
  }
  if (index.zeroFilledTail) {
    result.notes.push_back(L10n::engine(
        "La fin du fichier ne contient aucune donnée (octets nuls) : l’enregistrement s’arrête "
        "avant elle."));
    result.noteKinds.insert(RepairNoteKind::zeroFilledTail);
  }
  if (index.frameRate == 0 && accepted->fromFile) {
    result.notes.push_back(L10n::engine(
        "La chronologie est reconstruite à cadence constante à partir de la cadence nominale des "
        "en-têtes, ou de la cadence manuelle choisie."));
  }
  if (request.frameRateOverride) {
    const bool soundLeftOut =
        std::any_of(sound.sounds.begin(), sound.sounds.end(),
                    [](const RepairSound& s) { return s.status == RepairSound::Status::omitted; });
    result.notes.push_back(
        soundLeftOut
            ? L10n::engine("Cadence manuelle : %.5f images/s. La piste audio est écartée lors de "
                           "ce changement de cadence pour éviter une désynchronisation.",
                           *request.frameRateOverride)
            : L10n::engine("Cadence manuelle : %.5f images/s.", *request.frameRateOverride));
    result.noteKinds.insert(RepairNoteKind::manualFrameRate);
  }
  result.method = (accepted->fromFile  ? L10n::engine("En-têtes du fichier")
                   : accepted->learned ? L10n::engine("Réglages enregistrés · %@", accepted->name)
                                       : L10n::engine("Catalogue DJI · %@", accepted->name)) +
                  " · " + upper(codec);
  // What was skipped of the user's catalog goes into the report with the other notes.
  result.notes.insert(result.notes.end(), warnings.begin(), warnings.end());
  result.frames = static_cast<std::int64_t>(index.frames.size());
  result.width = acceptedProbe->width;
  result.height = acceptedProbe->height;
  result.frameRate = *rate;
  return result;
}

}  // namespace clipsalve
