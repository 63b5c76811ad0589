// The AAC proof on frames ffmpeg's encoder wrote: a run of frames is found exactly, frame by
// frame, and ends where the frames end; bytes that are not the track's stop it.
#include <gtest/gtest.h>

#include <sstream>

#include "fixtures/fixtures.h"
#include "recovery/audio_proof.h"
#include "recovery/unreadable.h"

namespace clipsalve {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The raw AAC frames of a stereo 48 kHz clip, and each one's size.
struct EncodedSound {
  Bytes bytes;
  std::vector<std::uint32_t> sizes;
};

EncodedSound encodeSound() {
  fixtures::TemporaryFolder folder("aac-proof");
  const fs::path clip = folder / "sound.mp4";
  const auto encoded =
      fixtures::run(fixtures::ffmpeg(), {"-nostdin",
                                         "-v",
                                         "error",
                                         "-f",
                                         "lavfi",
                                         "-i",
                                         "sine=frequency=440:sample_rate=48000",
                                         "-f",
                                         "lavfi",
                                         "-i",
                                         "anoisesrc=sample_rate=48000:amplitude=0.2",
                                         "-filter_complex",
                                         "[0][1]amerge=inputs=2",
                                         "-t",
                                         "2",
                                         "-c:a",
                                         "aac",
                                         "-b:a",
                                         "160k",
                                         clip.string()});
  if (encoded.status != 0) throw std::runtime_error(encoded.stderr);
  const auto listed =
      fixtures::run(fixtures::ffprobe(), {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                          "packet=pos,size", "-of", "csv=p=0", clip.string()});
  const Bytes file = fixtures::readFile(clip);
  EncodedSound sound;
  std::istringstream lines(listed.stdout);
  for (std::string line; std::getline(lines, line);) {
    const auto comma = line.find(',');
    if (comma == std::string::npos) continue;
    const auto size = std::stoul(line.substr(0, comma));
    const auto position = std::stoul(line.substr(comma + 1));
    sound.bytes.insert(sound.bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(position),
                       file.begin() + static_cast<std::ptrdiff_t>(position + size));
    sound.sizes.push_back(static_cast<std::uint32_t>(size));
  }
  return sound;
}

const Bytes stereo48k = {0x11, 0x90};  // AudioSpecificConfig: AAC LC, 48 kHz, two channels

TEST(AACProof, FindsEveryFrameExactlyAndStopsAtOtherBytes) {
  const EncodedSound sound = encodeSound();
  ASSERT_GT(sound.sizes.size(), 80u);
  RecoveryAACProof proof(stereo48k);
  EXPECT_EQ(proof.channels(), 2);
  EXPECT_EQ(proof.sampleRate(), 48000u);
  EXPECT_EQ(proof.frames(sound.bytes, 100000), sound.sizes);

  // A chunk of sound followed by another track's bytes: the run ends where the sound ends.
  Bytes mixed(sound.bytes.begin(), sound.bytes.begin() + 4000);
  std::size_t whole = 0;
  std::size_t frames = 0;
  while (whole + sound.sizes[frames] <= mixed.size()) whole += sound.sizes[frames++];
  mixed.resize(whole);
  std::uint32_t seed = 99;
  for (int i = 0; i < 3000; ++i) {
    seed = seed * 1103515245u + 12345u;
    mixed.push_back(static_cast<std::uint8_t>(seed >> 16));
  }
  EXPECT_EQ(proof.frames(mixed, 100000),
            std::vector<std::uint32_t>(sound.sizes.begin(),
                                       sound.sizes.begin() + static_cast<std::ptrdiff_t>(frames)));

  // What was tried before does not change what a run proves.
  EXPECT_EQ(proof.frames(sound.bytes, 100000), sound.sizes);
  EXPECT_EQ(proof.frames(sound.bytes, 5).size(), 5u);
  // A frame cut short is not a frame.
  const Bytes cut(sound.bytes.begin(), sound.bytes.begin() + sound.sizes[0] + sound.sizes[1] / 2);
  EXPECT_EQ(proof.frames(cut, 100000), std::vector<std::uint32_t>{sound.sizes[0]});
  // A program config element where a frame's channel element belongs stops the run.
  Bytes configured = {0xA0};
  configured.insert(configured.end(), sound.bytes.begin(), sound.bytes.end());
  EXPECT_TRUE(proof.frames(configured, 100000).empty());
}

TEST(AACProof, RefusesAConfigurationTheDecoderCannotTake) {
  EXPECT_THROW(RecoveryAACProof(Bytes{0x00, 0x00}), RecoveryUnreadable);
  EXPECT_THROW(RecoveryAACProof(Bytes{}), RecoveryUnreadable);
}

}  // namespace
}  // namespace clipsalve
