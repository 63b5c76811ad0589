// The search for sound between the video's chunks without a reference, over stretches built
// from real AAC frames (encoded by ffmpeg at 48 kHz) laid beside 25 pictures per second: chunks
// that chain exactly at the one rate that fits are found frame by frame; a damaged chunk stops
// the sound; a rate the pictures cannot settle, or bytes that are not AAC, give no sound, and
// only bytes as many as sound would take are reported as sound left behind.
#include <gtest/gtest.h>

#include "fixtures/fixtures.h"
#include "recovery/sound_search.h"

namespace clipsalve {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Outcome = RecoverySoundStatus;

// Raw AAC-LC frames of a stereo tone at 48 kHz, from the ADTS stream ffmpeg writes.
std::vector<Bytes> aacFrames(int count) {
  static std::vector<Bytes> frames = [] {
    fixtures::TemporaryFolder folder("sound-search");
    const auto adts = folder / "tone.aac";
    const fixtures::CommandOutput run = fixtures::run(
        fixtures::ffmpeg(),
        {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
         "-t", "10", "-ac", "2", "-c:a", "aac", "-b:a", "64k", "-f", "adts", adts.string()});
    EXPECT_EQ(run.status, 0) << run.stderr;
    const Bytes bytes = fixtures::readFile(adts);
    std::vector<Bytes> found;
    for (std::size_t at = 0; at + 7 <= bytes.size();) {
      const std::size_t length =
          ((bytes[at + 3] & 3u) << 11) | (bytes[at + 4] << 3) | (bytes[at + 5] >> 5);
      found.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at + 7),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
      at += length;
    }
    return found;
  }();
  if (static_cast<int>(frames.size()) < count) throw std::runtime_error("too few AAC frames");
  return {frames.begin(), frames.begin() + count};
}

struct Layout {
  Bytes data;
  std::vector<RecoveryOtherStretch> stretches;
  std::vector<std::int64_t> offsets;  // of every frame laid
  std::int64_t pictures = 0;
};

// Chunks of `seconds` laid as a camera does: pictures whose decoding time lies in the period,
// then `other` bytes (telemetry), then the sound frames whose decoding time does.
Layout lay(double seconds, int periods, std::size_t other = 0) {
  const std::vector<Bytes> frames = aacFrames(400);
  Layout layout;
  std::size_t frame = 0;
  for (int p = 0; p < periods; ++p) {
    const double end = (p + 1) * seconds;
    while (static_cast<double>(layout.pictures) / 25 < end - 1e-9) {
      layout.data.insert(layout.data.end(), 3000, 0x55);  // a picture's bytes
      ++layout.pictures;
    }
    RecoveryOtherStretch stretch;
    stretch.begin = static_cast<std::int64_t>(layout.data.size());
    stretch.pictures = layout.pictures;
    for (std::size_t k = 0; k < other; ++k)
      layout.data.push_back(static_cast<std::uint8_t>(k * 37 + 11));
    while (static_cast<double>(frame) * 1024 / 48000 < end - 1e-9) {
      layout.offsets.push_back(static_cast<std::int64_t>(layout.data.size()));
      layout.data.insert(layout.data.end(), frames[frame].begin(), frames[frame].end());
      ++frame;
    }
    stretch.end = static_cast<std::int64_t>(layout.data.size());
    layout.stretches.push_back(stretch);
  }
  // The pictures of the next period, which end the last stretch.
  for (int k = 0; k < 5; ++k) {
    layout.data.insert(layout.data.end(), 3000, 0x55);
    ++layout.pictures;
  }
  return layout;
}

TEST(RecoverySoundSearch, FindsEveryFrameAtTheOneRateThatFits) {
  for (const std::size_t other : {std::size_t{0}, std::size_t{300}}) {
    SCOPED_TRACE(other);
    const Layout layout = lay(0.5, 6, other);
    const RecoveryFoundSound sound =
        RecoverySoundSearch::find(layout.data, layout.stretches, 25, layout.pictures);
    EXPECT_EQ(sound.outcome, Outcome::recovered);
    EXPECT_EQ(sound.sampleRate, 48000);
    EXPECT_EQ(sound.samplingFrequencyIndex, 3);
    EXPECT_EQ(sound.channels, 2);
    EXPECT_EQ(sound.offsets, layout.offsets);
    EXPECT_NEAR(sound.duration(), (static_cast<double>(layout.offsets.size()) - 1) * 1024 / 48000,
                1e-9);
  }
}

TEST(RecoverySoundSearch, ADTSFramesCarryTheProvenConfiguration) {
  const Layout layout = lay(0.5, 2);
  const RecoveryFoundSound sound =
      RecoverySoundSearch::find(layout.data, layout.stretches, 25, layout.pictures);
  ASSERT_EQ(sound.outcome, Outcome::recovered);
  const Bytes adts = RecoverySoundSearch::adts(layout.data, sound);
  std::size_t total = 0;
  for (const std::uint32_t size : sound.sizes) total += size + 7;
  ASSERT_EQ(adts.size(), total);
  // syncword, MPEG-4, no CRC; LC, 48 kHz, two channels; the first frame's length.
  EXPECT_EQ(adts[0], 0xFF);
  EXPECT_EQ(adts[1], 0xF1);
  EXPECT_EQ(adts[2], (1 << 6) | (3 << 2));
  EXPECT_EQ(adts[3] >> 6, 2);
  const std::size_t length = ((adts[3] & 3u) << 11) | (adts[4] << 3) | (adts[5] >> 5);
  EXPECT_EQ(length, sound.sizes[0] + 7);
  EXPECT_EQ(RecoverySoundSearch::audioSpecificConfig(3, 2), (Bytes{0x11, 0x90}));
}

TEST(RecoverySoundSearch, ADamagedChunkStopsTheSoundBeforeIt) {
  Layout layout = lay(0.5, 6);
  // Bytes in the middle of the fourth chunk.
  const RecoveryOtherStretch& fourth = layout.stretches[3];
  for (std::int64_t i = fourth.begin + 1000; i < fourth.begin + 1400; ++i)
    layout.data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7919);
  const RecoveryFoundSound sound =
      RecoverySoundSearch::find(layout.data, layout.stretches, 25, layout.pictures);
  EXPECT_EQ(sound.outcome, Outcome::truncated);
  ASSERT_FALSE(sound.offsets.empty());
  EXPECT_LT(sound.offsets.back(), fourth.begin);
  EXPECT_EQ(sound.offsets,
            std::vector<std::int64_t>(
                layout.offsets.begin(),
                layout.offsets.begin() + static_cast<std::ptrdiff_t>(sound.offsets.size())));
}

TEST(RecoverySoundSearch, WhatCannotBeProvenGivesNoSound) {
  // One chunk of a quarter second lasts as long at 44.1 kHz as at 48 kHz, within a frame.
  const Layout ambiguous = lay(0.25, 1);
  EXPECT_EQ(RecoverySoundSearch::find(ambiguous.data, ambiguous.stretches, 25, ambiguous.pictures)
                .outcome,
            Outcome::notRecovered);
  // The same frames beside pictures at 50 per second last twice too long at every rate.
  const Layout fast = lay(0.5, 4);
  RecoveryFoundSound sound =
      RecoverySoundSearch::find(fast.data, fast.stretches, 50, fast.pictures);
  EXPECT_EQ(sound.outcome, Outcome::notRecovered);
  EXPECT_TRUE(sound.offsets.empty());

  // Bytes that are not AAC: as many as sound takes (16-bit PCM), or as few as telemetry.
  for (const auto& [perSecond, outcome] :
       {std::pair{96000, std::optional<Outcome>(Outcome::notRecovered)},
        std::pair{2000, std::optional<Outcome>()}}) {
    Bytes data;
    std::vector<RecoveryOtherStretch> stretches;
    std::uint32_t seed = 3;
    for (int p = 0; p < 6; ++p) {
      data.insert(data.end(), 12 * 3000, 0x55);
      RecoveryOtherStretch stretch;
      stretch.begin = static_cast<std::int64_t>(data.size());
      stretch.pictures = 13 * (p + 1);
      for (int k = 0; k < perSecond / 2; ++k) {
        seed = seed * 1103515245u + 12345u;
        data.push_back(static_cast<std::uint8_t>(seed >> 16));
      }
      stretch.end = static_cast<std::int64_t>(data.size());
      stretches.push_back(stretch);
    }
    data.insert(data.end(), 3000, 0x55);
    sound = RecoverySoundSearch::find(data, stretches, 25, 80);
    EXPECT_EQ(sound.outcome, outcome) << perSecond;
    EXPECT_TRUE(sound.offsets.empty());
  }
}

}  // namespace
}  // namespace clipsalve
