// The decoder configuration record of an H.264 or H.265 sample entry (the payload of "avcC" or
// "hvcC", ISO/IEC 14496-15): the size of the NAL length prefixes and the parameter sets, in the
// record's order. A reference's video is rebuilt and a camera's settings learned from it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace clipsalve {

struct RecoveryDecoderConfiguration {
  int nalLengthSize = 4;                                 // 1, 2 or 4 bytes
  std::vector<std::vector<std::uint8_t>> parameterSets;  // NAL units (header included)

  // Read the record, without its box header. A parameter set of length zero, which some
  // muxers leave, is passed over. Fail with RecoveryUnreadable (movie) when the record is cut
  // off, of another version, gives a length size of 3, or lacks the parameter sets its codec
  // needs (H.264: a sequence and a picture parameter set; H.265: a VPS, an SPS and a PPS).
  static RecoveryDecoderConfiguration avc(std::span<const std::uint8_t> record);
  static RecoveryDecoderConfiguration hevc(std::span<const std::uint8_t> record);
};

}  // namespace clipsalve
