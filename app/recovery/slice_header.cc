/*
 * Reads the opening fields of an H.264 or H.265 slice header from a NAL unit's first bytes and
 * checks them against the reference's parameter sets, so that only bytes a real slice of that
 * stream could hold yield a header. readSliceHeader picks the codec from the parameters, checks a
 * minimum length, and turns any read past the end into no value. For H.264, readAvcSlice reads up
 * to the picture order count, then avcSliceTailFits checks the rest of the header against its
 * ranges. For H.265, readHevcSlice stops at the picture order count's low bits.
 */
#include "recovery/slice_header.h"

#include <bit>

#include "recovery/bits.h"
#include "recovery/nal_unit_types.h"
#include "recovery/unreadable.h"

namespace clipsalve {
namespace {

// Whether the rest of an H.264 slice header, after its picture order count (7.3.3), keeps to
// the ranges of 7.4.3 for this stream: the reference lists, their weights, the reference
// marking, the entropy coder's table, the quantiser and the deblocking filter. A decoder
// refuses a slice that breaks any of them; other bytes that imitate a slice's first fields
// seldom get through them all. Bits that run out say nothing: the caller may have given only
// the unit's first bytes.
bool avcSliceTailFits(RecoveryBits& bits, const RecoverySliceHeader& slice, const AvcSequence& sps,
                      const AvcPicture& pps) {
  // Without the picture set's slice fields the tail cannot be parsed, so it is not held against
  // the slice.
  if (!pps.sliceFieldsKnown) return true;
  const int kind = slice.slice_type % 5;
  constexpr int P = 0, B = 1, I = 2, SP = 3, SI = 4;
  // For example, log2_max_frame_num 4 gives 16, so frame numbers and abs_diff_pic_num_minus1 lie
  // in 0 to 15.
  const std::int64_t maxFrameNum = std::int64_t{1} << sps.log2_max_frame_num;
  // Long-term indices lie below the number of reference frames (at most 16, A.3.1).
  constexpr std::int64_t longTermIndices = 16;
  try {
    // redundant_pic_cnt lies in 0 to 127.
    if (pps.redundant_pic_cnt_present_flag && bits.ue() > 127) return false;
    if (kind == B) bits.skip(1);  // direct_spatial_mv_pred_flag
    // Counts are stored minus one; the defaults of the picture set stand unless the override flag
    // below replaces them.
    std::int64_t active[2] = {pps.num_ref_idx_l0_default_active_minus1,
                              pps.num_ref_idx_l1_default_active_minus1};
    if (kind == P || kind == SP || kind == B) {
      if (bits.bit()) {  // num_ref_idx_active_override_flag
        active[0] = bits.ue();
        if (kind == B) active[1] = bits.ue();
      }
      // Frames (fields are not read) reference at most 16 pictures in a list.
      if (active[0] > 15 || (kind == B && active[1] > 15)) return false;
    }
    // ref_pic_list_modification()
    for (int list = 0; list < 2; ++list) {
      if (kind == I || kind == SI || (list == 1 && kind != B)) continue;
      if (!bits.bit()) continue;  // ref_pic_list_modification_flag_lX
      for (std::int64_t n = 0;; ++n) {
        const std::int64_t idc = bits.ue();
        if (idc == 3) break;
        // At most active + 1 operations are allowed: with active 0, a second operation before the
        // end code fails.
        if (idc > 3 || n > active[list]) return false;
        const std::int64_t value = bits.ue();  // abs_diff_pic_num_minus1 or long_term_pic_num
        // idc 0 and 1 carry a picture number difference, bounded by the frame number range; idc 2
        // carries a long-term number.
        if (idc < 2 ? value >= maxFrameNum : value >= longTermIndices) return false;
      }
    }
    // pred_weight_table()
    if ((pps.weighted_pred_flag && (kind == P || kind == SP)) ||
        (pps.weighted_bipred_idc == 1 && kind == B)) {
      // Chroma weights exist only when the picture's chroma is coded with it: not for 4:0:0 or
      // separate colour planes.
      const bool chroma = !sps.separate_colour_plane_flag && sps.chroma_format_idc != 0;
      // Both log2 weight denominators lie in 0 to 7.
      if (bits.ue() > 7) return false;  // luma_log2_weight_denom
      if (chroma && bits.ue() > 7) return false;
      // Reads one signed weight or offset and reports whether it lies in -128 to 127.
      const auto weight = [&bits] {
        const std::int64_t value = bits.se();
        return value >= -128 && value <= 127;
      };
      for (int list = 0; list < (kind == B ? 2 : 1); ++list) {
        for (std::int64_t i = 0; i <= active[list]; ++i) {
          // A set luma flag brings a weight and an offset; a set chroma flag brings one such pair
          // for each of the two chroma components.
          if (bits.bit() && !(weight() && weight())) return false;
          if (chroma && bits.bit()) {
            for (int c = 0; c < 2; ++c) {
              if (!(weight() && weight())) return false;
            }
          }
        }
      }
    }
    // dec_ref_pic_marking()
    if (slice.nal_ref_idc != 0) {
      // An IDR slice carries two flags here instead of marking operations.
      if (slice.nal_unit_type == AvcNalUnitType::idrSlice) {
        bits.skip(2);  // no_output_of_prior_pics_flag, long_term_reference_flag
      } else if (bits.bit()) {  // adaptive_ref_pic_marking_mode_flag
        for (int n = 0;; ++n) {
          const std::int64_t operation = bits.ue();
          if (operation == 0) break;
          // Operations run from 1 to 6, and at most 34 (2 × 16 + 2) are taken before the end code.
          if (operation > 6 || n >= 2 * longTermIndices + 2) return false;
          if (operation == 1 || operation == 3) {
            if (bits.ue() >= maxFrameNum) return false;  // difference_of_pic_nums_minus1
          }
          if (operation == 2 && bits.ue() >= longTermIndices) return false;
          if ((operation == 3 || operation == 6) && bits.ue() >= longTermIndices) return false;
          // Operation 4 carries the maximum long-term index plus one, which may equal 16.
          if (operation == 4 && bits.ue() > longTermIndices) return false;
        }
      }
    }
    // cabac_init_idc lies in 0 to 2 and is present only for CABAC slices that predict.
    if (pps.entropy_coding_mode_flag && kind != I && kind != SI && bits.ue() > 2) {
      return false;  // cabac_init_idc
    }
    // For example, pic_init_qp_minus26 0 and a slice delta of -4 give 22; 10-bit luma lowers the
    // floor to -12.
    const std::int64_t qp = 26 + pps.pic_init_qp_minus26 + bits.se();
    if (qp < -6 * sps.bit_depth_luma_minus8 || qp > 51) return false;
    if (kind == SP || kind == SI) {
      if (kind == SP) bits.skip(1);  // sp_for_switch_flag
      const std::int64_t qs = 26 + pps.pic_init_qs_minus26 + bits.se();
      if (qs < 0 || qs > 51) return false;
    }
    if (pps.deblocking_filter_control_present_flag) {
      const std::int64_t disable = bits.ue();
      // disable_deblocking_filter_idc lies in 0 to 2; value 1 turns the filter off and carries no
      // offsets.
      if (disable > 2) return false;
      if (disable != 1) {
        for (int i = 0; i < 2; ++i) {
          const std::int64_t offset = bits.se();  // slice_alpha_c0 / slice_beta offset_div2
          if (offset < -6 || offset > 6) return false;
        }
      }
    }
  } catch (const RecoveryUnreadable&) {
  }
  // Reached also when bits ran out, which leaves the slice accepted.
  return true;
}

std::optional<RecoverySliceHeader> readAvcSlice(std::span<const std::uint8_t> nal,
                                                const RecoveryCodecParameters& parameters) {
  // Bits are read after the one-byte NAL header.
  RecoveryBits bits(nal, 1);
  RecoverySliceHeader slice;
  slice.nal_unit_type = nal[0] & 0x1F;
  slice.nal_ref_idc = (nal[0] >> 5) & 3;
  const bool idr = slice.nal_unit_type == AvcNalUnitType::idrSlice;
  // An IDR picture is always a reference picture, so nal_ref_idc 0 cannot belong to one.
  if (idr && slice.nal_ref_idc == 0) return std::nullopt;
  slice.address = bits.ue();  // first_mb_in_slice
  slice.firstSlice = slice.address == 0;
  slice.slice_type = static_cast<int>(bits.ue());
  if (slice.slice_type > 9) return std::nullopt;
  // An IDR picture holds only I or SI slices.
  if (idr && slice.slice_type % 5 != 2 && slice.slice_type % 5 != 4) return std::nullopt;
  slice.pic_parameter_set_id = static_cast<int>(bits.ue());
  const auto pps = parameters.avcPictures.find(slice.pic_parameter_set_id);
  // A picture set the reference does not have means the bytes are not this stream's slice.
  if (pps == parameters.avcPictures.end()) return std::nullopt;
  const auto found = parameters.avcSequences.find(pps->second.seq_parameter_set_id);
  if (found == parameters.avcSequences.end()) return std::nullopt;
  const AvcSequence& sps = found->second;
  // The first macroblock must lie inside the picture.
  if (slice.address >= sps.picSizeInMbs) return std::nullopt;
  if (sps.separate_colour_plane_flag) bits.skip(2);  // colour_plane_id
  slice.frame_num = bits.bits(sps.log2_max_frame_num);
  // An IDR picture always has frame number 0.
  if (idr && slice.frame_num != 0) return std::nullopt;
  if (!sps.frame_mbs_only_flag) {
    // Field pictures are not rebuilt: their two halves would need pairing into one sample.
    if (bits.bit()) return std::nullopt;  // field_pic_flag
  }
  // Read so that the fields after it are found at the right bit.
  if (idr) slice.idr_pic_id = bits.ue();
  // Picture order count type 2 carries no fields here.
  if (sps.pic_order_cnt_type == 0) {
    slice.pic_order_cnt_lsb = bits.bits(sps.log2_max_pic_order_cnt_lsb);
    if (pps->second.bottom_field_pic_order_in_frame_present_flag) {
      slice.delta_pic_order_cnt_bottom = bits.se();
    }
  } else if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag) {
    slice.delta_pic_order_cnt[0] = bits.se();
    if (pps->second.bottom_field_pic_order_in_frame_present_flag) {
      slice.delta_pic_order_cnt[1] = bits.se();
    }
  }
  if (!avcSliceTailFits(bits, slice, sps, pps->second)) return std::nullopt;
  return slice;
}

std::optional<RecoverySliceHeader> readHevcSlice(std::span<const std::uint8_t> nal,
                                                 const RecoveryCodecParameters& parameters) {
  // Bits are read after the two-byte NAL header.
  RecoveryBits bits(nal, 2);
  RecoverySliceHeader slice;
  slice.nal_unit_type = (nal[0] >> 1) & 0x3F;
  // The header stores the temporal id plus one; a stored 0 gives -1, which an IRAP picture then
  // fails.
  slice.temporalId = (nal[1] & 7) - 1;
  const bool irap = HevcNalUnitType::isIrap(slice.nal_unit_type);
  // Pictures of the lowest sub-layer carry no sub-layer switching types; IRAP pictures are
  // always in sub-layer 0.
  if (irap && slice.temporalId != 0) return std::nullopt;
  slice.firstSlice = bits.bit() != 0;  // first_slice_segment_in_pic_flag
  if (irap) bits.skip(1);              // no_output_of_prior_pics_flag
  slice.pic_parameter_set_id = static_cast<int>(bits.ue());
  const auto pps = parameters.hevcPictures.find(slice.pic_parameter_set_id);
  if (pps == parameters.hevcPictures.end()) return std::nullopt;
  const auto found = parameters.hevcSequences.find(pps->second.pps_seq_parameter_set_id);
  if (found == parameters.hevcSequences.end()) return std::nullopt;
  const HevcSequence& sps = found->second;
  if (!slice.firstSlice) {
    if (pps->second.dependent_slice_segments_enabled_flag) {
      slice.dependent_slice_segment_flag = bits.bit() != 0;
    }
    // slice_segment_address takes as many bits as PicSizeInCtbsY - 1 needs: 510 CTBs give
    // bit_width(509) = 9 bits.
    const int addressBits = std::bit_width(static_cast<std::uint64_t>(sps.picSizeInCtbsY - 1));
    slice.address = bits.bits(addressBits);
    // Address 0 belongs only to a picture's first slice segment.
    if (slice.address == 0 || slice.address >= sps.picSizeInCtbsY) return std::nullopt;
  }
  // A dependent segment takes the remaining fields from the segment before it, so reading stops
  // here.
  if (slice.dependent_slice_segment_flag) return slice;
  bits.skip(pps->second.num_extra_slice_header_bits);  // slice_reserved_flag
  slice.slice_type = static_cast<int>(bits.ue());
  // slice_type 0 is B, 1 is P and 2 is I.
  if (slice.slice_type > 2) return std::nullopt;
  if (irap && slice.slice_type != 2) return std::nullopt;
  if (pps->second.output_flag_present_flag) bits.skip(1);  // pic_output_flag
  if (sps.separate_colour_plane_flag) bits.skip(2);        // colour_plane_id
  // IDR pictures carry no picture order count bits.
  if (!HevcNalUnitType::isIdr(slice.nal_unit_type)) {
    slice.slice_pic_order_cnt_lsb = bits.bits(sps.log2_max_pic_order_cnt_lsb);
  }
  return slice;
}

}  // namespace

std::optional<RecoverySliceHeader> readSliceHeader(std::span<const std::uint8_t> nal,
                                                   const RecoveryCodecParameters& parameters) {
  try {
    if (parameters.codec == RecoveryCodec::h264) {
      // At least the header byte and one byte of fields; any codec other than H.264 is read as
      // H.265, with a two-byte header.
      if (nal.size() < 2) return std::nullopt;
      return readAvcSlice(nal, parameters);
    }
    if (nal.size() < 3) return std::nullopt;
    return readHevcSlice(nal, parameters);
  } catch (const RecoveryUnreadable&) {
    return std::nullopt;
  }
}

}  // namespace clipsalve
