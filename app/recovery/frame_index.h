// The frame index of a damaged file: its complete frames, what is known of the picture (size,
// rate, codec, parameter sets), how its video was framed, and what the scan stepped over. Every
// scan of a damaged file returns one; the stream rebuild and the automatic recovery work from it.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "recovery/nal.h"

namespace clipsalve {

// Bytes between the video's chunks that the interleaved scan took for another track's (sound,
// timecode, telemetry): [begin, end), after `pictures` complete pictures in decoding order.
// `atEnd`: the stretch runs to where the data stops.
struct RecoveryOtherStretch {
  std::int64_t begin = 0;
  std::int64_t end = 0;
  std::int64_t pictures = 0;
  bool atEnd = false;

  bool operator==(const RecoveryOtherStretch&) const = default;
};

struct RecoveryFrameIndex {
  std::vector<RecoveryFrame> frames;  // complete frames, in file order
  std::int64_t width = 0;             // 0 when unknown
  std::int64_t height = 0;
  double frameRate = 0;  // normalised; 0 when unknown
  bool truncatedTail = false;
  // The recording ended in a run of zero bytes (preallocated space, a file rebuilt by a
  // filesystem check): the end of the file held no data. truncatedTail is then set as well.
  bool zeroFilledTail = false;
  std::int64_t skippedMetadataBytes = 0;
  RecoveryCodec codec = RecoveryCodec::h264;
  std::vector<std::uint8_t> parameterSets;  // each preceded by 00 00 00 01
  RecoveryFraming framing = RecoveryFraming::annexB;
  std::vector<std::string> warnings;  // localised
  // Interleaved scan only: every stretch stepped over, in file order.
  std::vector<RecoveryOtherStretch> otherStretches;

  bool hasTiming() const { return std::isfinite(frameRate) && frameRate > 0; }
  bool hasSourceDimensions() const { return width > 0 && height > 0; }
};

}  // namespace clipsalve
