// Hand-made ISO base media boxes for the unit tests of the box readers and writers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace clipsalve::testing {

using Bytes = std::vector<std::uint8_t>;

inline void put(Bytes& bytes, std::uint64_t value, int count) {
  for (int i = count - 1; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A box with a 32-bit size, or with size 1 and a 64-bit size when `wide`.
inline Bytes box(const std::string& type, const Bytes& payload, bool wide = false) {
  Bytes bytes;
  if (wide) {
    put(bytes, 1, 4);
    bytes.insert(bytes.end(), type.begin(), type.end());
    put(bytes, payload.size() + 16, 8);
  } else {
    put(bytes, payload.size() + 8, 4);
    bytes.insert(bytes.end(), type.begin(), type.end());
  }
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

inline std::uint64_t be(const Bytes& bytes, std::size_t at, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes.at(at + static_cast<std::size_t>(i));
  return value;
}

// Where a box of `type` starts in `bytes` (searching its type text), or npos.
inline std::size_t findBox(const Bytes& bytes, const std::string& type) {
  for (std::size_t i = 4; i + 4 <= bytes.size(); ++i) {
    if (std::string(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                    bytes.begin() + static_cast<std::ptrdiff_t>(i + 4)) == type) {
      return i - 4;
    }
  }
  return std::string::npos;
}

}  // namespace clipsalve::testing
