/*
 * Checks how frame rates are written as text for the muxing tool and the exact argument vectors
 * built to copy a bare H.264 or HEVC stream, with or without a separate AAC sound track, into an
 * MP4. muxRateText turns rates at or near the 1001-denominator fractions into those fractions and
 * writes every other rate with eight decimals. muxArguments places that text where the raw video
 * input is declared. The vectors are compared whole, so adding, dropping or moving any option
 * fails these tests.
 */
#include "engine/automatic_recovery.h"

#include <gtest/gtest.h>

#include "support/l10n.h"

namespace clipsalve {
namespace {

TEST(AutomaticRecovery, RateTexts) {
  L10n::setLanguageOverride("fr");  // never the interface's comma
  // The exact fraction, the rounded 29.97 and 29.97003 all map to 30000/1001, but 29.9 is far
  // enough off to be written as a decimal. Whole and half rates such as 50 and 12.5 keep eight
  // decimals rather than becoming fractions.
  const std::pair<double, std::string> cases[] = {
      {30000.0 / 1001.0, "30000/1001"},
      {29.97, "30000/1001"},
      {29.9, "29.90000000"},
      {29.97003, "30000/1001"},
      {24000.0 / 1001.0, "24000/1001"},
      {60000.0 / 1001.0, "60000/1001"},
      {50, "50.00000000"},
      {25, "25.00000000"},
      {12.5, "12.50000000"},
  };
  // The rate is streamed into the failure message so a failing row names itself.
  for (const auto& [rate, text] : cases) EXPECT_EQ(muxRateText(rate), text) << rate;
  L10n::setLanguageOverride(std::nullopt);
}

TEST(AutomaticRecovery, MuxArgumentVectors) {
  // The rate and the format sit before -i, so they describe the raw input, which has no timing of
  // its own; +genpts makes timestamps for it. With -c copy nothing is re-encoded, -map_metadata -1
  // drops the source metadata, and +faststart moves the index to the front.
  EXPECT_EQ(muxArguments(25, RecoveryCodec::h264, "/w/images.h264", "/w/resultat.MP4"),
            (std::vector<std::string>{"-hide_banner",
                                      "-v",
                                      "error",
                                      "-nostdin",
                                      "-y",
                                      "-fflags",
                                      "+genpts",
                                      "-r",
                                      "25.00000000",
                                      "-f",
                                      "h264",
                                      "-i",
                                      "/w/images.h264",
                                      "-map",
                                      "0:v:0",
                                      "-c",
                                      "copy",
                                      "-map_metadata",
                                      "-1",
                                      "-f",
                                      "mp4",
                                      "-movflags",
                                      "+faststart",
                                      "/w/resultat.MP4"}));
  // Beside the fraction rate and the hevc format, the only difference from the H.264 vector is the
  // -tag:v hvc1 pair before the output format.
  EXPECT_EQ(
      muxArguments(30000.0 / 1001.0, RecoveryCodec::hevc, "/w/images.hevc", "/w/resultat.MP4"),
      (std::vector<std::string>{"-hide_banner",
                                "-v",
                                "error",
                                "-nostdin",
                                "-y",
                                "-fflags",
                                "+genpts",
                                "-r",
                                "30000/1001",
                                "-f",
                                "hevc",
                                "-i",
                                "/w/images.hevc",
                                "-map",
                                "0:v:0",
                                "-c",
                                "copy",
                                "-map_metadata",
                                "-1",
                                "-tag:v",
                                "hvc1",
                                "-f",
                                "mp4",
                                "-movflags",
                                "+faststart",
                                "/w/resultat.MP4"}));
}

TEST(AutomaticRecovery, MuxArgumentsWithSound) {
  // The sound's first sample, priming included, is placed 1,024 samples at 48 kHz before the
  // first picture.
  const RecoveryMuxSound sound{nullptr, "/w/son.aac", -1024.0 / 48000};
  // Sound adds -thread_queue_size 64 before each input and maps the second input's first audio
  // stream. The offset -1024 / 48000 = -0.0213333… s is printed with six decimals, as -0.021333.
  EXPECT_EQ(muxArguments(25, RecoveryCodec::h264, "/w/images.h264", "/w/resultat.MP4", &sound),
            (std::vector<std::string>{"-hide_banner",
                                      "-v",
                                      "error",
                                      "-nostdin",
                                      "-y",
                                      "-fflags",
                                      "+genpts",
                                      "-thread_queue_size",
                                      "64",
                                      "-r",
                                      "25.00000000",
                                      "-f",
                                      "h264",
                                      "-i",
                                      "/w/images.h264",
                                      "-thread_queue_size",
                                      "64",
                                      "-itsoffset",
                                      "-0.021333",
                                      "-f",
                                      "aac",
                                      "-i",
                                      "/w/son.aac",
                                      "-map",
                                      "0:v:0",
                                      "-map",
                                      "1:a:0",
                                      "-c",
                                      "copy",
                                      "-map_metadata",
                                      "-1",
                                      "-f",
                                      "mp4",
                                      "-movflags",
                                      "+faststart",
                                      "/w/resultat.MP4"}));
}

}  // namespace
}  // namespace clipsalve
