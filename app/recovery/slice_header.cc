#include "recovery/slice_header.h"

#include <bit>

#include "recovery/bits.h"
#include "recovery/unreadable.h"

namespace clipsalve {
namespace {

std::optional<RecoverySliceHeader> readAvcSlice(std::span<const std::uint8_t> nal,
                                                const RecoveryCodecParameters& parameters) {
  RecoveryBits bits(nal, 1);
  RecoverySliceHeader slice;
  slice.nal_unit_type = nal[0] & 0x1F;
  slice.nal_ref_idc = (nal[0] >> 5) & 3;
  const bool idr = slice.nal_unit_type == 5;
  if (idr && slice.nal_ref_idc == 0) return std::nullopt;
  slice.address = bits.ue();  // first_mb_in_slice
  slice.firstSlice = slice.address == 0;
  slice.slice_type = static_cast<int>(bits.ue());
  if (slice.slice_type > 9) return std::nullopt;
  // An IDR picture holds only I or SI slices.
  if (idr && slice.slice_type % 5 != 2 && slice.slice_type % 5 != 4) return std::nullopt;
  slice.pic_parameter_set_id = static_cast<int>(bits.ue());
  const auto pps = parameters.avcPictures.find(slice.pic_parameter_set_id);
  if (pps == parameters.avcPictures.end()) return std::nullopt;
  const auto found = parameters.avcSequences.find(pps->second.seq_parameter_set_id);
  if (found == parameters.avcSequences.end()) return std::nullopt;
  const AvcSequence& sps = found->second;
  if (slice.address >= sps.picSizeInMbs) return std::nullopt;
  if (sps.separate_colour_plane_flag) bits.skip(2);  // colour_plane_id
  slice.frame_num = bits.bits(sps.log2_max_frame_num);
  if (idr && slice.frame_num != 0) return std::nullopt;
  if (!sps.frame_mbs_only_flag) {
    // Field pictures are not rebuilt: their two halves would need pairing into one sample.
    if (bits.bit()) return std::nullopt;  // field_pic_flag
  }
  if (idr) slice.idr_pic_id = bits.ue();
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
  return slice;
}

std::optional<RecoverySliceHeader> readHevcSlice(std::span<const std::uint8_t> nal,
                                                 const RecoveryCodecParameters& parameters) {
  RecoveryBits bits(nal, 2);
  RecoverySliceHeader slice;
  slice.nal_unit_type = (nal[0] >> 1) & 0x3F;
  slice.temporalId = (nal[1] & 7) - 1;
  const bool irap = slice.nal_unit_type >= 16 && slice.nal_unit_type <= 23;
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
    const int addressBits = std::bit_width(static_cast<std::uint64_t>(sps.picSizeInCtbsY - 1));
    slice.address = bits.bits(addressBits);
    if (slice.address == 0 || slice.address >= sps.picSizeInCtbsY) return std::nullopt;
  }
  if (slice.dependent_slice_segment_flag) return slice;
  bits.skip(pps->second.num_extra_slice_header_bits);  // slice_reserved_flag
  slice.slice_type = static_cast<int>(bits.ue());
  if (slice.slice_type > 2) return std::nullopt;
  if (irap && slice.slice_type != 2) return std::nullopt;
  if (pps->second.output_flag_present_flag) bits.skip(1);  // pic_output_flag
  if (sps.separate_colour_plane_flag) bits.skip(2);        // colour_plane_id
  if (slice.nal_unit_type != 19 && slice.nal_unit_type != 20) {
    slice.slice_pic_order_cnt_lsb = bits.bits(sps.log2_max_pic_order_cnt_lsb);
  }
  return slice;
}

}  // namespace

std::optional<RecoverySliceHeader> readSliceHeader(std::span<const std::uint8_t> nal,
                                                   const RecoveryCodecParameters& parameters) {
  try {
    if (parameters.codec == RecoveryCodec::h264) {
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
