// Small pieces shared by every place that works on files by descriptor: an owned descriptor
// closed on every way out, a write that finishes what it starts, and the platform's error
// for a path.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

namespace clipsalve {

class RecoveryDescriptor {
 public:
  RecoveryDescriptor() = default;
  explicit RecoveryDescriptor(int fd) : fd(fd) {}
  RecoveryDescriptor(const RecoveryDescriptor&) = delete;
  RecoveryDescriptor& operator=(const RecoveryDescriptor&) = delete;
  RecoveryDescriptor(RecoveryDescriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  ~RecoveryDescriptor() { reset(); }

  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd, -1); }

  int fd = -1;
};

// Writes all of a buffer, retrying short and interrupted writes; false with errno set on failure.
// With `at`, writes at that offset of the file (pwrite) and leaves the file position alone.
inline bool writeAll(int fd, const void* data, std::size_t size,
                     std::optional<std::int64_t> at = std::nullopt) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t count =
        at ? ::pwrite(fd, bytes, size, static_cast<off_t>(*at)) : ::write(fd, bytes, size);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (count == 0) {
      errno = EIO;
      return false;
    }
    bytes += count;
    size -= static_cast<std::size_t>(count);
    if (at) *at += count;
  }
  return true;
}

// The platform's error for a file or folder, which keeps the path it is about, so that the
// engine can tell the user which one and what to do (engine/file_failure.h). Its own text
// ("path: No such file or directory") is kept for the technical details.
class RecoveryFileError : public std::system_error {
 public:
  RecoveryFileError(int number, std::filesystem::path path)
      : std::system_error(number, std::generic_category(), path.string()), path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline RecoveryFileError fileError(int number, const std::filesystem::path& path) {
  return RecoveryFileError(number, path);
}

}  // namespace clipsalve
