// Reads the payload of one H.264 / H.265 NAL unit bit by bit: the header is dropped, the
// emulation-prevention bytes are removed, and every read is checked against the end. Used by the
// parameter-set parsers and by the NAL describer.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace clipsalve {

class RecoveryBits {
 public:
  // `skip` is the NAL header size: 1 for H.264, 2 for H.265. Fails with the unsupported-format
  // failure when nothing follows the header.
  RecoveryBits(std::span<const std::uint8_t> data, std::int64_t skip);

  std::int64_t bit() { return bits(1); }
  // 0 to 56 bits, most significant first. On failure the position is unchanged.
  std::int64_t bits(std::int64_t n);
  void skip(std::int64_t n);
  // Exp-Golomb codes ue(v) and se(v); at most 30 leading zeros.
  std::int64_t ue();
  std::int64_t se();

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::int64_t position() const { return position_; }
  std::int64_t remaining() const { return bitCount() - position_; }

 private:
  std::int64_t bitCount() const { return static_cast<std::int64_t>(bytes_.size()) * 8; }
  int bitAt(std::int64_t index) const {
    return (bytes_[static_cast<std::size_t>(index >> 3)] >> (7 - (index & 7))) & 1;
  }

  std::vector<std::uint8_t> bytes_;  // the RBSP
  std::int64_t position_ = 0;
};

}  // namespace clipsalve
