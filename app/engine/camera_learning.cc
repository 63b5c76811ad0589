#include "engine/camera_learning.h"

#include <algorithm>
#include <system_error>

#include "engine/automatic_recovery.h"
#include "engine/camera_header.h"
#include "engine/file_failure.h"
#include "engine/reader_failure.h"
#include "recovery/dji_index.h"
#include "recovery/elementary_index.h"
#include "recovery/interleaved_scan.h"
#include "recovery/mapped_file.h"
#include "support/l10n.h"

namespace clipsalve {

namespace fs = std::filesystem;

namespace {

RepairFailure unproven() {
  return RepairFailure::message(
      L10n::engine("Les réglages de cette vidéo n’ont pas permis de décoder ses premières images "
                   "sans erreur ; ils ne sont pas enregistrés."));
}

// A private work folder for the proof, removed on every way out.
class ProofFolder {
 public:
  ProofFolder() : path_(RepairEngine::temporaryDirectory() / ("Clipsalve-" + makeUUID())) {
    fs::create_directory(path_);
  }
  ~ProofFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

std::vector<std::string> learningSampleArguments(const fs::path& healthy, const std::string& codec,
                                                 std::int64_t frames, const fs::path& sample) {
  // The header's parameter sets go in front of each random-access picture; delimiters and
  // supplemental information, which may stand before them and refer to them, are left out:
  // they change no picture, and a decoder reads them only against sets it already holds.
  const std::string units = codec == "hevc" ? "hevc_mp4toannexb,filter_units=remove_types=35|39|40"
                                            : "h264_mp4toannexb,filter_units=remove_types=6|9";
  return {"-hide_banner",
          "-v",
          "error",
          "-nostdin",
          "-n",
          "-i",
          healthy.string(),
          "-map",
          "0:v:0",
          "-c:v",
          "copy",
          "-bsf:v",
          units,
          "-frames:v",
          std::to_string(frames),
          "-f",
          codec,
          sample.string()};
}

RecoveryLearnedSettings readCameraSettings(RepairEngine& engine, const fs::path& healthy) {
  RecoveryCameraHeader header;
  {
    const RecoveryMappedFile file(healthy);
    try {
      header = readCameraHeader(file.bytes());
    } catch (const RecoveryUnreadable& failure) {
      throw readerFailure(failure);
    }
  }
  RecoveryLearnedSettings& settings = header.settings;
  const RecoveryCodecParameters& parsed = header.parsed;

  // The proof: the clip's first pictures, rebuilt with these parameter sets in front exactly as
  // a repair without reference rebuilds a damaged file, must decode without a single error.
  const ProofFolder folder;
  const fs::path sample = folder.path() / ("echantillon." + settings.codec);
  std::int64_t sampleSize = 0;
  bool walked = true;
  try {
    const RecoveryFrameIndex index = RecoveryElementaryIndex::scanInterleaved(
        healthy, [&engine] { engine.runner().checkCancellation(); }, &parsed);
    sampleSize =
        std::min<std::int64_t>(static_cast<std::int64_t>(index.frames.size()), kSampleFrames);
    engine.reconstruct(healthy, index, settings.parameters, sample, sampleSize, nullptr);
  } catch (const RecoveryUnreadable&) {
    walked = false;
  } catch (const RepairFailure&) {
    walked = false;
  }
  if (!walked) {
    // A layout the readers cannot walk with certainty: ffmpeg copies the first pictures out
    // with the header's parameter sets, the same bytes, in front of them.
    const std::optional<RecoveryMediaInfo> clip = engine.probe(healthy);
    if (!clip || clip->frames < 1) throw unproven();
    sampleSize = std::min<std::int64_t>(clip->frames, kSampleFrames);
    std::error_code ignored;
    fs::remove(sample, ignored);
    const RecoveryCommandResult copied =
        engine.runner().run(engine.tool("ffmpeg"),
                            learningSampleArguments(healthy, settings.codec, sampleSize, sample));
    if (copied.status != 0) throw unproven();
  }
  const std::optional<RecoveryMediaInfo> probed = engine.probe(sample, settings.codec);
  if (!probed || probed->width < 1 || probed->height < 1) throw unproven();
  try {
    if (engine.strictDecode(sample, settings.codec, settings.codec, sampleSize, 0, 0, 0, nullptr) !=
        sampleSize) {
      throw unproven();
    }
  } catch (const RepairFailure&) {
    throw unproven();
  }
  // The size a decoder gives these parameter sets, as the recovery's sample probe will see it.
  settings.width = probed->width;
  settings.height = probed->height;
  return settings;
}

RecoveryUserCatalog::Added learnCamera(RepairEngine& engine, const fs::path& healthy,
                                       RecoveryUserCatalog& catalog, const std::string& name) {
  RecoveryLearnedSettings settings;
  try {
    settings = readCameraSettings(engine, healthy);
  } catch (const std::system_error& error) {
    throw fileFailure(error,
                      {{RecoveryFileRole::healthyClip, healthy},
                       {RecoveryFileRole::temporaryFolder, RepairEngine::temporaryDirectory()}});
  }
  settings.name = name;
  try {
    return catalog.add(settings);
  } catch (const RecoveryCatalogInvalid&) {
    throw RepairFailure::message(L10n::engine(
        "Le catalogue des réglages enregistrés (%@) est illisible ; corrigez-le ou supprimez-le.",
        catalog.directory().string()));
  } catch (const RecoveryProfileRefused&) {
    throw RepairFailure::message(L10n::engine(
        "Le catalogue des réglages enregistrés (%@) est illisible ; corrigez-le ou supprimez-le.",
        catalog.directory().string()));
  } catch (const std::system_error& error) {
    throw fileFailure(error, {{RecoveryFileRole::catalogFolder, catalog.directory()}});
  }
}

}  // namespace clipsalve
