// The strict decode of H.264 and H.265 cut at IDR pictures into segments, each decoded on one
// thread by its own process, judges every damaged and clean result as one whole one-thread
// decode does: the same damages as the threading table, placed in the first, a middle and the
// last segment, in the IDR picture that opens a segment and in the picture just before it, with
// one, two and five segments (the count set, not taken from the cores).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "engine/decode_segments.h"
#include "engine/strict_decode.h"
#include "engine_support.h"

namespace clipsalve {
namespace {

namespace fs = std::filesystem;
using fixtures::Damage;
using fixtures::EncodeOptions;
using testing_support::EngineEnvironment;

constexpr int pictures = 64;
constexpr int keyframeInterval = 4;  // sixteen periods: five segments of at least three

struct Clip {
  std::string name;
  std::string codec;   // "h264" or "hevc"
  std::string format;  // "" for MP4, else the codec's name for a raw stream
  EncodeOptions options;
};

Clip clip(std::string name, bool hevc, std::string format, bool bFrames, int slices, bool audio) {
  Clip made{std::move(name), hevc ? "hevc" : "h264", std::move(format), {}};
  made.options.encoder = hevc ? "libx265" : "libx264";
  made.options.closedGroups = true;
  made.options.width = 320;
  made.options.height = 240;
  made.options.frames = pictures;
  made.options.keyframeInterval = keyframeInterval;
  made.options.bFrames = bFrames;
  made.options.slices = slices;
  made.options.audio = audio;
  made.options.singleThreaded = true;
  made.options.inBandParameterSets = true;
  made.options.format = made.format.empty() ? "mp4" : made.format;
  return made;
}

struct Verdict {
  bool passed = false;
  std::int64_t frames = 0;
  std::string errors;
  bool operator==(const Verdict& other) const {
    return passed == other.passed && (!passed || frames == other.frames);
  }
};

std::ostream& operator<<(std::ostream& stream, const Verdict& verdict) {
  if (verdict.passed) return stream << "passed with " << verdict.frames << " frames";
  return stream << "refused (" << verdict.errors.substr(0, 300) << ")";
}

// One whole decode on one thread, judged as the product judges: status 0, frames counted from
// the progress lines, nothing on standard error.
Verdict wholeDecode(const fs::path& file, const Clip& clip) {
  std::vector<std::string> arguments = {"-hide_banner", "-v",          "error",   "-nostdin",
                                        "-xerror",      "-err_detect", "explode", "-threads",
                                        "1"};
  if (!clip.format.empty()) arguments.insert(arguments.end(), {"-f", clip.format});
  arguments.insert(arguments.end(), {"-i", file.string(), "-map", "0:v:0", "-map", "0:a?", "-sn",
                                     "-dn", "-progress", "pipe:1", "-nostats", "-fps_mode",
                                     "passthrough", "-f", "null", "-"});
  const fixtures::CommandOutput output = fixtures::run(fixtures::ffmpeg(), arguments);
  RecoveryDecodeState state;
  std::istringstream lines(output.stdout);
  for (std::string line; std::getline(lines, line);) state.consume(line, 0, 0, 0, 0, nullptr);
  const bool quiet = output.stderr.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
  if (output.status != 0 || state.value() < 1 || !quiet) return {false, 0, output.stderr};
  return {true, state.value(), ""};
}

class SegmentedDecode : public ::testing::Test {
 protected:
  Verdict segmented(const fs::path& file, const Clip& clip, int segments) {
    engine.setDecodeSegments(segments);
    try {
      const std::optional<std::string> format =
          clip.format.empty() ? std::nullopt : std::optional(clip.format);
      return {true, engine.strictDecode(file, format, clip.codec, pictures, 0, 0, 1, nullptr), ""};
    } catch (const RepairFailure& failure) {
      return {false, 0, failure.description()};
    }
  }

  // The pictures (decoding order) that open each segment after the first when the engine cuts
  // `file` into `count`: every IDR picture opens a period of keyframeInterval pictures.
  std::vector<int> openingPictures(const fs::path& file, const Clip& clip, int count) {
    engine.setDecodeSegments(count);
    const std::optional<std::string> format =
        clip.format.empty() ? std::nullopt : std::optional(clip.format);
    std::vector<int> opening;
    std::int64_t next = 0;
    for (const RecoveryDecodeSegment& segment :
         engine.decodePlan(engine.runner(), file, format, clip.codec)) {
      EXPECT_EQ(segment.firstPicture, next) << clip.name;
      EXPECT_EQ(segment.firstPicture % keyframeInterval, 0) << clip.name;
      next = segment.firstPicture + segment.pictures;
      if (segment.firstPicture > 0) opening.push_back(static_cast<int>(segment.firstPicture));
    }
    return opening;
  }

  void judgeEveryDamage(std::initializer_list<Clip> clips);

  EngineEnvironment environment;
  RepairEngine engine{fixtures::bundleTools()};
  fixtures::TemporaryFolder folder{"clipsalve-segments"};
};

// Every damage of the table, at the places where segments are cut, in each of `clips`.
void SegmentedDecode::judgeEveryDamage(std::initializer_list<Clip> clips) {
  for (const Clip& c : clips) {
    const fs::path clean = folder.path() / (c.name + "." + c.options.format);
    fixtures::encode(c.options, clean);
    for (const int count : {1, 2, 5}) {
      const Verdict cleanVerdict = segmented(clean, c, count);
      EXPECT_TRUE(cleanVerdict.passed) << c.name << " in " << count << ": " << cleanVerdict;
      EXPECT_EQ(cleanVerdict.frames, pictures) << c.name << " in " << count;
    }
    // The first segment, the last, and where two and five segments are cut (the middle cut of
    // five): the IDR picture that opens the segment and the picture just before it.
    const std::vector<int> halves = openingPictures(clean, c, 2);
    const std::vector<int> fifths = openingPictures(clean, c, 5);
    ASSERT_EQ(halves.size(), 1u) << c.name;
    ASSERT_EQ(fifths.size(), 4u) << c.name;
    std::vector<int> places = {1, pictures - 2};
    for (const int picture : {halves.front(), fifths[2]}) {
      for (const int place : {picture, picture - 1}) {
        if (std::find(places.begin(), places.end(), place) == places.end()) {
          places.push_back(place);
        }
      }
    }
    // The sound is decoded beside the pictures, whatever the segments: one garbled frame that
    // one whole decode refuses.
    std::vector<std::pair<Damage, int>> damages = {{Damage::missingReferences, 0}};
    if (c.options.audio) damages.emplace_back(Damage::garbledAudio, 10);
    for (const int place : places) {
      std::vector<Damage> kinds = {Damage::flippedBit, Damage::truncatedPicture,
                                   Damage::missingPicture};
      if (c.codec == "hevc") kinds.push_back(Damage::flippedHeaderBit);
      if (place <= pictures - keyframeInterval) kinds.push_back(Damage::corruptParameterSet);
      if (c.options.slices > 1) kinds.push_back(Damage::uncoveredPicture);
      for (const Damage damage : kinds) damages.emplace_back(damage, place);
    }
    for (const auto& [damage, place] : damages) {
      const std::string name =
          c.name + ", " + fixtures::damageName(damage) + " at " + std::to_string(place);
      const fs::path damaged = environment.temporary / ("damaged." + c.options.format);
      fixtures::damagedCopy(clean, damage, place, damaged, c.format);
      const Verdict whole = wholeDecode(damaged, c);
      if (c.codec == "h264") {
        EXPECT_TRUE(!whole.passed || whole.frames != pictures)
            << name << ": one whole decode lets it through";
      }
      for (const int count : {2, 5}) {
        // A damage that keeps every picture leaves the cuts where they were, so it lies where
        // it was placed.
        if (damage != Damage::missingPicture && damage != Damage::missingReferences) {
          EXPECT_EQ(openingPictures(damaged, c, count), count == 2 ? halves : fifths) << name;
        }
        const Verdict cut = segmented(damaged, c, count);
        // H.265's decoder lets some damage through even on one thread (the threading table
        // records which), and whether it notices a truncated or garbled slice depends on what
        // it decoded before: a decoder that starts at the damaged picture may see what one
        // whole decode did not. Such damage may be refused by the segments; damage one whole
        // decode refuses is always refused.
        if (c.codec == "hevc" && whole.passed && !cut.passed) continue;
        EXPECT_EQ(cut, whole) << name << " in " << count << ": segmented " << cut << ", whole "
                              << whole;
      }
    }
  }
}

// One codec a test, so that the two run side by side.
TEST_F(SegmentedDecode, EveryH264DamageIsJudgedAsByOneWholeDecode) {
  judgeEveryDamage({clip("h264-b-slices", false, "", true, 4, false),
                    clip("h264-aac", false, "", false, 1, true),
                    clip("h264-raw", false, "h264", false, 4, false)});
}

TEST_F(SegmentedDecode, EveryH265DamageIsJudgedAsByOneWholeDecode) {
  judgeEveryDamage({clip("hevc-b-slices", true, "", true, 4, false),
                    clip("hevc-aac", true, "", false, 1, true),
                    clip("hevc-raw", true, "hevc", false, 4, false)});
}

// The progress is the frames of every decoder together, heard one report at a time: it never
// goes back and ends at the whole.
TEST_F(SegmentedDecode, ProgressCountsEveryDecodersFrames) {
  const Clip c = clip("progress", false, "", false, 1, true);
  const fs::path clean = folder.path() / "progress.mp4";
  fixtures::encode(c.options, clean);
  engine.setDecodeSegments(5);
  std::vector<double> shares;
  std::mutex lock;
  const std::int64_t decoded =
      engine.strictDecode(clean, std::nullopt, "h264", pictures, 0, 0, 1,
                          [&](const RepairProgress& progress) {
                            const std::lock_guard guard(lock);
                            shares.push_back(progress.fraction.value_or(-1));
                          });
  EXPECT_EQ(decoded, pictures);
  ASSERT_FALSE(shares.empty());
  EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
  EXPECT_DOUBLE_EQ(shares.back(), 1.0);
}

// A long recording is cut as a short one is: its list of pictures, far longer than a tool's
// kept output, is read whole, and the decoders' counts add up to every picture.
TEST_F(SegmentedDecode, ALongRecordingIsCutToo) {
  Clip c = clip("many", false, "", false, 1, false);
  c.options.width = 64;
  c.options.height = 64;
  c.options.frames = 12000;
  c.options.keyframeInterval = 1000;
  const fs::path clean = folder.path() / "many.mp4";
  fixtures::encode(c.options, clean);
  engine.setDecodeSegments(3);
  const std::vector<RecoveryDecodeSegment> plan =
      engine.decodePlan(engine.runner(), clean, std::nullopt, "h264");
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_EQ(plan.back().firstPicture + plan.back().pictures, 12000);
  EXPECT_EQ(engine.strictDecode(clean, std::nullopt, "h264", 12000, 0, 0, 1, nullptr), 12000);
}

// Cancelling ends every decoder at once, and no process is left behind.
TEST_F(SegmentedDecode, CancellingStopsEveryDecoder) {
  Clip c = clip("long", false, "", false, 1, true);
  c.options.width = 1280;
  c.options.height = 720;
  c.options.frames = 600;
  c.options.keyframeInterval = 30;
  const fs::path clean = folder.path() / "long.mp4";
  fixtures::encode(c.options, clean);
  engine.setDecodeSegments(4);
  auto decode = std::async(std::launch::async, [&] {
    return engine.strictDecode(clean, std::nullopt, "h264", 600, 0, 0, 1, nullptr);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto cancelled = std::chrono::steady_clock::now();
  engine.cancel();
  EXPECT_THROW(decode.get(), RecoveryCancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(3));
  const fixtures::CommandOutput children =
      fixtures::run("/usr/bin/pgrep", {"-P", std::to_string(::getpid()), "ffmpeg"});
  EXPECT_EQ(children.stdout, "") << "decoders left running";
}

}  // namespace
}  // namespace clipsalve
