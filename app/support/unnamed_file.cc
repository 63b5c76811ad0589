/*
 * Creates a work file unnamed through O_TMPFILE and keeps it only if its /proc/<pid>/fd path can
 * be reopened for writing; otherwise an exclusively created named file is used. The destructor
 * closes the unnamed file's descriptor or unlinks the named file.
 */
#include "support/unnamed_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "support/posix_file.h"

namespace clipsalve {
namespace {

std::atomic<bool> unnamedFiles = true;

}  // namespace

int nameUnnamedFile(int descriptor, const std::filesystem::path& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
  // AT_SYMLINK_FOLLOW links the file the /proc entry refers to, not the entry itself; linkat never
  // replaces an existing name.
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

void RecoveryUnnamedFile::setUnnamedFilesForTesting(bool allowed) {
  unnamedFiles = allowed;
}

RecoveryUnnamedFile::RecoveryUnnamedFile(const std::filesystem::path& folder,
                                         const std::function<std::filesystem::path()>& fallback,
                                         int mode) {
  // Preset so that, when testing skips the open, the error check below treats it as unsupported
  // and falls back.
  errno = EOPNOTSUPP;
  const int fd = unnamedFiles ? ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode) : -1;
  if (fd >= 0) {
    // The tools are other processes: they open the file through our own descriptor table.
    std::filesystem::path shared =
        "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
    const int reopened = ::open(shared.c_str(), O_WRONLY | O_CLOEXEC);
    if (reopened >= 0) {
      ::close(reopened);
      descriptor_ = fd;
      path_ = std::move(shared);
      return;
    }
    ::close(fd);
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOSYS) {
    // Only errors other than a lack of O_TMPFILE support are fatal.
    throw fileError(errno, folder);
  }
  path_ = fallback();
  const RecoveryDescriptor created{
      ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode)};
  if (created.fd < 0) throw fileError(errno, path_.parent_path());
}

RecoveryUnnamedFile::~RecoveryUnnamedFile() {
  if (descriptor_ >= 0) {
    ::close(descriptor_);
  } else if (!path_.empty()) {
    ::unlink(path_.c_str());
  }
}

}  // namespace clipsalve
