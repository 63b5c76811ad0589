/*
 * Tests the ffprobe side of the engine. probeArguments builds a command asking for compact,
 * pipe-separated packet, stream and format lines. RecoveryProbeListing takes those lines one at a
 * time through consume(), and finish() turns them into a RecoveryMediaInfo, or into nothing when
 * no usable video stream is described. The cases cover how frame rates and durations are chosen,
 * how pictures are counted, the first video stream deciding the description, the sound streams,
 * and the packet list a strict decode plan needs.
 */
#include "engine/probe.h"

#include <gtest/gtest.h>

#include <tuple>

namespace clipsalve {
namespace {

TEST(Probe, ArgumentVector) {
  const std::string entries =
      "packet=stream_index,pts,pos,size,flags:stream=index,codec_type,codec_name,width,height,"
      "has_b_frames,r_frame_rate,avg_frame_rate,duration,time_base,sample_rate,channels:"
      "format=duration,start_time";
  // Without a format name, the entry list follows "-v error" directly; with one, "-f" and the name
  // come first. The path comes last in both.
  EXPECT_EQ(probeArguments("/v/clip.mp4", std::nullopt),
            (std::vector<std::string>{"-v", "error", "-show_entries", entries, "-of", "compact",
                                      "/v/clip.mp4"}));
  EXPECT_EQ(probeArguments("/w/images.hevc", std::string("hevc")),
            (std::vector<std::string>{"-v", "error", "-f", "hevc", "-show_entries", entries, "-of",
                                      "compact", "/w/images.hevc"}));
}

std::optional<RecoveryMediaInfo> listed(const std::vector<std::string>& lines) {
  RecoveryProbeListing listing;
  // Feeds every line to one listing in order, then returns what finish() makes of them.
  for (const std::string& line : lines) listing.consume(line);
  return listing.finish();
}

// A 1920 × 1080 video stream (index 0) with the given fields, and the format's line.
std::vector<std::string> video(const std::string& fields, const std::string& format = "") {
  // The fields are appended right after the height, so they must begin with '|'.
  return {"stream|index=0|codec_type=video|width=1920|height=1080" + fields,
          "format|" + format};
}

TEST(Probe, ReadsRatesDurationsAndCounts) {
  struct Case {
    std::vector<std::string> lines;
    double frameRate;
    double duration;
    std::int64_t frames;
  };
  const std::string picture = "packet|stream_index=0|pts=0|pos=48|size=100|flags=K_";
  const std::string sound = "packet|stream_index=1|pts=0|pos=148|size=10|flags=K_";
  std::vector<std::string> counted = video("|avg_frame_rate=30/1");
  // The packet lines come before the stream line that says index 0 is video, yet the count is
  // right. Stream 0 has three packets, including the one with no pts, which still counts; the
  // sound packet does not.
  counted.insert(counted.begin(), {picture, sound, picture, "packet|stream_index=0|pts=N/A"});
  // avg_frame_rate 0/0 falls back to r_frame_rate. A malformed fraction, a zero denominator or
  // text gives 0 instead of failing, and a decimal such as 12.5 is read as is. The duration is the
  // larger of the stream's and the format's (10.043, 12.345), N/A yields to the other one, and inf
  // or nan gives 0.
  const Case cases[] = {
      {video("|avg_frame_rate=0/0|r_frame_rate=25/1"), 25, 0, 0},
      {video("|avg_frame_rate=30000/1001"), 30000.0 / 1001.0, 0, 0},
      {video("|avg_frame_rate=1/2/3|r_frame_rate=1/2/3"), 0, 0, 0},
      {video("|avg_frame_rate=12.5"), 12.5, 0, 0},
      {video("|avg_frame_rate=25/0|r_frame_rate=x"), 0, 0, 0},
      {video("|duration=10.010000", "duration=10.043000"), 0, 10.043, 0},
      {video("|duration=12.345000", "duration=1.0"), 0, 12.345, 0},
      {video("|duration=N/A", "duration=7.5"), 0, 7.5, 0},
      {video("|duration=inf", "duration=nan"), 0, 0, 0},
      // Every picture of the video stream counts, a sound's packets do not.
      {counted, 30, 0, 3},
  };
  for (const Case& c : cases) {
    const std::optional<RecoveryMediaInfo> info = listed(c.lines);
    // Each case is named by its first line in failure messages.
    ASSERT_TRUE(info) << c.lines.front();
    EXPECT_DOUBLE_EQ(info->frameRate, c.frameRate) << c.lines.front();
    EXPECT_DOUBLE_EQ(info->duration, c.duration) << c.lines.front();
    EXPECT_EQ(info->frames, c.frames) << c.lines.front();
    EXPECT_EQ(info->width, 1920);
    EXPECT_EQ(info->height, 1080);
  }
}

// A trimmed clip's pictures before its start, a phone's after its end: listed, and marked "D"
// as the edit list leaves them unshown, so a whole decode gives the others.
TEST(Probe, CountsThePicturesAnEditListHides) {
  std::vector<std::string> lines = video("|avg_frame_rate=30/1");
  lines.insert(lines.begin(), {"packet|stream_index=0|pts=-2|pos=48|size=100|flags=KD",
                               "packet|stream_index=0|pts=-1|pos=148|size=10|flags=_D",
                               "packet|stream_index=1|pts=0|pos=158|size=10|flags=KD",
                               "packet|stream_index=0|pts=0|pos=168|size=10|flags=__",
                               "packet|stream_index=0|pts=1|pos=178|size=10|flags=K_"});
  const std::optional<RecoveryMediaInfo> info = listed(lines);
  ASSERT_TRUE(info);
  // Stream 0 has four packets and two of them carry the D flag. The sound packet's D is not
  // counted, so presentedFrames() is 4 − 2 = 2.
  EXPECT_EQ(info->frames, 4);
  EXPECT_EQ(info->hiddenFrames, 2) << "a sound packet hidden is not a picture";
  EXPECT_EQ(info->presentedFrames(), 2);
}

TEST(Probe, TheFirstVideoStreamSpeaks) {
  // The audio stream at index 0 is passed over. The hevc stream at index 1 gives the codec,
  // has_b_frames as reorderedFrames, and the size, while the later mjpeg video stream changes
  // nothing.
  const auto info = listed({"stream|index=0|codec_type=audio|codec_name=aac",
                            "stream|index=1|codec_type=video|codec_name=hevc|width=2|height=4|"
                            "has_b_frames=2",
                            "stream|index=2|codec_type=video|codec_name=mjpeg|width=8|height=8",
                            "format|duration=1.0"});
  ASSERT_TRUE(info);
  EXPECT_EQ(info->codec, "hevc");
  EXPECT_EQ(info->reorderedFrames, 2);
  EXPECT_EQ(info->width, 2);
  EXPECT_EQ(info->height, 4);
}

TEST(Probe, AnswersThatDescribeNoUsableVideo) {
  // No result for: no lines, unrelated text, a format line alone, audio only, a video without a
  // height, a size that is not a positive integer, a stream without an index, or a packet without
  // stream_index, even next to a valid video stream.
  const std::vector<std::string> cases[] = {
      {},
      {"not the tool's answer"},
      {"format|duration=1.0"},
      {"stream|index=0|codec_type=audio|codec_name=aac"},
      {"stream|index=0|codec_type=video|width=1920"},
      {"stream|index=0|codec_type=video|width=N/A|height=1080"},
      {"stream|index=0|codec_type=video|width=1920.5|height=1080"},
      {"stream|index=0|codec_type=video|width=0|height=1080"},
      {"stream|index=0|codec_type=video|width=1920|height=-1"},
      {"stream|codec_type=video|width=1920|height=1080"},
      {"packet|pts=0|pos=48|size=100", "stream|index=0|codec_type=video|width=2|height=2"},
  };
  for (const auto& lines : cases) {
    EXPECT_FALSE(listed(lines)) << (lines.empty() ? "(nothing)" : lines.back());
  }
}

// One entry per sound stream, in order; what a stream does not say is left empty or 0.
TEST(Probe, ReadsEverySoundStream) {
  // The data stream at index 2 is passed over. N/A or negative sample rates, channel counts and
  // durations become 0, and a missing codec becomes an empty string.
  const auto info = listed({
      "stream|index=0|codec_type=video|width=2|height=2",
      "stream|index=1|codec_type=audio|codec_name=aac|sample_rate=48000|channels=1|"
      "duration=2.005333",
      "stream|index=2|codec_type=data|codec_name=bin_data",
      "stream|index=3|codec_type=audio|codec_name=pcm_s24le|sample_rate=44100|channels=6|"
      "duration=1.5",
      "stream|index=4|codec_type=audio|codec_name=aac|sample_rate=N/A|channels=N/A",
      "stream|index=5|codec_type=audio|channels=-2|duration=-1",
  });
  ASSERT_TRUE(info);
  const std::vector<std::tuple<std::string, double, int, double>> expected = {
      {"aac", 48000, 1, 2.005333}, {"pcm_s24le", 44100, 6, 1.5}, {"aac", 0, 0, 0}, {"", 0, 0, 0}};
  ASSERT_EQ(info->sounds.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& [codec, rate, channels, duration] = expected[i];
    EXPECT_EQ(info->sounds[i].codec, codec) << i;
    EXPECT_DOUBLE_EQ(info->sounds[i].sampleRate, rate) << i;
    EXPECT_EQ(info->sounds[i].channels, channels) << i;
    EXPECT_DOUBLE_EQ(info->sounds[i].duration, duration) << i;
  }
}

// The pictures listed for a strict decode's plan: the video's own, sync samples by their flag,
// the start time to the microsecond.
TEST(Probe, ListsPicturesForTheDecodePlan) {
  const std::optional<RecoveryMediaInfo> info =
      listed({"packet|stream_index=0|pts=-1024|pos=48|size=1000|flags=K_",
              "packet|stream_index=1|pts=0|pos=1048|size=10|flags=K_",
              "packet|stream_index=0|pts=0|pos=1058|size=20|flags=__",
              "stream|index=0|codec_type=video|width=1920|height=1080|time_base=1/15360",
              "stream|index=1|codec_type=audio|time_base=1/48000",
              "format|start_time=-0.066667"});
  // Only stream 0's packets enter the plan, and the time base comes from that stream's own
  // time_base.
  ASSERT_TRUE(info && info->pictures);
  const RecoveryDecodePictures& pictures = *info->pictures;
  EXPECT_EQ(pictures.numerator, 1);
  EXPECT_EQ(pictures.denominator, 15360);
  // -0.066667 seconds becomes -66,667 microseconds.
  EXPECT_EQ(pictures.startTime, -66667);
  // 1920 × 1080 = 2,073,600 pixels.
  EXPECT_EQ(pictures.pixels, 1920 * 1080);
  ASSERT_EQ(pictures.packets.size(), 2u);
  // Fields in order: pts, pos, size, and whether the K flag marks a sync sample.
  EXPECT_EQ(pictures.packets[0], (RecoveryDecodePacket{-1024, 48, 1000, true}));
  EXPECT_EQ(pictures.packets[1], (RecoveryDecodePacket{0, 1058, 20, false}));

  // A picture without a time or a place (as in a raw stream), or no time base: the video is
  // described, but lists no pictures, and its decode is whole.
  const std::string stream = "stream|index=0|codec_type=video|width=2|height=2";
  const std::vector<std::vector<std::string>> unplaced = {
      {"packet|stream_index=0|pts=N/A|pos=48|size=1000|flags=K_", stream + "|time_base=1/90000"},
      {"packet|stream_index=0|pts=0|pos=N/A|size=1000|flags=K_", stream + "|time_base=1/90000"},
      {"packet|stream_index=0|pts=0|pos=48|size=1000|flags=K_", stream},
      {"packet|stream_index=0|pts=0|pos=48|size=1000|flags=K_", stream + "|time_base=0/0"},
      {"packet|stream_index=0|pts=0|pos=48|size=1000|flags=K_", stream + "|time_base=1/90000",
       "format|start_time=nonsense"},
  };
  // The last case shows that a start_time which does not parse also drops the list, rather than
  // counting as 0.
  for (const auto& lines : unplaced) {
    const auto described = listed(lines);
    ASSERT_TRUE(described) << lines.front();
    EXPECT_EQ(described->frames, 1) << lines.front();
    EXPECT_FALSE(described->pictures) << lines.front();
  }
}

}  // namespace
}  // namespace clipsalve
