/*
 * Finds the tools folder and the profiles folder of a bundle laid out as Contents/Helpers and
 * Contents/Resources. bundled takes Helpers when the ffmpeg there is an executable regular file,
 * else Resources/Tools, and uses Resources/Profiles in both cases.
 */
#include "support/tool_locations.h"

#include <unistd.h>

#include <system_error>

namespace clipsalve {

namespace fs = std::filesystem;

ToolLocations::ToolLocations(fs::path tools, std::optional<fs::path> profiles)
    : toolsDirectory(std::move(tools)),
      profilesDirectory(profiles ? std::move(*profiles) : profilesDirectoryFor(toolsDirectory)) {}

fs::path ToolLocations::resourceDirectory(const fs::path& bundleRoot) {
  return bundleRoot / "Contents" / "Resources";
}

ToolLocations ToolLocations::bundled(const fs::path& bundleRoot) {
  const fs::path resources = resourceDirectory(bundleRoot);
  const fs::path helpers = bundleRoot / "Contents" / "Helpers";
  const fs::path ffmpeg = helpers / "ffmpeg";
  // Only ffmpeg decides between the two tool folders; the others are checked when used.
  std::error_code error;
  const bool executable = fs::is_regular_file(ffmpeg, error) && access(ffmpeg.c_str(), X_OK) == 0;
  return ToolLocations(executable ? helpers : resources / "Tools", resources / "Profiles");
}

fs::path ToolLocations::profilesDirectoryFor(const fs::path& tools) {
  fs::path trimmed = tools;
  // A trailing slash leaves an empty filename; untrimmed, "/opt/app/Helpers/" would give
  // "/opt/app/Helpers/Profiles" instead of "/opt/app/Profiles".
  if (!trimmed.has_filename()) trimmed = trimmed.parent_path();  // "/opt/app/Helpers/"
  const fs::path parent = trimmed.parent_path();
  if (trimmed.filename() == "Helpers" && parent.filename() == "Contents") {
    return parent / "Resources" / "Profiles";
  }
  return parent / "Profiles";
}

fs::path ToolLocations::mainBundleRoot() {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  // If the link cannot be read, the current folder is returned; if that fails too, error is set
  // and the path is empty.
  if (error) return fs::current_path(error);
  return executable.parent_path().parent_path();
}

}  // namespace clipsalve
