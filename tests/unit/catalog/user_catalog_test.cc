// The user's catalog of learned camera settings: what it stores, that it stores a setting once,
// forgets it on request, never lets a catalog entry read outside its folder, and never leaves a
// half-written catalog behind.
#include "support/user_catalog.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include "fixtures/fixtures.h"

namespace clipsalve {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;

// The setting is h264 at the given width by 1080, at 30000/1001 frames per second with nominal
// 29.97, with the given parameter bytes and display name.
RecoveryLearnedSettings setting(Bytes parameters, std::int64_t width = 1920,
                                std::string name = "") {
  return {"h264", width, 1080, 30000, 1001, 29.97, std::move(parameters), std::move(name)};
}

// Two different parameter blobs. The catalog tells settings apart by their parameters, so these
// make two profiles.
const Bytes first = {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x28, 0, 0, 0, 1, 0x68, 0xEE, 0x3C, 0x80};
const Bytes second = {0, 0, 0, 1, 0x67, 0x4D, 0x00, 0x1F, 0, 0, 0, 1, 0x68, 0xEE, 0x3C, 0x80};

// Each test gets a catalog in a nested folder that does not yet exist, inside a fresh temporary
// folder.
class UserCatalog : public ::testing::Test {
 protected:
  fixtures::TemporaryFolder folder{"user-catalog"};
  RecoveryUserCatalog catalog{folder / "clipsalve" / "Profiles"};
};

TEST_F(UserCatalog, ANewFolderIsAnEmptyCatalog) {
  EXPECT_TRUE(catalog.load().profiles.empty());
  // Removing from a catalog that was never written returns false. Neither that nor loading creates
  // the folder.
  EXPECT_FALSE(catalog.remove("h264-1920x1080-29.97-00000000"));
  EXPECT_FALSE(fs::exists(catalog.directory()));
}

TEST_F(UserCatalog, AddsOnceListsAndRemoves) {
  // The id starts with codec, size and nominal rate, then 8 further characters, 29 in all. The
  // parameters file is the id plus ".bin".
  const auto added = catalog.add(setting(first, 1920, "Drone \"A\" / ../etc"));
  EXPECT_TRUE(added.created);
  EXPECT_EQ(added.profile.id.substr(0, 21), "h264-1920x1080-29.97-");
  EXPECT_EQ(added.profile.id.size(), 29u);
  EXPECT_EQ(added.profile.parametersFile, added.profile.id + ".bin");
  // The name is kept as it was given and names no file.
  EXPECT_EQ(added.profile.displayName, "Drone \"A\" / ../etc");

  // The same parameter sets again make no second profile, whatever the name.
  const auto again = catalog.add(setting(first, 1920, "other name"));
  // Adding the same bytes again returns the stored profile, with its first name kept, and created
  // set to false.
  EXPECT_FALSE(again.created);
  EXPECT_EQ(again.profile, added.profile);
  const auto other = catalog.add(setting(second, 1280));
  EXPECT_TRUE(other.created);

  // What is stored reads back through the same reader as the bundle's catalog.
  const RecoveryProfileCatalog stored = RecoveryProfileCatalog::load(catalog.directory());
  ASSERT_EQ(stored.profiles.size(), 2u);
  EXPECT_EQ(stored.profiles[0], added.profile);
  EXPECT_EQ(stored.profiles[1], other.profile);
  EXPECT_EQ(stored.profiles[0].frameRate(), 30000.0 / 1001.0);
  EXPECT_EQ(catalog.parameters(stored.profiles[0]), first);
  // Only the 1280-wide profile is a candidate at 1280 by 1080 and 29.97, so the lookup
  // distinguishes profiles by width.
  EXPECT_EQ(stored.candidates("h264", 1280, 1080, 29.97).size(), 1u);

  // The first remove deletes the entry and its parameter file; the second finds nothing and
  // returns false.
  EXPECT_TRUE(catalog.remove(added.profile.id));
  EXPECT_FALSE(catalog.remove(added.profile.id));
  EXPECT_FALSE(fs::exists(catalog.directory() / added.profile.parametersFile));
  ASSERT_EQ(catalog.load().profiles.size(), 1u);
  EXPECT_EQ(catalog.load().profiles[0].id, other.profile.id);
}

TEST_F(UserCatalog, EntriesNeverReadOutsideTheFolder) {
  // This places a file outside the folder, one in a subfolder, and a symbolic link inside that
  // points out. Every name tried below, including empty, dot and dot-dot, must be refused as
  // invalid before anything is read.
  fs::create_directories(catalog.directory() / "sub");
  fixtures::writeFile(folder / "outside.bin", first);
  fixtures::writeFile(catalog.directory() / "sub" / "inside.bin", first);
  fs::create_symlink(folder / "outside.bin", catalog.directory() / "link.bin");
  for (const std::string name :
       {"../outside.bin", "/etc/hostname", "sub/inside.bin", "link.bin", "..", ".", ""}) {
    SCOPED_TRACE(name);
    RecoveryProfile profile;
    profile.id = "x";
    profile.parametersFile = name;
    EXPECT_THROW(catalog.parameters(profile), RecoveryCatalogInvalid);
  }
  RecoveryProfile missing;
  missing.parametersFile = "missing.bin";
  // A plain name inside the folder that does not exist is not invalid; it fails as a file-system
  // error instead.
  EXPECT_THROW(catalog.parameters(missing), std::system_error);
  // Removing an entry that names a file elsewhere removes only the entry.
  const std::string text =
      R"({"schemaVersion":1,"profiles":[{"id":"evil","codec":"h264","width":1,"height":1,)"
      R"("frameRateNumerator":1,"frameRateDenominator":1,"parametersFile":"../outside.bin",)"
      R"("displayName":"","interlaced":false,"nominalFrameRate":1}]})";
  // A hand-written catalog whose entry points outside the folder. Removing it drops the entry and
  // leaves the outside file in place.
  fixtures::writeFile(catalog.directory() / "catalog.json", Bytes(text.begin(), text.end()));
  EXPECT_TRUE(catalog.remove("evil"));
  EXPECT_TRUE(fs::exists(folder / "outside.bin"));
}

TEST_F(UserCatalog, ACatalogOfTheWrongShapeIsRefusedAndKept) {
  // The cases are a cut-off document, an id of the wrong type, a schema version given as a string,
  // and an array in place of an object. Each makes both load and add throw, and the file stays
  // byte for byte as written.
  const std::string texts[] = {
      "{\"schemaVersion\": 1, \"profiles\": [",
      R"({"schemaVersion":1,"profiles":[{"id":1}]})",
      R"({"schemaVersion":"1","profiles":[]})",
      R"([1, 2])",
  };
  fs::create_directories(catalog.directory());
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    fixtures::writeFile(catalog.directory() / "catalog.json", Bytes(text.begin(), text.end()));
    EXPECT_THROW(catalog.load(), RecoveryCatalogInvalid);
    EXPECT_THROW(catalog.add(setting(first)), RecoveryCatalogInvalid);
    EXPECT_EQ(fixtures::readFile(catalog.directory() / "catalog.json"),
              Bytes(text.begin(), text.end()));
  }
}

TEST_F(UserCatalog, AFailedWriteLeavesTheOldCatalogWhole) {
  catalog.add(setting(first));
  const Bytes before = fixtures::readFile(catalog.directory() / "catalog.json");
  // Every write beyond a few bytes fails (EFBIG) while the limit holds.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // SIGXFSZ is ignored first, so exceeding the file-size limit makes the write fail with an error
  // instead of the signal ending the process.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tight = saved;
  tight.rlim_cur = 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  // The add fails with a system error. The limit and the signal handler are restored straight
  // after, before any check writes output.
  EXPECT_THROW(catalog.add(setting(second, 1280)), std::system_error);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  // The catalog's bytes are unchanged, and it still loads with its one profile.
  EXPECT_EQ(fixtures::readFile(catalog.directory() / "catalog.json"), before);
  ASSERT_EQ(catalog.load().profiles.size(), 1u);
  // Nothing half-written stays behind: only the catalog, its lock and the one parameter file.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(catalog.directory()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  // The only names allowed to remain are the surviving profile's parameter file, the catalog and
  // its lock file.
  std::vector<std::string> expected = {catalog.load().profiles[0].parametersFile, "catalog.json",
                                       "catalog.lock"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

// An absolute XDG_DATA_HOME is used as the base. A relative one is ignored, and HOME's
// .local/share is used instead. Both variables are saved first, so they can be put back
// afterwards.
TEST(UserCatalogFolder, FollowsXdgDataHome) {
  const char* saved = std::getenv("XDG_DATA_HOME");
  const std::string restore = saved ? saved : "";
  const char* savedHome = std::getenv("HOME");
  const std::string restoreHome = savedHome ? savedHome : "";
  ::setenv("XDG_DATA_HOME", "/data/home", 1);
  EXPECT_EQ(RecoveryUserCatalog::defaultDirectory(), fs::path("/data/home/clipsalve/Profiles"));
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(RecoveryUserCatalog::defaultDirectory(),
            fs::path("/home/someone/.local/share/clipsalve/Profiles"));
  if (saved)
    ::setenv("XDG_DATA_HOME", restore.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
  if (savedHome) ::setenv("HOME", restoreHome.c_str(), 1);
}

}  // namespace
}  // namespace clipsalve
