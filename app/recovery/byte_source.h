// The two ways the readers reach a file's bytes, with one interface so that every reader is
// written once: bytes already in memory (a span: tests, fuzzers, a mapped file) and a file read
// by offset (RecoveryFileBytes). Internal to the readers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "recovery/byte_order.h"
#include "recovery/file_bytes.h"

namespace clipsalve::detail {

class SpanBytes {
 public:
  explicit SpanBytes(std::span<const std::uint8_t> data) : data_(data) {}
  std::int64_t size() const { return static_cast<std::int64_t>(data_.size()); }
  std::span<const std::uint8_t> read(std::int64_t offset, std::int64_t count) const {
    return data_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(count));
  }
  std::span<const std::uint8_t> chunk(std::int64_t offset, std::int64_t count) const {
    return read(offset, std::min(count, size() - offset));
  }
  std::uint8_t at(std::int64_t offset) const { return data_[static_cast<std::size_t>(offset)]; }
  void retain(std::int64_t, std::int64_t) const {}  // every byte is at hand
  std::span<const std::uint8_t> all() const { return data_; }

 private:
  std::span<const std::uint8_t> data_;
};

// `count` bytes at `offset` of either kind of bytes as one big-endian number; the caller has
// checked that they lie inside the data.
template <typename Bytes>
std::uint64_t bigEndianAt(Bytes& data, std::int64_t offset, std::size_t count) {
  return bigEndian(data.read(offset, static_cast<std::int64_t>(count)));
}

}  // namespace clipsalve::detail
