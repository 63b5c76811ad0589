/*
 * Checks RecoveryMediaBounds::find, which walks a file's top-level boxes and returns the lower and
 * upper offsets of the media-data box's payload, plus a third flag that these cases set when the
 * declared size runs past the file's end. Input that does not start like MP4 boxes gives no value.
 * Input that does start that way but has a layout that cannot be trusted throws
 * RecoveryUnreadable. The helpers below build boxes with honest or false 32-bit sizes and with
 * 64-bit sizes, so each expected offset follows from byte counts.
 */
#include "recovery/media_bounds.h"

#include <gtest/gtest.h>

#include "fixtures/fixtures.h"
#include "recovery/unreadable.h"

namespace clipsalve {
namespace {

using fixtures::Bytes;

// Writes the declared size big-endian, then the type, then fills with 0x11 up to an 8-byte header
// plus contentSize, so the declared size can disagree with the real length.
Bytes box(const std::string& type, std::uint32_t declared, std::size_t contentSize) {
  Bytes bytes = {static_cast<std::uint8_t>(declared >> 24),
                 static_cast<std::uint8_t>(declared >> 16),
                 static_cast<std::uint8_t>(declared >> 8), static_cast<std::uint8_t>(declared)};
  bytes.insert(bytes.end(), type.begin(), type.end());
  bytes.resize(8 + contentSize, 0x11);
  return bytes;
}

// An honest box: box("mdat", 100) declares 108 and is 108 bytes long.
Bytes box(const std::string& type, std::size_t contentSize) {
  return box(type, static_cast<std::uint32_t>(8 + contentSize), contentSize);
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes bytes;
  for (const Bytes& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}

// A size field of 1 means a 64-bit size follows the type, so the header is 16 bytes and the filler
// is 0x22.
Bytes largeBox(const std::string& type, std::uint64_t declared, std::size_t contentSize) {
  Bytes bytes = {0, 0, 0, 1};
  bytes.insert(bytes.end(), type.begin(), type.end());
  for (int shift = 56; shift >= 0; shift -= 8)
    bytes.push_back(static_cast<std::uint8_t>(declared >> shift));
  bytes.resize(16 + contentSize, 0x22);
  return bytes;
}

TEST(RecoveryMediaBounds, FindsThePayloadOfTheMediaDataBox) {
  const Bytes ftyp = box("ftyp", 16);
  struct Case {
    const char* name;
    Bytes file;
    RecoveryMediaBounds expected;
  };
  // ftyp takes 24 bytes and the mdat header 8, so payloads after an ftyp start at 32; here only
  // 1000 of the 1 GiB declared exist, so the upper bound stops at 1032 and the flag is set.
  const Bytes gigabyteDeclared = join({ftyp, box("mdat", 1u << 30, 1000)});
  const Case cases[] = {
      {"mdat declared 1 GiB in a short file", gigabyteDeclared, {32, 1032, true}},
      {"complete mdat then moov",
       join({ftyp, box("mdat", 100), box("moov", 50)}),
       {32, 132, false}},
      {"mdat of size 0 runs to the end", join({ftyp, box("mdat", 0, 300)}), {32, 332, false}},
      {"64-bit size",
       join({ftyp, largeBox("mdat", 16 + 64, 64), box("moov", 8)}),
       {40, 104, false}},
      {"64-bit size cut off", join({ftyp, largeBox("mdat", 1ull << 40, 64)}), {40, 104, true}},
      {"free and wide before mdat",
       join({box("free", 0), box("wide", 0), box("mdat", 10)}),
       {24, 34, false}},
      {"mdat first", join({box("mdat", 10), box("uuid", 30)}), {8, 18, false}},
      {"styp", join({box("styp", 4), box("mdat", 0, 9)}), {20, 29, false}},
      {"empty mdat", join({ftyp, box("mdat", 0), box("moov", 1)}), {32, 32, false}},
  };
  for (const Case& c : cases) {
    const std::optional<RecoveryMediaBounds> found = RecoveryMediaBounds::find(c.file);
    ASSERT_TRUE(found.has_value()) << c.name;
    EXPECT_EQ(*found, c.expected) << c.name;
  }
}

// An empty input, a cut header, a movie box first, and an Annex B start code read as a size of 1
// all give no value rather than a throw.
TEST(RecoveryMediaBounds, GivesNoValueForOtherFiles) {
  const Bytes cases[] = {
      {},
      {0, 0, 0, 8, 'f', 't', 'y'},
      join({box("moov", 20), box("mdat", 10)}),
      {0, 0, 0, 16, 0xC3, 0xA9, 't', 'p', 1, 2, 3, 4, 5, 6, 7, 8},
      {0, 0, 0, 1, 0x67, 0x64, 0, 0x1F},  // Annex B
  };
  for (const Bytes& file : cases) {
    EXPECT_FALSE(RecoveryMediaBounds::find(file).has_value()) << ::testing::PrintToString(file);
  }
}

TEST(RecoveryMediaBounds, RefusesUntrustworthyLayouts) {
  const Bytes ftyp = box("ftyp", 16);
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"moov past the end", join({ftyp, box("mdat", 10), box("moov", 1000, 20)})},
      {"two mdat boxes", join({ftyp, box("mdat", 10), box("mdat", 10)})},
      {"no mdat", join({ftyp, box("moov", 10)})},
      {"three stray bytes", join({ftyp, box("mdat", 10), Bytes{1, 2, 3}})},
      {"seven stray bytes", join({ftyp, box("mdat", 10), Bytes(7, 0)})},
      {"size below the header", join({ftyp, box("free", 4, 0), box("mdat", 10)})},
      {"64-bit size below its header", join({ftyp, largeBox("mdat", 12, 0)})},
      {"64-bit size beyond int64", join({ftyp, largeBox("mdat", 1ull << 63, 8)})},
      {"64-bit size field cut off", join({ftyp, Bytes{0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0}})},
      {"ftyp past the end", box("ftyp", 100, 10)},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(RecoveryMediaBounds::find(c.file), RecoveryUnreadable) << c.name;
  }
}

// One million 8-byte boxes, the first renamed ftyp, plus an mdat is one box too many and throws;
// dropping the first box and renaming the next lets the mdat count, and its 4-byte payload is
// found.
TEST(RecoveryMediaBounds, CapsTheNumberOfBoxes) {
  Bytes file;
  for (int i = 0; i < 1'000'000; ++i) {
    const Bytes free = box(i == 0 ? "ftyp" : "free", 0);
    file.insert(file.end(), free.begin(), free.end());
  }
  Bytes withMedia = file;
  const Bytes mdat = box("mdat", 4);
  withMedia.insert(withMedia.end(), mdat.begin(), mdat.end());
  EXPECT_THROW(RecoveryMediaBounds::find(withMedia), RecoveryUnreadable);
  // One box fewer leaves room for the media-data box.
  Bytes fewer(file.begin() + 8, file.end());
  fewer[4] = 'f', fewer[5] = 't', fewer[6] = 'y', fewer[7] = 'p';
  fewer.insert(fewer.end(), mdat.begin(), mdat.end());
  const auto found = RecoveryMediaBounds::find(fewer);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->upper - found->lower, 4);
}

}  // namespace
}  // namespace clipsalve
