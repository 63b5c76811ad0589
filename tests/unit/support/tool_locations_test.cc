/*
 * Tests how ToolLocations picks its folders inside an application bundle. The tools folder is
 * Contents/Helpers only when that folder holds an ffmpeg with an execute bit; otherwise it is
 * Contents/Resources/Tools. The profiles folder is derived from the tools folder unless the
 * two-argument constructor is given one. The last test checks the real bundle named by the
 * CLIPSALVE_BUNDLE variable: its probe tool, profile catalog, info file, and a UI and an engine
 * text for each language.
 */
#include "support/tool_locations.h"

#include <gtest/gtest.h>

#include "fixtures/fixtures.h"

namespace clipsalve {
namespace {

namespace fs = std::filesystem;

TEST(ToolLocations, ChoosesTheHelpersFolderOnlyWhenItsFfmpegIsExecutable) {
  fixtures::TemporaryFolder bundle;
  const fs::path helpers = bundle / "Contents/Helpers";
  const fs::path resources = bundle / "Contents/Resources";
  fs::create_directories(helpers);

  ToolLocations absent = ToolLocations::bundled(bundle.path());
  EXPECT_EQ(absent.toolsDirectory, resources / "Tools");
  EXPECT_EQ(absent.profilesDirectory, resources / "Profiles");

  fixtures::writeFile(helpers / "ffmpeg", {'#', '!'});
  // Mode 0644 has no execute bit, so the file exists but is still passed over; this keeps the
  // existence check apart from the permission check.
  fs::permissions(helpers / "ffmpeg", fs::perms(0644));
  EXPECT_EQ(ToolLocations::bundled(bundle.path()).toolsDirectory, resources / "Tools");

  fs::permissions(helpers / "ffmpeg", fs::perms(0755));
  const ToolLocations present = ToolLocations::bundled(bundle.path());
  EXPECT_EQ(present.toolsDirectory, helpers);
  EXPECT_EQ(present.profilesDirectory, resources / "Profiles");
}

TEST(ToolLocations, DerivesTheProfilesFolderFromTheToolsFolder) {
  // A trailing slash is ignored. Helpers directly under Contents maps to the sibling
  // Resources/Profiles. Anywhere else, including a lowercase contents, Profiles sits beside the
  // tools folder, so the Contents match is case-sensitive.
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/app/Contents/Helpers", "/opt/app/Contents/Resources/Profiles"},
      {"/opt/app/Contents/Helpers/", "/opt/app/Contents/Resources/Profiles"},
      {"/opt/app/Helpers", "/opt/app/Profiles"},
      {"/opt/app/Resources/Tools", "/opt/app/Resources/Profiles"},
      {"/opt/app/contents/Helpers", "/opt/app/contents/Profiles"},
  };
  for (const auto& [tools, profiles] : cases) {
    EXPECT_EQ(ToolLocations::profilesDirectoryFor(tools), fs::path(profiles)) << tools;
    EXPECT_EQ(ToolLocations(tools).profilesDirectory, fs::path(profiles));
  }
  // A profiles folder passed explicitly wins over the derived one.
  EXPECT_EQ(ToolLocations("/t", fs::path("/p")).profilesDirectory, fs::path("/p"));
}

TEST(ToolLocations, TheBuildTreeBundleHoldsTheToolsAndTexts) {
  const char* bundle = std::getenv("CLIPSALVE_BUNDLE");
  // Without the variable the test stops here rather than probe a null path.
  ASSERT_NE(bundle, nullptr);
  const ToolLocations locations = ToolLocations::bundled(bundle);
  EXPECT_EQ(locations.toolsDirectory, fs::path(bundle) / "Contents/Helpers");
  EXPECT_TRUE(fs::exists(locations.toolsDirectory / "ffprobe"));
  EXPECT_TRUE(fs::exists(locations.profilesDirectory / "catalog.json"));
  EXPECT_TRUE(fs::exists(fs::path(bundle) / "Contents/Info.json"));
  // Each code needs a .lproj folder under the resource folder with both text files; the code is
  // streamed into the failure message to name the language that is missing.
  for (const char* code : {"fr", "en", "de", "es", "it", "pt", "ru", "ja", "ko", "zh-Hans", "zh-Hant"}) {
    const fs::path folder = ToolLocations::resourceDirectory(bundle) / (std::string(code) + ".lproj");
    EXPECT_TRUE(fs::exists(folder / "UI.json")) << code;
    EXPECT_TRUE(fs::exists(folder / "Engine.json")) << code;
  }
}

}  // namespace
}  // namespace clipsalve
