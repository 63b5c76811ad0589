// The media probe: what ffprobe says of the first video stream of a file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/repair_types.h"

namespace clipsalve {

std::vector<std::string> probeArguments(const std::filesystem::path& location,
                                        const std::optional<std::string>& format);

// Reads ffprobe's JSON answer; no value when it does not describe a usable video stream.
std::optional<RecoveryMediaInfo> parseProbe(const std::string& json);

}  // namespace clipsalve
