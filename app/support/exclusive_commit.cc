#include "support/exclusive_commit.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <vector>

#include "support/posix_file.h"

namespace clipsalve::RecoveryExclusiveCommit {

namespace {

int renameNoReplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

std::mutex hooksLock;
testing::RenameFunction renameHook;
std::function<void()> afterCreateHook;

// Where the file system cannot rename without replacing: the name is first taken with an empty
// file of our own (so no one else's file is ever replaced), then the staged file is renamed
// over that placeholder in one step. The final name never shows a partial copy: it holds
// nothing, then the whole file.
bool publishOverPlaceholder(const std::filesystem::path& staged,
                            const std::filesystem::path& destination) {
  const int target = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (target < 0) {
    if (errno == EEXIST) return false;
    throw fileError(errno, destination);
  }
  struct stat created {};
  ::fstat(target, &created);
  ::close(target);

  std::function<void()> hook;
  {
    std::lock_guard guard(hooksLock);
    hook = afterCreateHook;
  }
  if (hook) hook();

  // Ours while it is the same empty file: a new file may reuse a freed inode number.
  const auto ours = [&] {
    struct stat now {};
    return ::lstat(destination.c_str(), &now) == 0 && now.st_dev == created.st_dev &&
           now.st_ino == created.st_ino && now.st_size == 0 &&
           now.st_ctim.tv_sec == created.st_ctim.tv_sec &&
           now.st_ctim.tv_nsec == created.st_ctim.tv_nsec;
  };
  // Someone else took the name meanwhile: their file stays, and the name counts as taken.
  if (!ours()) return false;
  // The published file gets the mode a new file gets in that folder, as the placeholder did.
  ::chmod(staged.c_str(), created.st_mode & 07777);
  if (::rename(staged.c_str(), destination.c_str()) != 0) {
    const int number = errno;
    if (ours()) ::unlink(destination.c_str());
    throw fileError(number, number == ENOENT ? staged : destination);
  }
  return true;
}

}  // namespace

bool publish(const std::filesystem::path& staged, const std::filesystem::path& destination) {
  testing::RenameFunction rename;
  {
    std::lock_guard guard(hooksLock);
    rename = renameHook;
  }
  const int result = rename ? rename(staged.c_str(), destination.c_str())
                            : renameNoReplace(staged.c_str(), destination.c_str());
  if (result == 0) return true;
  const int number = errno;
  if (number == EEXIST) return false;
  if (number == EINVAL || number == ENOTSUP || number == ENOSYS) {
    return publishOverPlaceholder(staged, destination);
  }
  throw fileError(number, destination);
}

namespace testing {

void setRename(RenameFunction rename) {
  std::lock_guard guard(hooksLock);
  renameHook = std::move(rename);
}

void setAfterCreate(std::function<void()> hook) {
  std::lock_guard guard(hooksLock);
  afterCreateHook = std::move(hook);
}

void restore() {
  std::lock_guard guard(hooksLock);
  renameHook = nullptr;
  afterCreateHook = nullptr;
}

}  // namespace testing
}  // namespace clipsalve::RecoveryExclusiveCommit
