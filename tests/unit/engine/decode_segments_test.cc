// Where a stream is cut for decoders that start afresh: at the access units of IDR pictures,
// their parameter sets and delimiters included, balanced by bytes, never fewer than three
// periods a segment.
#include "engine/decode_segments.h"

#include <gtest/gtest.h>

namespace clipsalve {
namespace {

using RecoveryDecodeSegments::balanced;
using RecoveryDecodeSegments::independentPoints;
using RecoveryDecodeSegments::independentSample;
using RecoveryDecodeSegments::windows;

// An Annex B stream from units given as (start code length, first header bytes, size).
struct Unit {
  int startCode;
  std::vector<std::uint8_t> header;
};

std::vector<std::uint8_t> stream(const std::vector<Unit>& units, std::vector<std::int64_t>& at) {
  std::vector<std::uint8_t> bytes;
  for (const Unit& unit : units) {
    at.push_back(static_cast<std::int64_t>(bytes.size()));
    if (unit.startCode == 4) bytes.push_back(0);
    bytes.insert(bytes.end(), {0, 0, 1});
    bytes.insert(bytes.end(), unit.header.begin(), unit.header.end());
    bytes.insert(bytes.end(), {0x55, 0x55, 0x55});
  }
  return bytes;
}

TEST(DecodeSegments, AnIDRAccessUnitOpensWithWhatComesBeforeItsFirstSlice) {
  std::vector<std::int64_t> at;
  // H.264: delimiter, SPS, PPS, SEI, IDR slice (first_mb 0), IDR slice (first_mb 1); then a
  // P picture; then SPS, PPS and an IDR; an IDR slice that is not the first of its picture.
  const auto bytes = stream({{4, {0x09, 0xF0}},
                             {4, {0x67, 0x64}},
                             {4, {0x68, 0xEE}},
                             {3, {0x06, 0x05}},
                             {3, {0x65, 0x88}},
                             {3, {0x65, 0x40}},
                             {4, {0x41, 0x9A}},
                             {4, {0x67, 0x64}},
                             {4, {0x68, 0xEE}},
                             {4, {0x65, 0x88}},
                             {4, {0x41, 0x9A}},
                             {3, {0x65, 0x88}}},
                            at);
  EXPECT_EQ(independentPoints(bytes, "h264"), (std::vector<std::int64_t>{at[0], at[7], at[11]}));

  // H.265: VPS, SPS, PPS, IDR_W_RADL; a trailing picture; a suffix SEI stays with it; then
  // IDR_N_LP alone; a CRA is no cut.
  std::vector<std::int64_t> hevcAt;
  const auto hevc = stream({{4, {0x40, 0x01, 0x00}},
                            {4, {0x42, 0x01, 0x00}},
                            {4, {0x44, 0x01, 0x00}},
                            {4, {0x26, 0x01, 0xAF}},
                            {4, {0x02, 0x01, 0xD0}},
                            {4, {0x50, 0x01, 0x00}},
                            {4, {0x28, 0x01, 0xAF}},
                            {4, {0x2A, 0x01, 0xAF}}},
                           hevcAt);
  EXPECT_EQ(independentPoints(hevc, "hevc"), (std::vector<std::int64_t>{hevcAt[0], hevcAt[6]}));
  EXPECT_TRUE(independentPoints(bytes, "vp9").empty());
}

TEST(DecodeSegments, SegmentsAreBalancedAndHoldThreePeriodsEach) {
  struct Case {
    std::vector<std::int64_t> points;
    std::int64_t size;
    int count;
    std::vector<std::pair<std::int64_t, std::int64_t>> expected;  // where each begins and ends
  };
  const auto even = [](int periods) {
    std::vector<std::int64_t> points;
    for (int k = 0; k < periods; ++k) points.push_back(k * 100);
    return points;
  };
  const Case cases[] = {
      // Twelve even periods in two, in four, in five (only four fit).
      {even(12), 1200, 2, {{0, 600}, {600, 1200}}},
      {even(12), 1200, 4, {{0, 300}, {300, 600}, {600, 900}, {900, 1200}}},
      {even(12), 1200, 5, {{0, 300}, {300, 600}, {600, 900}, {900, 1200}}},
      // Five periods: one segment; one asked: one segment.
      {even(5), 500, 2, {{0, 500}}},
      {even(12), 1200, 1, {{0, 1200}}},
      // A first period far larger than the rest: the cut moves to keep three periods after it.
      {{0, 900, 910, 920, 930, 940}, 950, 2, {{0, 920}, {920, 950}}},
      // A stream that does not open with an IDR picture.
      {{50, 100, 150, 200, 250, 300}, 350, 2, {{0, 200}, {200, 350}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::int64_t, std::int64_t>> made;
    for (const RecoveryDecodeSegment& segment : balanced(c.points, c.size, c.count)) {
      made.emplace_back(segment.begin, segment.end);
    }
    EXPECT_EQ(made, c.expected)
        << c.points.size() << " points in " << c.count;
  }
}

TEST(DecodeSegments, AContainerSampleIsCutAtOnlyWhenItHoldsAnIDRSlice) {
  // A file of samples, NAL units behind four-byte lengths: at 0 an H.264 SEI and IDR slice, at
  // 14 a P slice, at 21 an H.265 IDR_W_RADL, at 28 a CRA.
  const std::vector<std::uint8_t> file = {0, 0, 0, 2, 0x06, 0x05, 0, 0, 0, 4, 0x65, 0x88, 0x84, 0x00,
                                          0, 0, 0, 3, 0x41, 0x9A, 0x00,
                                          0, 0, 0, 3, 0x26, 0x01, 0xAF,
                                          0, 0, 0, 3, 0x2A, 0x01, 0xAF};
  struct Case {
    RecoveryDecodePacket packet;
    std::string codec;
    bool independent;
  };
  const Case cases[] = {
      {{0, 0, 14, true}, "h264", true},
      {{0, 14, 7, true}, "h264", false},
      {{0, 0, 13, true}, "h264", false},  // the IDR slice runs past the sample
      {{0, 0, 20, true}, "h264", false},  // the lengths do not add up to the sample
      {{0, 21, 7, true}, "hevc", true},
      {{0, 28, 7, true}, "hevc", false},
      {{0, 21, 7, true}, "vp9", false},
      {{0, 30, 7, true}, "hevc", false},  // past the file's end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(independentSample(file, c.packet, c.codec), c.independent)
        << c.codec << " sample at " << c.packet.pos << " of " << c.packet.size;
  }
}

TEST(DecodeSegments, EachDecoderReadsFromItsIDRPictureToTheLastPictureShownBeforeTheNext) {
  // 30 pictures a second in 1/15360 s: 512 ticks a picture, no reordering, cut at the 5th and
  // 9th. Each stretch ends halfway between the last picture before the cut and the cut.
  std::vector<RecoveryDecodePacket> plain;
  for (int k = 0; k < 12; ++k) plain.push_back({k * 512, k * 1000, 1000, k % 4 == 0});
  const auto evenly = windows(plain, {4, 8}, 1, 15360, 0);
  ASSERT_TRUE(evenly);
  ASSERT_EQ(evenly->size(), 3u);
  EXPECT_FALSE((*evenly)[0].start);
  EXPECT_EQ((*evenly)[0].duration, 116666);  // 3.5 pictures
  EXPECT_EQ((*evenly)[1].start, 133333);      // picture 4 at 2048 ticks, rounded down
  EXPECT_EQ((*evenly)[1].duration, 250000 - 133333);
  EXPECT_EQ((*evenly)[2].start, 266666);
  EXPECT_FALSE((*evenly)[2].duration);

  // Reordered pictures in 1/90000 s, shown from 6000 ticks on, the file starting there
  // (66667 us as the tool prints it): I P B B | IDR P B B.
  const std::vector<RecoveryDecodePacket> reordered = {
      {6000, 0, 10, true},   {15000, 10, 10, false}, {9000, 20, 10, false},
      {12000, 30, 10, false}, {18000, 40, 10, true},  {27000, 50, 10, false},
      {21000, 60, 10, false}, {24000, 70, 10, false}};
  const auto shown = windows(reordered, {4}, 1, 90000, 66667);
  ASSERT_TRUE(shown);
  ASSERT_EQ(shown->size(), 2u);
  EXPECT_EQ((*shown)[0].duration, 183333 - 66666);  // from the first picture shown
  EXPECT_EQ((*shown)[1].start, 200000 - 66667);     // the seek adds the start time back
  EXPECT_FALSE((*shown)[1].duration);

  // No stretch when microseconds cannot name a tick exactly, or a cut has nothing shown
  // before it, or the cuts go backwards.
  EXPECT_FALSE(windows(plain, {4}, 1, 1'000'000, 0));
  EXPECT_FALSE(windows(reordered, {0}, 1, 90000, 0));
  EXPECT_FALSE(windows(plain, {8, 4}, 1, 15360, 0));
  EXPECT_FALSE(windows({}, {}, 1, 15360, 0));
}

}  // namespace
}  // namespace clipsalve
