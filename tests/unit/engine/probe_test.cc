#include "engine/probe.h"

#include <gtest/gtest.h>

#include <tuple>

namespace clipsalve {
namespace {

TEST(Probe, ArgumentVector) {
  const std::string entries =
      "stream=codec_name,width,height,has_b_frames,r_frame_rate,avg_frame_rate,nb_frames,"
      "nb_read_packets,duration:format=duration";
  EXPECT_EQ(probeArguments("/v/clip.mp4", std::nullopt),
            (std::vector<std::string>{"-v", "error", "-select_streams", "v:0", "-count_packets",
                                      "-show_entries", entries, "-of", "json", "/v/clip.mp4"}));
  EXPECT_EQ(probeArguments("/w/images.hevc", std::string("hevc")),
            (std::vector<std::string>{"-v", "error", "-f", "hevc", "-select_streams", "v:0",
                                      "-count_packets", "-show_entries", entries, "-of", "json",
                                      "/w/images.hevc"}));
}

// One stream with the given members, and an optional format duration.
std::string answer(const std::string& stream, const std::string& format = "") {
  return R"({"streams":[{)" + stream + "}]" + (format.empty() ? "" : R"(,"format":)" + format) +
         "}";
}

TEST(Probe, ReadsRatesDurationsAndCounts) {
  struct Case {
    std::string json;
    double frameRate;
    double duration;
    std::int64_t frames;
  };
  const std::string size = R"("width":1920,"height":1080,)";
  const Case cases[] = {
      {answer(size + R"("avg_frame_rate":"0/0","r_frame_rate":"25/1")"), 25, 0, 0},
      {answer(size + R"("avg_frame_rate":"30000/1001")"), 30000.0 / 1001.0, 0, 0},
      {answer(size + R"("avg_frame_rate":"1/2/3","r_frame_rate":"1/2/3")"), 0, 0, 0},
      {answer(size + R"("avg_frame_rate":"12.5")"), 12.5, 0, 0},
      {answer(size + R"("avg_frame_rate":"25/0","r_frame_rate":"x")"), 0, 0, 0},
      {answer(size + R"("avg_frame_rate":24)"), 24, 0, 0},
      {answer(size + R"("avg_frame_rate":true)"), 0, 0, 0},
      {answer(size + R"("duration":"10.010000")", R"({"duration":"10.043000"})"), 0, 10.043, 0},
      {answer(size + R"("duration":"12.345000")", R"({"duration":"1.0"})"), 0, 12.345, 0},
      {answer(size + R"("x":1)", R"({"duration":"7.5"})"), 0, 7.5, 0},
      {answer(size + R"("x":1)", R"("not an object")"), 0, 0, 0},
      {answer(size + R"("nb_read_packets":"300","nb_frames":"301")"), 0, 0, 300},
      {answer(size + R"("nb_frames":"301")"), 0, 0, 301},
      {answer(size + R"("nb_read_packets":"N/A","nb_frames":"301")"), 0, 0, 0},
      {answer(size + R"("nb_frames":"300.9")"), 0, 0, 300},
  };
  for (const Case& c : cases) {
    const std::optional<RecoveryMediaInfo> info = parseProbe(c.json);
    ASSERT_TRUE(info) << c.json;
    EXPECT_DOUBLE_EQ(info->frameRate, c.frameRate) << c.json;
    EXPECT_DOUBLE_EQ(info->duration, c.duration) << c.json;
    EXPECT_EQ(info->frames, c.frames) << c.json;
    EXPECT_EQ(info->width, 1920);
    EXPECT_EQ(info->height, 1080);
  }
}

TEST(Probe, CodecAndReorderDepth) {
  const auto with =
      parseProbe(answer(R"("width":2,"height":2,"codec_name":"hevc","has_b_frames":2)"));
  ASSERT_TRUE(with);
  EXPECT_EQ(with->codec, "hevc");
  EXPECT_EQ(with->reorderedFrames, 2);
  const auto without =
      parseProbe(answer(R"("width":2,"height":2,"codec_name":7,"has_b_frames":"2")"));
  ASSERT_TRUE(without);
  EXPECT_EQ(without->codec, "");
  EXPECT_EQ(without->reorderedFrames, 0);
}

TEST(Probe, AnswersThatDescribeNoUsableVideo) {
  const std::string cases[] = {
      "",
      "not json",
      "[]",
      R"({"streams":[]})",
      R"({"streams":{}})",
      R"({"programs":[]})",
      R"({"streams":[{"width":1920,"height":1080},3]})",
      answer(R"("width":1920)"),
      answer(R"("width":"1920","height":1080)"),
      answer(R"("width":1920.5,"height":1080)"),
      answer(R"("width":0,"height":1080)"),
      answer(R"("width":1920,"height":-1)"),
      answer(R"("width":1920,"height":1080,"nb_read_packets":"1e300")"),
  };
  for (const std::string& json : cases) EXPECT_FALSE(parseProbe(json)) << json;
}

TEST(Probe, SoundArgumentVector) {
  EXPECT_EQ(soundProbeArguments("/v/clip.MP4"),
            (std::vector<std::string>{"-v", "error", "-select_streams", "a", "-show_entries",
                                      "stream=codec_name,sample_rate,channels,duration", "-of",
                                      "json", "/v/clip.MP4"}));
}

// One entry per stream, in order; what a stream does not say is left empty or 0.
TEST(Probe, ReadsEverySoundStream) {
  struct Case {
    std::string json;
    std::vector<std::tuple<std::string, double, int, double>> sounds;
  };
  const Case cases[] = {
      {R"({"streams":[{"codec_name":"aac","sample_rate":"48000","channels":1,)"
       R"("duration":"2.005333"},{"codec_name":"pcm_s24le","sample_rate":"44100","channels":6,)"
       R"("duration":"1.5"}]})",
       {{"aac", 48000, 1, 2.005333}, {"pcm_s24le", 44100, 6, 1.5}}},
      {R"({"streams":[{"codec_name":"aac","sample_rate":"N/A","channels":"2"}]})",
       {{"aac", 0, 0, 0}}},
      {R"({"streams":[{"channels":-2,"duration":"-1"},3]})", {{"", 0, 0, 0}, {"", 0, 0, 0}}},
      {R"({"streams":[]})", {}},
      {R"({"programs":[]})", {}},
      {"not json", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    const std::vector<RecoveryProbedSound> sounds = parseSoundProbe(c.json);
    ASSERT_EQ(sounds.size(), c.sounds.size()) << c.json;
    for (std::size_t i = 0; i < sounds.size(); ++i) {
      const auto& [codec, rate, channels, duration] = c.sounds[i];
      EXPECT_EQ(sounds[i].codec, codec) << c.json;
      EXPECT_DOUBLE_EQ(sounds[i].sampleRate, rate) << c.json;
      EXPECT_EQ(sounds[i].channels, channels) << c.json;
      EXPECT_DOUBLE_EQ(sounds[i].duration, duration) << c.json;
    }
  }
}

// The pictures listed for a strict decode's plan, line by line as the tool writes them:
// sync samples by their flag, the start time to the microsecond.
TEST(Probe, ListsPicturesForTheDecodePlan) {
  const auto listed = [](const std::vector<std::string>& lines) {
    RecoveryPictureListing listing;
    for (const std::string& line : lines) listing.consume(line);
    return listing.finish();
  };
  const std::optional<RecoveryDecodePictures> pictures =
      listed({"packet|pts=-1024|pos=48|size=1000|flags=K_",
              "packet|pts=0|pos=1048|size=20|flags=__",
              "stream|width=1920|height=1080|time_base=1/15360",
              "format|start_time=-0.066667"});
  ASSERT_TRUE(pictures);
  EXPECT_EQ(pictures->numerator, 1);
  EXPECT_EQ(pictures->denominator, 15360);
  EXPECT_EQ(pictures->startTime, -66667);
  EXPECT_EQ(pictures->pixels, 1920 * 1080);
  ASSERT_EQ(pictures->packets.size(), 2u);
  EXPECT_EQ(pictures->packets[0], (RecoveryDecodePacket{-1024, 48, 1000, true}));
  EXPECT_EQ(pictures->packets[1], (RecoveryDecodePacket{0, 1048, 20, false}));

  // A picture without a time or a place, or no time base: no list, and the decode is whole.
  const std::string base = "stream|width=2|height=2|time_base=1/90000";
  const std::vector<std::vector<std::string>> broken = {
      {"packet|pts=N/A|pos=48|size=1000|flags=K_", base},
      {"packet|pts=0|pos=N/A|size=1000|flags=K_", base},
      {"packet|pts=0|pos=48|size=1000|flags=K_", "stream|width=2|height=2"},
      {"packet|pts=0|pos=48|size=1000|flags=K_", "stream|time_base=0/0"},
  };
  for (const auto& lines : broken) EXPECT_FALSE(listed(lines)) << lines.front();
}

}  // namespace
}  // namespace clipsalve
