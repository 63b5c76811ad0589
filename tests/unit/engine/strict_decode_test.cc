/*
 * Tests the strict-decode command and its progress reading. strictDecodeArguments builds an ffmpeg
 * run that decodes the first video stream and any audio to a null output. -xerror and -err_detect
 * explode make any decoding error fatal, and progress lines go to pipe:1. strictDecodeThreading
 * picks the threading switches that sit after the error flags. RecoveryDecodeState::consume reads
 * the progress lines one at a time, keeping a frame count and reporting fractions within a given
 * base and span.
 */
#include "engine/strict_decode.h"

#include <gtest/gtest.h>

namespace clipsalve {
namespace {

TEST(StrictDecode, ArgumentVector) {
  // With no forced input format, "-i" follows the threading switches directly, and the "h264"
  // codec gets a single thread.
  EXPECT_EQ(strictDecodeArguments("/w/resultat.MP4", std::nullopt, "h264"),
            (std::vector<std::string>{"-hide_banner",
                                      "-v",
                                      "error",
                                      "-nostdin",
                                      "-xerror",
                                      "-err_detect",
                                      "explode",
                                      "-threads",
                                      "1",
                                      "-i",
                                      "/w/resultat.MP4",
                                      "-map",
                                      "0:v:0",
                                      "-map",
                                      "0:a?",
                                      "-sn",
                                      "-dn",
                                      "-progress",
                                      "pipe:1",
                                      "-nostats",
                                      "-fps_mode",
                                      "passthrough",
                                      "-f",
                                      "null",
                                      "-"}));
  // Forcing the format puts "-f h264" just before "-i", at positions 9 to 12: seven fixed flags
  // and "-threads 1" come first.
  const auto raw = strictDecodeArguments("/w/echantillon.h264", std::string("h264"), "h264");
  ASSERT_GE(raw.size(), 13u);
  EXPECT_EQ(std::vector<std::string>(raw.begin() + 9, raw.begin() + 13),
            (std::vector<std::string>{"-f", "h264", "-i", "/w/echantillon.h264"}));
}

TEST(StrictDecode, ThreadsOnlyWhereTheyAreAsStrict) {
  struct Case {
    std::string codec;
    std::vector<std::string> threading;
  };
  // Only the exact name "hevc" gets automatic thread count with frame threading; every other name,
  // including empty and upper case, gets one thread.
  const Case cases[] = {
      {"hevc", {"-threads", "0", "-thread_type", "frame"}},
      {"h264", {"-threads", "1"}},
      {"", {"-threads", "1"}},        // nothing probed
      {"prores", {"-threads", "1"}},  // never shown to be as strict with threads
      {"HEVC", {"-threads", "1"}},    // the probe's names are lower case; nothing else matches
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strictDecodeThreading(c.codec), c.threading) << c.codec;
    // The threading sits where "-threads" always was; every other argument is unchanged.
    std::vector<std::string> expected = {"-hide_banner", "-v",          "error",  "-nostdin",
                                         "-xerror",      "-err_detect", "explode"};
    expected.insert(expected.end(), c.threading.begin(), c.threading.end());
    expected.insert(expected.end(), {"-f", "hevc", "-i", "/w/echantillon.hevc", "-map", "0:v:0",
                                     "-map", "0:a?", "-sn", "-dn", "-progress", "pipe:1",
                                     "-nostats", "-fps_mode", "passthrough", "-f", "null", "-"});
    EXPECT_EQ(strictDecodeArguments("/w/echantillon.hevc", std::string("hevc"), c.codec), expected)
        << c.codec;
  }
}

TEST(StrictDecode, ProgressLines) {
  struct Case {
    std::vector<std::string> lines;
    std::int64_t expected;
    double duration;
    std::int64_t value;            // count after the lines
    std::vector<double> reported;  // fractions reported, base 0.5 and span 0.2
  };
  // With base 0.5 and span 0.2, 150 of 300 frames gives 0.5 + 0.2 × 0.5 = 0.6. For the whole first
  // case, only 0.5 and 0.6 are reported.
  const Case cases[] = {
      {{"frame=0", "frame=150", "out_time_us=5000000"}, 300, 10, 150, {0.5, 0.6}},
      {{"out_time_us=2500000"}, 0, 10, 0, {0.55}},
      {{"out_time_us=abc", "out_time_us="}, 0, 10, 0, {}},
      {{"out_time_us=2500000"}, 0, 0, 0, {}},  // no duration: nothing to measure against
      {{"frame=40"}, 0, 10, 40, {}},           // count kept, nothing reported
      {{"frame= 42\t", "frame=4x", "frame="}, 0, 0, 42, {}},
      {{"frame=+7", "frame=-3"}, 0, 0, -3, {}},
      {{"frame=400"}, 300, 0, 400, {0.7}},  // past the expected count: clamped
      {{"=frame=5", "frame", "frame=99999999999999999999", "fps=30.0"}, 10, 0, 0, {}},
      {{"frame=1=2"}, 0, 0, 0, {}},  // the value is everything after the first "="
  };
  for (const Case& c : cases) {
    RecoveryDecodeState state;
    std::vector<double> reported;
    for (const std::string& line : c.lines) {
      // Every report carries the same stage and detail; only the fraction changes from line to
      // line.
      state.consume(line, c.expected, c.duration, 0.5, 0.2, [&](const RepairProgress& progress) {
        reported.push_back(*progress.fraction);
        EXPECT_EQ(progress.stage, "Vérification intégrale");
        EXPECT_EQ(progress.detail, "Décodage de toutes les images…");
      });
    }
    EXPECT_EQ(state.value(), c.value) << ::testing::PrintToString(c.lines);
    ASSERT_EQ(reported.size(), c.reported.size()) << ::testing::PrintToString(c.lines);
    for (std::size_t i = 0; i < reported.size(); ++i)
      EXPECT_NEAR(reported[i], c.reported[i], 1e-12);
  }
}

}  // namespace
}  // namespace clipsalve
