#include "recovery/file_bytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "support/posix_file.h"

namespace clipsalve {

namespace {

// Small reads fetch this much, so the metadata and NAL headers that follow one another in a
// payload usually come with one call.
constexpr std::int64_t minimumWindow = 1024;
// A chunk is served from the window when it still holds at least this much of it.
constexpr std::int64_t chunkReuse = 4096;

}  // namespace

RecoveryFileBytes::RecoveryFileBytes(const std::filesystem::path& file) : file_(file) {
  // Without blocking, so that what is not a regular file is refused at once (see fstat below).
  descriptor_ = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor_ < 0) {
    throw fileError(errno, file);
  }
  struct stat status {};
  if (::fstat(descriptor_, &status) != 0 || !S_ISREG(status.st_mode)) {
    const int error = S_ISREG(status.st_mode) ? errno : EINVAL;
    ::close(descriptor_);
    throw fileError(error, file);
  }
  size_ = static_cast<std::int64_t>(status.st_size);
}

RecoveryFileBytes::~RecoveryFileBytes() {
  if (mapping_ != nullptr) ::munmap(mapping_, static_cast<std::size_t>(size_));
  if (descriptor_ >= 0) ::close(descriptor_);
}

std::span<const std::uint8_t> RecoveryFileBytes::mapped() {
  if (size_ == 0) return {};
  if (mapping_ == nullptr) {
    void* address =
        ::mmap(nullptr, static_cast<std::size_t>(size_), PROT_READ, MAP_PRIVATE, descriptor_, 0);
    if (address == MAP_FAILED) {
      throw fileError(errno, file_);
    }
    mapping_ = address;
  }
  return {static_cast<const std::uint8_t*>(mapping_), static_cast<std::size_t>(size_)};
}

void RecoveryFileBytes::fill(Window& window, std::int64_t offset, std::int64_t length) {
  if (static_cast<std::int64_t>(window.buffer.size()) < length)
    window.buffer.resize(static_cast<std::size_t>(length));
  window.size = 0;
  std::int64_t done = 0;
  while (done < length) {
    const ssize_t got =
        ::pread(descriptor_, window.buffer.data() + done, static_cast<std::size_t>(length - done),
                static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw fileError(errno, file_);
    // The file became shorter than when it was opened.
    if (got == 0) throw fileError(EIO, file_);
    done += got;
  }
  window.offset = offset;
  window.size = length;
}

std::span<const std::uint8_t> RecoveryFileBytes::read(std::int64_t offset, std::int64_t count) {
  for (const Window* window : {&chunks_, &reads_}) {
    if (window->holds(offset, count)) {
      return {window->buffer.data() + (offset - window->offset), static_cast<std::size_t>(count)};
    }
  }
  const std::int64_t length = std::min(std::max(count, minimumWindow), size_ - offset);
  if (length < count) throw fileError(EIO, file_);
  fill(reads_, offset, length);
  return {reads_.buffer.data(), static_cast<std::size_t>(count)};
}

std::span<const std::uint8_t> RecoveryFileBytes::chunk(std::int64_t offset, std::int64_t count) {
  const std::int64_t wanted = std::min(count, size_ - offset);
  // A search moving forward through the window goes on with what the window still holds, so
  // each byte is read from the file once; a nearly exhausted window is read afresh.
  const std::int64_t held = chunks_.offset + chunks_.size - offset;
  if (offset >= chunks_.offset && held >= std::min(wanted, chunkReuse)) {
    return {chunks_.buffer.data() + (offset - chunks_.offset),
            static_cast<std::size_t>(std::min(held, wanted))};
  }
  if (wanted < 0) throw fileError(EIO, file_);
  fill(chunks_, offset, wanted);
  return {chunks_.buffer.data(), static_cast<std::size_t>(wanted)};
}

void RecoveryFileBytes::retain(std::int64_t offset, std::int64_t count) {
  if (offset < chunks_.offset || offset >= chunks_.offset + chunks_.size) return;
  const std::int64_t length = std::min(count, chunks_.offset + chunks_.size - offset);
  if (static_cast<std::int64_t>(reads_.buffer.size()) < length)
    reads_.buffer.resize(static_cast<std::size_t>(std::max(length, minimumWindow)));
  std::copy_n(chunks_.buffer.data() + (offset - chunks_.offset), length, reads_.buffer.data());
  reads_.offset = offset;
  reads_.size = length;
}

}  // namespace clipsalve
