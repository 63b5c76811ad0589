/*
 * Serves byte ranges of a recording from its mapping or from a few pread-filled buffers, reusing
 * the least recently used one first. at() tries a buffer that already covers the range, or else
 * refills the oldest from the requested offset; any short read falls back to the mapping.
 */
#include "recovery/read_window.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace clipsalve {

RecoveryReadWindow::RecoveryReadWindow(std::span<const std::uint8_t> data, int fd,
                                       std::int64_t readSize)
    : data_(data),
      fd_(fd),
      capacity_(std::max<std::int64_t>(readSize, 256)),
      slots_(fd >= 0 ? (capacity_ <= 64 * 1024 ? 8 : 2) : 0) {
  for (Slot& slot : slots_) slot.bytes.resize(static_cast<std::size_t>(capacity_));
}

const std::uint8_t* RecoveryReadWindow::reread(std::int64_t offset, std::int64_t length) {
  Slot* oldest = &slots_.front();
  for (Slot& slot : slots_) {
    if (slot.used < oldest->used) oldest = &slot;
  }
  oldest->used = ++clock_;
  refill(*oldest, offset);
  // Refill clamps to the end of the data and may stop early on an error, so the slot can hold
  // fewer than length bytes.
  if (offset + length > oldest->base + oldest->filled) {
    return data_.data() + offset;  // read fell short
  }
  return oldest->bytes.data();
}

std::uint8_t RecoveryReadWindow::byte(std::int64_t offset) {
  if (fd_ < 0) return data_[static_cast<std::size_t>(offset)];
  if (const std::uint8_t* held = inSlot(offset, 1)) return *held;
  std::uint8_t value = 0;
  ssize_t got = 0;
  do {
    got = ::pread(fd_, &value, 1, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return got == 1 ? value : data_[static_cast<std::size_t>(offset)];
}

void RecoveryReadWindow::refill(Slot& slot, std::int64_t offset) {
  slot.base = offset;
  slot.filled = 0;
  const std::int64_t wanted =
      std::min<std::int64_t>(capacity_, static_cast<std::int64_t>(data_.size()) - offset);
  while (slot.filled < wanted) {
    const ssize_t got = ::pread(fd_, slot.bytes.data() + slot.filled,
                                static_cast<std::size_t>(wanted - slot.filled),
                                static_cast<off_t>(offset + slot.filled));
    // Interrupted reads are retried; an error or end of file ends the fill with what was read so
    // far.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    slot.filled += got;
  }
}

}  // namespace clipsalve
