/*
 * Checks RecoverySourceParameters against parameter sets built by the fixtures. normalizeRate
 * snaps a measured rate to an exact standard value or rejects it. h264 and hevc read a sequence
 * parameter set into a width, a height, a rate and a field-coding flag, compared as one value. The
 * expectations show which failures zero everything, which still keep a flag read before them, and
 * which keep the size while dropping only the rate.
 */
#include "recovery/source_parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fixtures/parameter_sets.h"

namespace clipsalve {
namespace {

using namespace fixtures;

// The comparison is exact, so a rate near a 1001-divided rate must come back as the same quotient
// written here: 23.975 and 23.976 both give 24000/1001. 25.00005 snaps to 25 while 25.01 stays, so
// the tolerance lies between those two gaps. Rates below 1 or above 480 and non-finite ones give
// 0, and 29.9999 rounds to 30.
TEST(RecoverySourceParameters, NormalizeRate) {
  const double infinity = std::numeric_limits<double>::infinity();
  const struct {
    double in;
    double out;
  } cases[] = {
      {23.975, 24000.0 / 1001},
      {23.976, 24000.0 / 1001},
      {29.97, 30000.0 / 1001},
      {47.952, 48000.0 / 1001},
      {59.94, 60000.0 / 1001},
      {119.88, 120000.0 / 1001},
      {239.76, 240000.0 / 1001},
      {25.00005, 25},
      {25.01, 25.01},
      {0.5, 0},
      {481, 0},
      {480, 480},
      {1, 1},
      {infinity, 0},
      {-infinity, 0},
      {std::nan(""), 0},
      {12.5, 12.5},
      {29.9999, 30},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RecoverySourceParameters::normalizeRate(c.in), c.out) << c.in;
  }
}

// Rates follow time_scale / (2 * num_units_in_tick): 60000 / 2002 gives 30000/1001 and 100 / 2
// gives 50, while a zero tick gives 0 rather than a division.
TEST(RecoverySourceParameters, H264SizeCroppingFieldsAndTiming) {
  struct Case {
    const char* name;
    H264SequenceOptions options;
    RecoverySourceParameters expected;
  };
  H264SequenceOptions cropped1080;
  // At the 4:2:0 crop unit of 2, crop_bottom 4 removes 8 rows, leaving 1080.
  cropped1080.crop_bottom = 4;
  H264SequenceOptions field1080;
  field1080.frame_mbs_only_flag = false;
  // With fields, 34 map units make 68 macroblock rows, 1088 lines; CropUnitY doubles to 4, so
  // crop_bottom 2 again removes 8.
  field1080.pic_height_in_map_units_minus1 = 33;
  field1080.crop_bottom = 2;
  H264SequenceOptions timed = cropped1080;
  timed.timing = H264Timing{1001, 60000};
  H264SequenceOptions zeroTick = cropped1080;
  zeroTick.timing = H264Timing{0, 60000};
  H264SequenceOptions fifty = cropped1080;
  fifty.timing = H264Timing{1, 100};
  fifty.scaling_matrix = true;
  fifty.aspect_ratio_extended = true;
  H264SequenceOptions baseline;
  baseline.profile_idc = 66;
  // 20 by 15 macroblocks give 320 by 240, and timing 1/50 gives 25.
  baseline.pic_width_in_mbs_minus1 = 19;
  baseline.pic_height_in_map_units_minus1 = 14;
  baseline.timing = H264Timing{1, 50};
  H264SequenceOptions pocType1 = baseline;
  pocType1.pic_order_cnt_type = 1;
  H264SequenceOptions narrow = baseline;
  narrow.pic_width_in_mbs_minus1 = 0;
  narrow.crop_right = 4;  // 16 - 2 * 4 = 8 pixels wide
  H264SequenceOptions tooWide = baseline;
  // Rejected for its width, yet the field flag read before the check still comes back true.
  tooWide.pic_width_in_mbs_minus1 = 4096;
  tooWide.frame_mbs_only_flag = false;
  H264SequenceOptions chroma422 = cropped1080;
  chroma422.profile_idc = 122;
  chroma422.chroma_format_idc = 2;
  chroma422.crop_bottom = 8;  // CropUnitY = 1
  H264SequenceOptions chroma444 = chroma422;
  chroma444.profile_idc = 244;
  chroma444.chroma_format_idc = 3;
  // 1920 less 8 at a crop unit of 1 leaves 1912.
  chroma444.crop_right = 8;  // CropUnitX = 1
  // A chroma format above 3 and a picture order count type above 2 both give the all-zero result.
  H264SequenceOptions badChroma = cropped1080;
  badChroma.chroma_format_idc = 4;
  H264SequenceOptions badPoc = baseline;
  badPoc.pic_order_cnt_type = 3;
  H264SequenceOptions noVui = cropped1080;
  // Without VUI there is no timing, so the size stays and the rate is 0.
  noVui.vui = false;

  const Case cases[] = {
      {"1080p cropped", cropped1080, {1920, 1080, 0, false}},
      {"1080 field coded", field1080, {1920, 1080, 0, true}},
      {"59.94 timing", timed, {1920, 1080, 30000.0 / 1001, false}},
      {"zero tick", zeroTick, {1920, 1080, 0, false}},
      {"scaling lists, extended SAR, 50", fifty, {1920, 1080, 50, false}},
      {"baseline 320x240 at 25", baseline, {320, 240, 25, false}},
      {"poc type 1", pocType1, {320, 240, 25, false}},
      {"8 pixels wide", narrow, {0, 0, 0, false}},
      {"width above 4096 macroblocks", tooWide, {0, 0, 0, true}},
      {"4:2:2", chroma422, {1920, 1080, 0, false}},
      {"4:4:4", chroma444, {1912, 1080, 0, false}},
      {"chroma_format_idc 4", badChroma, {0, 0, 0, false}},
      {"pic_order_cnt_type 3", badPoc, {0, 0, 0, false}},
      {"no VUI", noVui, {1920, 1080, 0, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RecoverySourceParameters::h264(h264SequenceParameterSet(c.options)), c.expected)
        << c.name;
  }
}

TEST(RecoverySourceParameters, H264DamagedVUIKeepsTheSize) {
  H264SequenceOptions timed;
  timed.crop_bottom = 4;
  timed.timing = H264Timing{1001, 60000};
  Bytes sps = h264SequenceParameterSet(timed);
  const RecoverySourceParameters whole = RecoverySourceParameters::h264(sps);
  ASSERT_EQ(whole.rate, 30000.0 / 1001);
  // Cut inside time_scale: the size stays, the rate goes.
  sps.resize(sps.size() - 5);
  EXPECT_EQ(RecoverySourceParameters::h264(sps), (RecoverySourceParameters{1920, 1080, 0, false}));
  // Cut before the size: nothing.
  sps.resize(6);
  EXPECT_EQ(RecoverySourceParameters::h264(sps), RecoverySourceParameters{});
  // A lone header byte and empty input give the default value as well.
  EXPECT_EQ(RecoverySourceParameters::h264(Bytes{0x67}), RecoverySourceParameters{});
  EXPECT_EQ(RecoverySourceParameters::h264(Bytes{}), RecoverySourceParameters{});
}

// Unlike the H.264 cases, the rate is time_scale / num_units_in_tick with no halving, 60000/1001
// here. The third timing value counts ticks less one, so 1 means two ticks and 100 / 2 gives 50.
TEST(RecoverySourceParameters, HEVCSizeFieldsAndTiming) {
  struct Case {
    const char* name;
    HEVCSequenceOptions options;
    RecoverySourceParameters expected;
  };
  HEVCSequenceOptions plain;
  HEVCSequenceOptions timed;
  timed.timing = HEVCTiming{1001, 60000, std::nullopt};
  HEVCSequenceOptions fieldSeq = timed;
  // A field sequence sets the flag and reports no rate even with timing present.
  fieldSeq.field_seq_flag = true;
  HEVCSequenceOptions pocTicks = timed;
  pocTicks.timing = HEVCTiming{1, 100, 1};
  HEVCSequenceOptions interlaced = timed;
  // An interlaced source sets the flag but keeps the rate.
  interlaced.general_interlaced_source_flag = true;
  HEVCSequenceOptions subLayers = timed;
  subLayers.sps_max_sub_layers_minus1 = 2;
  HEVCSequenceOptions scaling = timed;
  scaling.scaling_list = true;
  HEVCSequenceOptions uhd;
  uhd.pic_width_in_luma_samples = 3840;
  uhd.pic_height_in_luma_samples = 2160;
  // With no conformance crop, the full 3840 by 2160 stays.
  uhd.conf_bottom = 0;
  uhd.timing = HEVCTiming{1, 25, std::nullopt};
  HEVCSequenceOptions cut = timed;
  // A cut inside the short-term reference picture sets keeps the size read before it but loses the
  // timing after it.
  cut.cutInShortTermSets = true;
  HEVCSequenceOptions narrow = timed;
  narrow.pic_width_in_luma_samples = 16;
  narrow.conf_right = 4;
  HEVCSequenceOptions badChroma = timed;
  badChroma.chroma_format_idc = 4;
  // The interlaced flag is read before the chroma format, so the rejected set still reports it.
  badChroma.general_interlaced_source_flag = true;
  HEVCSequenceOptions sevenSubLayers = timed;
  // Seven lies above the standard's limit of 6 for sps_max_sub_layers_minus1 and rejects the set.
  sevenSubLayers.sps_max_sub_layers_minus1 = 7;

  const Case cases[] = {
      {"1080p no timing", plain, {1920, 1080, 0, false}},
      {"59.94", timed, {1920, 1080, 60000.0 / 1001, false}},
      {"field_seq_flag", fieldSeq, {1920, 1080, 0, true}},
      {"poc proportional, two ticks", pocTicks, {1920, 1080, 50, false}},
      {"interlaced source", interlaced, {1920, 1080, 60000.0 / 1001, true}},
      {"three sub-layers", subLayers, {1920, 1080, 60000.0 / 1001, false}},
      {"scaling lists", scaling, {1920, 1080, 60000.0 / 1001, false}},
      {"2160p 25", uhd, {3840, 2160, 25, false}},
      {"cut in the reference picture sets", cut, {1920, 1080, 0, false}},
      {"8 pixels wide", narrow, {0, 0, 0, false}},
      {"chroma_format_idc 4", badChroma, {0, 0, 0, true}},
      {"sps_max_sub_layers_minus1 7", sevenSubLayers, {0, 0, 0, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RecoverySourceParameters::hevc(hevcSequenceParameterSet(c.options)), c.expected)
        << c.name;
  }
  // Only the two-byte NAL header, with nothing to read after it, gives the default value.
  EXPECT_EQ(RecoverySourceParameters::hevc(Bytes{0x42, 0x01}), RecoverySourceParameters{});
}

// Past the caps on the POC size and the reference picture sets, the parser keeps the size as it
// stands, even outside 16...65536; a read failure there keeps the range check.
TEST(RecoverySourceParameters, HEVCCapsKeepTheSizeAsItStands) {
  HEVCSequenceOptions narrow;
  narrow.pic_width_in_luma_samples = 16;
  narrow.conf_right = 4;  // 8 pixels wide
  // No bottom crop, so the heights here stay at the coded 1088 and only the width is out of range.
  narrow.conf_bottom = 0;
  HEVCSequenceOptions longPOC = narrow;
  // 4 + 29 makes 33-bit order counts.
  longPOC.log2_max_pic_order_cnt_lsb_minus4 = 29;
  HEVCSequenceOptions manySets = narrow;
  // 65 short-term sets, one more than the standard's 64.
  manySets.excessiveShortTermSets = 65;
  HEVCSequenceOptions cut = narrow;
  cut.cutInShortTermSets = true;
  HEVCSequenceOptions interlacedManySets = manySets;
  interlacedManySets.general_interlaced_source_flag = true;
  const struct {
    const char* name;
    HEVCSequenceOptions options;
    RecoverySourceParameters expected;
  } cases[] = {
      {"normal end", narrow, {0, 0, 0, false}},
      {"log2_max_pic_order_cnt_lsb 33", longPOC, {8, 1088, 0, false}},
      {"65 short-term sets", manySets, {8, 1088, 0, false}},
      {"65 short-term sets, interlaced", interlacedManySets, {8, 1088, 0, true}},
      {"read failure in the sets", cut, {0, 0, 0, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RecoverySourceParameters::hevc(hevcSequenceParameterSet(c.options)), c.expected)
        << c.name;
  }
}

}  // namespace
}  // namespace clipsalve
