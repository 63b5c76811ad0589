// Picture size, nominal frame rate and field coding read from one sequence parameter set of the
// damaged file. The elementary index reads every parameter set it meets; the DJI index uses the
// rate normalisation for the rate its metadata declares. The parsers never fail: what cannot be
// read is 0 or false.
#pragma once

#include <cstdint>
#include <span>

namespace clipsalve {

class RecoveryBits;

struct RecoverySourceParameters {
  std::int64_t width = 0;   // displayed luma width after cropping
  std::int64_t height = 0;  // displayed frame height after cropping
  double rate = 0;          // normalised frames per second; 0 without usable timing
  bool fieldCoded = false;  // coded as fields or interlaced

  // The whole NAL unit, header included.
  static RecoverySourceParameters h264(std::span<const std::uint8_t> data);
  static RecoverySourceParameters hevc(std::span<const std::uint8_t> data);

  // The canonical rate for a measured or declared one: the NTSC-style rates exactly, integers
  // when within 0.0001, 0 when not finite or outside 1...480.
  static double normalizeRate(double rate);

  // Skip the aspect-ratio, overscan and video-signal parts at the head of the VUI.
  static void aspectColour(RecoveryBits& bits);
  // Skip H.265 scaling_list_data().
  static void hevcScaling(RecoveryBits& bits);

  friend bool operator==(const RecoverySourceParameters&,
                         const RecoverySourceParameters&) = default;
};

}  // namespace clipsalve
