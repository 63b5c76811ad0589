#include "engine/reference_path.h"

#include <gtest/gtest.h>

namespace clipsalve {
namespace {

TEST(ReferencePath, UntruncReadsTheOriginalsInPlace) {
  EXPECT_EQ(untruncArguments("/tmp/Clipsalve-X", "/videos/healthy.MOV", "/videos/-cut\nshort.MOV"),
            (std::vector<std::string>{"-n", "-s", "-dst", "/tmp/Clipsalve-X/untrunc",
                                      "/videos/healthy.MOV", "/videos/-cut\nshort.MOV"}));
}

TEST(ReferencePath, RemuxArgumentVectors) {
  const std::vector<std::string> head = {"-hide_banner", "-v",         "error", "-nostdin", "-y",
                                         "-i",           "/w/u/x.mp4", "-map",  "0:v:0"};
  const auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> all = head;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  struct Case {
    std::optional<double> rate;
    std::string codec;
    double sourceRate;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {std::nullopt, "h264", 29.97,
       with({"-map", "0:a?", "-c", "copy", "-map_metadata", "-1", "-f", "mp4", "-movflags",
             "+faststart", "/w/r.MP4"})},
      {25.0, "h264", 30000.0 / 1001.0,
       with({"-c", "copy", "-map_metadata", "-1", "-bsf:v",
             "setts=pts=PTS*1.198801198801:dts=DTS*1.198801198801:duration=DURATION*1.198801198801",
             "-f", "mp4", "-movflags", "+faststart", "/w/r.MP4"})},
      {25.0, "hevc", 0,  // no source rate: the audio stays out, the timeline is left alone
       with({"-c", "copy", "-map_metadata", "-1", "-tag:v", "hvc1", "-f", "mp4",
             "-movflags", "+faststart", "/w/r.MP4"})},
      {std::nullopt, "hevc", 50,
       with({"-map", "0:a?", "-c", "copy", "-map_metadata", "-1", "-tag:v", "hvc1", "-f",
             "mp4", "-movflags", "+faststart", "/w/r.MP4"})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(remuxArguments("/w/u/x.mp4", "/w/r.MP4", c.rate, c.codec, c.sourceRate), c.arguments);
  }
}

// With room kept for the index, the file is written once with its index first; a movie box
// that outgrows the room is recognised by ffmpeg's words for it.
TEST(ReferencePath, RemuxKeepsRoomForTheIndex) {
  RecoveryRemuxOptions options;
  options.indexRoom = movieBoxRoom(1000);
  EXPECT_EQ(options.indexRoom, 65'536 + 48'000);
  const std::vector<std::string> arguments =
      remuxArguments("/w/u/x.mp4", "/w/r.MP4", std::nullopt, "h264", 25, options);
  EXPECT_EQ(std::vector<std::string>(arguments.end() - 5, arguments.end()),
            (std::vector<std::string>{"-f", "mp4", "-moov_size", "113536", "/w/r.MP4"}));
  EXPECT_EQ(std::find(arguments.begin(), arguments.end(), "+faststart"), arguments.end());
  EXPECT_TRUE(indexRoomTooSmall(
      "[mp4 @ 0x55] reserved_moov_size is too small, needed 719 additional\n"));
  EXPECT_FALSE(indexRoomTooSmall("Error writing trailer: No space left on device"));
}

// The sound keeps its language and handler name, and PCM sound goes into QuickTime, which can
// carry it; with a manual rate neither the sound nor its metadata is kept.
TEST(ReferencePath, RemuxKeepsTheSoundsLanguagesAndItsContainer) {
  RecoveryRemuxOptions options;
  options.soundStreams = 2;
  options.keepLanguages = true;
  options.quickTime = true;
  EXPECT_EQ(remuxArguments("/w/u/x.mp4", "/w/r.MP4", std::nullopt, "h264", 25, options),
            (std::vector<std::string>{"-hide_banner", "-v",
                                      "error",        "-nostdin",
                                      "-y",           "-i",
                                      "/w/u/x.mp4",   "-map",
                                      "0:v:0",        "-map",
                                      "0:a?",         "-c",
                                      "copy",         "-map_metadata",
                                      "-1",           "-map_metadata:s:v:0",
                                      "0:s:v:0",      "-map_metadata:s:a:0",
                                      "0:s:a:0",      "-map_metadata:s:a:1",
                                      "0:s:a:1",      "-f",
                                      "mov",          "-movflags",
                                      "+faststart",   "/w/r.MP4"}));
  EXPECT_EQ(
      remuxArguments("/w/u/x.mp4", "/w/r.MP4", 25.0, "h264", 25, options),
      (std::vector<std::string>{
          "-hide_banner",
          "-v",
          "error",
          "-nostdin",
          "-y",
          "-i",
          "/w/u/x.mp4",
          "-map",
          "0:v:0",
          "-c",
          "copy",
          "-map_metadata",
          "-1",
          "-map_metadata:s:v:0",
          "0:s:v:0",
          "-bsf:v",
          "setts=pts=PTS*1.000000000000:dts=DTS*1.000000000000:duration=DURATION*1.000000000000",
          "-f",
          "mp4",
          "-movflags",
          "+faststart",
          "/w/r.MP4"}));
}

TEST(ReferencePath, AFailedHelpersProgressIsNotShownAsItsReason) {
  EXPECT_EQ(withoutProgressLines(
                "untrunc: 5%\nuntrunc: 100%\nuntrunc: the reference's video is 'mp4v'\n"),
            "untrunc: the reference's video is 'mp4v'\n");
  EXPECT_EQ(withoutProgressLines("untrunc: 5% done\nuntrunc: %\n"),
            "untrunc: 5% done\nuntrunc: %\n");
}

// What the helper's summary line says of each sound, and of DJI's tracks.
TEST(ReferencePath, ReadsTheHelpersSummary) {
  const auto summary = parseRebuildSummary(
      "untrunc: wrote x\nuntrunc: summary "
      "{\"djiMetadata\":true,\"sounds\":[{\"status\":\"stopped\","
      "\"reason\":\"outOfStep\",\"codec\":\"pcm_s24le\",\"name\":\"PCM 24 "
      "bits\",\"sampleRate\":48000,"
      "\"channels\":2,\"duration\":3.5},{\"status\":\"notRecovered\",\"reason\":"
      "\"unsupportedCodec\","
      "\"codec\":\"\",\"name\":\"ac-3\"}]}\n");
  ASSERT_TRUE(summary);
  EXPECT_TRUE(summary->djiMetadata);
  ASSERT_EQ(summary->sounds.size(), 2u);
  EXPECT_EQ(summary->sounds[0].status, RepairSound::Status::truncated);
  EXPECT_EQ(summary->sounds[0].reason, "outOfStep");
  EXPECT_EQ(summary->sounds[0].codecName, "pcm_s24le");
  EXPECT_EQ(summary->sounds[0].channels, 2);
  EXPECT_EQ(summary->sounds[1].status, RepairSound::Status::notRecovered);
  EXPECT_EQ(summary->sounds[1].codec, "ac-3");
  EXPECT_FALSE(parseRebuildSummary("untrunc: wrote x\n"));
  EXPECT_FALSE(parseRebuildSummary("untrunc: summary {not json\n"));
}

}  // namespace
}  // namespace clipsalve
