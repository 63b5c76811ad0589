// Where a video's elementary stream may be cut for decoders that each start afresh: at the
// access units of its IDR pictures (H.264 nal_unit_type 5; H.265 IDR_W_RADL and IDR_N_LP).
// Nothing decoded after an IDR picture refers to anything before it, so the stream cut there
// decodes, piece by piece, to exactly the pictures and verdicts of the whole.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace clipsalve {

struct RecoveryDecodeSegment {
  std::int64_t begin = 0;
  std::int64_t end = 0;

  bool operator==(const RecoveryDecodeSegment&) const = default;
};

namespace RecoveryDecodeSegments {

// Fewest periods between two IDR pictures a segment holds: a segment of a single group of
// pictures costs its decoder's start for little work.
inline constexpr int minimumPeriods = 3;

// The offsets in `stream` (Annex B, as ffmpeg's mp4toannexb filters write it) where the access
// unit of an IDR picture begins, its parameter sets, delimiter and SEI before its first slice
// included. `codec` as the probe names it: "h264" or "hevc"; none for any other.
std::vector<std::int64_t> independentPoints(std::span<const std::uint8_t> stream,
                                            const std::string& codec);

// At most `count` segments that cover a stream of `size` bytes, cut at some of `points`,
// balanced by bytes, each holding at least `minimumPeriods` of the points. One segment, the
// whole stream, when the points allow no cut.
std::vector<RecoveryDecodeSegment> balanced(const std::vector<std::int64_t>& points,
                                            std::int64_t size, int count);

// The processors this process may run on.
int availableCores();

// What a one-thread decode of pictures of `pixels` reaches at its peak, as measured with
// ffmpeg 5.1: about 150 MB for 8-bit 4K H.264, 260 MB for 10-bit 4K H.265. Unknown sizes
// (0) count as 10-bit 4K.
std::int64_t decoderPeak(std::int64_t pixels);

// How many decoders of pictures of `pixels` fit in half of the memory the system has available
// (MemAvailable); at least one.
int decodersWithinMemory(std::int64_t pixels);

// The pixels of a picture as the stream's first H.264 sequence parameter set gives them; 0 when
// none is read.
std::int64_t picturePixels(std::span<const std::uint8_t> stream, const std::string& codec);

}  // namespace RecoveryDecodeSegments
}  // namespace clipsalve
