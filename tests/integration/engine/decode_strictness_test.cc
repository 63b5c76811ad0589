// The strict decode runs on as many threads as the codec allows only because threads see every
// damage that one thread sees. This table keeps that true for the ffmpeg the machine has: real
// H.264 and H.265 encodes, damaged one way each, are decoded with one thread, with the threading
// the product uses, and with that threading at sixteen threads (a workstation's count), and
// every setting must give the same verdict; a clean result must pass all of them with the same
// number of frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "engine/strict_decode.h"
#include "engine_support.h"

namespace clipsalve {
namespace {

namespace fs = std::filesystem;
using fixtures::Damage;
using fixtures::EncodeOptions;
using testing_support::EngineEnvironment;

constexpr int pictures = 48;
constexpr int keyframeInterval = 24;

struct Clip {
  std::string name;
  std::string codec;   // as the probe names it
  std::string format;  // "" for MP4, else the raw stream's format
  EncodeOptions options;
};

Clip clip(std::string name, bool hevc, std::string format, bool bFrames, int slices,
          int bitDepth = 8, bool audio = false) {
  Clip made{std::move(name), hevc ? "hevc" : "h264", std::move(format), {}};
  made.options.encoder = hevc ? "libx265" : "libx264";
  made.options.frames = pictures;
  made.options.keyframeInterval = keyframeInterval;
  made.options.bFrames = bFrames;
  made.options.slices = slices;
  made.options.bitDepth = bitDepth;
  made.options.audio = audio;
  made.options.singleThreaded = true;
  made.options.inBandParameterSets = true;  // a parameter set before every keyframe
  made.options.format = made.format.empty() ? "mp4" : made.format;
  return made;
}

const std::vector<Clip>& clips() {
  static const std::vector<Clip> all = {
      clip("h264", false, "", false, 1),
      clip("h264-b-slices", false, "", true, 4),
      clip("h264-10bit-b", false, "", true, 1, 10),
      clip("h264-sample", false, "h264", false, 4),  // a raw stream, as the samples are
      clip("h264-aac", false, "", false, 1, 8, true),
      clip("hevc", true, "", false, 1),
      clip("hevc-b-slices", true, "", true, 4),
      clip("hevc-10bit-b", true, "", true, 1, 10),
      clip("hevc-sample", true, "hevc", false, 4),
      clip("hevc-aac", true, "", false, 1, 8, true),
  };
  return all;
}

fs::path cleanFile(const fs::path& folder, const Clip& clip) {
  return folder / (clip.name + "." + clip.options.format);
}

// What one decode concluded: passed with a count, or refused.
struct Verdict {
  bool passed = false;
  std::int64_t frames = 0;
  std::string errors;
};

std::ostream& operator<<(std::ostream& stream, const Verdict& verdict) {
  if (verdict.passed) return stream << "passed with " << verdict.frames << " frames";
  return stream << "refused (" << verdict.errors.substr(0, 300) << ")";
}

// The product's own decode, through the engine, with the threading it chooses for the codec.
Verdict productDecode(RepairEngine& engine, const fs::path& file, const Clip& clip) {
  try {
    const std::optional<std::string> format =
        clip.format.empty() ? std::nullopt : std::optional(clip.format);
    return {true, engine.strictDecode(file, format, clip.codec, pictures, 0, 0, 1, nullptr), ""};
  } catch (const RepairFailure& failure) {
    return {false, 0, failure.description()};
  }
}

// The same command with another threading in place of the product's, judged by the same rules:
// status 0, at least one frame counted from the progress lines, nothing on standard error.
Verdict decodeWith(const fs::path& file, const Clip& clip,
                   const std::vector<std::string>& threading) {
  const std::optional<std::string> format =
      clip.format.empty() ? std::nullopt : std::optional(clip.format);
  std::vector<std::string> arguments = strictDecodeArguments(file, format, clip.codec);
  // The threading runs from "-threads" to the input's own arguments.
  const auto threads = std::find(arguments.begin(), arguments.end(), "-threads");
  const auto input = std::find_if(threads, arguments.end(), [](const std::string& argument) {
    return argument == "-f" || argument == "-i";
  });
  arguments.insert(arguments.erase(threads, input), threading.begin(), threading.end());
  const fixtures::CommandOutput output = fixtures::run(fixtures::ffmpeg(), arguments);
  RecoveryDecodeState state;
  std::istringstream lines(output.stdout);
  for (std::string line; std::getline(lines, line);) state.consume(line, 0, 0, 0, 0, nullptr);
  const bool quiet = output.stderr.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
  if (output.status != 0 || state.value() < 1 || !quiet) return {false, 0, output.stderr};
  return {true, state.value(), ""};
}

// The threading settings of the table: one thread, the product's, and the product's threading
// type with as many threads as a sixteen-core machine would get.
std::vector<std::pair<std::string, std::vector<std::string>>> threadedSettings(const Clip& clip) {
  std::vector<std::pair<std::string, std::vector<std::string>>> settings = {
      {"one thread", {"-threads", "1"}}};
  std::vector<std::string> workstation = strictDecodeThreading(clip.codec);
  if (workstation != settings.front().second) {
    workstation.at(1) = "16";
    settings.emplace_back("sixteen threads", workstation);
  }
  return settings;
}

class DecodeStrictness : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new fixtures::TemporaryFolder("clipsalve-strictness");
    for (const Clip& clip : clips())
      fixtures::encode(clip.options, cleanFile(folder->path(), clip));
  }
  static void TearDownTestSuite() { delete folder; }

  const Clip& named(const std::string& name) const {
    for (const Clip& clip : clips()) {
      if (clip.name == name) return clip;
    }
    throw std::runtime_error("no clip " + name);
  }

  EngineEnvironment environment;
  RepairEngine engine{fixtures::bundleTools()};
  static fixtures::TemporaryFolder* folder;
};
fixtures::TemporaryFolder* DecodeStrictness::folder = nullptr;

TEST_F(DecodeStrictness, CleanResultsPassEverySettingWithTheSameCount) {
  for (const Clip& clip : clips()) {
    const fs::path file = cleanFile(folder->path(), clip);
    const Verdict product = productDecode(engine, file, clip);
    EXPECT_TRUE(product.passed) << clip.name << ": " << product;
    EXPECT_EQ(product.frames, pictures) << clip.name;
    for (const auto& [setting, threading] : threadedSettings(clip)) {
      const Verdict other = decodeWith(file, clip, threading);
      EXPECT_TRUE(other.passed) << clip.name << " with " << setting << ": " << other;
      EXPECT_EQ(other.frames, pictures) << clip.name << " with " << setting;
    }
  }
}

TEST_F(DecodeStrictness, EveryDamageOneThreadRefusesIsRefusedWithThreads) {
  // How one thread judges a damage. `refused`: the decode fails, or counts another number of
  // frames than the file holds pictures (every caller compares the count). `unseen`: ffmpeg's
  // decoder lets this damage through even on one thread; threads must let it through the same
  // way, with the same count, and must never be the only ones to see it.
  // H.264 rows keep one thread honest today (the product decodes H.264 on one thread); they
  // are the rows to hold threads to if H.264 is ever given them.
  enum class OneThread { refused, unseen };
  struct Case {
    std::string clip;
    Damage damage;
    int picture;
    OneThread oneThread;
  };
  const Case cases[] = {
      {"h264", Damage::flippedBit, 10, OneThread::refused},
      {"h264", Damage::truncatedPicture, 10, OneThread::refused},
      {"h264", Damage::missingPicture, 10, OneThread::refused},
      {"h264", Damage::corruptParameterSet, keyframeInterval / 2, OneThread::refused},
      {"h264", Damage::missingReferences, 0, OneThread::refused},
      {"h264-b-slices", Damage::flippedBit, 10, OneThread::refused},
      {"h264-b-slices", Damage::truncatedPicture, 10, OneThread::refused},
      {"h264-b-slices", Damage::missingPicture, 10, OneThread::refused},
      {"h264-b-slices", Damage::corruptParameterSet, keyframeInterval / 2, OneThread::refused},
      {"h264-b-slices", Damage::uncoveredPicture, 10, OneThread::refused},
      {"h264-b-slices", Damage::missingReferences, 0, OneThread::refused},
      {"h264-10bit-b", Damage::flippedBit, 10, OneThread::refused},
      {"h264-10bit-b", Damage::truncatedPicture, 10, OneThread::refused},
      {"h264-10bit-b", Damage::missingPicture, 10, OneThread::refused},
      {"h264-10bit-b", Damage::corruptParameterSet, keyframeInterval / 2, OneThread::refused},
      {"h264-sample", Damage::uncoveredPicture, 10, OneThread::refused},
      {"h264-sample", Damage::truncatedPicture, 10, OneThread::refused},
      {"h264-aac", Damage::garbledAudio, 10, OneThread::refused},
      {"hevc", Damage::flippedBit, 10, OneThread::unseen},
      {"hevc", Damage::flippedHeaderBit, 10, OneThread::refused},
      {"hevc", Damage::truncatedPicture, 10, OneThread::unseen},
      {"hevc", Damage::missingPicture, 10, OneThread::refused},
      {"hevc", Damage::corruptParameterSet, keyframeInterval / 2, OneThread::refused},
      {"hevc", Damage::missingReferences, 0, OneThread::refused},
      {"hevc-b-slices", Damage::flippedBit, 10, OneThread::refused},
      {"hevc-b-slices", Damage::flippedHeaderBit, 10, OneThread::refused},
      {"hevc-b-slices", Damage::truncatedPicture, 10, OneThread::unseen},
      {"hevc-b-slices", Damage::missingPicture, 10, OneThread::refused},
      {"hevc-b-slices", Damage::corruptParameterSet, keyframeInterval / 2, OneThread::refused},
      {"hevc-b-slices", Damage::uncoveredPicture, 10, OneThread::unseen},
      {"hevc-b-slices", Damage::missingReferences, 0, OneThread::refused},
      {"hevc-10bit-b", Damage::flippedBit, 10, OneThread::unseen},
      {"hevc-10bit-b", Damage::flippedHeaderBit, 10, OneThread::refused},
      {"hevc-10bit-b", Damage::truncatedPicture, 10, OneThread::unseen},
      {"hevc-10bit-b", Damage::missingPicture, 10, OneThread::refused},
      {"hevc-10bit-b", Damage::corruptParameterSet, keyframeInterval / 2, OneThread::refused},
      {"hevc-sample", Damage::uncoveredPicture, 10, OneThread::unseen},
      {"hevc-sample", Damage::truncatedPicture, 10, OneThread::unseen},
      {"hevc-aac", Damage::garbledAudio, 10, OneThread::refused},
  };
  for (const Case& c : cases) {
    const Clip& clip = named(c.clip);
    const std::string label =
        c.clip + ", " + fixtures::damageName(c.damage) + " at " + std::to_string(c.picture);
    const fs::path damaged = environment.temporary / ("damaged." + clip.options.format);
    fixtures::damagedCopy(cleanFile(folder->path(), clip), c.damage, c.picture, damaged,
                          clip.format);

    const Verdict one = decodeWith(damaged, clip, {"-threads", "1"});
    const bool refused = !one.passed || one.frames != pictures;
    EXPECT_EQ(refused, c.oneThread == OneThread::refused) << label << ", one thread: " << one;

    // Where the product decodes on one thread, its decode is the one above.
    std::vector<std::pair<std::string, Verdict>> threaded;
    if (strictDecodeThreading(clip.codec) != std::vector<std::string>{"-threads", "1"}) {
      threaded.emplace_back("the product's decode", productDecode(engine, damaged, clip));
    }
    for (const auto& [setting, threading] : threadedSettings(clip)) {
      if (setting != "one thread")
        threaded.emplace_back(setting, decodeWith(damaged, clip, threading));
    }
    for (const auto& [setting, verdict] : threaded) {
      EXPECT_EQ(verdict.passed, one.passed)
          << label << ", " << setting << ": " << verdict << "; one thread: " << one;
      if (verdict.passed && one.passed) {
        EXPECT_EQ(verdict.frames, one.frames) << label << ", " << setting;
      }
    }
  }
}

}  // namespace
}  // namespace clipsalve
