// The presentation timeline from picture order counts: whole periods are shown in count order,
// and the last period keeps only the decoding-order prefix whose pictures are certain.
#include <gtest/gtest.h>

#include "recovery/picture_order.h"

namespace clipsalve::untrunc::testing {
namespace {

struct TimelineCase {
  std::string name;
  std::vector<std::int32_t> counts;
  std::vector<bool> starts;
  int reorderDepth;
  std::int64_t kept;
  std::int64_t delay;
  std::vector<std::uint32_t> offsets;
};

TEST(PlanTimeline, KeepsAPresentationPrefixAndOrdersByCount) {
  const std::vector<TimelineCase> cases = {
      {"no reordering keeps all", {0, 2, 4, 6}, {true, false, false, false}, 0, 4, 0, {0, 0, 0, 0}},
      // I0 P8 B4 b2 b6: a decoder holding two pictures back has output only 0, 2 and 4; the next
      // picture could come between 6 and 8. No longer prefix than I0 shows certain pictures only.
      {"b-pyramid tail is cut to a certain prefix",
       {0, 8, 4, 2, 6},
       {true, false, false, false, false},
       2,
       1,
       0,
       {0}},
      // A whole period before an IDR is kept in full and ordered by count; in the last one the
      // picture still held back is left out.
      {"whole periods are kept",
       {0, 6, 2, 4, 0, 2},
       {true, false, false, false, true, false},
       1,
       5,
       1,
       {1, 3, 0, 0, 1}},
      {"duplicate counts keep decoding order", {0, 2, 2}, {true, false, false}, 0, 3, 0, {0, 0, 0}},
      {"nothing certain keeps nothing", {0, 4}, {true, false}, 4, 0, 0, {}},
  };
  for (const TimelineCase& c : cases) {
    const RecoveryTimeline timeline = planTimeline(c.counts, c.starts, c.reorderDepth);
    EXPECT_EQ(timeline.keptPictures, c.kept) << c.name;
    EXPECT_EQ(timeline.delay, c.delay) << c.name;
    EXPECT_EQ(timeline.compositionOffsets, c.offsets) << c.name;
  }
}

TEST(PlanTimeline, AFullBPyramidGroupBeforeTheCutIsKept) {
  // I0 P8 B4 b2 b6 P16 B12 b10 b14 (cut): with depth 2 the first group 0..8 is certain.
  const RecoveryTimeline timeline =
      planTimeline({0, 8, 4, 2, 6, 16, 12, 10, 14},
                   {true, false, false, false, false, false, false, false, false}, 2);
  EXPECT_EQ(timeline.keptPictures, 5);
  EXPECT_EQ(timeline.delay, 2);
  // Slots 0 4 2 1 3 against decoding indexes 0..4, plus the delay.
  EXPECT_EQ(timeline.compositionOffsets, (std::vector<std::uint32_t>{2, 5, 2, 0, 1}));
}

RecoveryCodecParameters avcParameters(int pocType) {
  RecoveryCodecParameters parameters;
  parameters.codec = RecoveryCodec::h264;
  AvcSequence sps;
  sps.pic_order_cnt_type = pocType;
  sps.log2_max_frame_num = 4;
  sps.log2_max_pic_order_cnt_lsb = 4;
  sps.offset_for_ref_frame = {2};
  sps.offset_for_non_ref_pic = -1;
  parameters.avcSequences[0] = sps;
  parameters.avcPictures[0] = AvcPicture{};
  return parameters;
}

RecoverySliceHeader avcSlice(int type, int nal_ref_idc, std::int64_t frame_num,
                             std::int64_t lsb = 0) {
  RecoverySliceHeader slice;
  slice.nal_unit_type = type;
  slice.nal_ref_idc = nal_ref_idc;
  slice.frame_num = frame_num;
  slice.pic_order_cnt_lsb = lsb;
  slice.firstSlice = true;
  return slice;
}

std::vector<std::int64_t> countsOf(const RecoveryCodecParameters& parameters,
                                   const std::vector<RecoverySliceHeader>& slices) {
  RecoveryPictureOrderCounter counter(parameters);
  std::vector<std::int64_t> counts;
  for (const RecoverySliceHeader& slice : slices) counts.push_back(counter.next(slice).value);
  return counts;
}

// With the stream's count step known, counts that run from the first without a hole prove
// the pictures presentable, however many a decoder would still hold back.
TEST(PlanTimeline, CountsWithoutAHoleKeepEveryPresentablePicture) {
  struct Case {
    std::string name;
    std::vector<std::int32_t> counts;
    std::int64_t step;
    std::int64_t kept;
  };
  const std::vector<Case> cases = {
      // I0 P8 B4 b2 b6 shows 0 to 8 with none missing.
      {"a whole pyramid", {0, 8, 4, 2, 6}, 2, 5},
      // ... and the next group's P16 would leave 10 to 14 as a hole until they come.
      {"the next group opened", {0, 8, 4, 2, 6, 16, 12}, 2, 5},
      {"the next group whole", {0, 8, 4, 2, 6, 16, 12, 10, 14}, 2, 9},
      // I0 P8 B4: 2 and 6 may still come, so only I0 is certain.
      {"a pyramid cut in its middle", {0, 8, 4}, 2, 1},
      // Without a proven step, the decoder's holding depth decides as before.
      {"step unknown", {0, 8, 4, 2, 6}, 0, 1},
      {"H.265 steps of one", {0, 4, 2, 1, 3, 8, 6, 5}, 1, 5},
  };
  for (const Case& c : cases) {
    std::vector<bool> starts(c.counts.size(), false);
    starts[0] = true;
    const RecoveryTimeline timeline = planTimeline(c.counts, starts, 2, false, c.step);
    EXPECT_EQ(timeline.keptPictures, c.kept) << c.name;
  }
}

TEST(PlanTimeline, TheCountStepIsProvenOnlyWhereAFrameCanHaveIt) {
  const std::vector<bool> one = {true, false, false, false, false};
  EXPECT_EQ(orderStepOf({0, 8, 4, 2, 6}, one, RecoveryCodec::h264), 2);
  // The smallest difference seen is 4: the pictures in between may just not have come yet.
  EXPECT_EQ(orderStepOf({0, 8, 4, 16, 12}, one, RecoveryCodec::h264), 0);
  EXPECT_EQ(orderStepOf({0, 4, 2, 1, 3}, one, RecoveryCodec::hevc), 1);
  EXPECT_EQ(orderStepOf({0, 4, 2, 6, 8}, one, RecoveryCodec::hevc), 0);
  // Counts are compared within a period only.
  EXPECT_EQ(orderStepOf({0, 4, 0, 4, 8}, {true, false, true, false, false}, RecoveryCodec::h264),
            0);
}

TEST(RecoveryPictureOrderCounter, DerivesH264CountsOfEveryType) {
  // Type 0: the least significant bits wrap at 16 and the most significant part follows.
  EXPECT_EQ(countsOf(avcParameters(0), {avcSlice(5, 3, 0, 0), avcSlice(1, 2, 1, 8),
                                        avcSlice(1, 2, 2, 14), avcSlice(1, 2, 3, 4)}),
            (std::vector<std::int64_t>{0, 8, 14, 20}));
  // Type 1: expected counts from the cycle of reference frames; a non-reference picture is
  // shown before the reference picture it follows.
  EXPECT_EQ(countsOf(avcParameters(1),
                     {avcSlice(5, 3, 0), avcSlice(1, 2, 1), avcSlice(1, 0, 2), avcSlice(1, 2, 2)}),
            (std::vector<std::int64_t>{0, 2, 1, 4}));
  // Type 2: twice the frame number, one less for a non-reference picture, across the wrap of
  // frame_num at 16.
  std::vector<RecoverySliceHeader> slices = {avcSlice(5, 3, 0)};
  for (int frame = 1; frame < 16; ++frame) slices.push_back(avcSlice(1, 2, frame));
  slices.push_back(avcSlice(1, 0, 0));
  slices.push_back(avcSlice(1, 2, 0));
  const auto counts = countsOf(avcParameters(2), slices);
  EXPECT_EQ(counts[15], 30);
  EXPECT_EQ(counts[16], 31);
  EXPECT_EQ(counts[17], 32);
}

TEST(RecoveryPictureOrderCounter, H264FrameNumMustGoOnFromTheLastReferencePicture) {
  const RecoveryCodecParameters parameters = avcParameters(0);
  RecoveryPictureOrderCounter counter(parameters);
  EXPECT_FALSE(counter.follows(avcSlice(1, 2, 1))) << "nothing before it";
  EXPECT_TRUE(counter.follows(avcSlice(5, 3, 0)));
  counter.next(avcSlice(5, 3, 0));
  EXPECT_TRUE(counter.follows(avcSlice(1, 2, 1)));
  EXPECT_TRUE(counter.follows(avcSlice(1, 0, 0)));
  EXPECT_FALSE(counter.follows(avcSlice(1, 2, 2))) << "a reference picture is missing";
}

TEST(RecoveryPictureOrderCounter, H265CountsFollowTheLastSubLayerZeroReferencePicture) {
  RecoveryCodecParameters parameters;
  parameters.codec = RecoveryCodec::hevc;
  HevcSequence sps;
  sps.log2_max_pic_order_cnt_lsb = 4;
  parameters.hevcSequences[0] = sps;
  parameters.hevcPictures[0] = HevcPicture{};
  const auto slice = [](int type, std::int64_t lsb) {
    RecoverySliceHeader s;
    s.nal_unit_type = type;
    s.slice_pic_order_cnt_lsb = lsb;
    s.firstSlice = true;
    return s;
  };
  // IDR; TRAIL_R 8, 14; TRAIL_R 3 wraps past 16.
  EXPECT_EQ(countsOf(parameters, {slice(19, 0), slice(1, 8), slice(1, 14), slice(1, 3)}),
            (std::vector<std::int64_t>{0, 8, 14, 19}));
  // A TRAIL_N picture (sub-layer non-reference) does not anchor the next count: 15 is read
  // against 6, not 13.
  EXPECT_EQ(countsOf(parameters, {slice(19, 0), slice(1, 6), slice(0, 13), slice(1, 15)}),
            (std::vector<std::int64_t>{0, 6, 13, -1}));
  RecoveryPictureOrderCounter counter(parameters);
  EXPECT_TRUE(counter.next(slice(21, 5)).startsPeriod) << "a CRA opening the stream";
  EXPECT_FALSE(counter.next(slice(21, 9)).startsPeriod) << "a later CRA";
}

}  // namespace
}  // namespace clipsalve::untrunc::testing
