// Where a stream is cut for decoders that start afresh: at the access units of IDR pictures,
// their parameter sets and delimiters included, balanced by bytes, never fewer than three
// periods a segment.
#include "engine/decode_segments.h"

#include <gtest/gtest.h>

namespace clipsalve {
namespace {

using RecoveryDecodeSegments::balanced;
using RecoveryDecodeSegments::independentPoints;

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
    std::vector<RecoveryDecodeSegment> expected;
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
    EXPECT_EQ(balanced(c.points, c.size, c.count), c.expected)
        << c.points.size() << " points in " << c.count;
  }
}

}  // namespace
}  // namespace clipsalve
