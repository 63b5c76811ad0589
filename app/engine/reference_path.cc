#include "engine/reference_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include <cmath>

#include "engine/decode_segments.h"
#include "engine/repair_engine.h"
#include "support/l10n.h"
#include "support/posix_file.h"

namespace clipsalve {

namespace fs = std::filesystem;

std::vector<std::string> untruncArguments(const fs::path& output, const fs::path& reference,
                                          const fs::path& damaged,
                                          std::optional<std::int64_t> keep) {
  std::vector<std::string> arguments = {"-n", "-s", "-o", output.string()};
  if (keep) arguments.insert(arguments.end(), {"-keep", std::to_string(*keep)});
  arguments.insert(arguments.end(), {reference.string(), damaged.string()});
  return arguments;
}

std::vector<std::string> remuxArguments(const fs::path& source, const fs::path& output,
                                        std::optional<double> rate, const std::string& codec,
                                        double sourceRate, const RecoveryRemuxOptions& options) {
  // The output is the run's own candidate, which exists already: it is replaced.
  std::vector<std::string> arguments = {"-hide_banner",  "-v",   "error", "-nostdin", "-y", "-i",
                                        source.string(), "-map", "0:v:0"};
  // A new timeline would leave the audio out of step: it is left out with a manual rate.
  const bool sound = !rate && options.sound;
  if (sound) arguments.insert(arguments.end(), {"-map", "0:a?"});
  if (options.telemetry && !rate) arguments.insert(arguments.end(), {"-map", "0:d:0"});
  arguments.insert(arguments.end(), {"-c", "copy", "-map_metadata", "-1"});
  if (options.keepLanguages) {
    // No global metadata, but each track keeps its language and handler name.
    arguments.insert(arguments.end(), {"-map_metadata:s:v:0", "0:s:v:0"});
    for (int i = 0; sound && i < options.soundStreams; ++i) {
      const std::string stream = "s:a:" + std::to_string(i);
      arguments.insert(arguments.end(), {"-map_metadata:" + stream, "0:" + stream});
    }
  }
  if (rate && sourceRate > 0) {
    const std::string k = formatPosix(sourceRate / *rate, 12);
    arguments.insert(arguments.end(), {"-bsf:v", "setts=pts=PTS*" + k + ":dts=DTS*" + k +
                                                     ":duration=DURATION*" + k});
  }
  if (codec == "hevc") arguments.insert(arguments.end(), {"-tag:v", "hvc1"});
  // The candidate's path says nothing of its format: it is always named.
  arguments.insert(arguments.end(), {"-f", options.quickTime && sound ? "mov" : "mp4"});
  const std::vector<std::string> indexFirst = indexFirstArguments(options.indexRoom);
  arguments.insert(arguments.end(), indexFirst.begin(), indexFirst.end());
  arguments.push_back(output.string());
  return arguments;
}

std::int64_t movieBoxRoom(std::int64_t samples) {
  // Sizes, times, composition offsets, sync marks, chunk offsets and chunk runs: at most 44
  // bytes a sample; the boxes around them and the sample descriptions fit in 64 KiB.
  return 65'536 + 48 * std::max<std::int64_t>(samples, 0);
}

std::vector<std::string> indexFirstArguments(std::int64_t indexRoom) {
  if (indexRoom > 0) return {"-moov_size", std::to_string(indexRoom)};
  return {"-movflags", "+faststart"};
}

bool indexRoomTooSmall(const std::string& errors) {
  return errors.find("reserved_moov_size is too small") != std::string::npos;
}

std::optional<int> rebuildPercent(std::string_view line) {
  constexpr std::string_view prefix = "untrunc: ";
  if (!line.starts_with(prefix) || line.size() < prefix.size() + 2 || line.back() != '%') {
    return std::nullopt;
  }
  const std::string_view digits = line.substr(prefix.size(), line.size() - prefix.size() - 1);
  // The helper counts from 0 to 100; three digits are all a percentage needs.
  if (digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  int percent = 0;
  for (const char digit : digits) percent = percent * 10 + (digit - '0');
  return percent;
}

std::string withoutProgressLines(const std::string& errors) {
  std::string kept;
  std::size_t start = 0;
  while (start < errors.size()) {
    std::size_t end = errors.find('\n', start);
    if (end == std::string::npos) end = errors.size();
    const std::string_view line(errors.data() + start, end - start);
    const bool progress = rebuildPercent(line).has_value();
    if (!progress) {
      kept.append(line);
      if (end < errors.size()) kept += '\n';
    }
    start = end + 1;
  }
  return kept;
}

namespace {

// What follows `marker` on the helper's last line that begins with it; no value when there is
// none.
std::optional<std::string_view> helperLine(const std::string& output, const std::string& marker) {
  const std::size_t at = output.rfind(marker);
  if (at == std::string::npos || (at > 0 && output[at - 1] != '\n')) return std::nullopt;
  const std::size_t end = output.find('\n', at);
  return std::string_view(output).substr(
      at + marker.size(), end == std::string::npos ? std::string::npos : end - at - marker.size());
}

}  // namespace

std::optional<RecoveryRebuildSummary> parseRebuildSummary(const std::string& output) {
  const std::optional<std::string_view> line = helperLine(output, "untrunc: summary ");
  if (!line) return std::nullopt;
  return readRebuildSummary(*line);
}

std::optional<RecoveryRebuildFailure> parseRebuildFailure(const std::string& output) {
  const std::optional<std::string_view> line = helperLine(output, "untrunc: failure ");
  if (!line) return std::nullopt;
  const nlohmann::json root = nlohmann::json::parse(*line, nullptr, false);
  if (!root.is_object()) return std::nullopt;
  const auto reason = root.find("reason");
  if (reason == root.end() || !reason->is_string()) return std::nullopt;
  return recoveryRebuildFailure(reason->get<std::string>());
}

std::string referenceUnreadableMessage() {
  return L10n::engine(
      "La vidéo de référence n’a pas pu être lue : elle n’est pas un MP4/MOV complet ou sa "
      "piste vidéo est inutilisable. Choisissez un autre clip sain, enregistré par la même "
      "caméra avec les mêmes réglages.");
}

RepairFailure rebuildFailure(const RecoveryCommandResult& result) {
  std::string message;
  switch (parseRebuildFailure(result.stdout).value_or(RecoveryRebuildFailure::other)) {
    case RecoveryRebuildFailure::referenceUnreadable:
      message = referenceUnreadableMessage();
      break;
    case RecoveryRebuildFailure::referenceCodec:
      message = L10n::engine(
          "La piste vidéo de la référence n’est ni en H.264 ni en H.265. Choisissez une vidéo de "
          "référence en H.264 ou H.265, enregistrée par la même caméra avec les mêmes réglages.");
      break;
    case RecoveryRebuildFailure::damagedUnreadable:
      message = L10n::engine(
          "Le fichier endommagé n’a pas pu être lu. Vérifiez qu’il est toujours accessible (carte "
          "ou disque branché), puis relancez la réparation.");
      break;
    case RecoveryRebuildFailure::notMP4:
      message = L10n::engine(
          "Le fichier endommagé ne commence pas comme une vidéo MP4/MOV : il ne peut pas être "
          "réparé avec une référence. Essayez la réparation sans vidéo de référence.");
      break;
    case RecoveryRebuildFailure::noPictures:
      message = L10n::engine(
          "Aucune image complète du fichier endommagé ne correspond à la vidéo de référence. "
          "Choisissez une référence enregistrée par la même caméra avec les mêmes réglages "
          "(définition, cadence, codec).");
      break;
    case RecoveryRebuildFailure::outputExists:
      message = L10n::engine(
          "La reconstruction n’a pas pu écrire son résultat dans le dossier de travail. Relancez "
          "la réparation.");
      break;
    case RecoveryRebuildFailure::outOfRange:
      message = L10n::engine(
          "Le fichier endommagé dépasse ce qu’une reconstruction avec référence sait écrire "
          "(image de plus de 4 Go ou compteurs hors limites). Aucun résultat n’a été livré.");
      break;
    case RecoveryRebuildFailure::other:
      message = L10n::engine(
          "La réparation avec référence a échoué. Vérifiez que la caméra et les réglages "
          "correspondent.");
      break;
  }
  // The helper's progress lines say nothing of why it failed; its last lines do.
  RecoveryCommandResult errors = result;
  errors.stderr = withoutProgressLines(result.stderr);
  return RepairFailure::message(std::move(message), RepairEngine::toolTail(errors));
}

std::vector<std::string> soundNotes(const std::vector<RepairSound>& sounds,
                                    std::set<RepairNoteKind>& kinds) {
  std::vector<std::string> notes;
  for (const RepairSound& sound : sounds) {
    const auto rate = static_cast<std::int64_t>(std::llround(sound.sampleRate));
    switch (sound.status) {
      case RepairSound::Status::recovered:
        if (sound.channels == 1) {
          notes.push_back(L10n::engine("Son récupéré : %@, mono, %d Hz, %.3f secondes.",
                                       sound.displayName, rate, sound.duration));
        } else if (sound.channels == 2) {
          notes.push_back(L10n::engine("Son récupéré : %@, stéréo, %d Hz, %.3f secondes.",
                                       sound.displayName, rate, sound.duration));
        } else {
          notes.push_back(L10n::engine("Son récupéré : %@, %d canaux, %d Hz, %.3f secondes.",
                                       sound.displayName, static_cast<std::int64_t>(sound.channels), rate,
                                       sound.duration));
        }
        for (const RepairSound::Gap& gap : sound.gaps) {
          notes.push_back(L10n::engine(
              "Son : %.3f secondes de silence à partir de %.3f secondes, à la place d’un passage "
              "endommagé du fichier ; le son reste synchronisé avec l’image avant et après.",
              gap.duration, gap.at));
        }
        break;
      case RepairSound::Status::truncated:
        kinds.insert(RepairNoteKind::soundTruncated);
        if (sound.reason == RecoverySoundReason::damaged && sound.stoppedAt) {
          notes.push_back(L10n::engine(
              "Son récupéré jusqu’à %.3f secondes seulement : le fichier y est endommagé et la "
              "longueur du passage perdu ne peut pas être connue ; la suite a été écartée pour "
              "que le son reste synchronisé avec l’image.",
              *sound.stoppedAt));
          break;
        }
        notes.push_back(
            L10n::engine("Son récupéré sur %.3f secondes seulement : la suite n’a pas pu être "
                         "prouvée et a été écartée pour que le son reste synchronisé avec l’image.",
                         sound.duration));
        break;
      case RepairSound::Status::notRecovered:
        kinds.insert(RepairNoteKind::soundNotRecovered);
        if (sound.reason == RecoverySoundReason::unsupportedCodec) {
          notes.push_back(
              L10n::engine("Son non récupéré : le format audio « %@ » ne peut pas être vérifié.",
                           sound.displayName.empty() ? std::string("?") : sound.displayName));
        } else if (sound.reason == RecoverySoundReason::malformedEntry) {
          notes.push_back(
              L10n::engine("Son non récupéré : la description du son dans la vidéo de référence "
                           "est illisible."));
        } else if (sound.reason == RecoverySoundReason::needsReference) {
          notes.push_back(L10n::engine(
              "Son non récupéré : sans vidéo de référence, ce son ne peut pas être identifié avec "
              "certitude. Ajoutez une vidéo de référence saine pour le récupérer."));
        } else if (sound.reason == RecoverySoundReason::notVerified) {
          notes.push_back(L10n::engine(
              "Son non récupéré : le son reconstruit n’a pas passé le décodage intégral strict."));
        } else {
          notes.push_back(
              L10n::engine("Son non récupéré : aucun passage du son n’a pu être prouvé dans le "
                           "fichier endommagé."));
        }
        break;
      case RepairSound::Status::omitted:
        break;  // the manual rate's note says it
    }
  }
  return notes;
}

void dataTrackNotes(const RecoveryRebuildSummary& summary, bool manualRate,
                    RecoveryAutomaticResult& outcome) {
  if (summary.timecode)
    outcome.notes.push_back(L10n::engine("Code temporel conservé, lu dans le fichier endommagé."));
  std::string leftOut;
  if (summary.telemetry > 0 && !manualRate) {
    outcome.notes.push_back(
        L10n::engine("Télémétrie conservée : %d échantillons.", summary.telemetry));
  } else if (summary.telemetry > 0) {
    leftOut = "gpmd";
  }
  // DJI's tracks have their own note.
  for (const std::string& type : summary.leftOutTracks) {
    if (type == "djmd" || type == "dbgi") continue;
    leftOut += (leftOut.empty() ? "" : ", ") + type;
  }
  if (leftOut.empty()) return;
  outcome.noteKinds.insert(RepairNoteKind::dataTracksOmitted);
  outcome.notes.push_back(
      L10n::engine("Pistes de données non conservées dans le MP4 livré : %@.", leftOut));
}

void RepairEngine::remux(const fs::path& source, const fs::path& output, std::optional<double> rate,
                         const std::string& codec, double sourceRate,
                         const RecoveryRemuxOptions& options) {
  const fs::path ffmpeg = tool("ffmpeg");
  RecoveryCommandResult result =
      runner_.run(ffmpeg, remuxArguments(source, output, rate, codec, sourceRate, options));
  if (result.status != 0 && options.indexRoom > 0 && indexRoomTooSmall(result.stderr)) {
    // More samples than counted: the file is written again, its index moved to the front.
    RecoveryRemuxOptions moved = options;
    moved.indexRoom = 0;
    result = runner_.run(ffmpeg, remuxArguments(source, output, rate, codec, sourceRate, moved));
  }
  if (result.status != 0) throw failure(L10n::engine("La création du MP4 a échoué."), result);
}

namespace {

// Where the rebuild's progress runs: from its start to just before the verification at 0.67,
// leaving room for the remux between them.
constexpr double rebuildStart = 0.3;
constexpr double rebuildEnd = 0.65;

// Shorter rebuilds tried for a candidate whose last pictures fail the full decode.
constexpr int maximumShorterRebuilds = 3;

}  // namespace

RecoveryAutomaticResult RepairEngine::referenceReconstruction(const RepairRequest& request,
                                                              const fs::path& session,
                                                              const fs::path& destination,
                                                              const ProgressHandler& progress) {
  const fs::path& reference = *request.reference;
  progress(
      RepairProgress(0.12, L10n::engine("Analyse de la référence"), reference.filename().string()));
  const std::optional<RecoveryMediaInfo> probed = probe(reference);
  if (!probed || !(probed->duration > 0) || (probed->codec != "hevc" && probed->codec != "h264")) {
    throw RepairFailure::message(
        L10n::engine("La vidéo de référence n’est pas lisible ou utilise un codec non pris en "
                     "charge (H.264/H.265)."));
  }
  // The reference's strict decode runs beside the reconstruction, on a runner of its own: the
  // two read different files and neither needs the other's result. Its verdict comes first:
  // a reference that fails it stops the helper at once and fails as before.
  std::exception_ptr decodeError;
  std::thread decode(
      [&, codec = probed->codec, frames = probed->presentedFrames(), duration = probed->duration] {
        try {
          // The helper rebuilds on one core meanwhile: the decode takes the others.
          const std::int64_t decoded = strictDecode(
              besideRunner_, reference, std::nullopt, codec, frames, duration, 0.12, 0.06,
              [](const RepairProgress&) {},
              std::max(1, RecoveryDecodeSegments::availableCores() - 1),
              probed->pictures ? &*probed->pictures : nullptr);
          // The reference is held to the pictures its tables list, less those its edit list
          // hides (a clip trimmed without re-encoding keeps them): a decode passes them over.
          // One that decodes to another count is a reference that cannot be read whole.
          if (frames >= 1 && decoded != frames) {
            throw RepairFailure::message(
                referenceUnreadableMessage(),
                "ffmpeg decoded " + std::to_string(decoded) + " of the " +
                    std::to_string(frames) + " pictures the reference presents");
          }
        } catch (...) {
          decodeError = std::current_exception();
          if (!besideRunner_.isCancelled()) runner_.cancel();
        }
      });
  struct JoinDecode {
    std::thread& thread;
    RecoveryProcessRunner& runner;
    ~JoinDecode() {
      if (!thread.joinable()) return;
      runner.cancel();  // leaving early: the decode's answer no longer matters
      thread.join();
    }
  } joinDecode{decode, besideRunner_};
  const auto decodeVerdict = [&] {
    decode.join();
    if (decodeError) std::rethrow_exception(decodeError);
  };

  // The helper reads the damaged file and the reference in place, read-only, and writes into
  // an unnamed file of ours. A damaged file that changes meanwhile is caught before delivery.
  auto output = std::make_shared<RecoveryUnnamedFile>(workFile(session, "untrunc.mp4"));

  const std::string stage = L10n::engine("Reconstruction avec la référence");
  const std::string detail = L10n::engine("Cette étape peut prendre quelques minutes.");
  progress(RepairProgress(rebuildStart, stage, detail));
  // The helper's percentages fill the stage's span, on the runner's reader thread; the remux
  // that follows has the rest of the room before the verification.
  double reached = rebuildStart;
  const auto rebuildProgress = [&](const std::string& line) {
    const std::optional<int> percent = rebuildPercent(line);
    if (!percent) return;
    const double fraction =
        rebuildStart + (rebuildEnd - rebuildStart) * std::min(*percent, 100) / 100.0;
    if (fraction <= reached) return;
    reached = fraction;
    progress(RepairProgress(fraction, stage, detail));
  };
  const std::vector<std::string> arguments =
      untruncArguments(output->path(), reference, request.input);
  const fs::path untrunc = tool("untrunc");
  RecoveryCommandResult result;
  try {
    result = runner_.run(untrunc, arguments, session.parent_path(), std::nullopt, nullptr,
                         rebuildProgress);
  } catch (const RecoveryCancelled&) {
    // Stopped by the user, or by a reference that failed its decode.
    decodeVerdict();
    throw;
  }
  // The helper's own failure is told as its own, whatever the decode beside it finds.
  if (result.status != 0) {
    if (decode.joinable()) {
      besideRunner_.cancel();
      decode.join();
    }
    throw rebuildFailure(result);
  }
  decodeVerdict();

  const RepairFailure noVideo = RepairFailure::message(
      L10n::engine("Aucune vidéo exploitable n’a été produite à partir de cette référence."));
  const std::optional<RecoveryMediaInfo> rebuilt = probe(output->path());
  if (!rebuilt) throw noVideo;

  const std::optional<RecoveryRebuildSummary> summary = parseRebuildSummary(result.stdout);
  RecoveryAutomaticResult outcome;
  if (summary) outcome.sounds = summary->sounds;
  RecoveryRemuxOptions remuxOptions;
  remuxOptions.keepLanguages = true;
  remuxOptions.telemetry = summary && summary->telemetry > 0;
  std::int64_t soundPackets = 0;
  for (RepairSound& sound : outcome.sounds) {
    if (sound.status == RepairSound::Status::notRecovered) continue;
    if (request.frameRateOverride) {
      sound.status = RepairSound::Status::omitted;
      sound.reason = RecoverySoundReason::manualFrameRate;
      continue;
    }
    ++remuxOptions.soundStreams;
    soundPackets += static_cast<std::int64_t>(sound.duration * sound.sampleRate / 1024) + 1;
    // MP4 has no place for uncompressed sound; such a recording is delivered as QuickTime.
    if (sound.codecName.rfind("pcm_", 0) == 0) remuxOptions.quickTime = true;
  }
  if (request.frameRateOverride) {
    outcome.noteKinds.insert(RepairNoteKind::manualFrameRate);
    outcome.notes.push_back(
        L10n::engine("Cadence manuelle : %.5f images/s. La piste audio est écartée lors de ce "
                     "changement de cadence pour éviter une désynchronisation.",
                     *request.frameRateOverride));
  }
  // Every picture may begin a chunk of its own, and every sound packet.
  remuxOptions.indexRoom = movieBoxRoom(2 * rebuilt->frames + 2 * soundPackets);
  remux(output->path(), destination, request.frameRateOverride, rebuilt->codec, rebuilt->frameRate,
        remuxOptions);
  // What the candidate is remuxed from: the helper's output, or a shorter one made later.
  struct Rebuilt {
    std::shared_ptr<RecoveryUnnamedFile> file;
    std::string codec;
    double frameRate = 0;
  };
  const auto current =
      std::make_shared<Rebuilt>(Rebuilt{output, rebuilt->codec, rebuilt->frameRate});
  outcome.videoOnly = [this, current, destination, rate = request.frameRateOverride,
                       room = remuxOptions.indexRoom, telemetry = remuxOptions.telemetry] {
    RecoveryRemuxOptions videoOnly;
    videoOnly.sound = false;
    videoOnly.keepLanguages = true;
    videoOnly.telemetry = telemetry;
    videoOnly.indexRoom = room;
    remux(current->file->path(), destination, rate, current->codec, current->frameRate, videoOnly);
  };
  if (summary && !summary->steppedPictures.empty()) {
    // A picture taken right after other tracks' bytes is where the walk could have been wrong.
    // The last such picture is left out with all after it, then the one listed before it.
    outcome.fewerPictures = [this, current, stepped = summary->steppedPictures, tried = 0, session,
                             reference, input = request.input, destination,
                             rate = request.frameRateOverride,
                             remuxOptions]() mutable -> std::optional<std::int64_t> {
      while (tried < maximumShorterRebuilds && tried < static_cast<int>(stepped.size())) {
        const std::int64_t keep = stepped[stepped.size() - 1 - static_cast<std::size_t>(tried)];
        ++tried;
        if (keep < 1) return std::nullopt;  // no picture would be left
        auto shorterOutput =
            std::make_shared<RecoveryUnnamedFile>(workFile(session, "untrunc-shorter.mp4"));
        const RecoveryCommandResult shorter = runner_.run(
            tool("untrunc"), untruncArguments(shorterOutput->path(), reference, input, keep),
            session.parent_path());
        if (shorter.status != 0) continue;
        const std::optional<RecoveryMediaInfo> probed = probe(shorterOutput->path());
        if (!probed || probed->frames < 1) continue;
        *current = Rebuilt{shorterOutput, probed->codec, probed->frameRate};
        remux(current->file->path(), destination, rate, current->codec, current->frameRate,
              remuxOptions);
        return probed->frames;
      }
      return std::nullopt;
    };
  }
  outcome.notes.push_back(L10n::engine(
      "La reconstruction dépend de la correspondance entre la référence et le fichier endommagé."));
  if (summary && summary->soundWithoutReference()) {
    outcome.notes.push_back(
        L10n::engine("La vidéo de référence n’a pas de son : le son a été reconnu à ses propres "
                     "trames AAC dans le fichier endommagé."));
  }
  // Only a reference that has DJI's metadata tracks has something the rebuilt file leaves out;
  // a helper that gives no summary leaves the question open, and the note stays.
  if (!summary || summary->djiMetadata) {
    outcome.noteKinds.insert(RepairNoteKind::djiMetadataOmitted);
    outcome.notes.push_back(
        L10n::engine("Les pistes de métadonnées DJI ne sont pas conservées dans le MP4 livré."));
  }
  if (summary) dataTrackNotes(*summary, request.frameRateOverride.has_value(), outcome);
  outcome.method = L10n::engine("untrunc · vidéo de référence");
  outcome.frames = rebuilt->frames;
  outcome.width = rebuilt->width;
  outcome.height = rebuilt->height;
  outcome.frameRate = request.frameRateOverride ? *request.frameRateOverride : rebuilt->frameRate;
  return outcome;
}

}  // namespace clipsalve
