// The body of a repair after its opening: is there anything to repair, which path rebuilds
// the video, and every check the candidate must pass before it is delivered.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>
#include <string_view>
#include <system_error>

#include "engine/automatic_recovery.h"
#include "engine/card_survey.h"
#include "engine/delivery.h"
#include "engine/reader_failure.h"
#include "engine/repair_engine.h"
#include "recovery/audio_format.h"
#include "recovery/mapped_file.h"
#include "recovery/reference_movie.h"
#include "support/l10n.h"
#include "support/posix_file.h"

namespace clipsalve {

namespace fs = std::filesystem;

namespace {

// How far the reference's display matrix turns its pictures; 0 when it cannot be read.
int referenceRotation(const fs::path& reference) {
  try {
    const RecoveryMappedFile mapped(reference);
    return RecoveryReferenceVideo::read(mapped.bytes()).rotation();
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

bool rateApplied(double wanted, double probed) {
  // The bounds themselves are inside: 59.94 and 60.06 for 60, whatever the rounding of the
  // subtraction.
  const double tolerance = std::max(0.02, wanted * 0.001);
  return std::fabs(probed - wanted) <= tolerance * (1 + 1e-9);
}

RepairResult RepairEngine::pipeline(const RepairRequest& request, const fs::path& session,
                                    const RecoverySourceAttributes& source,
                                    const ProgressHandler& progress) {
  const RecoveryCandidate output(request.outputDirectory, [&] { return workFolder(session); });
  const fs::path& candidate = output.path();
  // What the run writes: the rebuilt video, at most what the damaged file holds, where the
  // candidate lies; with a reference also the helper's output in the work folder; without one,
  // a few short samples there. A copy staged for delivery counts once more.
  const std::int64_t written = source.allocated + (1 << 20);
  std::vector<RecoverySpaceNeed> needs = {{request.outputDirectory, written}};
  const std::int64_t samples = std::min<std::int64_t>(written, 32 << 20);
  // The work folder is shown as the temporary folder the user knows, which holds it.
  needs.push_back({session.parent_path(), (request.reference ? written : samples) +
                                              (output.inOutputFolder() ? 0 : written)});
  checkFreeSpace(needs);
  // A disk that fills anyway ends the run with the same plain message.
  const auto spaceFailure = [&]() -> std::optional<RepairFailure> {
    std::optional<RepairFailure> worst;
    std::int64_t least = -1;
    for (const RecoverySpaceNeed& need : needs) {
      struct statvfs space {};
      if (::statvfs(need.folder.c_str(), &space) != 0) continue;
      const std::int64_t available =
          static_cast<std::int64_t>(space.f_bavail) * static_cast<std::int64_t>(space.f_frsize);
      if (least < 0 || available < least) {
        least = available;
        worst = RepairFailure::message(spaceMessage(need.folder, need.bytes, available));
      }
    }
    return worst;
  };

  const auto writing = [&](const auto& step) {
    try {
      return step();
    } catch (const std::system_error& error) {
      if (error.code().value() != ENOSPC && error.code().value() != EDQUOT) throw;
      if (const auto full = spaceFailure()) throw *full;
      throw;
    } catch (const RepairFailure& failure) {
      // The tools run in the C locale: their words for a full disk are known.
      const auto says = [&](std::string_view words) {
        return failure.text().find(words) != std::string::npos ||
               failure.details().find(words) != std::string::npos;
      };
      if (!says("No space left on device") && !says("Disk quota exceeded")) throw;
      if (const auto full = spaceFailure()) throw *full;
      throw;
    }
  };

  progress(
      RepairProgress(0.02, L10n::engine("Analyse du fichier"), request.input.filename().string()));
  const std::optional<RecoveryMediaInfo> damaged = probe(request.input);
  if (damaged && damaged->duration > 0) {
    tool("ffmpeg");  // a missing tool ends the run; a decode that fails means "repair it"
    std::optional<std::int64_t> decoded;
    try {
      decoded = strictDecode(request.input, std::nullopt, damaged->codec, damaged->presentedFrames(),
                             damaged->duration, 0.03, 0.08, progress,
                             damaged->pictures ? &*damaged->pictures : nullptr);
    } catch (const RepairFailure&) {
    } catch (const RecoveryCancelled&) {
      throw RecoveryCancelled();
    }
    if (decoded && (damaged->frames < 1 || damaged->presentedFrames() == *decoded)) {
      throw RepairFailure::alreadyReadable();
    }
  }

  // Whatever a path made of it, a file with nothing of a video in it is said so plainly; what a
  // tool said of it stays with it.
  const auto told = [&request](const RepairFailure& failure) {
    return !failure.isAlreadyReadable() &&
                   surveyFile(request.input) == RecoverySurveyState::notVideo
               ? notAVideo(failure.details())
               : failure;
  };
  RecoveryAutomaticResult path = writing([&] {
    try {
      return request.reference ? referenceReconstruction(request, session, candidate, progress)
                               : automaticRecovery(request, session, candidate, progress);
    } catch (const RecoveryUnreadable& failure) {
      throw told(readerFailure(failure));
    } catch (const RepairFailure& failure) {
      throw told(failure);
    }
  });

  // The candidate's structure, then every frame, sound included, decoded. A rebuilt sound
  // that does not pass is left out and the video alone goes through the same checks.
  const auto verify = [&](std::int64_t& decoded) -> RecoveryMediaInfo {
    const std::optional<RecoveryMediaInfo> probed = probe(candidate);
    if (!probed || !(probed->duration > 0) || probed->frames < 1 || probed->width != path.width ||
        probed->height != path.height || (path.frames != 0 && path.frames != probed->frames)) {
      throw RepairFailure::message(L10n::engine(
          "Le contrôle de la structure du MP4 a échoué. Aucun résultat n’a été livré."));
    }
    if (!request.reference && probed->reorderedFrames > 0) {
      throw RepairFailure::message(
          L10n::engine("La chronologie de ces images réordonnées nécessite une vidéo de référence "
                       "saine. Aucun résultat n’a été livré."));
    }
    if (request.frameRateOverride) {
      const double wanted = *request.frameRateOverride;
      if (!rateApplied(wanted, probed->frameRate)) {
        throw RepairFailure::message(L10n::engine(
            "La cadence demandée n’a pas pu être appliquée. Aucun résultat n’a été livré."));
      }
    }

    progress(RepairProgress(0.67, L10n::engine("Vérification intégrale"),
                            L10n::engine("Toutes les images sont décodées avant la livraison.")));
    // What the path rebuilt, less what the candidate's own edit list leaves unshown.
    const std::int64_t expected =
        (path.frames != 0 ? path.frames : probed->frames) - probed->hiddenFrames;
    decoded = strictDecode(candidate, std::nullopt, probed->codec, expected, probed->duration, 0.69,
                           0.28, progress, probed->pictures ? &*probed->pictures : nullptr);
    if (decoded != expected) throw frameCountMismatch(decoded, expected);
    return *probed;
  };
  const auto carriesSound = [&] {
    return std::any_of(path.sounds.begin(), path.sounds.end(), [](const RepairSound& sound) {
      return sound.status == RepairSound::Status::recovered ||
             sound.status == RepairSound::Status::truncated;
    });
  };
  std::int64_t decoded = 0;
  RecoveryMediaInfo probed;
  const auto verifyWithoutFailingSound = [&] {
    try {
      probed = verify(decoded);
    } catch (const RepairFailure&) {
      if (!carriesSound() || !path.videoOnly) throw;
      for (RepairSound& sound : path.sounds) {
        if (sound.status == RepairSound::Status::recovered ||
            sound.status == RepairSound::Status::truncated) {
          sound.status = RepairSound::Status::notRecovered;
          sound.reason = RecoverySoundReason::notVerified;
          sound.duration = 0;
        }
      }
      writing([&] { path.videoOnly(); });
      probed = verify(decoded);
    }
  };
  // When the video itself fails, the path may rebuild it without its last doubtful pictures:
  // each shorter candidate is verified as the first was, its sound given another chance.
  std::int64_t droppedPictures = 0;
  const std::vector<RepairSound> rebuiltSounds = path.sounds;
  try {
    verifyWithoutFailingSound();
  } catch (const RepairFailure& failure) {
    if (!path.fewerPictures) throw;
    const std::int64_t rebuiltFrames = path.frames;
    for (bool passed = false; !passed;) {
      const std::optional<std::int64_t> expected = writing([&] { return path.fewerPictures(); });
      if (!expected) throw failure;
      path.frames = *expected;
      path.sounds = rebuiltSounds;
      try {
        verifyWithoutFailingSound();
        passed = true;
      } catch (const RepairFailure&) {
      }
    }
    droppedPictures = std::max<std::int64_t>(rebuiltFrames - path.frames, 0);
  }
  runner_.checkCancellation();

  // What is said of each sound is what the delivered file holds, as its probe found it: the
  // n-th sound kept is its n-th sound stream.
  if (carriesSound()) {
    const std::vector<RecoveryProbedSound>& delivered = probed.sounds;
    std::size_t next = 0;
    for (RepairSound& sound : path.sounds) {
      if (sound.status != RepairSound::Status::recovered &&
          sound.status != RepairSound::Status::truncated)
        continue;
      if (next >= delivered.size()) break;
      const RecoveryProbedSound& found = delivered[next++];
      if (!found.codec.empty()) {
        sound.codecName = found.codec;
        sound.displayName = RecoveryAudioFormats::displayName(found.codec);
      }
      if (found.sampleRate > 0) sound.sampleRate = found.sampleRate;
      if (found.channels > 0) sound.channels = found.channels;
      if (found.duration > 0) sound.duration = found.duration;
    }
  }

  struct stat now {};
  if (::lstat(request.input.c_str(), &now) != 0) {
    throw fileError(errno, request.input);
  }
  if (now.st_size != source.size || now.st_mtim.tv_sec != source.modified.tv_sec ||
      now.st_mtim.tv_nsec != source.modified.tv_nsec) {
    throw RepairFailure::message(
        L10n::engine("Le fichier source a changé pendant la réparation. Relancez l’opération sur "
                     "une copie stable."));
  }

  std::vector<std::string> notes = path.notes;
  if (request.reference && !request.referenceReason.empty()) {
    notes.insert(notes.begin(), request.referenceReason);
  }
  std::set<RepairNoteKind> kinds = path.noteKinds;
  if (droppedPictures > 0) {
    kinds.insert(RepairNoteKind::lastPicturesDropped);
    notes.push_back(
        L10n::engine("%d images prises juste après d’autres pistes ont été écartées à la fin de la "
                     "vidéo : elles ne passaient pas le décodage intégral strict.",
                     droppedPictures));
  }
  for (std::string& note : soundNotes(path.sounds, kinds)) notes.push_back(std::move(note));
  notes.push_back(L10n::engine(
      "Le MP4 livré a passé un décodage intégral strict, sans erreur signalée par FFmpeg."));
  notes.push_back(
      L10n::engine("L’original n’a pas été modifié. Les données après la fin physique du fichier "
                   "ne peuvent pas être recréées."));
  const double frameRate = path.frameRate > 0 ? path.frameRate : probed.frameRate;

  RecoveryReportFacts facts;
  facts.date = std::chrono::system_clock::now();
  facts.sourceName = L10n::lossyUTF8(request.input.filename().string());
  facts.method = path.method;
  facts.width = path.width;
  facts.height = path.height;
  facts.frameRate = frameRate;
  facts.duration = probed.duration;
  facts.frames = decoded;
  facts.notes = notes;
  const std::string report = reportText(facts);

  progress(RepairProgress(0.98, L10n::engine("Enregistrement du résultat"),
                          L10n::engine("Un nouveau fichier est créé dans le dossier choisi.")));
  const auto [video, text] = writing(
      [&] { return deliver(output, report, request.input, request.outputDirectory, runner_); });
  progress(RepairProgress(1.0, L10n::engine("Réparation terminée"),
                          L10n::engine("%d images vérifiées.", decoded)));

  RepairResult result;
  result.outputURL = video;
  result.reportURL = text;
  result.duration = probed.duration;
  result.width = path.width;
  result.height = path.height;
  result.frameRate = frameRate;
  result.frames = decoded;
  result.method = path.method;
  result.notes = std::move(notes);
  result.noteKinds = std::move(kinds);
  result.sounds = path.sounds;
  result.reference = request.reference;
  result.reorderedFrames = probed.reorderedFrames;
  // The delivered file keeps the reference's display matrix.
  if (request.reference) result.rotation = referenceRotation(*request.reference);
  return result;
}

}  // namespace clipsalve
