// The bytes a walk through a recording looks at, read with pread into a few reused buffers when
// a file descriptor is given. Touching a mapped recording picture by picture costs one trip into
// the kernel per page (a page fault, or a hypervisor exit on some virtual machines); a few large
// reads cost less than a hundred thousand such trips.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace clipsalve {

// Several buffers let a resynchronising scan look ahead along a chain without losing its place:
// with small reads, enough of them that proving each picture by the units after it reads every
// unit's head once. Long stretches (a big SEI, a record body) come from the mapping.
class RecoveryReadWindow {
 public:
  // `data` is the whole file, mapped; `fd` the same file, or -1 to read the mapping alone.
  RecoveryReadWindow(std::span<const std::uint8_t> data, int fd, std::int64_t readSize);

  // At least `length` bytes at `offset`; valid until the next call. The caller keeps
  // offset + length within the data.
  const std::uint8_t* at(std::int64_t offset, std::int64_t length) {
    if (fd_ < 0 || length > capacity_ / 2) return data_.data() + offset;
    if (const std::uint8_t* held = inSlot(offset, length)) return held;
    return reread(offset, length);
  }

  // One byte, far from where the walk reads: fetched alone, the buffers kept as they are.
  std::uint8_t byte(std::int64_t offset);

 private:
  struct Slot {
    std::vector<std::uint8_t> bytes;
    std::int64_t base = 0;
    std::int64_t filled = 0;
    std::uint64_t used = 0;
  };

  const std::uint8_t* inSlot(std::int64_t offset, std::int64_t length) {
    for (Slot& slot : slots_) {
      if (offset >= slot.base && offset + length <= slot.base + slot.filled) {
        slot.used = ++clock_;
        return slot.bytes.data() + (offset - slot.base);
      }
    }
    return nullptr;
  }

  // The buffer used longest ago, read again from `offset`.
  const std::uint8_t* reread(std::int64_t offset, std::int64_t length);
  void refill(Slot& slot, std::int64_t offset);

  std::span<const std::uint8_t> data_;
  int fd_;
  std::int64_t capacity_;
  std::vector<Slot> slots_;
  std::uint64_t clock_ = 0;
};

}  // namespace clipsalve
