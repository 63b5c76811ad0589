// Finds the one media-data box ("mdat") among the top-level boxes of an MP4 / QuickTime file and
// the byte range of its payload that exists in the file, so the scanners look for video only
// there. Refuses box layouts it cannot vouch for.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace clipsalve {

struct RecoveryMediaBounds {
  std::int64_t lower = 0;  // first payload byte of the media-data box
  std::int64_t upper = 0;  // one past the last payload byte present in the file
  bool truncated = false;  // the box's declared size runs past the end of the file

  // No value when the file does not begin like an MP4 / QuickTime file; fails with the
  // unsupported-format failure when its box structure cannot be trusted.
  static std::optional<RecoveryMediaBounds> find(std::span<const std::uint8_t> data);

  // `count` bytes at `offset` as an unsigned big-endian number; the caller checks the range.
  static std::uint64_t be(std::span<const std::uint8_t> data, std::int64_t offset, int count);

  friend bool operator==(const RecoveryMediaBounds&, const RecoveryMediaBounds&) = default;
};

}  // namespace clipsalve
