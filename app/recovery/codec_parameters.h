// The fields of a stream's parameter sets (a reference's, the file's own, or a learned camera's)
// that reading a slice header and ordering the pictures need: frame_num and picture order count
// syntax for H.264, the POC and slice address sizes for H.265, and the reorder depth of both. Read
// in the standards' order and names.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "recovery/avc_sequence.h"
#include "recovery/nal.h"

namespace clipsalve {

struct AvcPicture {
  int pic_parameter_set_id = 0;
  int seq_parameter_set_id = 0;
  bool entropy_coding_mode_flag = false;
  bool bottom_field_pic_order_in_frame_present_flag = false;
  // What the rest of a slice header depends on, when the set could be read that far (a set
  // with slice groups is read no further: their maps shape nothing else a slice checks).
  bool sliceFieldsKnown = false;
  std::int64_t num_ref_idx_l0_default_active_minus1 = 0;
  std::int64_t num_ref_idx_l1_default_active_minus1 = 0;
  bool weighted_pred_flag = false;
  std::int64_t weighted_bipred_idc = 0;
  std::int64_t pic_init_qp_minus26 = 0;
  std::int64_t pic_init_qs_minus26 = 0;
  bool deblocking_filter_control_present_flag = false;
  bool redundant_pic_cnt_present_flag = false;
};

struct HevcSequence {
  int sps_seq_parameter_set_id = 0;
  bool separate_colour_plane_flag = false;
  int log2_max_pic_order_cnt_lsb = 4;
  int maxNumReorderPics = 16;
  int sps_max_sub_layers_minus1 = 0;
  std::int64_t picSizeInCtbsY = 0;
};

struct HevcPicture {
  int pps_pic_parameter_set_id = 0;
  int pps_seq_parameter_set_id = 0;
  bool dependent_slice_segments_enabled_flag = false;
  bool output_flag_present_flag = false;
  int num_extra_slice_header_bits = 0;
};

// Every parameter set of the reference, parsed, with the raw NAL units for comparison with
// copies found in the damaged stream.
struct RecoveryCodecParameters {
  RecoveryCodec codec = RecoveryCodec::h264;
  std::map<int, AvcSequence> avcSequences;
  std::map<int, AvcPicture> avcPictures;
  std::map<int, HevcSequence> hevcSequences;
  std::map<int, HevcPicture> hevcPictures;
  std::vector<std::vector<std::uint8_t>> rawSets;

  // The largest reorder depth of any sequence parameter set.
  int reorderDepth() const;
  // H.265: the highest TemporalId any sequence parameter set allows.
  int highestTemporalId() const;
  // Whether this NAL unit is byte for byte one of the reference's parameter sets.
  bool isKnownSet(std::span<const std::uint8_t> nal) const;
};

// A parameter set that cannot be read, or sets that do not fit together: one English sentence,
// which the helper prints and the reference-free readers take as "not this stream".
class RecoveryParameterSetsUnreadable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses `sets` (NAL units, header included, in order) as parameter sets of `codec`. Fails with
// RecoveryParameterSetsUnreadable when one cannot be read, or when no picture parameter set
// refers to a known sequence parameter set.
RecoveryCodecParameters readCodecParameters(RecoveryCodec codec,
                                            const std::vector<std::vector<std::uint8_t>>& sets);

AvcSequence readAvcSequence(std::span<const std::uint8_t> nal);
AvcPicture readAvcPicture(std::span<const std::uint8_t> nal);
HevcSequence readHevcSequence(std::span<const std::uint8_t> nal);
HevcPicture readHevcPicture(std::span<const std::uint8_t> nal);

}  // namespace clipsalve
