/*
 * Tests RecoveryBits, a bit reader over one NAL unit: the constructor drops the given number of
 * header bytes and removes emulation prevention bytes, then fixed-width reads, skips and
 * Exp-Golomb codes move a position counted in bits. Every failure is a RecoveryUnreadable, and a
 * fixed-width read or skip that fails leaves the position where it was. fromBitString builds a
 * reader from a text of '0' and '1', so codes can be written bit by bit as the syntax shows them.
 */
#include "recovery/bits.h"

#include <gtest/gtest.h>

#include "fixtures/fixtures.h"
#include "recovery/unreadable.h"

namespace clipsalve {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A unit that is only its header, or is empty, leaves no payload, and the constructor refuses it
// rather than giving a reader with nothing to read.
TEST(RecoveryBits, HeaderOnlyNALUnitsCannotBeOpened) {
  EXPECT_THROW(RecoveryBits(Bytes{0x65}, 1), RecoveryUnreadable);
  EXPECT_THROW(RecoveryBits(Bytes{0x26, 0x01}, 2), RecoveryUnreadable);
  EXPECT_THROW(RecoveryBits(Bytes{}, 0), RecoveryUnreadable);
  EXPECT_NO_THROW(RecoveryBits(Bytes{0x65, 0x88}, 1));
}

TEST(RecoveryBits, RemovesEmulationPreventionBytes) {
  struct Case {
    Bytes payload;
    Bytes rbsp;
  };
  // Each payload follows the one header byte 0x67, and bytes() gives it unescaped. A 03 is dropped
  // only after two zeros, so 00 03 stays as it is, and 12 03 00 00 has nothing to remove.
  const Case cases[] = {
      {{0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x01}},
      {{0x00, 0x00, 0x03}, {0x00, 0x00}},
      {{0x00, 0x03}, {0x00, 0x03}},
      {{0x00, 0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x00, 0x01}},
      // The byte after 03 is taken whatever it is, and the zero count restarts from it.
      {{0x00, 0x00, 0x03, 0x00, 0x03, 0x07}, {0x00, 0x00, 0x00, 0x03, 0x07}},
      {{0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x02}, {0x00, 0x00, 0x00, 0x00, 0x02}},
      {{0x00, 0x00, 0x03, 0x03}, {0x00, 0x00, 0x03}},
      {{0x12, 0x03, 0x00, 0x00}, {0x12, 0x03, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    Bytes nal = {0x67};
    nal.insert(nal.end(), c.payload.begin(), c.payload.end());
    EXPECT_EQ(RecoveryBits(nal, 1).bytes(), c.rbsp) << ::testing::PrintToString(c.payload);
  }
  // With a header length of 2, unescaping starts after both header bytes: 40 01 | 00 00 03 01
  // gives 00 00 01.
  EXPECT_EQ(RecoveryBits(Bytes{0x40, 0x01, 0x00, 0x00, 0x03, 0x01}, 2).bytes(), (Bytes{0, 0, 1}));
}

// 0x00 is the header, so 16 payload bits remain. After bit 1 and bits 010 the position is 4, and
// bits(13) needs 13 of the 12 left, so it throws and the position stays 4. The final 12 bits, 0101
// 1111 1111, are 0x5FF.
TEST(RecoveryBits, FixedWidthReadsAreBoundedAndAtomic) {
  RecoveryBits bits(Bytes{0x00, 0xA5, 0xFF}, 1);  // 1010 0101 1111 1111
  EXPECT_EQ(bits.bits(0), 0);
  EXPECT_EQ(bits.bit(), 1);
  EXPECT_EQ(bits.bits(3), 0b010);
  EXPECT_EQ(bits.position(), 4);
  EXPECT_THROW(bits.bits(13), RecoveryUnreadable);
  EXPECT_EQ(bits.position(), 4);
  EXPECT_THROW(bits.skip(13), RecoveryUnreadable);
  EXPECT_THROW(bits.skip(-1), RecoveryUnreadable);
  EXPECT_THROW(bits.bits(-1), RecoveryUnreadable);
  EXPECT_EQ(bits.position(), 4);
  EXPECT_EQ(bits.bits(12), 0x5FF);
  EXPECT_EQ(bits.bits(0), 0);  // at the end
  EXPECT_THROW(bits.bit(), RecoveryUnreadable);
  EXPECT_EQ(bits.position(), 16);
}

// Eight payload bytes of 0xFF hold 64 bits, yet 57 is refused by width alone, while 56 bits are
// read whole.
TEST(RecoveryBits, ReadsAtMost56BitsAtOnce) {
  Bytes nal(9, 0xFF);
  nal[0] = 0x67;
  RecoveryBits bits(nal, 1);  // 64 bits
  EXPECT_THROW(bits.bits(57), RecoveryUnreadable);
  EXPECT_EQ(bits.bits(56), (std::int64_t{1} << 56) - 1);
  RecoveryBits exact(Bytes{0x67, 1, 2, 3, 4, 5, 6, 7}, 1);  // exactly 56 bits
  EXPECT_EQ(exact.bits(56), 0x01020304050607);
}

// A reader over a string of '0' and '1' characters, padded with ones, escaped as in a NAL unit.
RecoveryBits fromBitString(const std::string& text) {
  // Bits are packed most significant first. A partial last byte is filled with ones, e.g. "010"
  // gives 0101 1111 = 0x5F. escapeRBSP then adds emulation prevention, so the reader's unescaping
  // yields exactly these bits.
  Bytes nal;
  std::uint8_t current = 0;
  int used = 0;
  for (char c : text) {
    current = static_cast<std::uint8_t>((current << 1) | (c == '1'));
    if (++used == 8) {
      nal.push_back(current);
      current = 0;
      used = 0;
    }
  }
  if (used > 0)
    nal.push_back(static_cast<std::uint8_t>((current << (8 - used)) | ((1 << (8 - used)) - 1)));
  Bytes escaped = fixtures::escapeRBSP(nal);
  escaped.insert(escaped.begin(), 0x67);
  return RecoveryBits(escaped, 1);
}

// ue counts n leading zeros, then a 1, then n suffix bits, and gives 2^n − 1 + suffix: "00101" is
// 3 + 1 = 4. se maps an odd k to (k + 1) / 2 and an even k to −k / 2, so 4 gives −2 and 16 gives
// −8. The position check shows that ue stops at the end of the code and never reads the padding
// ones.
TEST(RecoveryBits, ExpGolombCodes) {
  struct Case {
    std::string bits;
    std::int64_t ue;
    std::int64_t se;
  };
  const Case cases[] = {
      {"1", 0, 0},      {"010", 1, 1},     {"011", 2, -1},        {"00100", 3, 2},
      {"00101", 4, -2}, {"0001000", 7, 4}, {"000010001", 16, -8},
  };
  for (const Case& c : cases) {
    RecoveryBits forUnsigned = fromBitString(c.bits);
    EXPECT_EQ(forUnsigned.ue(), c.ue) << c.bits;
    EXPECT_EQ(forUnsigned.position(), static_cast<std::int64_t>(c.bits.size()));
    RecoveryBits forSigned = fromBitString(c.bits);
    EXPECT_EQ(forSigned.se(), c.se) << c.bits;
  }
}

// With 30 zeros the value is 2^30 − 1 plus the 30-bit suffix, so an all-ones suffix gives 2^31 −
// 2, the largest accepted. With 31 zeros ue throws after consuming exactly those zeros.
TEST(RecoveryBits, ExpGolombAcceptsThirtyLeadingZerosAndNoMore) {
  const std::string suffix = "101010101010101010101010101010";  // 30 bits
  RecoveryBits longest = fromBitString(std::string(30, '0') + "1" + suffix);
  EXPECT_EQ(longest.ue(), ((std::int64_t{1} << 30) - 1) + 0x2AAAAAAA);
  RecoveryBits largest = fromBitString(std::string(30, '0') + "1" + std::string(30, '1'));
  EXPECT_EQ(largest.ue(), (std::int64_t{1} << 31) - 2);

  RecoveryBits tooLong = fromBitString(std::string(31, '0') + "1" + suffix + "0");
  EXPECT_THROW(tooLong.ue(), RecoveryUnreadable);
  EXPECT_EQ(tooLong.position(), 31);
}

// A zero byte throws once it reaches the end, at position 8. 0x01 finds its 1 after 7 zeros but
// has no bits left for the 7-bit suffix. 0x80 reads ue 0 from its first bit, and once the other 7
// bits are skipped, ue and se both throw.
TEST(RecoveryBits, ExpGolombFailsWhenTheDataEnds) {
  RecoveryBits zeros(Bytes{0x67, 0x00}, 1);
  EXPECT_THROW(zeros.ue(), RecoveryUnreadable);
  EXPECT_EQ(zeros.position(), 8);
  RecoveryBits shortSuffix(Bytes{0x67, 0x01}, 1);  // 0000 0001, then 7 bits missing
  EXPECT_THROW(shortSuffix.ue(), RecoveryUnreadable);
  RecoveryBits atEnd(Bytes{0x67, 0x80}, 1);
  EXPECT_EQ(atEnd.ue(), 0);
  atEnd.skip(7);
  EXPECT_THROW(atEnd.ue(), RecoveryUnreadable);
  EXPECT_THROW(atEnd.se(), RecoveryUnreadable);
}

}  // namespace
}  // namespace clipsalve
