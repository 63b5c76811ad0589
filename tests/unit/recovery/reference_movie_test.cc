// The reference's box reader: the first video track's sample entry, configuration, timing and
// size, through 32- and 64-bit boxes; and one clear failure for what it cannot use.
#include <gtest/gtest.h>

#include "boxes.h"
#include "recovery/codec_parameters.h"
#include "recovery/reference_movie.h"
#include "recovery/unreadable.h"

namespace clipsalve::testing {
namespace {

// The parameter sets the avcC record carries, which parameterSets must return in this order.
const Bytes sps = {0x67, 0x64, 0x00, 0x0a, 0xac, 0xd9, 0x44, 0x26, 0xc0, 0x44, 0x00, 0x00,
                   0x03, 0x00, 0x04, 0x00, 0x00, 0x03, 0x00, 0xc8, 0x3c, 0x48, 0x96, 0x58};
const Bytes pps = {0x68, 0xeb, 0xe3, 0xcb, 0x22, 0xc0};

Bytes avcC(int lengthSizeMinusOne = 3) {
  // After version, profile, compatibility and level, the low two bits of the fifth byte hold the
  // NAL length size minus one with the top six set; 0xE1 announces one sequence set, and each set
  // has a 2-byte length.
  Bytes b = {1, 0x64, 0x00, 0x0a, static_cast<std::uint8_t>(0xFC | lengthSizeMinusOne), 0xE1};
  put(b, sps.size(), 2);
  b.insert(b.end(), sps.begin(), sps.end());
  b.push_back(1);
  put(b, pps.size(), 2);
  b.insert(b.end(), pps.begin(), pps.end());
  return box("avcC", b);
}

Bytes sampleEntry(const std::string& type, const Bytes& children) {
  // The 78 fixed bytes of a visual sample entry; data_reference_index is the big-endian 16-bit
  // field in bytes 6 and 7.
  Bytes fixed(78, 0);
  fixed[7] = 1;  // data_reference_index
  return box(type, concat({fixed, children}));
}

Bytes fullBox(const std::string& type, const Bytes& payload) {
  return box(type, concat({{0, 0, 0, 0}, payload}));
}

Bytes handler(const std::string& kind) {
  Bytes p = {0, 0, 0, 0};
  p.insert(p.end(), kind.begin(), kind.end());
  // Four zero bytes of pre_defined, the handler type, then 12 reserved bytes and an empty name's
  // terminator.
  p.resize(p.size() + 13, 0);
  return fullBox("hdlr", p);
}

Bytes track(const std::string& kind, const Bytes& entry, bool wide = false) {
  // Version 0 track header: width 64 and height 48 in 16.16 at payload offsets 76 and 80.
  Bytes header(76, 0);
  header[3] = 3;
  put(header, 64u << 16, 4);
  put(header, 48u << 16, 4);
  // Version 0 media header: 8 bytes of times, timescale 12800, then duration and language.
  Bytes mdhd;
  put(mdhd, 0, 8);
  put(mdhd, 12800, 4);
  put(mdhd, 0, 8);
  // Two entries, 29 samples of 512 and one of 100, so the duration most samples have is 512.
  Bytes stts;
  put(stts, 2, 4);
  put(stts, 29, 4);
  put(stts, 512, 4);
  put(stts, 1, 4);
  put(stts, 100, 4);
  Bytes stsd;
  put(stsd, 1, 4);
  stsd.insert(stsd.end(), entry.begin(), entry.end());
  // With wide set, stbl, minf and mdia are built through box's wide argument, and every read must
  // come out the same either way.
  const Bytes stbl = box("stbl", concat({fullBox("stsd", stsd), fullBox("stts", stts)}), wide);
  return box(
      "trak",
      concat({box("tkhd", header),
              box("mdia", concat({fullBox("mdhd", mdhd), handler(kind), box("minf", stbl, wide)}),
                  wide)}));
}

Bytes file(const Bytes& tracks) {
  return concat(
      {box("ftyp", {'i', 's', 'o', 'm', 0, 0, 2, 0}), box("mdat", {1, 2, 3}), box("moov", tracks)});
}

TEST(ReferenceVideo, ReadsTheFirstVideoTrackThrough32And64BitBoxes) {
  for (const bool wide : {false, true}) {
    const Bytes entry =
        sampleEntry("avc1", concat({avcC(), box("pasp", {0, 0, 0, 1, 0, 0, 0, 1})}));
    const Bytes bytes =
        file(concat({track("soun", sampleEntry("mp4a", {})), track("vide", entry, wide)}));
    const RecoveryReferenceVideo read = RecoveryReferenceVideo::read(bytes);
    EXPECT_EQ(read.codec, RecoveryCodec::h264);
    EXPECT_EQ(read.sampleEntryType, "avc1");
    EXPECT_EQ(read.sampleEntry, entry);
    EXPECT_EQ(read.nalLengthSize, 4);
    EXPECT_EQ(read.parameterSets, (std::vector<Bytes>{sps, pps}));
    EXPECT_EQ(read.timescale, 12800u);
    EXPECT_EQ(read.sampleDuration, 512u) << "the duration most samples have";
    EXPECT_EQ(read.width, 64u);
    EXPECT_EQ(read.height, 48u);
    const RecoveryCodecParameters parameters = read.codecParameters();
    EXPECT_EQ(parameters.avcSequences.at(0).picSizeInMbs, 16);
    EXPECT_EQ(parameters.reorderDepth(), 2);  // two B-frames
  }
}

// A phone's QuickTime writer closes a sample entry's boxes with a 32-bit zero.
TEST(ReferenceVideo, ReadsAnEntryClosedByQuickTimesTerminator) {
  const Bytes entry = sampleEntry(
      "avc1", concat({avcC(), box("colr", {'n', 'c', 'l', 'c', 0, 1, 0, 1, 0, 1}), {0, 0, 0, 0}}));
  // The four zero bytes after colr close the entry's child boxes and stay part of sampleEntry.
  const RecoveryReferenceVideo read = RecoveryReferenceVideo::read(file(track("vide", entry)));
  EXPECT_EQ(read.parameterSets, (std::vector<Bytes>{sps, pps}));
  EXPECT_EQ(read.sampleEntry, entry);
  // Bytes that are not zeros there are no terminator: the entry is refused as cut off.
  const Bytes junk = sampleEntry("avc1", concat({avcC(), {0, 0, 0, 7}}));
  EXPECT_THROW(RecoveryReferenceVideo::read(file(track("vide", junk))), RecoveryUnreadable);
}

TEST(ReferenceVideo, TakesTheNALLengthSizeFromTheRecord) {
  const RecoveryReferenceVideo read =
      RecoveryReferenceVideo::read(file(track("vide", sampleEntry("avc3", avcC(1)))));
  // avcC(1) gives a length size of 2, and avc3 is taken like avc1.
  EXPECT_EQ(read.nalLengthSize, 2);
}

// A layout that must be refused and the exact what() text expected for it.
struct Refusal {
  std::string name;
  Bytes bytes;
  std::string message;
};

TEST(ReferenceVideo, RefusesWhatItCannotUse) {
  const Bytes good = file(track("vide", sampleEntry("avc1", avcC())));
  Bytes cutInside = good;
  // Dropping 30 bytes leaves the movie box declaring more than remains, which is reported as no
  // movie box.
  cutInside.resize(good.size() - 30);
  Bytes oversized = good;
  // Offset 3 from the box start is the lowest byte of its big-endian 32-bit size.
  oversized[findBox(good, "moov") + 3] += 1;  // the movie box claims a byte more than there is
  const std::vector<Refusal> cases = {
      {"empty", {}, "the reference is not a readable MP4/MOV file (no box found)"},
      {"no movie box", concat({box("ftyp", {}), box("mdat", {})}),
       "the reference is not a readable MP4/MOV file (no movie box)"},
      {"movie cut off", cutInside, "the reference is not a readable MP4/MOV file (no movie box)"},
      {"movie size too large", oversized,
       "the reference is not a readable MP4/MOV file (no movie box)"},
      {"no video track", file(track("soun", sampleEntry("mp4a", {}))),
       "the reference has no video track"},
      {"other codec", file(track("vide", sampleEntry("mp4v", {}))),
       "the reference's video is 'mp4v', not H.264 (avc1, avc3) or H.265 (hvc1, hev1)"},
      {"no configuration", file(track("vide", sampleEntry("avc1", {}))),
       "the reference's video sample entry has no avcC record"},
      {"length size 3", file(track("vide", sampleEntry("avc1", avcC(2)))),
       "the reference's decoder configuration has an invalid NAL length size"},
      {"hevc without sets", file(track("vide", sampleEntry("hvc1", box("hvcC", Bytes(23, 0))))),
       "the reference's hvcC record has an unknown version"},
  };
  for (const Refusal& c : cases) {
    try {
      // codecParameters runs as well, so a refusal raised while building parameters counts just as
      // one from read does.
      const RecoveryReferenceVideo read = RecoveryReferenceVideo::read(c.bytes);
      (void)read.codecParameters();
      // Reached only when neither call threw.
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const RecoveryUnreadable& failure) {
      EXPECT_EQ(std::string(failure.what()), c.message) << c.name;
    }
  }
}

}  // namespace
}  // namespace clipsalve::testing
