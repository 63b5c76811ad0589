/*
 * Tests how NAL units are named and described: the exact string forms of codec and framing, the
 * offsets a unit and a frame derive, and RecoveryElementaryIndex::describe. describe reads an
 * H.264 or HEVC unit header from a start-code-prefixed buffer and classifies the unit. Each case
 * compares the type, the slice flag and address, and the parameter, random-access, access-unit and
 * end-of-stream flags. Units it cannot classify, and bounds that leave the buffer or overflow,
 * throw RecoveryUnreadable.
 */
#include "recovery/nal.h"

#include <gtest/gtest.h>

#include "recovery/elementary_index.h"
#include "recovery/unreadable.h"

namespace clipsalve {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Parsing takes only the exact raw values, so "H264" and "HEVC" give no value; each framing
// round-trips through rawValue.
TEST(RecoveryCodecAndFraming, RawValuesAreExact) {
  EXPECT_EQ(recoveryCodec("h264"), RecoveryCodec::h264);
  EXPECT_EQ(recoveryCodec("hevc"), RecoveryCodec::hevc);
  for (const char* other : {"H264", "h265", "HEVC", "", "avc"}) {
    EXPECT_FALSE(recoveryCodec(other)) << other;
  }
  for (RecoveryFraming framing :
       {RecoveryFraming::dji, RecoveryFraming::annexB, RecoveryFraming::lengthPrefixed}) {
    EXPECT_EQ(recoveryFraming(rawValue(framing)), framing);
  }
  EXPECT_EQ(rawValue(RecoveryFraming::annexB), "annexB");
  EXPECT_FALSE(recoveryFraming("annexb"));
  EXPECT_FALSE(recoveryFraming("LengthPrefixed"));
}

TEST(RecoveryNAL, DerivedOffsets) {
  // Fields are offset, size, type and prefix size: the payload starts at 100 + 3 = 103 and ends at
  // 103 + 20 = 123; the frame's last unit ends at 14 + 4 + 5 = 23.
  const RecoveryNAL nal{100, 20, 0, 3};
  EXPECT_EQ(nal.payloadOffset(), 103);
  EXPECT_EQ(nal.end(), 123);
  EXPECT_EQ(RecoveryNAL{}.prefixSize, 4);
  const RecoveryFrame frame{{{0, 10, 7, 4}, {14, 5, 8, 4}}};
  EXPECT_EQ(frame.end(), 23);
  EXPECT_EQ(RecoveryFrame{}.end(), 0);
}

// Braced cases fill these in order, so a case may stop after any field and leave the rest false or
// empty; both optionals stay empty for units that are not slices.
struct Expected {
  int type;
  bool isVCL = false;
  std::optional<bool> firstSlice;
  std::optional<std::int64_t> sliceAddress;
  bool isParameter = false;
  bool isRandomAccess = false;
  bool startsAccessUnit = false;
  bool endsStream = false;
};

void expectDescription(const Bytes& nalBytes, RecoveryCodec codec, const Expected& e) {
  Bytes data = {0, 0, 0, 1};
  data.insert(data.end(), nalBytes.begin(), nalBytes.end());
  // Type 99 differs from the header's type, so describe must write the parsed type over it while
  // returning offset and size unchanged.
  const RecoveryNAL nal{0, static_cast<std::int64_t>(nalBytes.size()), 99, 4};
  const RecoveryNALDescription d = RecoveryElementaryIndex::describe(nal, data, codec);
  const std::string name = ::testing::PrintToString(nalBytes);
  EXPECT_EQ(d.nal.type, e.type) << name;
  EXPECT_EQ(d.nal.offset, 0);
  EXPECT_EQ(d.nal.size, nal.size);
  EXPECT_EQ(d.isVCL, e.isVCL) << name;
  EXPECT_EQ(d.firstSlice, e.firstSlice) << name;
  EXPECT_EQ(d.sliceAddress, e.sliceAddress) << name;
  EXPECT_EQ(d.isParameter, e.isParameter) << name;
  EXPECT_EQ(d.isRandomAccess, e.isRandomAccess) << name;
  EXPECT_EQ(d.startsAccessUnit, e.startsAccessUnit) << name;
  EXPECT_EQ(d.endsStream, e.endsStream) << name;
}

TEST(RecoveryNALDescription, H264Types) {
  const RecoveryCodec h264 = RecoveryCodec::h264;
  // The type is the low five bits of the first byte; 0x88 begins with a 1, an Exp-Golomb zero, so
  // the slice is first at address 0, while 0x30 has two zeros, a one and bits 10, giving 2^2 - 1 +
  // 2 = 5.
  expectDescription({0x65, 0x88}, h264, {5, true, true, 0, false, true});
  expectDescription({0x41, 0x30}, h264, {1, true, false, 5});
  expectDescription({0x01, 0x30}, h264, {1, true, false, 5});  // nal_ref_idc 0
  // first_mb_in_slice 0xFFFFFF: 24 leading zeros, a one, 24 bits.
  expectDescription({0x41, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFE}, h264, {1, true, false, 0xFFFFFE});
  // Twenty-four zeros, a one and 24 zero bits give 2^24 - 1, the largest address accepted; one
  // more is refused below.
  expectDescription({0x41, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00}, h264,
                    {1, true, false, 0xFFFFFF});
  // Types 6, 7, 8, 9 and 13 start an access unit, only 7, 8 and 13 are parameters, 10 and 11 end
  // the stream, and 12 is none of these.
  expectDescription({0x06, 0x05}, h264, {6, false, {}, {}, false, false, true});
  expectDescription({0x67, 0x64}, h264, {7, false, {}, {}, true, false, true});
  expectDescription({0x68, 0xEE}, h264, {8, false, {}, {}, true, false, true});
  expectDescription({0x09, 0xF0}, h264, {9, false, {}, {}, false, false, true});
  expectDescription({0x0A}, h264, {10, false, {}, {}, false, false, false, true});
  expectDescription({0x0B}, h264, {11, false, {}, {}, false, false, false, true});
  expectDescription({0x0C, 0xFF}, h264, {12, false, {}, {}});
  expectDescription({0x0D, 0x00}, h264, {13, false, {}, {}, true, false, true});
}

TEST(RecoveryNALDescription, HEVCTypes) {
  const RecoveryCodec hevc = RecoveryCodec::hevc;
  // The HEVC type is bits 1 to 6 of the first byte, so 0x26 gives 19; the top bit of the third
  // byte is the first-slice flag, and no slice address is read.
  expectDescription({0x26, 0x01, 0xAF}, hevc, {19, true, true, {}, false, true});
  expectDescription({0x02, 0x01, 0x2F}, hevc, {1, true, false, {}, false, false});
  expectDescription({0x2A, 0x01, 0x80}, hevc, {21, true, true, {}, false, true});
  expectDescription({0x12, 0x01, 0x80}, hevc, {9, true, true, {}, false, false});
  expectDescription({0x40, 0x01}, hevc, {32, false, {}, {}, true, false, true});
  expectDescription({0x42, 0x01}, hevc, {33, false, {}, {}, true, false, true});
  expectDescription({0x44, 0x01}, hevc, {34, false, {}, {}, true, false, true});
  expectDescription({0x46, 0x01}, hevc, {35, false, {}, {}, false, false, true});
  expectDescription({0x48, 0x01}, hevc, {36, false, {}, {}, false, false, false, true});
  expectDescription({0x4A, 0x01}, hevc, {37, false, {}, {}, false, false, false, true});
  expectDescription({0x4C, 0x01}, hevc, {38, false, {}, {}});
  expectDescription({0x4E, 0x01}, hevc, {39, false, {}, {}, false, false, true});
  expectDescription({0x50, 0x01}, hevc, {40, false, {}, {}});
  expectDescription({0x26, 0x07, 0x00}, hevc, {19, true, false, {}, false, true});  // temporal id 6
}

TEST(RecoveryNALDescription, RefusesWhatItCannotClassify) {
  const struct {
    Bytes nal;
    RecoveryCodec codec;
  } cases[] = {
      {{0x14, 0x00}, RecoveryCodec::h264},  // type 20
      {{0x00, 0x00}, RecoveryCodec::h264},  // type 0
      {{0x02, 0x80}, RecoveryCodec::h264},  // type 2
      {{0x04, 0x80}, RecoveryCodec::h264},  // type 4
      {{0x0E, 0x80}, RecoveryCodec::h264},  // type 14
      {{0xE5, 0x88}, RecoveryCodec::h264},  // forbidden bit
      {{0x65}, RecoveryCodec::h264},        // slice without first_mb_in_slice
      {{0x65, 0x00}, RecoveryCodec::h264},  // first_mb_in_slice cut off
      {{0x41, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00}, RecoveryCodec::h264},  // 32 zeros
      {{0x41, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x80}, RecoveryCodec::h264},        // 0x1000000
      {{0x26, 0x09, 0x80}, RecoveryCodec::hevc},  // nuh_layer_id 1
      {{0x26, 0x00, 0x80}, RecoveryCodec::hevc},  // temporal id plus 1 = 0
      {{0x26, 0x01}, RecoveryCodec::hevc},        // 2-byte slice
      {{0x40}, RecoveryCodec::hevc},              // 1-byte unit
      {{0x14, 0x01, 0x80}, RecoveryCodec::hevc},  // type 10
      {{0x2C, 0x01, 0x80}, RecoveryCodec::hevc},  // type 22
      {{0x52, 0x01}, RecoveryCodec::hevc},        // type 41
      {{0xC0, 0x01}, RecoveryCodec::hevc},        // forbidden bit
  };
  // Each unit sits after a 3-byte start code with prefix size 3, covering unknown types, set
  // forbidden bits, a nonzero layer id, a zero temporal id plus one, and units too short for their
  // header or address.
  for (const auto& c : cases) {
    Bytes data = {0, 0, 1};
    data.insert(data.end(), c.nal.begin(), c.nal.end());
    const RecoveryNAL nal{0, static_cast<std::int64_t>(c.nal.size()), 0, 3};
    EXPECT_THROW(RecoveryElementaryIndex::describe(nal, data, c.codec), RecoveryUnreadable)
        << ::testing::PrintToString(c.nal) << " " << rawValue(c.codec);
  }
}

TEST(RecoveryNALDescription, StaysInsideTheData) {
  // Seven bytes hold a 4-byte prefix and a 3-byte payload: size 3 fits, size 4 would end at 8, and
  // empty, negative or overflowing offsets, sizes and prefixes throw.
  const Bytes data = {0, 0, 0, 1, 0x65, 0x88, 0x84};
  const RecoveryCodec h264 = RecoveryCodec::h264;
  EXPECT_NO_THROW(RecoveryElementaryIndex::describe({0, 3, 0, 4}, data, h264));
  EXPECT_THROW(RecoveryElementaryIndex::describe({0, 4, 0, 4}, data, h264), RecoveryUnreadable);
  EXPECT_THROW(RecoveryElementaryIndex::describe({0, 0, 0, 4}, data, h264), RecoveryUnreadable);
  EXPECT_THROW(RecoveryElementaryIndex::describe({-8, 3, 0, 4}, data, h264), RecoveryUnreadable);
  EXPECT_THROW(RecoveryElementaryIndex::describe({0, 3, 0, -8}, data, h264), RecoveryUnreadable);
  EXPECT_THROW(RecoveryElementaryIndex::describe({INT64_MAX - 2, 3, 0, 4}, data, h264),
               RecoveryUnreadable);
  EXPECT_THROW(RecoveryElementaryIndex::describe({4, INT64_MAX, 0, 0}, data, h264),
               RecoveryUnreadable);
}

TEST(RecoveryNALDescription, ReadsOnlyTheHeadOfALongSlice) {
  // A slice of 5000 bytes is described from its first bytes alone.
  Bytes data = {0, 0, 0, 1, 0x41, 0x00, 0x00, 0x01, 0x00, 0x00, 0x05};
  data.resize(4 + 5000, 0x00);
  const RecoveryNALDescription d =
      RecoveryElementaryIndex::describe({0, 5000, 0, 4}, data, RecoveryCodec::h264);
  // 0x00 0x00 0x01 hold 23 zeros and the marker, and the next 23 bits of 0x000005 read 2, giving
  // 2^23 - 1 + 2; the zero bytes after them do not change it.
  EXPECT_EQ(d.sliceAddress, (std::int64_t{1} << 23) - 1 + 2);
}

}  // namespace
}  // namespace clipsalve
