/*
 * Opens a file read-only, refuses anything that is not a regular file, maps its whole length
 * privately and then closes the descriptor, so the object holds only the mapping. The mapping
 * lives until destruction or until a move-assignment replaces it. A moved-from object holds a null
 * address and size zero, so release() never unmaps the same range twice.
 */
#include "recovery/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "support/posix_file.h"

namespace clipsalve {

namespace {

// errno must still hold the failing call's error when this runs, which is why the paths below save
// it around close().
[[noreturn]] void failWithErrno(const std::filesystem::path& file) {
  throw fileError(errno, file);
}

}  // namespace

RecoveryMappedFile::RecoveryMappedFile(const std::filesystem::path& file) {
  // Without blocking: a FIFO or a device put in place of a recording is refused at once, not
  // waited on for a writer that never comes.
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) failWithErrno(file);
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    const int error = errno;
    ::close(descriptor);
    errno = error;
    failWithErrno(file);
  }
  // Directories, FIFOs, devices and sockets are refused with EINVAL before any mapping is tried.
  if (!S_ISREG(status.st_mode)) {
    ::close(descriptor);
    throw fileError(EINVAL, file);
  }
  // An empty file is not mapped, because mmap rejects a zero length; address_ stays null and size_
  // 0, so bytes() is an empty span.
  if (status.st_size > 0) {
    void* address = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ,
                           MAP_PRIVATE, descriptor, 0);
    if (address == MAP_FAILED) {
      const int error = errno;
      ::close(descriptor);
      errno = error;
      failWithErrno(file);
    }
    address_ = static_cast<const std::uint8_t*>(address);
    size_ = static_cast<std::size_t>(status.st_size);
  }
  // The mapping keeps its own reference to the file.
  ::close(descriptor);
}

RecoveryMappedFile::~RecoveryMappedFile() {
  release();
}

RecoveryMappedFile::RecoveryMappedFile(RecoveryMappedFile&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)), size_(std::exchange(other.size_, 0)) {}

// A self-move leaves the mapping alone; otherwise the old mapping is unmapped first and the other
// object is emptied, so its destructor unmaps nothing.
RecoveryMappedFile& RecoveryMappedFile::operator=(RecoveryMappedFile&& other) noexcept {
  if (this != &other) {
    release();
    address_ = std::exchange(other.address_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

// Calling this twice is harmless: the first call nulls address_, so the second skips munmap.
void RecoveryMappedFile::release() noexcept {
  if (address_ != nullptr) ::munmap(const_cast<std::uint8_t*>(address_), size_);
  address_ = nullptr;
  size_ = 0;
}

}  // namespace clipsalve
