#include "recovery/codec_parameters.h"

#include <algorithm>
#include <optional>

#include "recovery/unreadable.h"
#include "recovery/bits.h"

namespace clipsalve {
namespace {

void skipScalingList(RecoveryBits& bits, int size) {
  std::int64_t lastScale = 8;
  std::int64_t nextScale = 8;
  for (int j = 0; j < size; ++j) {
    if (nextScale != 0) {
      const std::int64_t delta_scale = bits.se();
      nextScale = (lastScale + delta_scale + 256) % 256;
    }
    lastScale = nextScale == 0 ? lastScale : nextScale;
  }
}

void skipHrd(RecoveryBits& bits) {
  const std::int64_t cpb_cnt_minus1 = bits.ue();
  if (cpb_cnt_minus1 > 31) throw RecoveryParameterSetsUnreadable("bad hrd_parameters");
  bits.skip(8);  // bit_rate_scale, cpb_size_scale
  for (std::int64_t i = 0; i <= cpb_cnt_minus1; ++i) {
    bits.ue();     // bit_rate_value_minus1
    bits.ue();     // cpb_size_value_minus1
    bits.skip(1);  // cbr_flag
  }
  bits.skip(20);  // four delay and offset lengths
}

// max_num_reorder_frames from the VUI's bitstream restriction, when the VUI says it.
std::optional<int> avcReorderFromVui(RecoveryBits& bits) {
  if (bits.bit() == 0) return std::nullopt;  // vui_parameters_present_flag
  if (bits.bit()) {                          // aspect_ratio_info_present_flag
    if (bits.bits(8) == 255) bits.skip(32);
  }
  if (bits.bit()) bits.skip(1);  // overscan
  if (bits.bit()) {              // video_signal_type_present_flag
    bits.skip(4);
    if (bits.bit()) bits.skip(24);
  }
  if (bits.bit()) {  // chroma_loc_info_present_flag
    bits.ue();
    bits.ue();
  }
  if (bits.bit()) bits.skip(65);  // timing: num_units_in_tick, time_scale, fixed_frame_rate_flag
  const bool nal_hrd_parameters_present_flag = bits.bit() != 0;
  if (nal_hrd_parameters_present_flag) skipHrd(bits);
  const bool vcl_hrd_parameters_present_flag = bits.bit() != 0;
  if (vcl_hrd_parameters_present_flag) skipHrd(bits);
  if (nal_hrd_parameters_present_flag || vcl_hrd_parameters_present_flag) bits.skip(1);
  bits.skip(1);                              // pic_struct_present_flag
  if (bits.bit() == 0) return std::nullopt;  // bitstream_restriction_flag
  bits.skip(1);                              // motion_vectors_over_pic_boundaries_flag
  for (int i = 0; i < 4; ++i) bits.ue();  // max_bytes_per_pic_denom ... log2_max_mv_length_vertical
  const std::int64_t max_num_reorder_frames = bits.ue();
  return static_cast<int>(std::min<std::int64_t>(max_num_reorder_frames, 16));
}

[[noreturn]] void badSet(const char* what) {
  throw RecoveryParameterSetsUnreadable(std::string("the reference's ") + what + " cannot be read");
}

}  // namespace

AvcSequence readAvcSequence(std::span<const std::uint8_t> nal) {
  try {
    RecoveryBits bits(nal, 1);
    AvcSequence sps;
    const std::int64_t profile_idc = bits.bits(8);
    bits.skip(16);  // constraint flags, level_idc
    sps.seq_parameter_set_id = static_cast<int>(bits.ue());
    if (sps.seq_parameter_set_id > 31) badSet("sequence parameter set");
    std::int64_t chroma_format_idc = 1;
    static constexpr int highProfiles[] = {44,  83,  86,  100, 110, 118, 122,
                                           128, 134, 135, 138, 139, 244};
    if (std::find(std::begin(highProfiles), std::end(highProfiles), profile_idc) !=
        std::end(highProfiles)) {
      chroma_format_idc = bits.ue();
      if (chroma_format_idc > 3) badSet("sequence parameter set");
      if (chroma_format_idc == 3) sps.separate_colour_plane_flag = bits.bit() != 0;
      bits.ue();  // bit_depth_luma_minus8
      bits.ue();  // bit_depth_chroma_minus8
      bits.skip(1);
      if (bits.bit()) {  // seq_scaling_matrix_present_flag
        const int lists = chroma_format_idc == 3 ? 12 : 8;
        for (int i = 0; i < lists; ++i) {
          if (bits.bit()) skipScalingList(bits, i < 6 ? 16 : 64);
        }
      }
    }
    const std::int64_t log2_max_frame_num_minus4 = bits.ue();
    if (log2_max_frame_num_minus4 > 12) badSet("sequence parameter set");
    sps.log2_max_frame_num = static_cast<int>(log2_max_frame_num_minus4 + 4);
    sps.pic_order_cnt_type = static_cast<int>(bits.ue());
    if (sps.pic_order_cnt_type == 0) {
      const std::int64_t log2_max_pic_order_cnt_lsb_minus4 = bits.ue();
      if (log2_max_pic_order_cnt_lsb_minus4 > 12) badSet("sequence parameter set");
      sps.log2_max_pic_order_cnt_lsb = static_cast<int>(log2_max_pic_order_cnt_lsb_minus4 + 4);
    } else if (sps.pic_order_cnt_type == 1) {
      sps.delta_pic_order_always_zero_flag = bits.bit() != 0;
      sps.offset_for_non_ref_pic = bits.se();
      sps.offset_for_top_to_bottom_field = bits.se();
      const std::int64_t num_ref_frames_in_pic_order_cnt_cycle = bits.ue();
      if (num_ref_frames_in_pic_order_cnt_cycle > 255) badSet("sequence parameter set");
      for (std::int64_t i = 0; i < num_ref_frames_in_pic_order_cnt_cycle; ++i) {
        sps.offset_for_ref_frame.push_back(bits.se());
      }
    } else if (sps.pic_order_cnt_type != 2) {
      badSet("sequence parameter set");
    }
    bits.ue();  // max_num_ref_frames
    sps.gaps_in_frame_num_value_allowed_flag = bits.bit() != 0;
    const std::int64_t pic_width_in_mbs_minus1 = bits.ue();
    const std::int64_t pic_height_in_map_units_minus1 = bits.ue();
    sps.frame_mbs_only_flag = bits.bit() != 0;
    if (pic_width_in_mbs_minus1 > 4095 || pic_height_in_map_units_minus1 > 4095) {
      badSet("sequence parameter set");
    }
    sps.picSizeInMbs = (pic_width_in_mbs_minus1 + 1) * (pic_height_in_map_units_minus1 + 1) *
                       (sps.frame_mbs_only_flag ? 1 : 2);
    if (!sps.frame_mbs_only_flag) bits.skip(1);  // mb_adaptive_frame_field_flag
    bits.skip(1);                                // direct_8x8_inference_flag
    if (bits.bit()) {                            // frame_cropping_flag
      for (int i = 0; i < 4; ++i) bits.ue();
    }
    // Pictures ordered only by frame_num never wait for later ones.
    if (sps.pic_order_cnt_type == 2) {
      sps.maxNumReorderFrames = 0;
    } else {
      try {
        if (const auto reorder = avcReorderFromVui(bits)) sps.maxNumReorderFrames = *reorder;
      } catch (const RecoveryUnreadable&) {
      } catch (const RecoveryParameterSetsUnreadable&) {
      }
    }
    return sps;
  } catch (const RecoveryUnreadable&) {
    badSet("sequence parameter set");
  }
}

AvcPicture readAvcPicture(std::span<const std::uint8_t> nal) {
  try {
    RecoveryBits bits(nal, 1);
    AvcPicture pps;
    pps.pic_parameter_set_id = static_cast<int>(bits.ue());
    pps.seq_parameter_set_id = static_cast<int>(bits.ue());
    if (pps.pic_parameter_set_id > 255 || pps.seq_parameter_set_id > 31)
      badSet("picture parameter set");
    bits.skip(1);  // entropy_coding_mode_flag
    pps.bottom_field_pic_order_in_frame_present_flag = bits.bit() != 0;
    return pps;
  } catch (const RecoveryUnreadable&) {
    badSet("picture parameter set");
  }
}

HevcSequence readHevcSequence(std::span<const std::uint8_t> nal) {
  try {
    RecoveryBits bits(nal, 2);
    HevcSequence sps;
    bits.skip(4);  // sps_video_parameter_set_id
    const std::int64_t sps_max_sub_layers_minus1 = bits.bits(3);
    bits.skip(1);  // sps_temporal_id_nesting_flag
    if (sps_max_sub_layers_minus1 >= 7) badSet("sequence parameter set");
    sps.sps_max_sub_layers_minus1 = static_cast<int>(sps_max_sub_layers_minus1);
    // profile_tier_level(1, sps_max_sub_layers_minus1)
    bits.skip(96);
    std::vector<bool> profilePresent, levelPresent;
    for (std::int64_t i = 0; i < sps_max_sub_layers_minus1; ++i) {
      profilePresent.push_back(bits.bit() != 0);
      levelPresent.push_back(bits.bit() != 0);
    }
    if (sps_max_sub_layers_minus1 > 0) bits.skip(2 * (8 - sps_max_sub_layers_minus1));
    for (std::int64_t i = 0; i < sps_max_sub_layers_minus1; ++i) {
      if (profilePresent[static_cast<std::size_t>(i)]) bits.skip(88);
      if (levelPresent[static_cast<std::size_t>(i)]) bits.skip(8);
    }
    sps.sps_seq_parameter_set_id = static_cast<int>(bits.ue());
    if (sps.sps_seq_parameter_set_id > 15) badSet("sequence parameter set");
    const std::int64_t chroma_format_idc = bits.ue();
    if (chroma_format_idc > 3) badSet("sequence parameter set");
    if (chroma_format_idc == 3) sps.separate_colour_plane_flag = bits.bit() != 0;
    const std::int64_t pic_width_in_luma_samples = bits.ue();
    const std::int64_t pic_height_in_luma_samples = bits.ue();
    if (bits.bit()) {  // conformance_window_flag
      for (int i = 0; i < 4; ++i) bits.ue();
    }
    bits.ue();  // bit_depth_luma_minus8
    bits.ue();  // bit_depth_chroma_minus8
    const std::int64_t log2_max_pic_order_cnt_lsb_minus4 = bits.ue();
    if (log2_max_pic_order_cnt_lsb_minus4 > 12) badSet("sequence parameter set");
    sps.log2_max_pic_order_cnt_lsb = static_cast<int>(log2_max_pic_order_cnt_lsb_minus4 + 4);
    const bool sps_sub_layer_ordering_info_present_flag = bits.bit() != 0;
    for (std::int64_t i = sps_sub_layer_ordering_info_present_flag ? 0 : sps_max_sub_layers_minus1;
         i <= sps_max_sub_layers_minus1; ++i) {
      bits.ue();  // sps_max_dec_pic_buffering_minus1
      const std::int64_t sps_max_num_reorder_pics = bits.ue();
      bits.ue();  // sps_max_latency_increase_plus1
      sps.maxNumReorderPics =
          static_cast<int>(std::min<std::int64_t>(sps_max_num_reorder_pics, 16));
    }
    const std::int64_t log2_min_luma_coding_block_size_minus3 = bits.ue();
    const std::int64_t log2_diff_max_min_luma_coding_block_size = bits.ue();
    const std::int64_t ctbLog2 =
        log2_min_luma_coding_block_size_minus3 + 3 + log2_diff_max_min_luma_coding_block_size;
    if (ctbLog2 < 4 || ctbLog2 > 6 || pic_width_in_luma_samples < 1 ||
        pic_height_in_luma_samples < 1 || pic_width_in_luma_samples > 65536 ||
        pic_height_in_luma_samples > 65536) {
      badSet("sequence parameter set");
    }
    const std::int64_t ctb = std::int64_t{1} << ctbLog2;
    sps.picSizeInCtbsY = ((pic_width_in_luma_samples + ctb - 1) / ctb) *
                         ((pic_height_in_luma_samples + ctb - 1) / ctb);
    return sps;
  } catch (const RecoveryUnreadable&) {
    badSet("sequence parameter set");
  }
}

HevcPicture readHevcPicture(std::span<const std::uint8_t> nal) {
  try {
    RecoveryBits bits(nal, 2);
    HevcPicture pps;
    pps.pps_pic_parameter_set_id = static_cast<int>(bits.ue());
    pps.pps_seq_parameter_set_id = static_cast<int>(bits.ue());
    if (pps.pps_pic_parameter_set_id > 63 || pps.pps_seq_parameter_set_id > 15) {
      badSet("picture parameter set");
    }
    pps.dependent_slice_segments_enabled_flag = bits.bit() != 0;
    pps.output_flag_present_flag = bits.bit() != 0;
    pps.num_extra_slice_header_bits = static_cast<int>(bits.bits(3));
    return pps;
  } catch (const RecoveryUnreadable&) {
    badSet("picture parameter set");
  }
}

int RecoveryCodecParameters::reorderDepth() const {
  int depth = 0;
  for (const auto& [id, sps] : avcSequences) depth = std::max(depth, sps.maxNumReorderFrames);
  for (const auto& [id, sps] : hevcSequences) depth = std::max(depth, sps.maxNumReorderPics);
  return depth;
}

int RecoveryCodecParameters::highestTemporalId() const {
  int highest = 0;
  for (const auto& [id, sps] : hevcSequences)
    highest = std::max(highest, sps.sps_max_sub_layers_minus1);
  return highest;
}

bool RecoveryCodecParameters::isKnownSet(std::span<const std::uint8_t> nal) const {
  return std::any_of(rawSets.begin(), rawSets.end(), [&](const std::vector<std::uint8_t>& set) {
    return set.size() == nal.size() && std::equal(set.begin(), set.end(), nal.begin());
  });
}

RecoveryCodecParameters readCodecParameters(RecoveryCodec codec,
                                            const std::vector<std::vector<std::uint8_t>>& sets) {
  RecoveryCodecParameters parameters;
  parameters.codec = codec;
  parameters.rawSets = sets;
  for (const std::vector<std::uint8_t>& nal : sets) {
    if (nal.empty()) continue;
    if (codec == RecoveryCodec::h264) {
      const int type = nal[0] & 0x1F;
      if (type == 7) {
        const AvcSequence sps = readAvcSequence(nal);
        parameters.avcSequences[sps.seq_parameter_set_id] = sps;
      } else if (type == 8) {
        const AvcPicture pps = readAvcPicture(nal);
        parameters.avcPictures[pps.pic_parameter_set_id] = pps;
      }
    } else {
      const int type = (nal[0] >> 1) & 0x3F;
      if (type == 33) {
        const HevcSequence sps = readHevcSequence(nal);
        parameters.hevcSequences[sps.sps_seq_parameter_set_id] = sps;
      } else if (type == 34) {
        const HevcPicture pps = readHevcPicture(nal);
        parameters.hevcPictures[pps.pps_pic_parameter_set_id] = pps;
      }
    }
  }
  bool usable = false;
  for (const auto& [id, pps] : parameters.avcPictures) {
    usable = usable || parameters.avcSequences.count(pps.seq_parameter_set_id) > 0;
  }
  for (const auto& [id, pps] : parameters.hevcPictures) {
    usable = usable || parameters.hevcSequences.count(pps.pps_seq_parameter_set_id) > 0;
  }
  if (!usable)
    throw RecoveryParameterSetsUnreadable("the reference's parameter sets do not fit together");
  return parameters;
}

}  // namespace clipsalve
