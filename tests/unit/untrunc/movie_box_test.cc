// The movie box of the rebuilt file: sample tables, 32- or 64-bit chunk offsets, composition
// offsets and the edit that starts presentation at the first shown picture.
#include <gtest/gtest.h>

#include "unit/recovery/boxes.h"
#include "untrunc/movie_box.h"

namespace clipsalve::untrunc::testing {
namespace {

using namespace clipsalve::testing;

RecoveryReferenceVideo smallTrack() {
  RecoveryReferenceVideo track;
  track.sampleEntry = box("avc1", Bytes(78, 0));
  track.timescale = 12800;
  track.sampleDuration = 512;
  track.width = 1280;
  track.height = 720;
  return track;
}

MovieDescription describe(const RecoveryReferenceVideo& track, std::uint64_t offset,
                          std::vector<std::uint32_t> sizes) {
  MovieDescription d;
  d.track = &track;
  d.mediaDataOffset = offset;
  d.sampleSizes = std::move(sizes);
  d.syncSamples.assign(d.sampleSizes.size(), false);
  d.syncSamples[0] = true;
  d.samplesPerChunk = 2;
  return d;
}

TEST(MovieBox, ChunkOffsetsPast4GiBAreWritten64Bit) {
  const RecoveryReferenceVideo track = smallTrack();
  // Three chunks of two samples: the third starts past 4 GiB.
  const std::uint32_t big = 0x7FFFFFFF;
  const std::uint64_t wideBig = big;
  const Bytes moov = movieBox(describe(track, 40, {big, big, 1000, 1000, 5, 6}));
  EXPECT_EQ(findBox(moov, "stco"), std::string::npos);
  const std::size_t co64 = findBox(moov, "co64");
  ASSERT_NE(co64, std::string::npos);
  EXPECT_EQ(be(moov, co64 + 12, 4), 3u);
  EXPECT_EQ(be(moov, co64 + 16, 8), 40u);
  EXPECT_EQ(be(moov, co64 + 24, 8), 40u + 2u * wideBig);
  EXPECT_EQ(be(moov, co64 + 32, 8), 40u + 2u * wideBig + 2000u);
  EXPECT_GT(be(moov, co64 + 32, 8), 0xFFFFFFFFull);
}

TEST(MovieBox, SmallFilesKeep32BitOffsetsAndTables) {
  const RecoveryReferenceVideo track = smallTrack();
  const Bytes moov = movieBox(describe(track, 40, {100, 200, 300}));
  const std::size_t stco = findBox(moov, "stco");
  ASSERT_NE(stco, std::string::npos);
  EXPECT_EQ(be(moov, stco + 12, 4), 2u);
  EXPECT_EQ(be(moov, stco + 16, 4), 40u);
  EXPECT_EQ(be(moov, stco + 20, 4), 340u);
  const std::size_t stsc = findBox(moov, "stsc");
  EXPECT_EQ(be(moov, stsc + 12, 4), 2u);  // chunks of 2, then a last chunk of 1
  EXPECT_EQ(be(moov, stsc + 32, 4), 1u);
  const std::size_t stss = findBox(moov, "stss");
  ASSERT_NE(stss, std::string::npos);
  EXPECT_EQ(be(moov, stss + 12, 4), 1u);
  EXPECT_EQ(be(moov, stss + 16, 4), 1u);
  const std::size_t stts = findBox(moov, "stts");
  EXPECT_EQ(be(moov, stts + 16, 4), 3u);
  EXPECT_EQ(be(moov, stts + 20, 4), 512u);
  const std::size_t mdhd = findBox(moov, "mdhd");
  EXPECT_EQ(be(moov, mdhd + 20, 4), 12800u);
  EXPECT_EQ(be(moov, mdhd + 24, 4), 3u * 512u);
  EXPECT_EQ(findBox(moov, "ctts"), std::string::npos);
  EXPECT_EQ(findBox(moov, "edts"), std::string::npos);
  // The sample entry is the reference's, byte for byte.
  const std::size_t stsd = findBox(moov, "stsd");
  EXPECT_EQ(Bytes(moov.begin() + static_cast<std::ptrdiff_t>(stsd + 16),
                  moov.begin() + static_cast<std::ptrdiff_t>(stsd + 16 + track.sampleEntry.size())),
            track.sampleEntry);
}

TEST(MovieBox, ReorderedPicturesGetCompositionOffsetsAndAnEdit) {
  const RecoveryReferenceVideo track = smallTrack();
  MovieDescription d = describe(track, 40, {1, 1, 1, 1});
  d.compositionOffsets = {1, 3, 0, 0};
  d.delay = 1;
  const Bytes moov = movieBox(d);
  const std::size_t ctts = findBox(moov, "ctts");
  ASSERT_NE(ctts, std::string::npos);
  EXPECT_EQ(be(moov, ctts + 12, 4), 3u);  // runs: 1×1, 1×3, 2×0
  EXPECT_EQ(be(moov, ctts + 16, 4), 1u);
  EXPECT_EQ(be(moov, ctts + 20, 4), 512u);
  EXPECT_EQ(be(moov, ctts + 28, 4), 3u * 512u);
  EXPECT_EQ(be(moov, ctts + 32, 4), 2u);
  EXPECT_EQ(be(moov, ctts + 36, 4), 0u);
  const std::size_t elst = findBox(moov, "elst");
  ASSERT_NE(elst, std::string::npos);
  EXPECT_EQ(be(moov, elst + 16, 4), 4u * 512u);  // segment duration
  EXPECT_EQ(be(moov, elst + 20, 4), 512u);       // media time: one frame of delay
}

// Where a box of `type` starts at or after `from`.
std::size_t findBoxFrom(const Bytes& bytes, const std::string& type, std::size_t from) {
  const Bytes rest(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end());
  const std::size_t at = findBox(rest, type);
  return at == std::string::npos ? at : at + from;
}

// A sound track beside the video: its own tables and offsets (64-bit once past 4 GiB, whatever
// the video's), the reference's entry, language, handler and priming edit, the rotation of the
// video kept, and the movie as long as its longest track.
TEST(MovieBox, SoundTracksAreWrittenAsTheReferenceDescribesThem) {
  RecoveryReferenceVideo track = smallTrack();
  // A track header whose matrix turns the picture a quarter: a = 0, b = 1, c = -1, d = 0.
  track.trackHeader = box("tkhd", concat({Bytes(4 + 20 + 8, 0),
                                          Bytes(8, 0),
                                          {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0},
                                          {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                          {0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0},
                                          Bytes(8, 0)}));
  RecoveryReferenceSound sound;
  sound.sampleEntry = box("mp4a", Bytes(28, 7));
  sound.handlerBox = box("hdlr", concat({Bytes(8, 0), {'s', 'o', 'u', 'n'}, Bytes(13, 0)}));
  sound.language = 0x15C7;  // "eng"
  sound.timescale = 48000;
  sound.sampleDuration = 1024;
  sound.edits = {{0, 1024}};
  MovieDescription d = describe(track, 40, {100, 100});
  d.movieTimescale = 1000;
  SoundDescription s;
  s.sound = &sound;
  s.sampleSizes = {10, 11, 12};
  s.sampleCount = 3;
  s.chunks = {{240, 2}, {5'000'000'000ull, 1}};
  d.sounds = {s};
  const Bytes moov = movieBox(d);

  const std::size_t second = findBoxFrom(moov, "trak", findBox(moov, "trak") + 8);
  ASSERT_NE(second, std::string::npos);
  // The video keeps 32-bit offsets and its matrix; the sound needs 64-bit ones.
  EXPECT_NE(
      findBox(Bytes(moov.begin(), moov.begin() + static_cast<std::ptrdiff_t>(second)), "stco"),
      std::string::npos);
  const std::size_t videoHeader = findBox(moov, "tkhd");
  EXPECT_EQ(be(moov, videoHeader + 48, 4), 0u);
  EXPECT_EQ(be(moov, videoHeader + 52, 4), 0x10000u);
  const std::size_t co64 = findBoxFrom(moov, "co64", second);
  ASSERT_NE(co64, std::string::npos);
  EXPECT_EQ(be(moov, co64 + 12, 4), 2u);
  EXPECT_EQ(be(moov, co64 + 16, 8), 240u);
  EXPECT_EQ(be(moov, co64 + 24, 8), 5'000'000'000ull);
  const std::size_t stsc = findBoxFrom(moov, "stsc", second);
  EXPECT_EQ(be(moov, stsc + 12, 4), 2u);  // two chunks of 2, then 1
  EXPECT_EQ(be(moov, stsc + 20, 4), 2u);
  EXPECT_EQ(be(moov, stsc + 32, 4), 1u);
  const std::size_t stsz = findBoxFrom(moov, "stsz", second);
  EXPECT_EQ(be(moov, stsz + 16, 4), 3u);
  EXPECT_EQ(be(moov, stsz + 28, 4), 12u);
  // The priming edit: media from 1024 on, for the 3 × 1024 − 1024 ticks that remain (in ms).
  const std::size_t elst = findBoxFrom(moov, "elst", second);
  ASSERT_NE(elst, std::string::npos);
  EXPECT_EQ(be(moov, elst + 16, 4), 43u);
  EXPECT_EQ(be(moov, elst + 20, 4), 1024u);
  const std::size_t mdhd = findBoxFrom(moov, "mdhd", second);
  EXPECT_EQ(be(moov, mdhd + 20, 4), 48000u);
  EXPECT_EQ(be(moov, mdhd + 28, 2), 0x15C7u);
  EXPECT_NE(findBoxFrom(moov, "mp4a", second), std::string::npos);
  // Tracks 1 and 2, and the movie lasts as long as the video (2 × 512 / 12800 s = 80 ms).
  const std::size_t mvhd = findBox(moov, "mvhd");
  EXPECT_EQ(be(moov, mvhd + 20, 4), 1000u);
  EXPECT_EQ(be(moov, mvhd + 24, 4), 80u);
  EXPECT_EQ(be(moov, mvhd + 8 + 96, 4), 3u);
}

TEST(MovieBox, MediaDataHeaderGrowsTo64BitOnlyWhenNeeded) {
  const Bytes narrow = mediaDataHeader(1000);
  ASSERT_EQ(narrow.size(), mediaDataHeaderSize);
  EXPECT_EQ(std::string(narrow.begin() + 4, narrow.begin() + 8), "free");
  EXPECT_EQ(be(narrow, 8, 4), 1008u);
  const Bytes wide = mediaDataHeader(5'000'000'000ull);
  ASSERT_EQ(wide.size(), mediaDataHeaderSize);
  EXPECT_EQ(be(wide, 0, 4), 1u);
  EXPECT_EQ(std::string(wide.begin() + 4, wide.begin() + 8), "mdat");
  EXPECT_EQ(be(wide, 8, 8), 5'000'000'016ull);
}

}  // namespace
}  // namespace clipsalve::untrunc::testing
