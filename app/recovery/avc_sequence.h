// The H.264 sequence parameter set, read once, in the standard's order and names: what reading
// slice headers and ordering pictures needs, the picture's size and cropping, and the VUI's
// timing and reorder depth. The size and rate of an index (RecoverySourceParameters) and the
// slice readers' parameters (RecoveryCodecParameters) both come from this one reading.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace clipsalve {

struct AvcSequence {
  std::int64_t profile_idc = 0;
  int seq_parameter_set_id = 0;
  std::int64_t chroma_format_idc = 1;
  bool separate_colour_plane_flag = false;
  std::int64_t bit_depth_luma_minus8 = 0;
  std::int64_t log2_max_frame_num_minus4 = 0;
  int log2_max_frame_num = 4;
  int pic_order_cnt_type = 0;
  std::int64_t log2_max_pic_order_cnt_lsb_minus4 = 0;
  int log2_max_pic_order_cnt_lsb = 4;
  bool delta_pic_order_always_zero_flag = false;
  std::int64_t offset_for_non_ref_pic = 0;
  std::int64_t offset_for_top_to_bottom_field = 0;
  std::vector<std::int64_t> offset_for_ref_frame;
  std::int64_t max_num_ref_frames = 0;
  bool gaps_in_frame_num_value_allowed_flag = false;
  std::int64_t pic_width_in_mbs_minus1 = 0;
  std::int64_t pic_height_in_map_units_minus1 = 0;
  bool frame_mbs_only_flag = true;
  std::int64_t frame_crop_left_offset = 0;
  std::int64_t frame_crop_right_offset = 0;
  std::int64_t frame_crop_top_offset = 0;
  std::int64_t frame_crop_bottom_offset = 0;
  std::int64_t picSizeInMbs = 0;
  int maxNumReorderFrames = 16;  // from the VUI when present, else the largest possible
  // The VUI's timing_info, when it could be read: num_units_in_tick and time_scale.
  std::optional<std::int64_t> num_units_in_tick;
  std::optional<std::int64_t> time_scale;
};

// How far a sequence parameter set could be read.
enum class AvcSequenceRead {
  // The bits ran out, or a value that shapes the rest of the syntax (chroma_format_idc, the
  // picture order count type, the cycle's length) was out of range, before the size was known.
  broken,
  // The size is beyond 4095 macroblocks a side: frame_mbs_only_flag is known, nothing after it.
  oversized,
  // Read through the cropping. The VUI may still have been unreadable: its values keep their
  // defaults from where it failed on.
  whole,
};

struct AvcSequenceReading {
  AvcSequenceRead read = AvcSequenceRead::broken;
  AvcSequence sps;
};

// Reads seq_parameter_set_rbsp() from the whole NAL unit, header included. Never fails: what it
// could not read is said by `read`. Values read are kept as they stand; the caller checks the
// ranges it cares about (seq_parameter_set_id, the log2 sizes).
AvcSequenceReading readAvcSequenceSyntax(std::span<const std::uint8_t> nal);

}  // namespace clipsalve
