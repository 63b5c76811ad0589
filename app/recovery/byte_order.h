// Big-endian numbers as MP4 boxes, NAL length prefixes and metadata records store them. Every
// reader of such numbers goes through these two, so none counts bytes its own way: `bigEndian`
// for one number at a known place, `RecoveryByteCursor` for fields read one after another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

namespace clipsalve {

// The bytes given, most significant first; at most eight of them.
constexpr std::uint64_t bigEndian(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (const std::uint8_t byte : bytes) value = (value << 8) | byte;
  return value;
}

// The `count` bytes at `offset` of `data` as one big-endian number. The caller has checked that
// they lie inside `data`.
constexpr std::uint64_t bigEndian(std::span<const std::uint8_t> data, std::size_t offset,
                                  std::size_t count) {
  return bigEndian(data.subspan(offset, count));
}

// Reads fields one after another from bytes in memory. A reader checks `has` before a read to
// fail in its own words; a read past the end that it did not check throws std::out_of_range
// rather than touching bytes beyond the span.
class RecoveryByteCursor {
 public:
  explicit constexpr RecoveryByteCursor(std::span<const std::uint8_t> bytes,
                                        std::size_t position = 0)
      : bytes_(bytes), position_(position <= bytes.size() ? position : bytes.size()) {}

  constexpr std::size_t position() const { return position_; }
  constexpr std::size_t left() const { return bytes_.size() - position_; }
  constexpr bool has(std::size_t count) const { return count <= left(); }
  constexpr bool atEnd() const { return position_ == bytes_.size(); }

  constexpr std::uint64_t number(std::size_t count) { return bigEndian(take(count)); }
  constexpr std::uint8_t u8() { return static_cast<std::uint8_t>(number(1)); }
  constexpr std::uint16_t u16() { return static_cast<std::uint16_t>(number(2)); }
  constexpr std::uint32_t u32() { return static_cast<std::uint32_t>(number(4)); }
  constexpr std::uint64_t u64() { return number(8); }

  // The next `count` bytes, as they stand.
  constexpr std::span<const std::uint8_t> take(std::size_t count) {
    if (!has(count)) throw std::out_of_range("a field runs past the end of its bytes");
    const std::span<const std::uint8_t> taken = bytes_.subspan(position_, count);
    position_ += count;
    return taken;
  }
  constexpr void skip(std::size_t count) { take(count); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_;
};

}  // namespace clipsalve
