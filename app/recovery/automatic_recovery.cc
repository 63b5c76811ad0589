/*
 * Rebuilds the video of a recording whose index is lost: it scans the file for complete frames,
 * finds parameter sets under which those frames decode, writes them out as an elementary stream,
 * and wraps that stream in an MP4 with ffmpeg without reencoding. The candidates are either the
 * parameter sets found in the file itself or catalog profiles that match the codec, size and rate.
 * Each candidate is rebuilt on a sample of at most kSampleFrames frames, probed and strictly
 * decoded, and the first one that passes every check is used for the whole file. The output rate
 * comes from the manual override, the index or the sample's headers, and any sound proven beside
 * the pictures is muxed in at its offset.
 */
#include "recovery/automatic_recovery.h"

#include <system_error>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "engine/repair_engine.h"
#include "recovery/dji_index.h"
#include "support/l10n.h"
#include "support/profile_catalog.h"

namespace clipsalve {

namespace fs = std::filesystem;

// Rates within 0.0001 of an NTSC rate are passed to ffmpeg as the exact fraction rather than a
// rounded decimal; for example, 29.97 is 0.00003 from 30000/1001 and becomes "30000/1001". Any
// other rate goes through formatPosix(rate, 8).
std::string muxRateText(double rate) {
  const std::pair<double, const char*> ntsc[] = {{30000.0 / 1001.0, "30000/1001"},
                                                 {24000.0 / 1001.0, "24000/1001"},
                                                 {60000.0 / 1001.0, "60000/1001"}};
  for (const auto& [value, text] : ntsc) {
    if (std::fabs(rate - value) <= 0.0001) return text;
  }
  return formatPosix(rate, 8);
}

// Input 0 is the raw elementary stream, read at `rate` in the codec's raw format. Input 1 is
// present only with a sound and is delayed by its offset. "-n" makes ffmpeg refuse to overwrite an
// existing destination, and "+genpts" has it generate the timestamps that raw frames lack.
std::vector<std::string> muxArguments(double rate, RecoveryCodec codec, const fs::path& images,
                                      const fs::path& destination, const RecoveryMuxSound* sound) {
  const std::string format(rawValue(codec));
  std::vector<std::string> arguments = {
      "-hide_banner",    "-v", "error", "-nostdin", "-n",           "-fflags", "+genpts", "-r",
      muxRateText(rate), "-f", format,  "-i",       images.string()};
  if (sound) {
    // Microseconds are as fine as ffmpeg reads an offset; the mux rounds it to the sound's
    // sample, so 1,024 samples of priming come out exact at every AAC rate.
    arguments.insert(arguments.end(), {"-itsoffset", formatPosix(sound->offset, 6), "-f", "aac",
                                       "-i", sound->stream.string()});
  }
  // Only the first video stream of input 0, and the first audio stream of input 1, are mapped.
  arguments.insert(arguments.end(), {"-map", "0:v:0"});
  if (sound) arguments.insert(arguments.end(), {"-map", "1:a:0"});
  // Stream copy keeps the frames as rebuilt, and "-map_metadata -1" drops global metadata from the
  // inputs.
  arguments.insert(arguments.end(), {"-c", "copy", "-map_metadata", "-1"});
  // HEVC gets the hvc1 sample entry tag instead of ffmpeg's default hev1.
  if (codec == RecoveryCodec::hevc) arguments.insert(arguments.end(), {"-tag:v", "hvc1"});
  // The output path must come last on the command line.
  arguments.insert(arguments.end(), {"-movflags", "+faststart", destination.string()});
  return arguments;
}

namespace {

// A set of parameter bytes to try; `name` labels catalog profiles in the result's method, and
// `fromFile` marks bytes taken from the damaged file itself.
struct Candidate {
  std::string name;
  std::vector<std::uint8_t> parameters;
  bool fromFile = false;
};

// Each byte goes through unsigned char so that bytes above 127 never reach toupper as negative
// values.
std::string upper(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return result;
}

}  // namespace

// The steps run in order: scan, gather candidates, trial each on a sample, settle the rate,
// rebuild in full, find sound, mux, then describe the result. Each failure is reported as a
// RepairFailure carrying a message for the user.
RecoveryAutomaticResult RepairEngine::automaticRecovery(const RepairRequest& request,
                                                        const fs::path& session,
                                                        const fs::path& destination,
                                                        const ProgressHandler& progress) {
  progress(RepairProgress(
      0.1, L10n::engine("Repérage des images complètes"),
      L10n::engine("Analyse du codec, de la résolution et des en-têtes disponibles.")));
  // The callback lets a cancellation stop a long scan.
  const RecoveryDJIIndex index =
      RecoveryDJIIndex::scan(request.input, [this] { runner_.checkCancellation(); });
  const std::string codec(rawValue(index.codec));

  std::vector<Candidate> candidates;
  // When the file keeps its own parameter sets they are the only candidate, and the catalog is not
  // consulted.
  if (!index.parameterSets.empty()) {
    candidates.push_back(
        {L10n::engine("en-têtes présents dans le fichier"), index.parameterSets, true});
  } else {
    // Catalog matching needs a size and a positive rate; `!(rate > 0)` also rejects NaN.
    if (index.width < 1 || index.height < 1 || !(index.frameRate > 0)) {
      throw RepairFailure::message(
          L10n::engine("Les paramètres vidéo manquent et le format n’est pas identifiable avec "
                       "certitude. Ajoutez une "
                       "vidéo de référence saine, tournée avec les mêmes réglages."));
    }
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
         catalog->candidates(codec, index.width, index.height, index.frameRate)) {
      std::vector<std::uint8_t> bytes = profile.parameters(profilesDirectory_);
      // A profile whose bytes equal an earlier candidate's is tried only once, under the first
      // name listed.
      const bool repeated =
          std::any_of(candidates.begin(), candidates.end(),
                      [&](const Candidate& earlier) { return earlier.parameters == bytes; });
      if (!repeated) candidates.push_back({profile.id, std::move(bytes), false});
    }
  }
  if (candidates.empty()) {
    throw RepairFailure::message(
        L10n::engine("Aucun profil intégré ne correspond à ce codec, cette résolution et cette "
                     "cadence. Ajoutez une "
                     "vidéo de référence saine enregistrée avec les mêmes réglages."));
  }

  const std::int64_t sampleSize =
      std::min<std::int64_t>(static_cast<std::int64_t>(index.frames.size()), kSampleFrames);
  const fs::path sample = session / ("echantillon." + codec);
  const Candidate* accepted = nullptr;
  std::optional<RecoveryMediaInfo> acceptedProbe;
  bool reorderedSeen = false;
  const std::size_t count = candidates.size();
  for (std::size_t i = 0; i < count && !accepted; ++i) {
    const Candidate& candidate = candidates[i];
    runner_.checkCancellation();
    std::error_code ignored;
    // Removing the previous sample ensures a rebuild that writes nothing cannot leave an earlier
    // candidate's output to be probed; a missing file is the normal case, so the error is ignored.
    fs::remove(sample, ignored);
    const std::string detail =
        candidate.fromFile
            ? L10n::engine("Vérification des en-têtes du fichier.")
            : L10n::engine("Profil %d / %d · %d × %d", static_cast<std::int64_t>(i + 1),
                           static_cast<std::int64_t>(count), index.width, index.height);
    // Progress spreads the candidates between 0.13 and just under 0.26; with 4 candidates the
    // values are 0.13, 0.1625, 0.195 and 0.2275.
    progress(RepairProgress(0.13 + 0.13 * static_cast<double>(i) / static_cast<double>(count),
                            L10n::engine("Recherche du profil vidéo"), detail));
    reconstruct(request.input, index, candidate.parameters, sample, sampleSize, nullptr);
    const std::optional<RecoveryMediaInfo> probed = probe(sample, codec);
    // A size is checked only where the index knows it; on the file-header path the index may
    // report 0.
    if (!probed || (index.width != 0 && index.width != probed->width) ||
        (index.height != 0 && index.height != probed->height)) {
      continue;
    }
    // Frames in reordered order are never accepted here; remembering them makes the final message
    // ask for a reference video for B-frames instead of the generic one.
    if (probed->reorderedFrames > 0) {
      reorderedSeen = true;
      continue;
    }
    try {
      // The sample must decode in full, so every one of its sampleSize frames must come back. A
      // decoder error, or a decode that cannot start, rejects only this candidate.
      if (strictDecode(sample, codec, codec, sampleSize, 0, 0, 0, nullptr) != sampleSize) continue;
    } catch (const RepairFailure&) {
      continue;
    } catch (const std::system_error&) {
      continue;  // a decode that could not even start proves nothing of this candidate
    }
    accepted = &candidate;
    acceptedProbe = probed;
  }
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

  // The loop stops as soon as a candidate is accepted, so the sample on disk is the accepted
  // candidate's, and its headers can supply the rate.
  std::optional<double> fileRate;
  if (index.frameRate > 0)
    fileRate = index.frameRate;
  else
    fileRate = headerFrameRate(sample, codec);
  // A manual rate takes precedence, and any rate used must be finite and between 1 and 240 frames
  // per second.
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
  const fs::path images = session / ("images." + codec);
  // The full rebuild has no frame limit and reports its own progress.
  reconstruct(request.input, index, accepted->parameters, images, std::nullopt, progress);

  // Sound proven beside the pictures goes with them; it is timed by the file's own rate.
  const RecoveryAutomaticSound sound =
      fileRate ? findAutomaticSound(request.input, index, *fileRate,
                                    request.frameRateOverride.has_value(), session,
                                    [this] { runner_.checkCancellation(); })
               : RecoveryAutomaticSound{};

  progress(RepairProgress(0.55, L10n::engine("Création du MP4"),
                          L10n::engine("Copie vidéo sans réencodage.")));
  // The sound is passed to the mux only when a muxable stream was found.
  const std::vector<std::string> arguments =
      muxArguments(*rate, index.codec, images, destination, sound.mux ? &*sound.mux : nullptr);
  const fs::path ffmpeg = tool("ffmpeg");
  const RecoveryCommandResult muxed = runner_.run(ffmpeg, arguments);
  // A nonzero exit status from ffmpeg fails the whole recovery, with its output attached.
  if (muxed.status != 0) throw failure(L10n::engine("La création du MP4 a échoué."), muxed);

  RecoveryAutomaticResult result;
  result.sounds = sound.sounds;
  result.rebuilt = images;
  result.rebuiltCodec = codec;
  result.rebuiltRate = *rate;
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
  // The DJI metadata note kind is recorded in every case, with or without sound.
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
  // Reached with a zero index rate only on the file-header path, because the catalog path rejects
  // a missing rate earlier.
  if (index.frameRate == 0 && accepted->fromFile) {
    result.notes.push_back(L10n::engine(
        "La chronologie est reconstruite à cadence constante à partir de la cadence nominale des "
        "en-têtes, ou de la cadence manuelle choisie."));
  }
  if (request.frameRateOverride) {
    // The manual-rate note mentions the dropped sound only if some sound was actually marked
    // omitted.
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
  // The method label names its source, then " · " and the codec in capitals.
  result.method = (accepted->fromFile ? L10n::engine("En-têtes du fichier")
                                      : L10n::engine("Catalogue DJI · %@", accepted->name)) +
                  " · " + upper(codec);
  result.frames = static_cast<std::int64_t>(index.frames.size());
  // The size comes from the accepted probe, which is always set together with `accepted`, because
  // the index may report 0 on the file-header path.
  result.width = acceptedProbe->width;
  result.height = acceptedProbe->height;
  result.frameRate = *rate;
  return result;
}

}  // namespace clipsalve
