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
#include <nlohmann/json.hpp>

#include "fixtures/fixtures.h"

namespace clipsalve {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;

// Builds an h264 1080-line setting at 30000/1001 frames per second. Tests vary only the parameter
// bytes, the width and the display name to tell settings apart.
RecoveryLearnedSettings setting(Bytes parameters, std::int64_t width = 1920,
                                std::string name = "") {
  return {"h264", width, 1080, 30000, 1001, 29.97, std::move(parameters), std::move(name)};
}

// Two parameter byte strings of the same length that differ in a few bytes, giving two distinct
// settings of the same shape.
const Bytes first = {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x28, 0, 0, 0, 1, 0x68, 0xEE, 0x3C, 0x80};
const Bytes second = {0, 0, 0, 1, 0x67, 0x4D, 0x00, 0x1F, 0, 0, 0, 1, 0x68, 0xEE, 0x3C, 0x80};

// Each test gets a fresh temporary folder, and the catalog sits two levels below it, so the
// catalog folder does not exist until something is written.
class UserCatalog : public ::testing::Test {
 protected:
  fixtures::TemporaryFolder folder{"user-catalog"};
  RecoveryUserCatalog catalog{folder / "clipsalve" / "Profiles"};
};

TEST_F(UserCatalog, ANewFolderIsAnEmptyCatalog) {
  EXPECT_TRUE(catalog.load().profiles.empty());
  // Removing from an empty catalog reports false, and neither load nor remove creates the folder.
  EXPECT_FALSE(catalog.remove("h264-1920x1080-29.97-00000000"));
  EXPECT_FALSE(fs::exists(catalog.directory()));
}

TEST_F(UserCatalog, AddsOnceListsAndRemoves) {
  // The name holds quotes, a slash and a parent reference, to show it is stored as text and never
  // becomes part of a file name.
  const auto added = catalog.add(setting(first, 1920, "Drone \"A\" / ../etc"));
  EXPECT_TRUE(added.created);
  // The id is the 21-character prefix "h264-1920x1080-29.97-" plus 8 more characters, 29 in all,
  // and the parameter file is the id with ".bin" appended.
  EXPECT_EQ(added.profile.id.substr(0, 21), "h264-1920x1080-29.97-");
  EXPECT_EQ(added.profile.id.size(), 29u);
  EXPECT_EQ(added.profile.parametersFile, added.profile.id + ".bin");
  // The name is kept as it was given and names no file.
  EXPECT_EQ(added.profile.displayName, "Drone \"A\" / ../etc");

  // The same parameter sets again make no second profile, whatever the name.
  const auto again = catalog.add(setting(first, 1920, "other name"));
  // A repeat with the same parameters returns the existing profile unchanged, first name included.
  EXPECT_FALSE(again.created);
  EXPECT_EQ(again.profile, added.profile);
  // Different parameters at width 1280 make a second entry, even though the codec and rate match.
  const auto other = catalog.add(setting(second, 1280));
  EXPECT_TRUE(other.created);

  // What is stored reads back through the same reader as the bundle's catalog.
  const RecoveryProfileCatalog stored = RecoveryProfileCatalog::load(catalog.directory());
  ASSERT_EQ(stored.profiles.size(), 2u);
  // Entries read back in the order they were added.
  EXPECT_EQ(stored.profiles[0], added.profile);
  EXPECT_EQ(stored.profiles[1], other.profile);
  EXPECT_EQ(stored.profiles[0].frameRate(), 30000.0 / 1001.0);
  EXPECT_EQ(catalog.parameters(stored.profiles[0]), first);
  // Only the 1280-wide entry matches a 1280x1080 query.
  EXPECT_EQ(stored.candidates("h264", 1280, 1080, 29.97).size(), 1u);

  EXPECT_TRUE(catalog.remove(added.profile.id));
  // A second remove of the same id finds nothing and reports false.
  EXPECT_FALSE(catalog.remove(added.profile.id));
  EXPECT_FALSE(fs::exists(catalog.directory() / added.profile.parametersFile));
  ASSERT_EQ(catalog.load().profiles.size(), 1u);
  EXPECT_EQ(catalog.load().profiles[0].id, other.profile.id);
}

TEST_F(UserCatalog, EntriesNeverReadOutsideTheFolder) {
  fs::create_directories(catalog.directory() / "sub");
  fixtures::writeFile(folder / "outside.bin", first);
  fixtures::writeFile(catalog.directory() / "sub" / "inside.bin", first);
  fs::create_symlink(folder / "outside.bin", catalog.directory() / "link.bin");
  // Each name is refused before any read: a path that climbs out, an absolute path, a subfolder, a
  // symbolic link, the folder itself, an empty name, and the catalog's own files, including a
  // temporary-looking one.
  for (const std::string name :
       {"../outside.bin", "/etc/hostname", "sub/inside.bin", "link.bin", "..", ".", "",
        "catalog.json", "catalog.lock", ".catalog.json.Ab12Cd"}) {
    SCOPED_TRACE(name);
    RecoveryProfile profile;
    profile.id = "x";
    profile.parametersFile = name;
    EXPECT_THROW(catalog.parameters(profile), RecoveryCatalogInvalid);
  }
  RecoveryProfile missing;
  missing.parametersFile = "missing.bin";
  // A plain name that is merely absent passes the name check and fails on opening, so it throws
  // std::system_error instead of RecoveryCatalogInvalid.
  EXPECT_THROW(catalog.parameters(missing), std::system_error);
  // Removing an entry that names a file elsewhere removes only the entry.
  const std::string text =
      R"({"schemaVersion":1,"profiles":[{"id":"evil","codec":"h264","width":1,"height":1,)"
      R"("frameRateNumerator":1,"frameRateDenominator":1,"parametersFile":"../outside.bin",)"
      R"("displayName":"","interlaced":false,"nominalFrameRate":1}]})";
  fixtures::writeFile(catalog.directory() / "catalog.json", Bytes(text.begin(), text.end()));
  // The only entry names a file outside the folder; remove drops the entry and returns true, and
  // the outside file stays.
  EXPECT_TRUE(catalog.remove("evil"));
  EXPECT_TRUE(fs::exists(folder / "outside.bin"));
}

// A catalog edited by hand (or by anyone) decides which entry goes, never which file: removing
// an entry deletes its own parameter file or nothing, and keeps the catalog, other entries'
// files and everything outside the folder.
TEST_F(UserCatalog, RemovingAnEntryDeletesOnlyItsOwnFile) {
  // keptFile defaults to kept.bin. The shared-file case sets it to evil.bin, so both entries name
  // the same file, and that file must then survive.
  struct Case {
    std::string what;
    std::string parametersFile;         // of the entry removed, "evil"
    bool ownFileGoes;                   // "evil.bin", when it is what the entry names
    std::string keptFile = "kept.bin";  // of the entry that stays
  };
  const fs::path outside = folder / "outside.bin";
  const std::vector<Case> cases = {
      {"the catalog itself", "catalog.json", false},
      {"the catalog's lock", "catalog.lock", false},
      {"another entry's file", "kept.bin", false},
      {"a path that climbs out", "../outside.bin", false},
      {"an absolute path", outside.string(), false},
      {"a link inside the folder", "link.bin", false},
      {"a file no entry was given", "stray.bin", false},
      {"its own file, which another entry also reads", "evil.bin", false, "evil.bin"},
      {"its own file", "evil.bin", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case rebuilds the folder from scratch, so a file deleted in an earlier case cannot hide
    // a wrong deletion in a later one.
    fs::remove_all(catalog.directory());
    fs::create_directories(catalog.directory());
    fixtures::writeFile(outside, first);
    for (const char* name : {"kept.bin", "stray.bin", "evil.bin"})
      fixtures::writeFile(catalog.directory() / name, first);
    fs::create_symlink(outside, catalog.directory() / "link.bin");
    const std::string entry =
        R"({"codec":"h264","width":1,"height":1,"frameRateNumerator":1,)"
        R"("frameRateDenominator":1,"displayName":"","interlaced":false,"nominalFrameRate":1,)";
    // dump quotes and escapes each file name, so the absolute path of outside is embedded as a
    // valid JSON string.
    const std::string text =
        R"({"schemaVersion":1,"profiles":[)" + entry + R"("id":"kept","parametersFile":)" +
        nlohmann::json(c.keptFile).dump() + "}," + entry + R"("id":"evil","parametersFile":)" +
        nlohmann::json(c.parametersFile).dump() + "}]}";
    fixtures::writeFile(catalog.directory() / "catalog.json", Bytes(text.begin(), text.end()));

    EXPECT_TRUE(catalog.remove("evil"));
    const RecoveryProfileCatalog left = catalog.load();
    ASSERT_EQ(left.profiles.size(), 1u);
    EXPECT_EQ(left.profiles[0].id, "kept");
    // The remaining entry still reads its own bytes, so its file was not touched.
    EXPECT_EQ(catalog.parameters(left.profiles[0]), first);
    EXPECT_TRUE(fs::exists(catalog.directory() / "catalog.lock"));
    EXPECT_EQ(fixtures::readFile(outside), first);
    EXPECT_TRUE(fs::is_symlink(catalog.directory() / "link.bin"));
    EXPECT_TRUE(fs::exists(catalog.directory() / "stray.bin"));
    // evil.bin goes only in the last case, where it is the removed entry's own file and no other
    // entry names it.
    EXPECT_EQ(fs::exists(catalog.directory() / "evil.bin"), !c.ownFileGoes);
  }
}

// A new setting never writes over a file that an entry names or the folder already holds.
TEST_F(UserCatalog, ANewEntryReplacesNoFile) {
  // wouldBe is the file name add would give the first setting. It is pre-filled with the second
  // setting's bytes and also named by an unrelated hevc entry.
  const std::string wouldBe = RecoveryUserCatalog::makeId(setting(first)) + ".bin";
  fs::create_directories(catalog.directory());
  fixtures::writeFile(catalog.directory() / wouldBe, second);
  const std::string text =
      R"({"schemaVersion":1,"profiles":[{"id":"other","codec":"hevc","width":1,"height":1,)"
      R"("frameRateNumerator":1,"frameRateDenominator":1,"parametersFile":")" +
      wouldBe + R"(","displayName":"","interlaced":false,"nominalFrameRate":1}]})";
  fixtures::writeFile(catalog.directory() / "catalog.json", Bytes(text.begin(), text.end()));
  // The -2 name is taken as well, so add must move on to the -3 suffix, as the id check below
  // expects.
  fixtures::writeFile(
      catalog.directory() / (RecoveryUserCatalog::makeId(setting(first)) + "-2.bin"), second);

  const auto added = catalog.add(setting(first));
  EXPECT_TRUE(added.created);
  EXPECT_EQ(added.profile.id, RecoveryUserCatalog::makeId(setting(first)) + "-3");
  EXPECT_EQ(catalog.parameters(added.profile), first);
  // The file that was already there keeps its original bytes.
  EXPECT_EQ(fixtures::readFile(catalog.directory() / wouldBe), second);
}

TEST_F(UserCatalog, ACatalogOfTheWrongShapeIsRefusedAndKept) {
  // A truncated document, an id of the wrong type, a version given as a string, and an array
  // instead of an object.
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
    // add refuses as well rather than replace a catalog it cannot read, and the file's bytes stay
    // exactly as written.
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
  // SIGXFSZ is ignored first, because by default exceeding the file size limit terminates the
  // process; ignored, the write returns an error instead.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tight = saved;
  tight.rlim_cur = 8;
  // With rlim_cur at 8 bytes, any write larger than that fails while the limit holds.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  // The failed add must surface as std::system_error, and the saved limit and handler are restored
  // right after.
  EXPECT_THROW(catalog.add(setting(second, 1280)), std::system_error);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  EXPECT_EQ(fixtures::readFile(catalog.directory() / "catalog.json"), before);
  ASSERT_EQ(catalog.load().profiles.size(), 1u);
  // Nothing half-written stays behind: only the catalog, its lock and the one parameter file.
  std::vector<std::string> names;
  // Listing the folder catches any temporary file, or the second setting's parameter file, that
  // the failed add left behind.
  for (const auto& entry : fs::directory_iterator(catalog.directory()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = {catalog.load().profiles[0].parametersFile, "catalog.json",
                                       "catalog.lock"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

TEST(UserCatalogFolder, FollowsXdgDataHome) {
  const char* saved = std::getenv("XDG_DATA_HOME");
  // The values are copied into strings because the pointers returned by getenv may not stay valid
  // after setenv.
  const std::string restore = saved ? saved : "";
  const char* savedHome = std::getenv("HOME");
  const std::string restoreHome = savedHome ? savedHome : "";
  ::setenv("XDG_DATA_HOME", "/data/home", 1);
  EXPECT_EQ(RecoveryUserCatalog::defaultDirectory(), fs::path("/data/home/clipsalve/Profiles"));
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  ::setenv("HOME", "/home/someone", 1);
  // A relative XDG_DATA_HOME is ignored, and the folder falls back to HOME/.local/share.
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
