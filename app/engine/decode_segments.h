// Where a video's elementary stream may be cut for decoders that each start afresh: at the
// access units of its IDR pictures (H.264 nal_unit_type 5; H.265 IDR_W_RADL and IDR_N_LP).
// Nothing decoded after an IDR picture refers to anything before it, so the stream cut there
// decodes, piece by piece, to exactly the pictures and verdicts of the whole.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace clipsalve {

// A picture as a container lists it, in decoding order.
struct RecoveryDecodePacket {
  std::int64_t pts = 0;  // in the stream's time base
  std::int64_t pos = 0;  // where its sample lies in the file
  std::int64_t size = 0;
  bool key = false;  // listed as a sync sample

  bool operator==(const RecoveryDecodePacket&) const = default;
};

// A container's video pictures as its index lists them, with what the decoders' stretches are
// reckoned in.
struct RecoveryDecodePictures {
  std::vector<RecoveryDecodePacket> packets;  // in decoding order
  std::int64_t numerator = 0;                 // the stream's time base
  std::int64_t denominator = 0;
  std::int64_t startTime = 0;  // the file's, in microseconds
  std::int64_t pixels = 0;     // of a picture; 0 when unknown
};

// The stretch of a container one decoder reads, in microseconds on the file's own clock (after
// its start time), as ffmpeg's input "-ss" and "-t" take them: from the IDR picture that opens
// it, the pictures shown before the next segment's.
struct RecoveryDecodeWindow {
  std::optional<std::int64_t> start;     // none: from the file's first picture
  std::optional<std::int64_t> duration;  // none: to the file's end

  bool operator==(const RecoveryDecodeWindow&) const = default;
};

// A stretch of a stream one decoder takes: its bytes (in a container, from its first sample to
// the next segment's), and once planned, its pictures and the window its decoder reads.
struct RecoveryDecodeSegment {
  std::int64_t begin = 0;
  std::int64_t end = 0;
  std::int64_t firstPicture = -1;  // in decoding order
  std::int64_t pictures = -1;
  RecoveryDecodeWindow window;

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

// Whether the sample of `packet` in `file` (NAL units behind four-byte lengths, as MP4 and MOV
// carry them, adding up exactly to the sample) holds a slice of an IDR picture.
bool independentSample(std::span<const std::uint8_t> file, const RecoveryDecodePacket& packet,
                       const std::string& codec);

// The windows of the segments opened by `packets[cuts[k]]` (IDR pictures, ascending, the first
// segment opening at the file's first picture), each ending halfway between the last picture
// shown before the next cut and the cut. Times in a time base of `numerator`/`denominator`
// seconds, the file starting at `startTime` microseconds. None when a time base finer than
// 2 us could not be carried exactly in microseconds, or the cuts are not in presentation order.
std::optional<std::vector<RecoveryDecodeWindow>> windows(
    const std::vector<RecoveryDecodePacket>& packets, const std::vector<std::size_t>& cuts,
    std::int64_t numerator, std::int64_t denominator, std::int64_t startTime);

// The pictures (first slices) of an Annex B stream.
std::int64_t pictureCount(std::span<const std::uint8_t> stream, const std::string& codec);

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
