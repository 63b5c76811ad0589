// The head of one slice header, read against the reference's parameter sets up to the picture
// order count fields. A slice that names an unknown parameter set, or whose fields break the
// standard's ranges, is not taken for video: this is what tells a real slice of the reference's
// stream from other bytes that happen to look like a NAL header.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "recovery/codec_parameters.h"

namespace clipsalve {

struct RecoverySliceHeader {
  int nal_unit_type = 0;
  bool firstSlice = false;
  std::int64_t address = 0;  // first_mb_in_slice / slice_segment_address
  int pic_parameter_set_id = 0;
  int slice_type = 0;
  // H.264
  int nal_ref_idc = 0;
  std::int64_t frame_num = 0;
  std::int64_t idr_pic_id = 0;
  std::int64_t pic_order_cnt_lsb = 0;
  std::int64_t delta_pic_order_cnt_bottom = 0;
  std::int64_t delta_pic_order_cnt[2] = {0, 0};
  // H.265
  int temporalId = 0;
  bool dependent_slice_segment_flag = false;
  std::int64_t slice_pic_order_cnt_lsb = 0;
};

// `nal` is the NAL unit from its header on (the first bytes are enough). No value when the
// bytes are not a slice this reference's stream can contain.
std::optional<RecoverySliceHeader> readSliceHeader(std::span<const std::uint8_t> nal,
                                                   const RecoveryCodecParameters& parameters);

}  // namespace clipsalve
