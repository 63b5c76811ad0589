// Command lines of the reference path, one function per call site.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace clipsalve {

std::vector<std::string> untruncArguments(const std::filesystem::path& session);
std::vector<std::string> remuxArguments(const std::filesystem::path& source,
                                        const std::filesystem::path& output,
                                        std::optional<double> rate, const std::string& codec,
                                        double sourceRate);

}  // namespace clipsalve
