// The two ways the readers reach a file's bytes, with one interface so that every reader is
// written once: bytes already in memory (a span: tests, fuzzers, a mapped file) and a file read
// by offset (RecoveryFileBytes). Internal to the readers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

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

}  // namespace clipsalve::detail

#include <optional>

#include "recovery/elementary_index.h"
#include "recovery/media_bounds.h"

namespace clipsalve::detail {

// The readers over either kind of bytes; the public operations call these.
std::optional<RecoveryMediaBounds> findMediaBounds(SpanBytes& bytes);
std::optional<RecoveryMediaBounds> findMediaBounds(RecoveryFileBytes& bytes);

// Where the payload to scan lies: the media-data box's payload, or all of the data when it is
// not in an MP4 / QuickTime file.
template <typename Bytes>
RecoveryMediaBounds payloadBounds(Bytes& data) {
  if (const std::optional<RecoveryMediaBounds> bounds = findMediaBounds(data)) return *bounds;
  return RecoveryMediaBounds{0, static_cast<std::int64_t>(data.size()), false};
}

RecoveryDJIIndex elementaryScan(SpanBytes& bytes, const RecoveryCancellationCheck& cancelled);
RecoveryDJIIndex elementaryScan(RecoveryFileBytes& bytes,
                                const RecoveryCancellationCheck& cancelled);

RecoveryDJIIndex interleavedScan(SpanBytes& bytes, const RecoveryCancellationCheck& cancelled,
                                 const RecoveryCodecParameters* known);
RecoveryDJIIndex interleavedScan(RecoveryFileBytes& bytes,
                                 const RecoveryCancellationCheck& cancelled,
                                 const RecoveryCodecParameters* known);

}  // namespace clipsalve::detail
