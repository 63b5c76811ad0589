/*
 * Checks RecoveryExclusiveCommit::publish, which moves a staged file to a destination name only
 * when nothing holds that name. Its testing hooks swap the rename for one that fails with a chosen
 * errno, forcing the path that first creates an empty placeholder and renames over it. Another
 * hook runs a callback right after that placeholder is made, and restore puts both back. publish
 * returns false when the name is taken and throws std::system_error on other failures.
 */
#include "support/exclusive_commit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fixtures/fixtures.h"

namespace clipsalve {
namespace {

namespace fs = std::filesystem;
using fixtures::readFile;
using fixtures::writeFile;

class ExclusiveCommit : public ::testing::Test {
 protected:
  // Restored after every test so a replaced rename or callback does not reach the next one.
  void TearDown() override { RecoveryExclusiveCommit::testing::restore(); }

  // The exclusive rename unavailable, as on file systems without it.
  static void forceCopyPath(int error = EINVAL) {
    // Each call fails with the chosen errno; the default EINVAL is one that publish treats as no
    // exclusive rename.
    RecoveryExclusiveCommit::testing::setRename([error](const char*, const char*) {
      errno = error;
      return -1;
    });
  }

  fixtures::TemporaryFolder folder;
  const fs::path staged = folder / ".Clipsalve-staged.mp4";
  const fs::path destination = folder / "clip_REPARE.MP4";
  const std::vector<std::uint8_t> content = [] {
    // Just over 3 MiB, with bytes that depend on position, so a copy that drops, repeats or shifts
    // data would not compare equal.
    std::vector<std::uint8_t> bytes(3 * 1'048'576 + 12345);
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<std::uint8_t>(i * 31 + i / 4099);
    return bytes;
  }();
};

TEST_F(ExclusiveCommit, RenamesWhenTheNameIsFree) {
  writeFile(staged, content);
  EXPECT_TRUE(RecoveryExclusiveCommit::publish(staged, destination));
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_EQ(readFile(destination), content);
}

TEST_F(ExclusiveCommit, NeverReplacesAnExistingEntry) {
  enum Kind { file, folderEntry, danglingLink };
  for (bool copyPath : {false, true}) {
    for (Kind kind : {file, folderEntry, danglingLink}) {
      SCOPED_TRACE(testing::Message() << "copy path " << copyPath << ", kind " << kind);
      // forceCopyPath is set afresh each round and undone by restore at its end, with both names
      // removed, so every round starts alike.
      if (copyPath) forceCopyPath();
      writeFile(staged, content);
      if (kind == file) writeFile(destination, {1, 2, 3});
      if (kind == folderEntry) fs::create_directory(destination);
      // A link to a missing target: fs::exists would call it absent, so the checks use
      // symlink_status, and publish must not create the target through it.
      if (kind == danglingLink) fs::create_symlink(folder / "nowhere", destination);

      EXPECT_FALSE(RecoveryExclusiveCommit::publish(staged, destination));
      EXPECT_EQ(readFile(staged), content);
      if (kind == file) {
        EXPECT_EQ(readFile(destination), (std::vector<std::uint8_t>{1, 2, 3}));
      }
      if (kind == folderEntry) {
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(destination)));
      }
      if (kind == danglingLink) {
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(destination)));
        EXPECT_FALSE(fs::exists(folder / "nowhere"));
      }
      fs::remove(destination);
      fs::remove(staged);
      RecoveryExclusiveCommit::testing::restore();
    }
  }
}

// Without an exclusive rename, the name is taken with an empty file first and the staged file
// renamed over it: the final name never shows part of the video.
TEST_F(ExclusiveCommit, PublishesOverItsOwnPlaceholderWhenExclusiveRenameIsUnsupported) {
  for (int error : {EINVAL, ENOTSUP, ENOSYS}) {
    forceCopyPath(error);
    writeFile(staged, content);
    // Starts at 1 so a callback that never ran fails the check.
    std::uintmax_t seenMeanwhile = 1;
    RecoveryExclusiveCommit::testing::setAfterCreate(
        [&] { seenMeanwhile = fs::file_size(destination); });
    // umask 027 removes group write and every bit for others, turning 0644 into 0640; it is put
    // back before any assertion can return.
    const mode_t previous = umask(027);
    const bool published = RecoveryExclusiveCommit::publish(staged, destination);
    umask(previous);
    ASSERT_TRUE(published);
    EXPECT_EQ(seenMeanwhile, 0u);
    EXPECT_EQ(readFile(destination), content);
    EXPECT_FALSE(fs::exists(staged));
    struct stat info {};
    ASSERT_EQ(stat(destination.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);  // 0644 less the umask
    fs::remove(destination);
  }
}

TEST_F(ExclusiveCommit, OtherRenameErrorsFailWithTheDestination) {
  // EACCES is not one of the unsupported errors, so publish throws with the destination in its
  // message, keeps the staged file and leaves no placeholder.
  forceCopyPath(EACCES);
  writeFile(staged, content);
  try {
    RecoveryExclusiveCommit::publish(staged, destination);
    FAIL();
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), EACCES);
    EXPECT_NE(std::string(error.what()).find(destination.string()), std::string::npos);
  }
  EXPECT_TRUE(fs::exists(staged));
  EXPECT_FALSE(fs::exists(destination));
}

TEST_F(ExclusiveCommit, AStagedFileThatVanishedLeavesNoPlaceholder) {
  forceCopyPath();
  writeFile(staged, content);
  // The staged file vanishes once the placeholder exists; the ENOENT must surface and the
  // placeholder must be gone, checked with symlink_status so not even a link remains.
  RecoveryExclusiveCommit::testing::setAfterCreate([&] { fs::remove(staged); });
  try {
    RecoveryExclusiveCommit::publish(staged, destination);
    FAIL();
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ENOENT);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(destination)));
}

TEST_F(ExclusiveCommit, AFileThatReplacedThePlaceholderIsNeverReplaced) {
  forceCopyPath();
  writeFile(staged, content);
  // The placeholder is swapped for another file while publish waits; publish must leave the
  // newcomer's bytes in place.
  RecoveryExclusiveCommit::testing::setAfterCreate([&] {
    // Someone else takes the name, and the copy then fails.
    fs::remove(destination);
    writeFile(destination, {9, 9, 9});
    fs::remove(staged);
  });
  EXPECT_FALSE(RecoveryExclusiveCommit::publish(staged, destination));  // the name is taken
  EXPECT_EQ(readFile(destination), (std::vector<std::uint8_t>{9, 9, 9}));
}

}  // namespace
}  // namespace clipsalve
