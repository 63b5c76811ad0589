// Small pieces shared by every place that works on files by descriptor: an owned descriptor
// closed on every way out, a write that finishes what it starts, and the platform's error
// for a path.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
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
inline bool writeAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t count = ::write(fd, bytes, size);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += count;
    size -= static_cast<std::size_t>(count);
  }
  return true;
}

// The platform's error for a file, as the user is shown it ("path: No such file or directory").
inline std::system_error fileError(int number, const std::filesystem::path& path) {
  return std::system_error(number, std::generic_category(), path.string());
}

}  // namespace clipsalve
