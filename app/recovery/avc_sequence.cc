/*
 * Parses the syntax of an H.264 sequence parameter set into an AvcSequence by reading Exp-Golomb
 * and fixed-width fields through RecoveryBits. Reading stops, before `read` is set to whole, when
 * the bits run out or a count or type is beyond the standard's range. A picture wider or taller
 * than 4096 macroblocks is reported as oversized. After the frame cropping fields the reading
 * counts as whole, and the VUI is read in a second guarded stage, so a damaged VUI loses only its
 * own timing and reorder values.
 */
#include "recovery/avc_sequence.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "recovery/bits.h"
#include "recovery/source_parameters.h"
#include "recovery/unreadable.h"

namespace clipsalve {
namespace {

// scaling_list(): only its length in bits matters here.
void skipScalingList(RecoveryBits& bits, int sizeOfScalingList) {
  // The deltas are decoded as the standard does so that the right number of se() values is
  // consumed. Once nextScale reaches 0 no more deltas are read; for example, a first delta of -8
  // gives (8 - 8 + 256) % 256 = 0, and the rest of the list costs no bits.
  std::int64_t lastScale = 8;
  std::int64_t nextScale = 8;
  for (int j = 0; j < sizeOfScalingList; ++j) {
    if (nextScale != 0) {
      const std::int64_t delta_scale = bits.se();
      // Adding 256 keeps the remainder non-negative for deltas within -128..127, since C++ % keeps
      // the sign of a negative dividend.
      nextScale = (lastScale + delta_scale + 256) % 256;
    }
    if (nextScale != 0) lastScale = nextScale;
  }
}

// hrd_parameters(); false for a cpb_cnt_minus1 beyond the standard's 31.
bool skipHrd(RecoveryBits& bits) {
  const std::int64_t cpb_cnt_minus1 = bits.ue();
  // Refusing a larger count bounds the loop below, which a damaged ue() could otherwise make
  // enormous.
  if (cpb_cnt_minus1 > 31) return false;
  bits.skip(8);  // bit_rate_scale, cpb_size_scale
  for (std::int64_t i = 0; i <= cpb_cnt_minus1; ++i) {
    bits.ue();     // bit_rate_value_minus1
    bits.ue();     // cpb_size_value_minus1
    bits.skip(1);  // cbr_flag
  }
  // initial_cpb_removal_delay_length_minus1, cpb_removal_delay_length_minus1,
  // dpb_output_delay_length_minus1 and time_offset_length take 5 bits each.
  bits.skip(20);  // four delay and offset lengths
  return true;
}

// vui_parameters(), as far as the timing and the bitstream restriction. Fails with
// RecoveryUnreadable where the bits run out: what was read before stays.
void readVui(RecoveryBits& bits, AvcSequence& sps) {
  // The VUI fields before chroma_loc_info_present_flag are left to
  // RecoverySourceParameters::aspectColour.
  RecoverySourceParameters::aspectColour(bits);
  const std::int64_t chroma_loc_info_present_flag = bits.bit();
  if (chroma_loc_info_present_flag) {
    bits.ue();  // chroma_sample_loc_type_top_field
    bits.ue();  // chroma_sample_loc_type_bottom_field
  }
  const std::int64_t timing_info_present_flag = bits.bit();
  if (timing_info_present_flag) {
    // The 32-bit fields fit an int64 as unsigned values. They are stored only after
    // fixed_frame_rate_flag is read, so a VUI cut short there keeps neither of them.
    const std::int64_t num_units_in_tick = bits.bits(32);
    const std::int64_t time_scale = bits.bits(32);
    bits.skip(1);  // fixed_frame_rate_flag
    sps.num_units_in_tick = num_units_in_tick;
    sps.time_scale = time_scale;
  }
  const std::int64_t nal_hrd_parameters_present_flag = bits.bit();
  // An out-of-range HRD count stops the VUI, leaving the timing already stored and the reorder
  // value untouched.
  if (nal_hrd_parameters_present_flag && !skipHrd(bits)) return;
  const std::int64_t vcl_hrd_parameters_present_flag = bits.bit();
  if (vcl_hrd_parameters_present_flag && !skipHrd(bits)) return;
  if (nal_hrd_parameters_present_flag || vcl_hrd_parameters_present_flag) {
    bits.skip(1);  // low_delay_hrd_flag
  }
  bits.skip(1);  // pic_struct_present_flag
  const std::int64_t bitstream_restriction_flag = bits.bit();
  if (!bitstream_restriction_flag) return;
  bits.skip(1);  // motion_vectors_over_pic_boundaries_flag
  bits.ue();     // max_bytes_per_pic_denom
  bits.ue();     // max_bits_per_mb_denom
  bits.ue();     // log2_max_mv_length_horizontal
  bits.ue();     // log2_max_mv_length_vertical
  const std::int64_t max_num_reorder_frames = bits.ue();
  // With pic_order_cnt_type 2 the value was already set to 0 before the VUI and must stay 0.
  // Otherwise it is capped at 16.
  if (sps.pic_order_cnt_type != 2) {
    sps.maxNumReorderFrames = static_cast<int>(std::min<std::int64_t>(max_num_reorder_frames, 16));
  }
}

}  // namespace

AvcSequenceReading readAvcSequenceSyntax(std::span<const std::uint8_t> nal) {
  AvcSequenceReading reading;
  AvcSequence& sps = reading.sps;
  std::optional<RecoveryBits> opened;
  try {
    // Construction is inside the try because it can fail on a NAL that is too short.
    opened.emplace(nal, 1);
    RecoveryBits& bits = *opened;
    sps.profile_idc = bits.bits(8);
    bits.skip(16);  // constraint_set flags, reserved_zero_2bits, level_idc
    const std::int64_t seq_parameter_set_id = bits.ue();
    // Capping at 1 << 20 keeps the int conversion in range while leaving the value above the
    // standard's 31.
    sps.seq_parameter_set_id =
        static_cast<int>(std::min<std::int64_t>(seq_parameter_set_id, 1 << 20));
    // Only these profiles carry chroma format, bit depth and scaling matrices in the SPS.
    static constexpr std::int64_t highProfiles[] = {44,  83,  86,  100, 110, 118, 122,
                                                    128, 134, 135, 138, 139, 244};
    if (std::find(std::begin(highProfiles), std::end(highProfiles), sps.profile_idc) !=
        std::end(highProfiles)) {
      sps.chroma_format_idc = bits.ue();
      // A chroma_format_idc above 3 is invalid, so the reading stops without being whole.
      if (sps.chroma_format_idc > 3) return reading;
      if (sps.chroma_format_idc == 3) sps.separate_colour_plane_flag = bits.bit() != 0;
      sps.bit_depth_luma_minus8 = std::min<std::int64_t>(bits.ue(), 1 << 20);
      bits.ue();     // bit_depth_chroma_minus8
      bits.skip(1);  // qpprime_y_zero_transform_bypass_flag
      const std::int64_t seq_scaling_matrix_present_flag = bits.bit();
      if (seq_scaling_matrix_present_flag) {
        // 4:4:4 has twelve lists and other formats eight; the first six are 4×4 lists of 16
        // entries and the rest are 8×8 lists of 64.
        const int lists = sps.chroma_format_idc == 3 ? 12 : 8;
        for (int i = 0; i < lists; ++i) {
          const std::int64_t seq_scaling_list_present_flag = bits.bit();
          if (seq_scaling_list_present_flag) skipScalingList(bits, i < 6 ? 16 : 64);
        }
      }
    }
    // Values far beyond the standard's ranges are capped so that they stay out of range.
    sps.log2_max_frame_num_minus4 = std::min<std::int64_t>(bits.ue(), 1 << 20);
    // The cap keeps the value plus 4 within int.
    sps.log2_max_frame_num = static_cast<int>(sps.log2_max_frame_num_minus4 + 4);
    const std::int64_t pic_order_cnt_type = bits.ue();
    if (pic_order_cnt_type > 2) return reading;
    sps.pic_order_cnt_type = static_cast<int>(pic_order_cnt_type);
    if (sps.pic_order_cnt_type == 0) {
      sps.log2_max_pic_order_cnt_lsb_minus4 = std::min<std::int64_t>(bits.ue(), 1 << 20);
      sps.log2_max_pic_order_cnt_lsb = static_cast<int>(sps.log2_max_pic_order_cnt_lsb_minus4 + 4);
    } else if (sps.pic_order_cnt_type == 1) {
      sps.delta_pic_order_always_zero_flag = bits.bit() != 0;
      sps.offset_for_non_ref_pic = bits.se();
      sps.offset_for_top_to_bottom_field = bits.se();
      const std::int64_t num_ref_frames_in_pic_order_cnt_cycle = bits.ue();
      // Refusing more than 255 entries bounds both the loop and the vector.
      if (num_ref_frames_in_pic_order_cnt_cycle > 255) return reading;
      for (std::int64_t i = 0; i < num_ref_frames_in_pic_order_cnt_cycle; ++i) {
        sps.offset_for_ref_frame.push_back(bits.se());
      }
    }
    sps.max_num_ref_frames = std::min<std::int64_t>(bits.ue(), 1 << 20);
    sps.gaps_in_frame_num_value_allowed_flag = bits.bit() != 0;
    sps.pic_width_in_mbs_minus1 = bits.ue();
    sps.pic_height_in_map_units_minus1 = bits.ue();
    sps.frame_mbs_only_flag = bits.bit() != 0;
    // An oversized picture is a distinct result, so a caller can tell it from a truncated reading.
    if (sps.pic_width_in_mbs_minus1 > 4095 || sps.pic_height_in_map_units_minus1 > 4095) {
      reading.read = AvcSequenceRead::oversized;
      return reading;
    }
    // Below 4096 × 4096 × 2 macroblocks: no product here can overflow.
    sps.picSizeInMbs = (sps.pic_width_in_mbs_minus1 + 1) *
                       (sps.pic_height_in_map_units_minus1 + 1) * (sps.frame_mbs_only_flag ? 1 : 2);
    if (!sps.frame_mbs_only_flag) bits.skip(1);  // mb_adaptive_frame_field_flag
    bits.skip(1);                                // direct_8x8_inference_flag
    const std::int64_t frame_cropping_flag = bits.bit();
    if (frame_cropping_flag) {
      sps.frame_crop_left_offset = bits.ue();
      sps.frame_crop_right_offset = bits.ue();
      sps.frame_crop_top_offset = bits.ue();
      sps.frame_crop_bottom_offset = bits.ue();
    }
  } catch (const RecoveryUnreadable&) {
    return reading;
  }
  // The reading is whole from this point on, whatever happens in the VUI.
  reading.read = AvcSequenceRead::whole;
  // Pictures ordered only by frame_num never wait for later ones.
  if (sps.pic_order_cnt_type == 2) sps.maxNumReorderFrames = 0;
  // From here on a damaged VUI costs only what it would have told.
  try {
    // The VUI is read from the same reader, positioned just after the cropping fields.
    RecoveryBits& bits = *opened;
    const std::int64_t vui_parameters_present_flag = bits.bit();
    if (vui_parameters_present_flag) readVui(bits, sps);
  } catch (const RecoveryUnreadable&) {
  }
  return reading;
}

}  // namespace clipsalve
