// Learning a camera's settings from a healthy clip it recorded: the codec, picture size, rate and
// parameter sets of the clip's header, proven by rebuilding its first pictures with them exactly
// as a reference-free repair would and decoding them strictly, then kept in the user's catalog.
// Used by the command line's `profiles learn` and by the window after a repair with a reference.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/repair_engine.h"
#include "support/user_catalog.h"

namespace clipsalve {

// Reads and proves the settings of `healthy`. Fails with a RepairFailure whose message says why
// the clip cannot teach its settings, std::system_error for file errors, or RecoveryCancelled.
RecoveryLearnedSettings readCameraSettings(RepairEngine& engine,
                                           const std::filesystem::path& healthy);

// The ffmpeg command line that copies the first `frames` pictures of a healthy clip into a raw
// stream, its header's parameter sets in front: the proof's sample when the clip's layout cannot
// be walked.
std::vector<std::string> learningSampleArguments(const std::filesystem::path& healthy,
                                                 const std::string& codec, std::int64_t frames,
                                                 const std::filesystem::path& sample);

// readCameraSettings, then adds the settings to `catalog` under `name`. A catalog that cannot be
// read or written fails with a RepairFailure that names its folder.
RecoveryUserCatalog::Added learnCamera(RepairEngine& engine, const std::filesystem::path& healthy,
                                       RecoveryUserCatalog& catalog, const std::string& name);

}  // namespace clipsalve
