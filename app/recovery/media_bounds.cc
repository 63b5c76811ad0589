/*
 * Walks the top-level boxes of an MP4 / QuickTime file, either from bytes in memory or through
 * file reads, to find the single "mdat" box and the part of its payload that the file holds. The
 * type of the first box decides whether the data is such a file at all. After that, a layout whose
 * boxes do not end exactly at the end of the data fails with the stream-unreadable failure. A
 * second mdat also fails, and so does a run of more than maximumBoxes boxes.
 */
#include "recovery/media_bounds.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "recovery/byte_source.h"
#include "recovery/unreadable.h"

namespace clipsalve {

namespace {

// Caps the walk, so a file made of millions of tiny boxes fails instead of being walked to its
// end.
constexpr std::int64_t maximumBoxes = 1'000'000;

template <typename Bytes>
bool typeIs(Bytes& data, std::int64_t offset, const char* type) {
  return std::memcmp(data.read(offset, 4).data(), type, 4) == 0;
}

template <typename Bytes>
std::optional<RecoveryMediaBounds> walk(Bytes& data);

}  // namespace

std::optional<RecoveryMediaBounds> RecoveryMediaBounds::find(std::span<const std::uint8_t> data) {
  detail::SpanBytes bytes(data);
  return walk(bytes);
}

namespace detail {
std::optional<RecoveryMediaBounds> findMediaBounds(SpanBytes& bytes) {
  return walk(bytes);
}
std::optional<RecoveryMediaBounds> findMediaBounds(RecoveryFileBytes& bytes) {
  return walk(bytes);
}
}  // namespace detail

namespace {

template <typename Bytes>
std::optional<RecoveryMediaBounds> walk(Bytes& data) {
  const std::int64_t end = data.size();
  // Fewer than 8 bytes cannot hold one box header, so the data is not such a file.
  if (end < 8) return std::nullopt;
  bool known = false;
  for (const char* type : {"ftyp", "styp", "mdat", "free", "wide"})
    known = known || typeIs(data, 4, type);
  if (!known) return std::nullopt;

  std::int64_t pos = 0;
  std::int64_t boxes = 0;
  std::optional<RecoveryMediaBounds> media;
  for (;;) {
    const std::int64_t left = end - pos;
    if (left < 8) {
      // Success needs the boxes to end exactly at the end of the data; for example, 3 stray
      // trailing bytes fail.
      if (left == 0 && media) return media;
      throw RecoveryUnreadable::inStream();
    }
    if (boxes >= maximumBoxes) throw RecoveryUnreadable::inStream();
    const std::uint64_t size32 = detail::bigEndianAt(data, pos, 4);
    // Four bytes that are not ASCII leave the type unknown, and unknown never reads "mdat".
    const bool isMediaData = typeIs(data, pos + 4, "mdat");
    std::uint64_t boxSize = 0;
    std::int64_t header = 8;
    // A size of 0 declares a box that runs to the end of the data.
    if (size32 == 0) {
      boxSize = static_cast<std::uint64_t>(left);
    } else if (size32 == 1) {
      if (left < 16) throw RecoveryUnreadable::inStream();
      boxSize = detail::bigEndianAt(data, pos + 8, 8);
      header = 16;
    } else {
      boxSize = size32;
    }
    // A declared size of 4 fails because it is smaller than the 8-byte header; a 64-bit size above
    // the int64 range fails before the cast.
    if (boxSize > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
        static_cast<std::int64_t>(boxSize) < header) {
      throw RecoveryUnreadable::inStream();
    }
    const auto size = static_cast<std::int64_t>(boxSize);
    if (isMediaData) {
      if (media) throw RecoveryUnreadable::inStream();
      // For example, a 100-byte mdat at pos 40 with 60 bytes left gives lower 48, upper 100 and
      // truncated. It is returned at once, because nothing can follow it.
      const RecoveryMediaBounds found{pos + header, pos + std::min(size, left), size > left};
      if (found.truncated) return found;
      media = found;
    }
    if (size > left) throw RecoveryUnreadable::inStream();
    ++boxes;
    pos += size;
  }
}

}  // namespace

}  // namespace clipsalve
