// Finds the one media-data box ("mdat") among the top-level boxes of an MP4 / QuickTime file and
// the byte range of its payload that exists in the file, so the scanners look for video only
// there. Refuses box layouts it cannot vouch for.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "recovery/byte_source.h"
#include "recovery/file_bytes.h"

namespace clipsalve {

struct RecoveryMediaBounds {
  std::int64_t lower = 0;  // first payload byte of the media-data box
  std::int64_t upper = 0;  // one past the last payload byte present in the file
  bool truncated = false;  // the box's declared size runs past the end of the file

  // No value when the file does not begin like an MP4 / QuickTime file; fails with the
  // unsupported-format failure when its box structure cannot be trusted.
  static std::optional<RecoveryMediaBounds> find(std::span<const std::uint8_t> data);

  friend bool operator==(const RecoveryMediaBounds&, const RecoveryMediaBounds&) = default;
};

}  // namespace clipsalve

namespace clipsalve::detail {

// The same over either kind of bytes; the public operation calls these.
std::optional<RecoveryMediaBounds> findMediaBounds(SpanBytes& bytes);
std::optional<RecoveryMediaBounds> findMediaBounds(RecoveryFileBytes& bytes);

// Where the payload to scan lies: the media-data box's payload, or all of the data when it is
// not in an MP4 / QuickTime file.
template <typename Bytes>
RecoveryMediaBounds payloadBounds(Bytes& data) {
  if (const std::optional<RecoveryMediaBounds> bounds = findMediaBounds(data)) return *bounds;
  return RecoveryMediaBounds{0, static_cast<std::int64_t>(data.size()), false};
}

// Where the run of zero bytes that ends at `upper` begins; `upper` when the last byte is not 0.
// A recording cut short and zero-filled after its last written byte (preallocated space, a file
// rebuilt by a filesystem check) ends there: neither a NAL unit nor a record ends in a zero byte.
template <typename Bytes>
std::int64_t zeroTailStart(Bytes& data, std::int64_t lower, std::int64_t upper) {
  constexpr std::int64_t step = 65536;
  std::int64_t at = upper;
  while (at > lower) {
    const std::int64_t from = std::max(lower, at - step);
    const auto bytes = data.read(from, at - from);
    std::int64_t i = at - from;
    while (i > 0 && bytes[static_cast<std::size_t>(i - 1)] == 0) --i;
    if (i > 0) return from + i;
    at = from;
  }
  return lower;
}

}  // namespace clipsalve::detail

namespace clipsalve {

// The same over bytes in memory.
inline std::int64_t zeroTailStart(std::span<const std::uint8_t> data, std::int64_t lower,
                                  std::int64_t upper) {
  detail::SpanBytes bytes(data);
  return detail::zeroTailStart(bytes, lower, upper);
}

}  // namespace clipsalve
