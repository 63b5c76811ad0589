/*
 * Turns a NAL unit into its RBSP once, at construction, and then reads bits from that copy. Each
 * read checks the bit count first, so no read runs past the end.
 */
#include "recovery/bits.h"
#include "recovery/unreadable.h"

namespace clipsalve {

RecoveryBits::RecoveryBits(std::span<const std::uint8_t> data, std::int64_t skip) {
  // A skip equal to the size leaves no payload, so a unit that is only a header fails here.
  if (skip < 0 || skip >= static_cast<std::int64_t>(data.size())) {
    throw RecoveryUnreadable::inStream();
  }
  const std::span<const std::uint8_t> payload = data.subspan(static_cast<std::size_t>(skip));
  bytes_.reserve(payload.size());
  int zeros = 0;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    std::uint8_t byte = payload[i];
    // Example: 00 00 03 01 becomes 00 00 01. A 03 that ends the payload is dropped with nothing in
    // its place.
    if (zeros >= 2 && byte == 0x03) {
      // emulation_prevention_three_byte: dropped, the next byte is taken in its place.
      if (++i == payload.size()) break;
      byte = payload[i];
      zeros = 0;
    }
    bytes_.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
}

std::int64_t RecoveryBits::bits(std::int64_t n) {
  // Comparing bitCount() - n with position_ avoids adding to the position. Capping n at 56 bits
  // keeps the value within a signed 64-bit integer.
  if (n < 0 || n > 56 || bitCount() - n < position_) throw RecoveryUnreadable::inStream();
  std::int64_t value = 0;
  for (std::int64_t i = 0; i < n; ++i) value = (value << 1) | bitAt(position_ + i);
  position_ += n;
  return value;
}

void RecoveryBits::skip(std::int64_t n) {
  if (n < 0 || bitCount() - n < position_) throw RecoveryUnreadable::inStream();
  position_ += n;
}

std::int64_t RecoveryBits::ue() {
  if (position_ >= bitCount()) throw RecoveryUnreadable::inStream();
  int leadingZeroBits = 0;
  for (;;) {
    if (position_ >= bitCount()) throw RecoveryUnreadable::inStream();
    const int b = bitAt(position_);
    ++position_;
    if (b == 1) break;
    if (++leadingZeroBits > 30) throw RecoveryUnreadable::inStream();
  }
  // Example: bits 00111 give two leading zeros, then 11, so the value is 3 + 3 = 6.
  return ((std::int64_t{1} << leadingZeroBits) - 1) + bits(leadingZeroBits);
}

std::int64_t RecoveryBits::se() {
  const std::int64_t k = ue();
  // Example: codes 0, 1, 2, 3 and 4 map to 0, 1, -1, 2 and -2.
  return (k % 2 == 0) ? -(k / 2) : (k + 1) / 2;
}

}  // namespace clipsalve
