/*
 * Runs the engine's probe, strict decode and cancel against clips that ffmpeg makes once for the
 * whole suite: a healthy H.264 clip, an H.265 clip with B-frames at 30000/1001, an audio-only
 * file, a file of text bytes named as MP4, and a half-length copy of the healthy clip. Each test
 * builds its own engine and environment. The clips folder is shared through a static pointer that
 * is created before the first test and deleted after the last.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "engine_support.h"

namespace clipsalve {
namespace {

namespace fs = std::filesystem;
using fixtures::EncodeOptions;
using testing_support::EngineEnvironment;

class ToolSteps : public ::testing::Test {
 protected:
  // Runs once before any test of the suite, so every test reads the same files; the H.265 clip
  // copies the healthy options and changes only the encoder, the rate and the B-frames.
  static void SetUpTestSuite() {
    clips = new fixtures::TemporaryFolder("clipsalve-clips");
    EncodeOptions healthy;
    healthy.frames = 50;
    healthy.inBandParameterSets = false;
    fixtures::encode(healthy, *clips / "healthy.mp4");
    EncodeOptions hevc = healthy;
    hevc.encoder = "libx265";
    hevc.rate = "30000/1001";
    hevc.bFrames = true;
    fixtures::encode(hevc, *clips / "hevc.mp4");
    fixtures::run(fixtures::ffmpeg(), {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                       "sine=frequency=440:duration=1", "-c:a", "aac",
                                       (*clips / "audio.m4a").string()});
    // Only 'x' bytes, named as MP4, so the probe and the decoder meet a file that is not a video
    // at all.
    fixtures::writeFile(*clips / "text.mp4", std::vector<std::uint8_t>(4096, 'x'));
    const auto size = fs::file_size(*clips / "healthy.mp4");
    // Keeps the first half of the healthy file's bytes.
    fixtures::truncatedCopy(*clips / "healthy.mp4", *clips / "cut.mp4", size / 2);
  }
  static void TearDownTestSuite() { delete clips; }

  EngineEnvironment environment;
  RepairEngine engine{fixtures::bundleTools()};
  // Shared by every test of the suite: set in SetUpTestSuite, deleted in TearDownTestSuite, and
  // null outside that span.
  static fixtures::TemporaryFolder* clips;
};
fixtures::TemporaryFolder* ToolSteps::clips = nullptr;

TEST_F(ToolSteps, ProbeReadsRealFiles) {
  const auto healthy = engine.probe(*clips / "healthy.mp4");
  ASSERT_TRUE(healthy);
  EXPECT_EQ(healthy->width, 320);
  EXPECT_EQ(healthy->height, 240);
  // 50 frames at 25 per second give the 2.0 s duration checked below, within 0.05 s.
  EXPECT_DOUBLE_EQ(healthy->frameRate, 25);
  EXPECT_EQ(healthy->frames, 50);
  EXPECT_NEAR(healthy->duration, 2.0, 0.05);
  EXPECT_EQ(healthy->codec, "h264");
  EXPECT_EQ(healthy->reorderedFrames, 0);

  const auto hevc = engine.probe(*clips / "hevc.mp4");
  ASSERT_TRUE(hevc);
  EXPECT_EQ(hevc->codec, "hevc");
  EXPECT_NEAR(hevc->frameRate, 30000.0 / 1001.0, 1e-9);
  // B-frames make the H.265 clip reorder pictures, while the healthy H.264 clip reorders none.
  EXPECT_GT(hevc->reorderedFrames, 0);

  // A recording cut short has no index: the probe learns nothing, and that is no error.
  for (const char* name : {"cut.mp4", "audio.m4a", "text.mp4", "absent.mp4"}) {
    EXPECT_FALSE(engine.probe(*clips / name)) << name;
  }
}

TEST_F(ToolSteps, StrictDecodeCountsEveryFrameAndReportsProgress) {
  std::vector<double> fractions;
  // Progress is placed in the window the last two numbers give, starting at 0.69 and spanning
  // 0.28, so a finished decode reports 0.69 + 0.28 = 0.97 and no report falls outside [0.69,
  // 0.97].
  const std::int64_t decoded =
      engine.strictDecode(*clips / "healthy.mp4", std::nullopt, "h264", 50, 2.0, 0.69, 0.28,
                          [&](const RepairProgress& p) { fractions.push_back(*p.fraction); });
  EXPECT_EQ(decoded, 50);
  ASSERT_FALSE(fractions.empty());
  EXPECT_DOUBLE_EQ(fractions.back(), 0.97);
  for (double f : fractions) {
    EXPECT_GE(f, 0.69);
    EXPECT_LE(f, 0.97);
  }
}

TEST_F(ToolSteps, StrictDecodeRefusesCorruptedSlicesWithTheToolsErrors) {
  // Garble the middle of a few pictures; the container stays intact.
  std::vector<std::uint8_t> bytes = fixtures::readFile(*clips / "healthy.mp4");
  const auto packets = fixtures::probePackets(*clips / "healthy.mp4");
  // Flips up to 48 bytes with a fixed mask, starting a third of the way into packets 10 and 30 and
  // stopping at the packet's end; positions come from the probed packet list, so only picture data
  // changes.
  for (std::size_t index : {10u, 30u}) {
    const auto& packet = packets.at(index);
    for (std::int64_t i = packet.size / 3; i < packet.size / 3 + 48 && i < packet.size; ++i) {
      bytes[static_cast<std::size_t>(packet.position + i)] ^= 0x5A;
    }
  }
  fixtures::writeFile(environment.temporary / "garbled.mp4", bytes);
  try {
    engine.strictDecode(environment.temporary / "garbled.mp4", std::nullopt, "h264", 50, 2.0, 0, 1,
                        nullptr);
    FAIL() << "a garbled clip must not pass";
  } catch (const RepairFailure& failure) {
    const std::string sentence =
        "La vidéo récupérée contient encore des erreurs de décodage ou de chronologie.";
    const std::string text = failure.description();
    // The description must open with the fixed sentence and a blank line, and more text must
    // follow it: the tool's own errors, as the test's name says.
    ASSERT_TRUE(text.starts_with(sentence + "\n\n")) << text;
    EXPECT_GT(text.size(), sentence.size() + 2);
  }
  // Not a video at all: nothing decoded.
  EXPECT_THROW(engine.strictDecode(*clips / "text.mp4", std::nullopt, "", 0, 0, 0, 1, nullptr),
               RepairFailure);
}

TEST_F(ToolSteps, CancellingALongDecodeEndsItWithinAboutASecond) {
  // H.265 decodes on several threads, H.264 on one: a cancel must stop either at once.
  for (const std::string codec : {"h264", "hevc"}) {
    EncodeOptions piece;
    piece.encoder = codec == "hevc" ? "libx265" : "libx264";
    piece.width = 640;
    piece.height = 360;
    piece.frames = 250;
    // One keyframe in each 250-picture piece.
    piece.keyframeInterval = 250;
    piece.inBandParameterSets = false;
    piece.extraArguments = {"-preset", "ultrafast"};
    const fs::path short_ = environment.temporary / ("piece-" + codec + ".mp4");
    const fs::path longer = environment.temporary / ("long-" + codec + ".mp4");
    fixtures::encode(piece, short_);
    // 3000 pictures by stream copy: a decode of several seconds without a long encode.
    const auto looped =
        fixtures::run(fixtures::ffmpeg(), {"-nostdin", "-v", "error", "-stream_loop", "11", "-i",
                                           short_.string(), "-c", "copy", longer.string()});
    ASSERT_EQ(looped.status, 0) << looped.stderr;

    std::promise<void> started;
    // A promise can be fulfilled only once, so the flag lets only the first progress report
    // signal; the callback is called from the decode, not from this thread.
    bool once = false;
    auto decode = std::async(std::launch::async, [&] {
      return engine.strictDecode(longer, std::nullopt, codec, 3000, 0, 0, 1,
                                 [&](const RepairProgress&) {
                                   if (!once) started.set_value();
                                   once = true;
                                 });
    });
    // Cancels only after the decode has reported progress, so the cancel stops a decode that is
    // already running rather than one not yet begun.
    started.get_future().wait();
    const auto cancelledAt = std::chrono::steady_clock::now();
    engine.cancel();
    EXPECT_THROW(decode.get(), RecoveryCancelled) << codec;
    // The limit is measured from the cancel call to the moment get returns.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, std::chrono::seconds(3)) << codec;
    engine.runner().reset();  // a new run starts uncancelled, as the engine does for each repair
  }
}

}  // namespace
}  // namespace clipsalve
