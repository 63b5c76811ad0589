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

constexpr std::size_t kChunk = 1'048'576;

bool publishByCopy(const std::filesystem::path& staged, const std::filesystem::path& destination) {
  const int target = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (target < 0) {
    if (errno == EEXIST) return false;
    throw fileError(errno, destination);
  }
  struct stat created {};
  ::fstat(target, &created);

  std::function<void()> hook;
  {
    std::lock_guard guard(hooksLock);
    hook = afterCreateHook;
  }
  if (hook) hook();

  int source = -1;
  const auto fail = [&](int number, const std::filesystem::path& where) -> bool {
    ::close(target);
    if (source >= 0) ::close(source);
    // Only the partial copy this call created goes; a file someone else put there stays.
    struct stat now {};
    if (::lstat(destination.c_str(), &now) == 0 && now.st_dev == created.st_dev &&
        now.st_ino == created.st_ino) {
      ::unlink(destination.c_str());
    }
    throw fileError(number, where);
  };

  source = ::open(staged.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) return fail(errno, staged);
  std::vector<char> buffer(kChunk);
  for (;;) {
    const ssize_t count = ::read(source, buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(errno, staged);
    }
    if (count == 0) break;
    if (!writeAll(target, buffer.data(), static_cast<std::size_t>(count))) {
      return fail(errno, destination);
    }
  }
  if (::fsync(target) != 0) return fail(errno, destination);
  if (::close(target) != 0) {
    const int number = errno;
    ::close(source);
    source = -1;
    struct stat now {};
    if (::lstat(destination.c_str(), &now) == 0 && now.st_dev == created.st_dev &&
        now.st_ino == created.st_ino) {
      ::unlink(destination.c_str());
    }
    throw fileError(number, destination);
  }
  ::unlink(staged.c_str());
  ::close(source);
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
    return publishByCopy(staged, destination);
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
