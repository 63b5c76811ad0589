// Camera recordings whose AAC sound is interleaved with the video (and timecode or telemetry),
// cut short and repaired without a reference through clipsalve-cli: the sound comes back sample
// for sample and in sync where the bytes and the pictures prove it — AAC frames that chain
// exactly through every chunk, at the one rate that keeps each chunk as long as its video — and
// the video comes back alone, with the report saying so, where they do not.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixtures/camera_layout.h"
#include "fixtures/fixtures.h"
#include "fixtures/sound_checks.h"

namespace clipsalve {
namespace {

namespace fs = std::filesystem;
using fixtures::CameraLayoutOptions;
using fixtures::CommandOutput;
using fixtures::decodedSound;
using fixtures::EncodeOptions;
using fixtures::firstDifference;
using fixtures::firstSoundTime;
using fixtures::soundLeftBeforeCut;
using fixtures::streamEntry;
using fixtures::TemporaryFolder;

constexpr double frameTime = 1024 / 48000.0;

EncodeOptions recording(const std::string& encoder, std::vector<std::string> extra,
                        const std::string& format = "mp4") {
  EncodeOptions options;
  options.encoder = encoder;
  options.rate = "25";
  options.frames = 100;
  options.audio = true;
  options.inBandParameterSets = true;
  options.singleThreaded = true;
  options.format = format;
  options.extraArguments = std::move(extra);
  return options;
}

// A recording laid out as a camera writes it and cut through a picture at `fraction` of it.
struct Recording {
  Recording(const EncodeOptions& options, const CameraLayoutOptions& layout, double fraction) {
    const std::string extension = options.format == "mov" ? ".mov" : ".mp4";
    original = folder / ("original" + extension);
    damaged = folder / ("clip" + extension);
    fixtures::encode(options, folder / ("encoded" + extension));
    fixtures::cameraLayout(folder / ("encoded" + extension), original, layout);
    const auto target =
        static_cast<std::int64_t>(static_cast<double>(fs::file_size(original)) * fraction);
    for (const fixtures::LaidSample& sample : fixtures::laidSamples(original)) {
      if (sample.track == 0 && sample.offset + sample.size > target) {
        cut = static_cast<std::uint64_t>(sample.offset + sample.size / 2);
        break;
      }
    }
    for (const fixtures::LaidSample& sample : fixtures::laidSamples(original)) {
      if (sample.track == 0 && static_cast<std::uint64_t>(sample.offset + sample.size) <= cut) {
        ++complete;
      }
    }
    fixtures::truncatedCopy(original, damaged, cut);
    fs::create_directory(output);
  }

  nlohmann::json repair(std::vector<std::string> extra = {}) const {
    std::vector<std::string> arguments = {
        "repair", damaged.string(), "--no-reference", "--output-dir", output.string(),
        "--json", "--quiet", "--lang", "en"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const CommandOutput run = fixtures::run(fixtures::bundle() / "bin/clipsalve-cli", arguments);
    EXPECT_EQ(run.status, 0) << run.stdout << run.stderr;
    return nlohmann::json::parse(run.stdout, nullptr, false);
  }

  // Every picture that lay whole before the cut, bit for bit.
  void expectPictures(const fs::path& delivered) const {
    const auto originalHashes = fixtures::frameHashes(original);
    const auto hashes = fixtures::frameHashes(delivered);
    ASSERT_EQ(hashes.size(), complete) << "of " << originalHashes.size();
    EXPECT_EQ(hashes, std::vector<std::string>(
                          originalHashes.begin(),
                          originalHashes.begin() + static_cast<std::ptrdiff_t>(complete)));
  }

  TemporaryFolder folder{"automatic-sound"};
  fs::path original;
  fs::path damaged;
  fs::path output = folder / "out";
  std::uint64_t cut = 0;
  std::size_t complete = 0;  // video samples lying whole before the cut
};

bool hasKind(const nlohmann::json& answer, const std::string& kind) {
  const auto kinds = answer["noteKinds"];
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

std::string reportOf(const nlohmann::json& answer) {
  const auto bytes = fixtures::readFile(answer["report"].get<std::string>());
  return std::string(bytes.begin(), bytes.end());
}

struct SoundCase {
  std::string name;
  EncodeOptions options;
  CameraLayoutOptions layout;
  int channels = 2;
  int sampleRate = 48000;
};

std::ostream& operator<<(std::ostream& stream, const SoundCase& c) {
  return stream << c.name;
}

std::vector<SoundCase> soundCases() {
  CameraLayoutOptions second;
  CameraLayoutOptions telemetry;
  telemetry.chunkSeconds = 0.5;
  telemetry.telemetry = "gpmd";
  telemetry.telemetryFirst = true;
  CameraLayoutOptions halfSecond;
  halfSecond.chunkSeconds = 0.5;
  return {
      {"H264_AAC_OneSecond_Timecode",
       recording("libx264", {"-ac", "2", "-timecode", "10:00:00:00"}, "mov"), second, 2},
      {"HEVC_AAC_TelemetryHalfSecond", recording("libx265", {"-ac", "1"}), telemetry, 1},
      {"H264_AAC_HalfSecond", recording("libx264", {"-ac", "2"}), halfSecond, 2},
      // A phone's mono microphone at 44.1 kHz.
      {"H264_AAC44k_Mono_OneSecond", recording("libx264", {"-ac", "1", "-ar", "44100"}), second, 1,
       44100},
  };
}

class SoundWithoutReference : public ::testing::TestWithParam<SoundCase> {};

TEST_P(SoundWithoutReference, ComesBackSampleIdenticalAndInSync) {
  const SoundCase& c = GetParam();
  const Recording r(c.options, c.layout, 0.6);
  const std::string damagedDigest = fixtures::fileDigest(r.damaged);
  const nlohmann::json answer = r.repair();
  ASSERT_EQ(answer.value("status", ""), "repaired") << answer.dump();
  const fs::path delivered = answer["output"].get<std::string>();
  EXPECT_EQ(fixtures::fileDigest(r.damaged), damagedDigest);
  r.expectPictures(delivered);

  const std::string originalSound = decodedSound(r.original);
  const std::string sound = decodedSound(delivered);
  ASSERT_FALSE(sound.empty());
  EXPECT_TRUE(originalSound.compare(0, sound.size(), sound) == 0)
      << "the sound differs at " << firstDifference(originalSound, sound);
  EXPECT_NEAR(firstSoundTime(delivered), firstSoundTime(r.original), 1e-6);
  const auto bytesPerSecond = static_cast<double>(4 * c.channels * c.sampleRate);
  const double frameTime = 1024.0 / c.sampleRate;
  const double soundEnd =
      firstSoundTime(r.original) + static_cast<double>(sound.size()) / bytesPerSecond;
  const double pictureEnd = static_cast<double>(r.complete) / 25;
  EXPECT_NEAR(soundEnd, std::min(pictureEnd, soundLeftBeforeCut(r.original, r.cut)), frameTime)
      << "sound ends at " << soundEnd;

  ASSERT_EQ(answer["sound"].size(), 1u) << answer.dump();
  const nlohmann::json& said = answer["sound"][0];
  EXPECT_EQ(said["status"], "recovered");
  EXPECT_EQ(said["codecName"], "aac");
  EXPECT_EQ(said["sampleRate"], static_cast<double>(c.sampleRate));
  EXPECT_EQ(said["channels"], c.channels);
  EXPECT_NEAR(said["duration"].get<double>(), static_cast<double>(sound.size()) / bytesPerSecond,
              frameTime);
  EXPECT_FALSE(hasKind(answer, "soundNotRecovered"));
  EXPECT_NE(reportOf(answer).find("Sound recovered"), std::string::npos) << reportOf(answer);
}

INSTANTIATE_TEST_SUITE_P(CameraRecordings, SoundWithoutReference, ::testing::ValuesIn(soundCases()),
                         [](const auto& info) { return info.param.name; });

// A manual frame rate may give the pictures a new timeline: the proven sound is left out, and the
// report says why. (The recording's own rate is chosen: the rate check of the delivered file is
// not what is tested here.)
TEST(SoundWithoutReferenceDamage, AManualFrameRateLeavesTheSoundOut) {
  CameraLayoutOptions halfSecond;
  halfSecond.chunkSeconds = 0.5;
  const Recording r(recording("libx264", {"-ac", "2"}), halfSecond, 0.6);
  const nlohmann::json answer = r.repair({"--fps", "25"});
  ASSERT_EQ(answer.value("status", ""), "repaired") << answer.dump();
  const fs::path delivered = answer["output"].get<std::string>();
  r.expectPictures(delivered);
  EXPECT_EQ(streamEntry(delivered, "a", "stream=index"), "");
  ASSERT_EQ(answer["sound"].size(), 1u) << answer.dump();
  EXPECT_EQ(answer["sound"][0]["status"], "omitted");
  EXPECT_EQ(answer["sound"][0]["reason"], "manualFrameRate");
  EXPECT_TRUE(hasKind(answer, "manualFrameRate"));
  EXPECT_FALSE(hasKind(answer, "soundNotRecovered"));
  EXPECT_NE(reportOf(answer).find("The audio track is left out"), std::string::npos)
      << reportOf(answer);
}

// Garbage inside a chunk of sound: the sound stops before that chunk rather than drift; every
// picture still comes back.
TEST(SoundWithoutReferenceDamage, GarbageInsideASoundChunkStopsTheSound) {
  Recording r(recording("libx264", {"-ac", "2"}), CameraLayoutOptions{}, 0.6);
  std::vector<std::uint8_t> bytes = fixtures::readFile(r.damaged);
  // The sound sample that starts at 1.5 s lies in the second chunk of sound.
  const std::int64_t garbage = fixtures::garbleSample(bytes, r.original, 1, 72, 1500);
  ASSERT_GT(garbage, 0);
  fixtures::writeFile(r.damaged, bytes);
  const nlohmann::json answer = r.repair();
  ASSERT_EQ(answer.value("status", ""), "repaired") << answer.dump();
  const fs::path delivered = answer["output"].get<std::string>();
  r.expectPictures(delivered);

  const std::string sound = decodedSound(delivered);
  const std::string originalSound = decodedSound(r.original);
  ASSERT_FALSE(sound.empty());
  EXPECT_TRUE(originalSound.compare(0, sound.size(), sound) == 0)
      << "the sound differs at " << firstDifference(originalSound, sound);
  EXPECT_NEAR(firstSoundTime(delivered), firstSoundTime(r.original), 1e-6);
  const double soundEnd = static_cast<double>(sound.size()) / 8 / 48000;
  EXPECT_LE(soundEnd, 72 * frameTime);
  EXPECT_GE(soundEnd, 0.9);
  ASSERT_EQ(answer["sound"].size(), 1u) << answer.dump();
  EXPECT_EQ(answer["sound"][0]["status"], "truncated");
  EXPECT_TRUE(hasKind(answer, "soundTruncated"));
}

// What cannot be proven without a reference: the video alone, and the report says whether
// sound was left behind — never for a recording that had none.
struct VideoOnlyCase {
  std::string name;
  EncodeOptions options;
  CameraLayoutOptions layout;
  double fraction = 0.6;
  bool soundLeft = true;  // the answer reports a sound not recovered
};

std::ostream& operator<<(std::ostream& stream, const VideoOnlyCase& c) {
  return stream << c.name;
}

std::vector<VideoOnlyCase> videoOnlyCases() {
  CameraLayoutOptions second;
  // A quarter of a second of AAC at 48 kHz lasts as long at 44.1 kHz within a frame of each:
  // cut after its first chunk, the rate is not proven.
  CameraLayoutOptions quarter;
  quarter.chunkSeconds = 0.25;
  CameraLayoutOptions telemetry;
  telemetry.chunkSeconds = 0.5;
  telemetry.telemetry = "gpmd";
  EncodeOptions telemetryOnly = recording("libx265", {});
  telemetryOnly.audio = false;
  return {
      {"AACOfAmbiguousRate", recording("libx264", {"-ac", "2"}), quarter, 0.12, true},
      {"PCM", recording("libx264", {"-c:a", "pcm_s16le"}, "mov"), second, 0.6, true},
      {"TelemetryOnly", telemetryOnly, telemetry, 0.6, false},
  };
}

class VideoOnlyWithoutReference : public ::testing::TestWithParam<VideoOnlyCase> {};

TEST_P(VideoOnlyWithoutReference, SaysWhetherSoundWasLeftBehind) {
  const VideoOnlyCase& c = GetParam();
  const Recording r(c.options, c.layout, c.fraction);
  const nlohmann::json answer = r.repair();
  ASSERT_EQ(answer.value("status", ""), "repaired") << answer.dump();
  const fs::path delivered = answer["output"].get<std::string>();
  r.expectPictures(delivered);
  EXPECT_EQ(streamEntry(delivered, "a", "stream=index"), "");
  EXPECT_EQ(hasKind(answer, "soundNotRecovered"), c.soundLeft) << answer.dump();
  if (c.soundLeft) {
    ASSERT_EQ(answer["sound"].size(), 1u) << answer.dump();
    EXPECT_EQ(answer["sound"][0]["status"], "notRecovered");
    EXPECT_EQ(answer["sound"][0]["reason"], "needsReference");
    EXPECT_NE(reportOf(answer).find("Sound not recovered: without a reference video"),
              std::string::npos)
        << reportOf(answer);
  } else {
    EXPECT_TRUE(answer["sound"].empty()) << answer.dump();
  }
}

INSTANTIATE_TEST_SUITE_P(CameraRecordings, VideoOnlyWithoutReference,
                         ::testing::ValuesIn(videoOnlyCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace clipsalve
