// Where the helper tools and the profile catalog of a bundle are. Computed afresh at every
// start of a repair and handed to the engine; nothing is cached.
#pragma once

#include <filesystem>
#include <optional>

namespace clipsalve {

struct ToolLocations {
  std::filesystem::path toolsDirectory;
  std::filesystem::path profilesDirectory;

  // Without a profiles directory, it is derived from the tools directory.
  explicit ToolLocations(std::filesystem::path toolsDirectory,
                         std::optional<std::filesystem::path> profilesDirectory = std::nullopt);

  // The locations inside a bundle root (Contents/Helpers, Contents/Resources/Profiles).
  static ToolLocations bundled(const std::filesystem::path& bundleRoot);
  static ToolLocations bundled() { return bundled(mainBundleRoot()); }

  static std::filesystem::path profilesDirectoryFor(const std::filesystem::path& toolsDirectory);

  // The running program's bundle root: the parent of the folder holding the executable.
  static std::filesystem::path mainBundleRoot();
  // The bundle root's resource folder, Contents/Resources.
  static std::filesystem::path resourceDirectory(const std::filesystem::path& bundleRoot);
};

}  // namespace clipsalve
