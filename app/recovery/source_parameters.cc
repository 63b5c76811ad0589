/*
 * Reads a video's picture size, frame rate and field coding from an H.264 or HEVC sequence
 * parameter set. The H.264 path takes fields already parsed by readAvcSequenceSyntax, while the
 * HEVC path walks the syntax itself with RecoveryBits in two passes over one reader: the first
 * pass reaches the conformance window and fixes the size, and the second continues to the VUI
 * timing for the rate. A read failure or impossible value before the size is known gives empty
 * parameters; after it, only the rate (and sometimes field coding) is lost. Every rate passes
 * through normalizeRate, and most results pass through sized's range check.
 */
#include "recovery/source_parameters.h"

#include <cmath>
#include <optional>
#include <vector>

#include "recovery/avc_sequence.h"
#include "recovery/bits.h"
#include "recovery/unreadable.h"

namespace clipsalve {

namespace {

// Both bounds are inclusive, so 16 and 65536 pass and 15 or 65537 fail.
bool inRange(std::int64_t value) {
  return value >= 16 && value <= 65536;
}

// Either dimension out of range gives default parameters, which also drops the rate and field
// flag; a crop larger than the coded size, which makes a dimension zero or negative, ends here
// too.
RecoverySourceParameters sized(std::int64_t width, std::int64_t height, double rate,
                               bool fieldCoded) {
  if (!inRange(width) || !inRange(height)) return {};
  return {width, height, rate, fieldCoded};
}

// (SubWidthC, SubHeightC) of both standards' chroma formats.
void chromaSubsampling(std::int64_t chroma_format_idc, std::int64_t separate_colour_plane_flag,
                       std::int64_t& SubWidthC, std::int64_t& SubHeightC) {
  // A separately coded colour plane is cropped in luma units, whatever chroma_format_idc says.
  if (separate_colour_plane_flag == 1) {
    SubWidthC = 1;
    SubHeightC = 1;
  } else if (chroma_format_idc == 1) {
    SubWidthC = 2;
    SubHeightC = 2;
  } else if (chroma_format_idc == 2) {
    SubWidthC = 2;
    SubHeightC = 1;
  } else {
    // Covers 4:0:0, 4:4:4 and any other index, all cropped one sample at a time.
    SubWidthC = 1;
    SubHeightC = 1;
  }
}

}  // namespace

// Rates outside 1..480 or non-finite give 0, meaning unknown. A rate within 0.002 of some n/1001
// snaps to it exactly, e.g. 29.97 becomes 30000/1001 = 29.97003; the NTSC check runs first, so
// 23.976 never rounds to 24. Otherwise a rate within 0.0001 of an integer becomes that integer,
// e.g. 25.00005 becomes 25.
double RecoverySourceParameters::normalizeRate(double rate) {
  if (!std::isfinite(rate) || rate < 1 || rate > 480) return 0;
  static constexpr double numerators[] = {24000, 30000, 48000, 60000, 120000, 240000};
  for (double numerator : numerators) {
    const double ntsc = numerator / 1001;
    if (std::fabs(rate - ntsc) < 0.002) return ntsc;
  }
  const double rounded = std::round(rate);
  if (std::fabs(rounded - rate) <= 0.0001) return rounded;
  return rate;
}

// Advances the reader past the VUI's aspect ratio, overscan and video signal fields without
// keeping any of them, so it must start exactly at the VUI's first bit. An aspect_ratio_idc of 255
// (Extended_SAR) is followed by two explicit 16-bit values.
void RecoverySourceParameters::aspectColour(RecoveryBits& bits) {
  const std::int64_t aspect_ratio_info_present_flag = bits.bit();
  if (aspect_ratio_info_present_flag) {
    const std::int64_t aspect_ratio_idc = bits.bits(8);
    if (aspect_ratio_idc == 255) bits.skip(32);  // sar_width, sar_height
  }
  const std::int64_t overscan_info_present_flag = bits.bit();
  if (overscan_info_present_flag) bits.skip(1);  // overscan_appropriate_flag
  const std::int64_t video_signal_type_present_flag = bits.bit();
  if (video_signal_type_present_flag) {
    bits.skip(4);  // video_format, video_full_range_flag
    const std::int64_t colour_description_present_flag = bits.bit();
    // The colour description is three 8-bit fields.
    if (colour_description_present_flag) bits.skip(24);
  }
}

// Reads scaling_list_data only to keep the reader aligned; every value is discarded. The largest
// size has just two matrices (matrixId 0 and 3), hence the step of 3, and sizeId 0 carries 16
// coefficients where the others carry 64.
void RecoverySourceParameters::hevcScaling(RecoveryBits& bits) {
  for (int sizeId = 0; sizeId < 4; ++sizeId) {
    for (int matrixId = 0; matrixId < 6; matrixId += (sizeId == 3) ? 3 : 1) {
      const std::int64_t scaling_list_pred_mode_flag = bits.bit();
      if (scaling_list_pred_mode_flag == 0) {
        bits.ue();  // scaling_list_pred_matrix_id_delta
      } else {
        if (sizeId >= 2) bits.ue();  // scaling_list_dc_coef_minus8
        const int coefNum = sizeId == 0 ? 16 : 64;
        for (int i = 0; i < coefNum; ++i) bits.ue();  // scaling_list_delta_coef
      }
    }
  }
}

// A broken parse gives empty parameters. An oversized one gives no size or rate but still reports
// field coding, which is why frame_mbs_only_flag is taken first.
RecoverySourceParameters RecoverySourceParameters::h264(std::span<const std::uint8_t> data) {
  const AvcSequenceReading reading = readAvcSequenceSyntax(data);
  const AvcSequence& sps = reading.sps;
  if (reading.read == AvcSequenceRead::broken) return {};
  const std::int64_t frame_mbs_only_flag = sps.frame_mbs_only_flag ? 1 : 0;
  if (reading.read == AvcSequenceRead::oversized) return {0, 0, 0, frame_mbs_only_flag == 0};
  std::int64_t SubWidthC = 1;
  std::int64_t SubHeightC = 1;
  chromaSubsampling(sps.chroma_format_idc, sps.separate_colour_plane_flag ? 1 : 0, SubWidthC,
                    SubHeightC);
  const std::int64_t CropUnitX = SubWidthC;
  // Field-coded streams crop vertically in frame pairs, doubling the unit. For 4:2:0 progressive
  // 1080p, 68 map units give 1088 rows, less 2 * 4 bottom crop, giving 1080; field-coded, 34 units
  // * 16 * 2 = 1088, less 4 * 2, again 1080.
  const std::int64_t CropUnitY = SubHeightC * (2 - frame_mbs_only_flag);
  // Every term is below 2^35, so none of these products or sums can overflow.
  const std::int64_t width = (sps.pic_width_in_mbs_minus1 + 1) * 16 -
                             CropUnitX * (sps.frame_crop_left_offset + sps.frame_crop_right_offset);
  const std::int64_t height =
      (sps.pic_height_in_map_units_minus1 + 1) * 16 * (2 - frame_mbs_only_flag) -
      CropUnitY * (sps.frame_crop_top_offset + sps.frame_crop_bottom_offset);
  // A damaged VUI costs only the rate.
  double rate = 0;
  // The halving treats each tick as one field: time_scale 60000 over 2 * 1001 gives 29.97, snapped
  // to 30000/1001.
  if (sps.num_units_in_tick && *sps.num_units_in_tick > 0) {
    rate = normalizeRate(static_cast<double>(*sps.time_scale) /
                         (2.0 * static_cast<double>(*sps.num_units_in_tick)));
  }
  return sized(width, height, rate, frame_mbs_only_flag == 0);
}

RecoverySourceParameters RecoverySourceParameters::hevc(std::span<const std::uint8_t> data) {
  // Held outside the first try so the second pass resumes from the same bit position.
  std::optional<RecoveryBits> opened;
  std::int64_t general_interlaced_source_flag = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t sps_max_sub_layers_minus1 = 0;
  try {
    opened.emplace(data, 2);
    RecoveryBits& bits = *opened;
    bits.skip(4);  // sps_video_parameter_set_id
    sps_max_sub_layers_minus1 = bits.bits(3);
    bits.skip(1);  // sps_temporal_id_nesting_flag
    // Rejects 7, the only 3-bit value above 6, so the sub-layer loops and 8-entry arrays stay
    // within bounds.
    if (sps_max_sub_layers_minus1 >= 7) return {};
    // profile_tier_level(1, sps_max_sub_layers_minus1)
    bits.skip(40);  // general_profile_space, tier, profile_idc, compatibility flags
    bits.skip(1);   // general_progressive_source_flag
    // The only bit kept from profile_tier_level; it later decides field coding.
    general_interlaced_source_flag = bits.bit();
    bits.skip(54);  // remaining general constraint flags and general_level_idc
    bool sub_layer_profile_present_flag[8] = {};
    bool sub_layer_level_present_flag[8] = {};
    for (std::int64_t i = 0; i < sps_max_sub_layers_minus1; ++i) {
      sub_layer_profile_present_flag[i] = bits.bit() == 1;
      sub_layer_level_present_flag[i] = bits.bit() == 1;
    }
    // Pads the sub-layer flag pairs to eight entries: with 2 sub-layers above the base, 2 * (8 -
    // 2) = 12 bits.
    if (sps_max_sub_layers_minus1 > 0) bits.skip(2 * (8 - sps_max_sub_layers_minus1));
    for (std::int64_t i = 0; i < sps_max_sub_layers_minus1; ++i) {
      // 88 bits of sub-layer profile and 8 of sub-layer level, skipped only where their flags said
      // present.
      if (sub_layer_profile_present_flag[i]) bits.skip(88);
      if (sub_layer_level_present_flag[i]) bits.skip(8);
    }
    bits.ue();  // sps_seq_parameter_set_id
    const std::int64_t chroma_format_idc = bits.ue();
    // An index above 3 cannot be cropped, so the size is given up while the interlaced flag is
    // kept.
    if (chroma_format_idc > 3) return {0, 0, 0, general_interlaced_source_flag == 1};
    std::int64_t separate_colour_plane_flag = 0;
    if (chroma_format_idc == 3) separate_colour_plane_flag = bits.bit();
    const std::int64_t pic_width_in_luma_samples = bits.ue();
    const std::int64_t pic_height_in_luma_samples = bits.ue();
    std::int64_t conf_win_left_offset = 0;
    std::int64_t conf_win_right_offset = 0;
    std::int64_t conf_win_top_offset = 0;
    std::int64_t conf_win_bottom_offset = 0;
    const std::int64_t conformance_window_flag = bits.bit();
    if (conformance_window_flag) {
      conf_win_left_offset = bits.ue();
      conf_win_right_offset = bits.ue();
      conf_win_top_offset = bits.ue();
      conf_win_bottom_offset = bits.ue();
    }
    std::int64_t SubWidthC = 1;
    std::int64_t SubHeightC = 1;
    chromaSubsampling(chroma_format_idc, separate_colour_plane_flag, SubWidthC, SubHeightC);
    // Exp-Golomb values stay below 2^31, so these cannot overflow.
    width = pic_width_in_luma_samples - SubWidthC * (conf_win_left_offset + conf_win_right_offset);
    height =
        pic_height_in_luma_samples - SubHeightC * (conf_win_top_offset + conf_win_bottom_offset);
  } catch (const RecoveryUnreadable&) {
    // Any failure before the size is complete gives empty parameters.
    return {};
  }

  const bool interlaced = general_interlaced_source_flag == 1;
  // Past this point the size is known; the caps below keep what was computed as it stands.
  const RecoverySourceParameters capped{width, height, 0, interlaced};
  double rate = 0;
  bool fieldCoded = interlaced;
  try {
    RecoveryBits& bits = *opened;
    bits.ue();  // bit_depth_luma_minus8
    bits.ue();  // bit_depth_chroma_minus8
    const std::int64_t log2_max_pic_order_cnt_lsb_minus4 = bits.ue();
    // The POC LSB width is used as a skip count for long-term pictures, so it is held to 32 bits.
    if (log2_max_pic_order_cnt_lsb_minus4 + 4 > 32) return capped;
    const std::int64_t sps_sub_layer_ordering_info_present_flag = bits.bit();
    // Without per-sub-layer ordering only the highest sub-layer's triple is present, so the loop
    // runs once.
    for (std::int64_t i = sps_sub_layer_ordering_info_present_flag ? 0 : sps_max_sub_layers_minus1;
         i <= sps_max_sub_layers_minus1; ++i) {
      bits.ue();  // sps_max_dec_pic_buffering_minus1
      bits.ue();  // sps_max_num_reorder_pics
      bits.ue();  // sps_max_latency_increase_plus1
    }
    bits.ue();  // log2_min_luma_coding_block_size_minus3
    bits.ue();  // log2_diff_max_min_luma_coding_block_size
    bits.ue();  // log2_min_luma_transform_block_size_minus2
    bits.ue();  // log2_diff_max_min_luma_transform_block_size
    bits.ue();  // max_transform_hierarchy_depth_inter
    bits.ue();  // max_transform_hierarchy_depth_intra
    const std::int64_t scaling_list_enabled_flag = bits.bit();
    if (scaling_list_enabled_flag) {
      const std::int64_t sps_scaling_list_data_present_flag = bits.bit();
      if (sps_scaling_list_data_present_flag) hevcScaling(bits);
    }
    bits.skip(1);  // amp_enabled_flag
    bits.skip(1);  // sample_adaptive_offset_enabled_flag
    const std::int64_t pcm_enabled_flag = bits.bit();
    if (pcm_enabled_flag) {
      bits.skip(8);  // pcm_sample_bit_depth_luma_minus1, pcm_sample_bit_depth_chroma_minus1
      bits.ue();     // log2_min_pcm_luma_coding_block_size_minus3
      bits.ue();     // log2_diff_max_min_pcm_luma_coding_block_size
      bits.skip(1);  // pcm_loop_filter_disabled_flag
    }
    const std::int64_t num_short_term_ref_pic_sets = bits.ue();
    // Keeps the reservation and the loop bounded.
    if (num_short_term_ref_pic_sets > 64) return capped;
    std::vector<std::int64_t> NumDeltaPocs;
    NumDeltaPocs.reserve(static_cast<std::size_t>(num_short_term_ref_pic_sets));
    for (std::int64_t stRpsIdx = 0; stRpsIdx < num_short_term_ref_pic_sets; ++stRpsIdx) {
      std::int64_t inter_ref_pic_set_prediction_flag = 0;
      // The first set is never predicted, so NumDeltaPocs is never empty when back() is read.
      if (stRpsIdx != 0) inter_ref_pic_set_prediction_flag = bits.bit();
      if (inter_ref_pic_set_prediction_flag) {
        bits.skip(1);  // delta_rps_sign
        bits.ue();     // abs_delta_rps_minus1
        std::int64_t count = 0;
        // In an SPS a predicted set always refers to the set just before it. Its RefNumDeltaPocs +
        // 1 entries are each counted when used or kept, giving this set's NumDeltaPocs.
        const std::int64_t RefNumDeltaPocs = NumDeltaPocs.back();
        for (std::int64_t j = 0; j <= RefNumDeltaPocs; ++j) {
          const std::int64_t used_by_curr_pic_flag = bits.bit();
          std::int64_t use_delta_flag = 0;
          if (!used_by_curr_pic_flag) use_delta_flag = bits.bit();
          if (used_by_curr_pic_flag || use_delta_flag) ++count;
        }
        NumDeltaPocs.push_back(count);
      } else {
        const std::int64_t num_negative_pics = bits.ue();
        const std::int64_t num_positive_pics = bits.ue();
        // Bounds the entry loop below.
        if (num_negative_pics + num_positive_pics > 64) return capped;
        for (std::int64_t i = 0; i < num_negative_pics + num_positive_pics; ++i) {
          bits.ue();     // delta_poc_s0_minus1 / delta_poc_s1_minus1
          bits.skip(1);  // used_by_curr_pic_s0_flag / used_by_curr_pic_s1_flag
        }
        NumDeltaPocs.push_back(num_negative_pics + num_positive_pics);
      }
    }
    const std::int64_t long_term_ref_pics_present_flag = bits.bit();
    if (long_term_ref_pics_present_flag) {
      const std::int64_t num_long_term_ref_pics_sps = bits.ue();
      if (num_long_term_ref_pics_sps > 32) return capped;
      for (std::int64_t i = 0; i < num_long_term_ref_pics_sps; ++i) {
        // Each long-term picture's LSB takes log2_max_pic_order_cnt_lsb_minus4 + 4 bits, e.g. 8
        // bits when the field read 4.
        bits.skip(log2_max_pic_order_cnt_lsb_minus4 + 4);  // lt_ref_pic_poc_lsb_sps
        bits.skip(1);                                      // used_by_curr_pic_lt_sps_flag
      }
    }
    bits.skip(1);  // sps_temporal_mvp_enabled_flag
    bits.skip(1);  // strong_intra_smoothing_enabled_flag
    const std::int64_t vui_parameters_present_flag = bits.bit();
    if (vui_parameters_present_flag) {
      aspectColour(bits);
      const std::int64_t chroma_loc_info_present_flag = bits.bit();
      if (chroma_loc_info_present_flag) {
        bits.ue();  // chroma_sample_loc_type_top_field
        bits.ue();  // chroma_sample_loc_type_bottom_field
      }
      bits.skip(1);  // neutral_chroma_indication_flag
      const std::int64_t field_seq_flag = bits.bit();
      bits.skip(1);  // frame_field_info_present_flag
      const std::int64_t default_display_window_flag = bits.bit();
      // Set before the timing fields; if a later read fails, the catch reports only the profile's
      // interlaced flag.
      fieldCoded = field_seq_flag == 1 || interlaced;
      if (default_display_window_flag) {
        bits.ue();  // def_disp_win_left_offset
        bits.ue();  // def_disp_win_right_offset
        bits.ue();  // def_disp_win_top_offset
        bits.ue();  // def_disp_win_bottom_offset
      }
      const std::int64_t vui_timing_info_present_flag = bits.bit();
      if (vui_timing_info_present_flag) {
        const std::int64_t vui_num_units_in_tick = bits.bits(32);
        const std::int64_t vui_time_scale = bits.bits(32);
        std::int64_t ticks = 1;
        const std::int64_t vui_poc_proportional_to_timing_flag = bits.bit();
        if (vui_poc_proportional_to_timing_flag) {
          const std::int64_t vui_num_ticks_poc_diff_one_minus1 = bits.ue();
          ticks = vui_num_ticks_poc_diff_one_minus1 + 1;
        }
        // A rate is only derived when pictures are frames, not fields. The ticks multiply the
        // unit: time_scale 50, one unit per tick and 2 ticks give 25.
        if (vui_num_units_in_tick >= 1 && field_seq_flag == 0) {
          rate = normalizeRate(
              static_cast<double>(vui_time_scale) /
              (static_cast<double>(vui_num_units_in_tick) * static_cast<double>(ticks)));
        }
      }
    }
  } catch (const RecoveryUnreadable&) {
    // The size survives a failure here; the rate and any field_seq_flag finding do not.
    return sized(width, height, 0, interlaced);
  }
  // Reached only when the whole walk, VUI included, read cleanly.
  return sized(width, height, rate, fieldCoded);
}

}  // namespace clipsalve
