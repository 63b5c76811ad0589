// A file error told in our own words. The platform's text ("Input/output error",
// "filesystem error: cannot create directories") says neither which of the user's files or
// folders is meant nor what to do; the sentence chosen here says both, and the platform's text
// goes with it as technical details. Used where file errors leave the engine: the end of a
// repair and camera learning; the command line uses it for the user's catalog.
#pragma once

#include <filesystem>
#include <system_error>
#include <vector>

#include "engine/repair_types.h"

namespace clipsalve {

enum class RecoveryFileRole {
  damaged,          // the damaged recording, read
  reference,        // the reference clip, read
  healthyClip,      // the clip camera learning reads
  outputFolder,     // where the result and its report go
  temporaryFolder,  // the folder that holds the work folders (TMPDIR)
  catalogFolder,    // the user's catalog of learned settings
};

struct RecoveryFilePlace {
  RecoveryFileRole role;
  std::filesystem::path path;
};

// The failure to show for `error`. Its path (kept by RecoveryFileError, or the first path of a
// std::filesystem::filesystem_error) is matched against the places: a file by its path, a
// folder by everything inside it, the closest place first. An error about none of them is told
// with its path, or as a file error without one.
RepairFailure fileFailure(const std::system_error& error,
                          const std::vector<RecoveryFilePlace>& places);

}  // namespace clipsalve
