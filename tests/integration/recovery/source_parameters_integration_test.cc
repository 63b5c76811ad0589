// The parameter-set parsers against ffprobe, on real x264 and x265 output.
#include <gtest/gtest.h>

#include "fixtures/fixtures.h"
#include "recovery/source_parameters.h"

namespace clipsalve {
namespace {

using namespace fixtures;

// One encode to check: the rate is given as ffmpeg takes it, a whole number or a fraction such as
// "30000/1001", and interlaced adds x264 field-coding flags.
struct Case {
  std::string encoder;
  int width;
  int height;
  std::string rate;
  bool interlaced = false;
};

std::string name(const Case& c) {
  return c.encoder + " " + std::to_string(c.width) + "x" + std::to_string(c.height) + " @ " +
         c.rate + (c.interlaced ? " interlaced" : "");
}

// Turns the rate text into a number: "30000/1001" gives 30000 divided by 1001, about 29.97, and
// "25" gives 25.0.
double requested(const std::string& rate) {
  const auto slash = rate.find('/');
  if (slash == std::string::npos) return std::stod(rate);
  return std::stod(rate.substr(0, slash)) / std::stod(rate.substr(slash + 1));
}

TEST(RecoverySourceParametersOnRealEncodes, MatchWhatFFprobeReports) {
  const Case cases[] = {
      {"libx264", 320, 240, "25"},
      {"libx264", 1920, 1080, "30000/1001"},  // cropped from 1088
      {"libx264", 1280, 720, "50"},
      {"libx264", 640, 360, "24000/1001"},
      {"libx264", 854, 480, "60000/1001"},  // cropped on the right
      {"libx264", 720, 576, "25", true},
      {"libx265", 1920, 1080, "25"},
      {"libx265", 640, 360, "30000/1001"},
      {"libx265", 1280, 720, "60000/1001"},
      {"libx265", 426, 240, "24000/1001"},  // conformance window
      {"libx265", 320, 240, "50"},
  };
  TemporaryFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(name(c));
    const bool x265 = c.encoder == "libx265";
    EncodeOptions options;
    options.encoder = c.encoder;
    options.width = c.width;
    options.height = c.height;
    options.rate = c.rate;
    options.frames = 2;
    options.format = x265 ? "hevc" : "h264";
    options.extraArguments = {"-preset", "ultrafast"};
    // Only the x264 case sets interlaced, so these x264 options never reach x265.
    if (c.interlaced)
      options.extraArguments.insert(options.extraArguments.end(),
                                    {"-flags", "+ildct+ilme", "-x264opts", "interlaced=1:tff=1"});
    const std::filesystem::path stream = folder / ("clip." + options.format);
    encode(options, stream);

    const ProbedStream probed = probeStream(stream, options.format);
    std::optional<RecoverySourceParameters> parsed;
    // Walks the raw Annex B stream's NAL units and parses the first sequence parameter set: H.264
    // type 7 from the low five bits of the header byte, HEVC type 33 from bits 1 to 6.
    for (const Bytes& nal : splitAnnexB(readFile(stream))) {
      if (!x265 && (nal[0] & 0x1F) == 7) parsed = RecoverySourceParameters::h264(nal);
      if (x265 && ((nal[0] >> 1) & 0x3F) == 33) parsed = RecoverySourceParameters::hevc(nal);
      // A parse that yields nothing leaves parsed empty, so the search goes on to later units.
      if (parsed) break;
    }
    ASSERT_TRUE(parsed.has_value()) << "no sequence parameter set in the encode";
    // Checked against both ffprobe and the requested size, so the parser must apply cropping and
    // the conformance window.
    EXPECT_EQ(parsed->width, probed.width);
    EXPECT_EQ(parsed->height, probed.height);
    EXPECT_EQ(parsed->width, c.width);
    EXPECT_EQ(parsed->height, c.height);
    EXPECT_EQ(parsed->fieldCoded, c.interlaced);
    // For field-coded streams only the field order is checked; the rate is not compared.
    if (c.interlaced) {
      EXPECT_NE(probed.fieldOrder, "progressive");
      continue;
    }
    // Both sides go through normalizeRate, so a parsed rate and ffprobe's 29.97 compare equal.
    EXPECT_EQ(parsed->rate, RecoverySourceParameters::normalizeRate(probed.rate()))
        << "ffprobe: " << probed.frameRate;
    EXPECT_EQ(parsed->rate, RecoverySourceParameters::normalizeRate(requested(c.rate)));
  }
}

}  // namespace
}  // namespace clipsalve
