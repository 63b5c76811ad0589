/*
 * Turns a stream's parameter-set NAL units into the few fields that slice reading needs.
 * readCodecParameters sorts each unit by the type in its header, hands it to the matching reader,
 * and keys the result by the set's own id. Each reader turns a bit-reader failure or an
 * out-of-range value into RecoveryParameterSetsUnreadable through badSet. The H.264 picture set is
 * the one that reads on past a failure: its slice fields are only marked unknown. The whole read
 * fails unless some picture set points at a sequence set that was read.
 */
#include "recovery/codec_parameters.h"

#include <algorithm>
#include <optional>

#include "recovery/bits.h"
#include "recovery/nal_unit_types.h"
#include "recovery/unreadable.h"

namespace clipsalve {
namespace {

[[noreturn]] void badSet(const char* what) {
  throw RecoveryParameterSetsUnreadable(std::string("the reference's ") + what + " cannot be read");
}

// The fields of a picture parameter set that the rest of a slice header depends on. A set that
// cannot be read this far is still used for what comes before: its slices are read only up to
// their picture order count.
void readAvcPictureSliceFields(RecoveryBits& bits, AvcPicture& pps) {
  try {
    const std::int64_t num_slice_groups_minus1 = bits.ue();
    // With slice groups the rest is left alone, so sliceFieldsKnown keeps its default of false and
    // its slices are read only up to their picture order count.
    if (num_slice_groups_minus1 != 0) return;
    pps.num_ref_idx_l0_default_active_minus1 = bits.ue();
    pps.num_ref_idx_l1_default_active_minus1 = bits.ue();
    pps.weighted_pred_flag = bits.bit() != 0;
    pps.weighted_bipred_idc = bits.bits(2);
    pps.pic_init_qp_minus26 = bits.se();
    pps.pic_init_qs_minus26 = bits.se();
    bits.se();  // chroma_qp_index_offset
    pps.deblocking_filter_control_present_flag = bits.bit() != 0;
    bits.skip(1);  // constrained_intra_pred_flag
    pps.redundant_pic_cnt_present_flag = bits.bit() != 0;
    // This is set last, so a read that throws part way through never leaves it true.
    // weighted_bipred_idc can read as 3 from its two bits, but that value is refused here.
    pps.sliceFieldsKnown = pps.num_ref_idx_l0_default_active_minus1 <= 31 &&
                           pps.num_ref_idx_l1_default_active_minus1 <= 31 &&
                           pps.weighted_bipred_idc <= 2;
  } catch (const RecoveryUnreadable&) {
    pps.sliceFieldsKnown = false;
  }
}

}  // namespace

AvcSequence readAvcSequence(std::span<const std::uint8_t> nal) {
  const AvcSequenceReading reading = readAvcSequenceSyntax(nal);
  const AvcSequence& sps = reading.sps;
  // Only a whole reading counts. The limits are an id of 0 to 31 and a log2_max_frame_num of at
  // most 16, so a log2_max_frame_num_minus4 of 13 fails. The lsb size is checked only when
  // pic_order_cnt_type 0 uses it.
  if (reading.read != AvcSequenceRead::whole || sps.seq_parameter_set_id > 31 ||
      sps.log2_max_frame_num_minus4 > 12 ||
      (sps.pic_order_cnt_type == 0 && sps.log2_max_pic_order_cnt_lsb_minus4 > 12)) {
    badSet("sequence parameter set");
  }
  return sps;
}

AvcPicture readAvcPicture(std::span<const std::uint8_t> nal) {
  try {
    RecoveryBits bits(nal, 1);
    AvcPicture pps;
    pps.pic_parameter_set_id = static_cast<int>(bits.ue());
    pps.seq_parameter_set_id = static_cast<int>(bits.ue());
    // The ids are checked before anything else is read, so a set with an id out of range fails
    // even when the rest would read.
    if (pps.pic_parameter_set_id > 255 || pps.seq_parameter_set_id > 31)
      badSet("picture parameter set");
    pps.entropy_coding_mode_flag = bits.bit() != 0;
    pps.bottom_field_pic_order_in_frame_present_flag = bits.bit() != 0;
    readAvcPictureSliceFields(bits, pps);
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
    // Only 0 to 6 are allowed.
    if (sps_max_sub_layers_minus1 >= 7) badSet("sequence parameter set");
    sps.sps_max_sub_layers_minus1 = static_cast<int>(sps_max_sub_layers_minus1);
    // profile_tier_level(1, sps_max_sub_layers_minus1)
    bits.skip(96);
    std::vector<bool> profilePresent, levelPresent;
    for (std::int64_t i = 0; i < sps_max_sub_layers_minus1; ++i) {
      profilePresent.push_back(bits.bit() != 0);
      levelPresent.push_back(bits.bit() != 0);
    }
    // The present flags are padded to a byte with reserved two-bit entries up to eight. Example:
    // two sub-layers give 4 flag bits plus 12 padding bits, 16 in all.
    if (sps_max_sub_layers_minus1 > 0) bits.skip(2 * (8 - sps_max_sub_layers_minus1));
    for (std::int64_t i = 0; i < sps_max_sub_layers_minus1; ++i) {
      // Each sub-layer's profile part is the general one less its 8 level bits, and its level is a
      // byte of its own.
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
    // Without the flag only the highest sub-layer's entry is present. With it every entry is read,
    // and the last one, the highest sub-layer's, is what is kept, capped at 16.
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
    // Only CTB sizes of 16, 32 or 64 and sides of 1 to 65536 are accepted.
    if (ctbLog2 < 4 || ctbLog2 > 6 || pic_width_in_luma_samples < 1 ||
        pic_height_in_luma_samples < 1 || pic_width_in_luma_samples > 65536 ||
        pic_height_in_luma_samples > 65536) {
      badSet("sequence parameter set");
    }
    const std::int64_t ctb = std::int64_t{1} << ctbLog2;
    // Each side is divided by the CTB size and rounded up: 1920x1080 with 64-sample CTBs gives 30
    // x 17 = 510.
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
    // num_extra_slice_header_bits is as far as this reader goes.
    pps.num_extra_slice_header_bits = static_cast<int>(bits.bits(3));
    return pps;
  } catch (const RecoveryUnreadable&) {
    badSet("picture parameter set");
  }
}

int RecoveryCodecParameters::reorderDepth() const {
  int depth = 0;
  // With no sequence set the depth is 0. An H.264 set whose VUI gave no reorder depth contributes
  // 16.
  for (const auto& [id, sps] : avcSequences) depth = std::max(depth, sps.maxNumReorderFrames);
  for (const auto& [id, sps] : hevcSequences) depth = std::max(depth, sps.maxNumReorderPics);
  return depth;
}

int RecoveryCodecParameters::highestTemporalId() const {
  int highest = 0;
  // Only H.265 sets take part, so parameters that hold only H.264 sets give 0.
  for (const auto& [id, sps] : hevcSequences)
    highest = std::max(highest, sps.sps_max_sub_layers_minus1);
  return highest;
}

bool RecoveryCodecParameters::isKnownSet(std::span<const std::uint8_t> nal) const {
  return std::any_of(rawSets.begin(), rawSets.end(), [&](const std::vector<std::uint8_t>& set) {
    // The sizes are compared first, so std::equal never reads past the shorter unit.
    return set.size() == nal.size() && std::equal(set.begin(), set.end(), nal.begin());
  });
}

RecoveryCodecParameters readCodecParameters(RecoveryCodec codec,
                                            const std::vector<std::vector<std::uint8_t>>& sets) {
  RecoveryCodecParameters parameters;
  parameters.codec = codec;
  parameters.rawSets = sets;
  for (const std::vector<std::uint8_t>& nal : sets) {
    // An empty unit is passed over here but still stays in rawSets.
    if (nal.empty()) continue;
    // Any codec other than h264 is read as H.265.
    if (codec == RecoveryCodec::h264) {
      // The H.264 type is the low five bits of the first byte, so 0x67 gives 7.
      const int type = nal[0] & 0x1F;
      if (type == AvcNalUnitType::sequenceParameterSet) {
        const AvcSequence sps = readAvcSequence(nal);
        // The map is keyed by id, so a later set with the same id replaces an earlier one.
        parameters.avcSequences[sps.seq_parameter_set_id] = sps;
      } else if (type == AvcNalUnitType::pictureParameterSet) {
        const AvcPicture pps = readAvcPicture(nal);
        parameters.avcPictures[pps.pic_parameter_set_id] = pps;
      }
    } else {
      // The H.265 type is bits 1 to 6 of the first byte, so 0x42 gives 33.
      const int type = (nal[0] >> 1) & 0x3F;
      if (type == HevcNalUnitType::SPS_NUT) {
        const HevcSequence sps = readHevcSequence(nal);
        parameters.hevcSequences[sps.sps_seq_parameter_set_id] = sps;
      } else if (type == HevcNalUnitType::PPS_NUT) {
        const HevcPicture pps = readHevcPicture(nal);
        parameters.hevcPictures[pps.pps_pic_parameter_set_id] = pps;
      }
    }
  }
  // A picture set whose sequence set is missing is still kept. It is enough that one picture set
  // links to a sequence set. Units of other types, such as a VPS, play no part.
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
