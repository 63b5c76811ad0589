// The header frame rate read by the real ffmpeg from real raw encodes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "engine/header_frame_rate.h"
#include "engine/repair_engine.h"
#include "fixtures/fixtures.h"
#include "support/l10n.h"

namespace clipsalve {
namespace {

namespace fs = std::filesystem;

// Throws when CLIPSALVE_BUNDLE is unset, so these tests fail at once; the helper tools sit under
// Contents/Helpers of that bundle.
fs::path bundledTools() {
  const char* bundle = std::getenv("CLIPSALVE_BUNDLE");
  if (!bundle) throw std::runtime_error("CLIPSALVE_BUNDLE is not set");
  return fs::path(bundle) / "Contents/Helpers";
}

// Each case encodes three small frames as a raw stream, then checks whether a rate is found and,
// if so, its value.
TEST(HeaderFrameRateWithFfmpeg, ReadsTheRateEncodersDeclare) {
  struct Case {
    std::string encoder;
    std::string rate;
    std::vector<std::string> extra;  // x264/x265 options beyond the fixture's own
    // std::nullopt means the engine must report no rate at all for that stream.
    std::optional<double> expected;
  };
  // x264 and x265 both write VUI timing into raw streams by default; x264 counts two ticks
  // per frame, x265 one. A field-coded x264 stream declares fields, so it gives no rate.
  const Case cases[] = {
      {"libx264", "25", {}, 25},
      {"libx264", "30000/1001", {}, 30000.0 / 1001},
      {"libx264", "50", {}, 50},
      {"libx265", "25", {}, 25},
      {"libx265", "30000/1001", {}, 30000.0 / 1001},
      {"libx265", "50", {}, 50},
      {"libx264", "25", {"-flags", "+ildct"}, std::nullopt},
  };
  fixtures::TemporaryFolder folder;
  RepairEngine engine(bundledTools());
  int index = 0;
  for (const Case& c : cases) {
    fixtures::EncodeOptions options;
    options.encoder = c.encoder;
    options.rate = c.rate;
    options.frames = 3;
    options.width = 160;
    options.height = 96;
    // The output is a raw h264 or hevc stream, so no container carries a rate and only the stream
    // headers can.
    options.format = c.encoder == "libx265" ? "hevc" : "h264";
    options.extraArguments = c.extra;
    const fs::path stream = folder / ("clip" + std::to_string(index++) + "." + options.format);
    fixtures::encode(options, stream);

    const std::optional<double> rate = engine.headerFrameRate(stream, options.format);
    const std::string what = c.encoder + " at " + c.rate;
    // ASSERT leaves the test on a mismatch, so the value comparison below only runs when both
    // sides hold a rate.
    ASSERT_EQ(rate.has_value(), c.expected.has_value()) << what;
    if (rate) {
      EXPECT_DOUBLE_EQ(*rate, *c.expected) << what;
    }
  }
}

TEST(HeaderFrameRateWithFfmpeg, AStreamFfmpegCannotReadGivesNoRate) {
  fixtures::TemporaryFolder folder;
  std::vector<std::uint8_t> garbage(4096);
  // The bytes come from a fixed formula, so every run feeds ffmpeg the same input.
  for (std::size_t i = 0; i < garbage.size(); ++i)
    garbage[i] = static_cast<std::uint8_t>((i * 131 + 7) % 251);
  fixtures::writeFile(folder / "garbage.h264", garbage);
  fixtures::writeFile(folder / "text.hevc", {'n', 'o', 't', ' ', 'v', 'i', 'd', 'e', 'o', '\n'});

  RepairEngine engine(bundledTools());
  // ffmpeg exits with status 1 on each of these.
  const auto garbageRun =
      fixtures::run(fixtures::ffmpeg(), headerTraceArguments(folder / "garbage.h264", "h264"));
  // This confirms that ffmpeg itself rejects the garbage with these trace arguments; the engine
  // must then give no rate rather than throw.
  EXPECT_NE(garbageRun.status, 0);
  EXPECT_EQ(engine.headerFrameRate(folder / "garbage.h264", "h264"), std::nullopt);
  EXPECT_EQ(engine.headerFrameRate(folder / "text.hevc", "hevc"), std::nullopt);
  // A path that does not exist is treated the same way, with no rate and no exception.
  EXPECT_EQ(engine.headerFrameRate(folder / "absent.h264", "h264"), std::nullopt);
}

TEST(HeaderFrameRateWithFfmpeg, AMissingFfmpegIsTheToolFailure) {
  if (const char* source = std::getenv("CLIPSALVE_SOURCE_DIR")) {
    L10n::setResourceDirectory(fs::path(source) / "app/resources");
  }
  // French is forced so the failure text can be matched exactly; the resource folder is set first
  // when the source tree is known.
  L10n::setLanguageOverride("fr");
  fixtures::TemporaryFolder tools;
  fixtures::TemporaryFolder streams;
  fixtures::EncodeOptions options;
  options.format = "h264";
  options.frames = 1;
  fixtures::encode(options, streams / "clip.h264");

  // The empty tools folder holds no ffmpeg, while the stream is a valid encode, so only the tool
  // is missing.
  RepairEngine empty(tools.path());
  try {
    empty.headerFrameRate(streams / "clip.h264", "h264");
    // ADD_FAILURE does not leave the test, so the language settings are still reset below.
    ADD_FAILURE() << "ran without an ffmpeg";
  } catch (const RepairFailure& failure) {
    EXPECT_EQ(failure.text(), "L’outil intégré « ffmpeg » est introuvable. Réinstallez Clipsalve.");
  }
  // Both overrides are process-wide, so later tests would otherwise see French text.
  L10n::setLanguageOverride(std::nullopt);
  L10n::setResourceDirectory(std::nullopt);
}

TEST(HeaderFrameRateWithFfmpeg, ACancelledRunPropagatesTheCancellation) {
  fixtures::TemporaryFolder streams;
  fixtures::EncodeOptions options;
  options.format = "h264";
  options.frames = 1;
  fixtures::encode(options, streams / "clip.h264");

  RepairEngine engine(bundledTools());
  // Cancelling the runner before the call must surface as RecoveryCancelled, unlike the failed
  // runs above, which turn into no rate.
  engine.runner().cancel();
  EXPECT_THROW(engine.headerFrameRate(streams / "clip.h264", "h264"), RecoveryCancelled);
}

}  // namespace
}  // namespace clipsalve
