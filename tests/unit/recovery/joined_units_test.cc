// Length-prefixed units whose bytes hold several NAL units joined by start codes, as Samsung's
// slow-motion phones write every picture: the units a decoder reads in them, and the pictures
// the stream walker takes from a payload of such units, each the whole length it came in.
#include "recovery/joined_units.h"

#include <gtest/gtest.h>

#include "fixtures/fixtures.h"
#include "fixtures/parameter_sets.h"
#include "recovery/codec_parameters.h"
#include "recovery/stream_walker.h"

namespace clipsalve {
namespace {

using fixtures::Bytes;

// The phone's prefix NAL unit before an IDR slice: nal_unit_type 14, then the three bytes of
// nal_unit_header_svc_extension() and nothing else.
const Bytes prefixNALUnit = {0x6E, 0xC0, 0x80, 0x0F};
// user_data_unregistered: a 16-byte identifier and one byte, then the stop bit.
const Bytes sei = {0x06, 0x05, 0x11, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
                   0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x80};
const Bytes fourByteStartCode = {0, 0, 0, 1};
const Bytes threeByteStartCode = {0, 0, 1};

Bytes idrSlice() {
  return fixtures::h264Slice(5, 0, 40);
}

struct JoinedCase {
  std::string name;
  std::vector<Bytes> pieces;                // the bytes of one length, in order
  std::optional<std::vector<Bytes>> units;  // the NAL units a decoder reads there
  bool picture;                             // a walk takes each such length as a picture
};

std::vector<JoinedCase> joinedCases() {
  return {
      {"prefix NAL unit, SEI and slice after start codes, as the phone writes them",
       {prefixNALUnit, fourByteStartCode, sei, threeByteStartCode, idrSlice()},
       std::vector<Bytes>{prefixNALUnit, sei, idrSlice()},
       true},
      {"a three-byte inner start code",
       {prefixNALUnit, threeByteStartCode, idrSlice()},
       std::vector<Bytes>{prefixNALUnit, idrSlice()},
       true},
      {"a four-byte inner start code",
       {prefixNALUnit, fourByteStartCode, idrSlice()},
       std::vector<Bytes>{prefixNALUnit, idrSlice()},
       true},
      {"no inner start code: the unit unchanged",
       {idrSlice()},
       std::vector<Bytes>{idrSlice()},
       true},
      {"zeros after the last unit end it",
       {prefixNALUnit, fourByteStartCode, idrSlice(), {0, 0, 0}},
       std::vector<Bytes>{prefixNALUnit, idrSlice()},
       true},
      // A prefix NAL unit belongs to the slice after it; without one it is no picture.
      {"a prefix NAL unit alone",
       {prefixNALUnit, fourByteStartCode, sei},
       std::vector<Bytes>{prefixNALUnit, sei},
       false},
      // 00 00 02 ends a unit, and what follows is no start code.
      {"00 00 02 inside", {prefixNALUnit, {0, 0, 2}, idrSlice()}, std::nullopt, false},
  };
}

Bytes joined(const JoinedCase& c) {
  Bytes bytes;
  for (const Bytes& piece : c.pieces) bytes.insert(bytes.end(), piece.begin(), piece.end());
  return bytes;
}

TEST(JoinedUnits, ReadsTheUnitsADecoderReads) {
  for (const JoinedCase& c : joinedCases()) {
    const Bytes bytes = joined(c);
    const auto units = joinedUnits(bytes);
    ASSERT_EQ(units.has_value(), c.units.has_value()) << c.name;
    if (!units) continue;
    std::vector<Bytes> read;
    for (const RecoveryJoinedUnit& unit : *units) {
      read.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(unit.offset),
                        bytes.begin() + static_cast<std::ptrdiff_t>(unit.offset + unit.size));
    }
    EXPECT_EQ(read, *c.units) << c.name;
  }
}

// Three pictures, each one length of the case's form: each is taken whole, from its length
// field to its end, or none is.
TEST(JoinedUnits, TheWalkTakesEachLengthAsItsPicture) {
  const RecoveryCodecParameters parameters = readCodecParameters(
      RecoveryCodec::h264,
      {fixtures::h264SequenceParameterSet({}), fixtures::h264PictureParameterSet()});
  for (const JoinedCase& c : joinedCases()) {
    const Bytes unit = joined(c);
    Bytes payload;
    std::vector<RecoveryByteRange> expected;
    for (int i = 0; i < 3; ++i) {
      const auto begin = static_cast<std::int64_t>(payload.size());
      for (int shift = 24; shift >= 0; shift -= 8)
        payload.push_back(static_cast<std::uint8_t>(unit.size() >> shift));
      payload.insert(payload.end(), unit.begin(), unit.end());
      expected.push_back({begin, static_cast<std::int64_t>(payload.size())});
    }
    std::vector<RecoveryByteRange> taken;
    RecoveryWalkOptions options;
    const RecoveryWalkSummary summary =
        walkPayload(payload, 0, static_cast<std::int64_t>(payload.size()), false, parameters,
                    options, [&](const RecoveryWalkedPicture& picture) {
                      ASSERT_EQ(picture.ranges.size(), 1u) << c.name;
                      EXPECT_TRUE(picture.randomAccess) << c.name;
                      taken.push_back(picture.ranges.front());
                    });
    if (!c.picture) {
      EXPECT_TRUE(taken.empty()) << c.name;
      EXPECT_EQ(summary.stoppedAt, 0) << c.name;
      continue;
    }
    ASSERT_EQ(taken.size(), expected.size()) << c.name;
    for (std::size_t i = 0; i < taken.size(); ++i) {
      EXPECT_EQ(taken[i].begin, expected[i].begin) << c.name;
      EXPECT_EQ(taken[i].end, expected[i].end) << c.name;
    }
    EXPECT_TRUE(summary.cleanEnd) << c.name;
  }
}

}  // namespace
}  // namespace clipsalve
