#include "engine/reference_path.h"

#include <gtest/gtest.h>

namespace clipsalve {
namespace {

TEST(ReferencePath, UntruncRunsOnTheWorkingCopies) {
  EXPECT_EQ(untruncArguments("/tmp/Clipsalve-X"),
            (std::vector<std::string>{"-n", "-s", "-dst", "/tmp/Clipsalve-X/untrunc",
                                      "/tmp/Clipsalve-X/reference.mp4",
                                      "/tmp/Clipsalve-X/endommage.mp4"}));
}

TEST(ReferencePath, RemuxArgumentVectors) {
  const std::vector<std::string> head = {"-hide_banner", "-v", "error", "-nostdin", "-n",
                                         "-i", "/w/u/x.mp4", "-map", "0:v:0"};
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
       with({"-map", "0:a?", "-c", "copy", "-map_metadata", "-1", "-movflags", "+faststart", "/w/r.MP4"})},
      {25.0, "h264", 30000.0 / 1001.0,
       with({"-c", "copy", "-map_metadata", "-1", "-bsf:v",
             "setts=pts=PTS*1.198801198801:dts=DTS*1.198801198801:duration=DURATION*1.198801198801",
             "-movflags", "+faststart", "/w/r.MP4"})},
      {25.0, "hevc", 0,  // no source rate: the audio stays out, the timeline is left alone
       with({"-c", "copy", "-map_metadata", "-1", "-tag:v", "hvc1", "-movflags", "+faststart", "/w/r.MP4"})},
      {std::nullopt, "hevc", 50,
       with({"-map", "0:a?", "-c", "copy", "-map_metadata", "-1", "-tag:v", "hvc1", "-movflags",
             "+faststart", "/w/r.MP4"})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(remuxArguments("/w/u/x.mp4", "/w/r.MP4", c.rate, c.codec, c.sourceRate), c.arguments);
  }
}

}  // namespace
}  // namespace clipsalve
