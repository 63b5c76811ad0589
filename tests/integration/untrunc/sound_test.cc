// Camera and phone recordings cut short, repaired with a healthy clip of the same settings
// through clipsalve-cli: the picture comes back bit-exact, and so does the sound — every sample
// the cut left, starting where the original's starts against the first picture, ending with
// the picture — with the rotation and the languages, and the report says what was recovered.
#include <nlohmann/json.hpp>

#include "fixtures/camera_layout.h"
#include "fixtures/sound_checks.h"
#include "untrunc_support.h"

namespace clipsalve::untrunc::testing {
namespace {

using fixtures::CameraLayoutOptions;
using fixtures::decodedSound;
using fixtures::EncodeOptions;
using fixtures::firstDifference;
using fixtures::firstSoundTime;
using fixtures::soundLeftBeforeCut;
using fixtures::streamEntry;
using fixtures::TemporaryFolder;

fs::path cli() {
  return fixtures::bundle() / "bin/clipsalve-cli";
}

double rateOf(const std::string& rate) {
  const auto slash = rate.find('/');
  if (slash == std::string::npos) return std::stod(rate);
  return std::stod(rate.substr(0, slash)) / std::stod(rate.substr(slash + 1));
}

// A cut through the middle of the video sample that holds the byte at `fraction` of the file.
std::uint64_t cutThroughPicture(const fs::path& file, double fraction) {
  const auto target =
      static_cast<std::int64_t>(static_cast<double>(fs::file_size(file)) * fraction);
  for (const fixtures::LaidSample& sample : fixtures::laidSamples(file)) {
    if (sample.track == 0 && sample.offset + sample.size > target) {
      return static_cast<std::uint64_t>(sample.offset + sample.size / 2);
    }
  }
  throw std::runtime_error("no video sample past the cut");
}

struct SoundCase {
  std::string name;
  EncodeOptions options;
  CameraLayoutOptions layout;
  std::string codecName;  // of the sound, as the answer gives it
  bool djiMetadata = false;
};

std::ostream& operator<<(std::ostream& stream, const SoundCase& c) {
  return stream << c.name;
}

EncodeOptions recording(const std::string& encoder, const std::string& rate, bool bFrames,
                        std::vector<std::string> extra, const std::string& format = "mp4") {
  EncodeOptions options;
  options.encoder = encoder;
  options.rate = rate;
  options.bFrames = bFrames;
  options.audio = true;
  options.inBandParameterSets = false;
  options.format = format;
  options.keyframeInterval = 30;
  options.extraArguments = {"-ac", "2"};
  options.extraArguments.insert(options.extraArguments.end(), extra.begin(), extra.end());
  return options;
}

std::vector<SoundCase> soundCases() {
  CameraLayoutOptions second;
  second.chunkSeconds = 1.0;
  CameraLayoutOptions telemetry;
  telemetry.chunkSeconds = 0.5;
  telemetry.telemetry = "gpmd";
  telemetry.telemetryFirst = true;
  CameraLayoutOptions phone;
  phone.chunkSeconds = 1.0;
  phone.rotation = 90;
  // Camcorders write the timecode's one sample before the first picture.
  CameraLayoutOptions timecodeFirst;
  timecodeFirst.chunkSeconds = 1.0;
  timecodeFirst.timecodeFirst = true;
  CameraLayoutOptions dji;
  dji.chunkSeconds = 1.0;
  dji.telemetry = "djmd";
  const std::vector<std::string> english = {"-metadata:s:a:0", "language=eng"};
  return {
      {"H264_AAC_5994_OneSecondChunks",
       recording("libx264", "60000/1001", true,
                 {"-b:a", "128k", "-metadata:s:a:0", "language=fra"}),
       second, "aac"},
      {"MOV_H264_PCM16_Timecode",
       recording("libx264", "25", false, {"-c:a", "pcm_s16le", "-timecode", "10:00:00:00"}, "mov"),
       second, "pcm_s16le"},
      {"MOV_H264_PCM24_Timecode",
       recording("libx264", "30000/1001", true, {"-c:a", "pcm_s24le", "-timecode", "10:00:00:00"},
                 "mov"),
       second, "pcm_s24le"},
      {"MOV_H264_LongGOP_PCM24_TimecodeFirst",
       recording("libx264", "25", true, {"-c:a", "pcm_s24le", "-timecode", "10:00:00:00"}, "mov"),
       timecodeFirst, "pcm_s24le"},
      {"MOV_H264_PCM16BigEndian_TimecodeFirst",
       recording("libx264", "30000/1001", false,
                 {"-c:a", "pcm_s16be", "-timecode", "10:00:00:00"}, "mov"),
       timecodeFirst, "pcm_s16be"},
      {"HEVC_AAC_TelemetryHalfSecond", recording("libx265", "30", false, english), telemetry,
       "aac"},
      {"HEVC_BFrames_Rotated_PhoneLike", recording("libx265", "30", true, english), phone, "aac"},
      {"H264_AAC_DJIRecords", recording("libx264", "30", false, {}), dji, "aac", true},
  };
}

// One recording of a case: the original laid out like the camera writes it, a shorter healthy
// clip of the same settings, and the original cut through a picture at 60 %.
struct Recording {
  explicit Recording(const SoundCase& c, double fraction = 0.6) {
    EncodeOptions options = c.options;
    options.frames = static_cast<int>(6 * rateOf(c.options.rate));
    const std::string extension = c.options.format == "mov" ? ".mov" : ".mp4";
    fixtures::encode(options, folder / ("encoded" + extension));
    fixtures::cameraLayout(folder / ("encoded" + extension), original, c.layout);
    // Long enough to hold whole chunks of every track, as any clip of a minute would.
    options.frames /= 2;
    fixtures::encode(options, folder / ("reference-encoded" + extension));
    fixtures::cameraLayout(folder / ("reference-encoded" + extension), reference, c.layout);
    cut = cutThroughPicture(original, fraction);
    fixtures::truncatedCopy(original, damaged, cut);
    fs::create_directory(output);
  }

  nlohmann::json repair() const {
    const CommandOutput run =
        fixtures::run(cli(), {"repair", damaged.string(), "--reference", reference.string(),
                              "--output-dir", output.string(), "--json", "--lang", "en"});
    EXPECT_EQ(run.status, 0) << run.stdout << run.stderr;
    return nlohmann::json::parse(run.stdout, nullptr, false);
  }

  TemporaryFolder folder{"sound-e2e"};
  fs::path original = folder / "original.mp4";
  fs::path reference = folder / "reference.mp4";
  fs::path damaged = folder / "clip.mp4";
  fs::path output = folder / "out";
  std::uint64_t cut = 0;
};

class SoundRecordings : public ::testing::TestWithParam<SoundCase> {};

TEST_P(SoundRecordings, ComeBackWholeAndInSync) {
  const SoundCase& c = GetParam();
  const Recording r(c);
  const std::string damagedDigest = fixtures::fileDigest(r.damaged);
  const nlohmann::json answer = r.repair();
  ASSERT_EQ(answer.value("status", ""), "repaired") << answer.dump();
  const fs::path delivered = answer["output"].get<std::string>();
  EXPECT_EQ(fixtures::fileDigest(r.damaged), damagedDigest);

  // The picture: exactly the pictures that can be shown without a hole, bit for bit, at the
  // original's times.
  const std::size_t presentable = presentablePictures(r.original, r.cut);
  const auto originalHashes = fixtures::frameHashes(r.original);
  const auto hashes = fixtures::frameHashes(delivered);
  ASSERT_EQ(hashes.size(), presentable);
  EXPECT_EQ(hashes, std::vector<std::string>(
                        originalHashes.begin(),
                        originalHashes.begin() + static_cast<std::ptrdiff_t>(presentable)));
  const auto originalTimes = presentationTimes(r.original);
  const auto times = presentationTimes(delivered);
  ASSERT_EQ(times.size(), presentable);
  for (std::size_t i = 0; i < presentable; ++i) EXPECT_NEAR(times[i], originalTimes[i], 1e-3) << i;

  // The sound: the original's samples from the first, shown at the same time against the
  // picture, up to where the picture or the cut ends it.
  const std::string originalSound = decodedSound(r.original);
  const std::string sound = decodedSound(delivered);
  ASSERT_FALSE(sound.empty());
  EXPECT_TRUE(originalSound.compare(0, sound.size(), sound) == 0)
      << "the sound differs at " << firstDifference(originalSound, sound);
  EXPECT_NEAR(firstSoundTime(delivered), firstSoundTime(r.original), 1e-6);
  const double rate = 48000;
  const double frameTime = 1024 / rate;
  const double soundEnd =
      firstSoundTime(r.original) + static_cast<double>(sound.size()) / 4 / 2 / rate;
  const double pictureEnd =
      times.back() + (times.back() - times.front()) / static_cast<double>(times.size() - 1);
  const double expectedEnd = std::min(pictureEnd, soundLeftBeforeCut(r.original, r.cut));
  EXPECT_NEAR(soundEnd, expectedEnd, frameTime) << "sound ends at " << soundEnd;

  // What the answer says, and what the file keeps of the original's presentation.
  ASSERT_EQ(answer["sound"].size(), 1u) << answer.dump();
  const nlohmann::json& said = answer["sound"][0];
  EXPECT_EQ(said["status"], "recovered");
  EXPECT_EQ(said["codecName"], c.codecName);
  EXPECT_EQ(said["sampleRate"], 48000.0);
  EXPECT_EQ(said["channels"], 2);
  EXPECT_NEAR(said["duration"].get<double>(), static_cast<double>(sound.size()) / 8 / rate,
              frameTime);
  const auto kinds = answer["noteKinds"];
  EXPECT_EQ(std::find(kinds.begin(), kinds.end(), "djiMetadataOmitted") != kinds.end(),
            c.djiMetadata);
  EXPECT_EQ(streamEntry(delivered, "v:0", "stream_side_data=rotation"),
            streamEntry(r.original, "v:0", "stream_side_data=rotation"));
  // The answer tells how far players turn the pictures: the phone's portrait is told as such.
  EXPECT_EQ(answer.value("rotation", -1), c.layout.rotation) << answer.dump();
  EXPECT_EQ(streamEntry(delivered, "a:0", "stream_tags=language"),
            streamEntry(r.original, "a:0", "stream_tags=language"));
}

INSTANTIATE_TEST_SUITE_P(CameraRecordings, SoundRecordings, ::testing::ValuesIn(soundCases()),
                         [](const auto& info) { return info.param.name; });

// Garbage inside a chunk of sound: what comes before it is delivered as it was, in sync; the
// sound stops before it rather than drift; every picture after it still comes back at its time.
TEST(SoundDamage, GarbageInsideASoundChunkStopsTheSoundBeforeIt) {
  const SoundCase c = soundCases().front();
  const Recording r(c);
  std::vector<std::uint8_t> bytes = fixtures::readFile(r.damaged);
  // The sound sample that starts at 1.5 s lies in the second chunk of sound.
  const std::int64_t garbage = fixtures::garbleSample(bytes, r.original, 1, 72, 1500);
  ASSERT_GT(garbage, 0);
  fixtures::writeFile(r.damaged, bytes);
  const nlohmann::json answer = r.repair();
  ASSERT_EQ(answer.value("status", ""), "repaired") << answer.dump();
  const fs::path delivered = answer["output"].get<std::string>();

  const std::size_t presentable = presentablePictures(r.original, r.cut);
  const auto originalHashes = fixtures::frameHashes(r.original);
  EXPECT_EQ(
      fixtures::frameHashes(delivered),
      std::vector<std::string>(originalHashes.begin(),
                               originalHashes.begin() + static_cast<std::ptrdiff_t>(presentable)));
  const auto originalTimes = presentationTimes(r.original);
  const auto times = presentationTimes(delivered);
  ASSERT_EQ(times.size(), presentable);
  EXPECT_NEAR(times.back(), originalTimes[presentable - 1], 1e-3);

  const std::string sound = decodedSound(delivered);
  const std::string originalSound = decodedSound(r.original);
  ASSERT_FALSE(sound.empty());
  EXPECT_TRUE(originalSound.compare(0, sound.size(), sound) == 0)
      << "the sound differs at " << firstDifference(originalSound, sound);
  EXPECT_NEAR(firstSoundTime(delivered), firstSoundTime(r.original), 1e-6);
  const double soundEnd = static_cast<double>(sound.size()) / 8 / 48000;
  EXPECT_LE(soundEnd, 72 * 1024 / 48000.0);
  EXPECT_GE(soundEnd, 0.9);
  ASSERT_EQ(answer["sound"].size(), 1u);
  EXPECT_EQ(answer["sound"][0]["status"], "truncated");
  const auto kinds = answer["noteKinds"];
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), "soundTruncated"), kinds.end());
}

// What the report and the answer say of a sound is what the delivered file holds: a mono
// recording is told as mono, though MP4 writers put two channels in any AAC sample entry.
TEST(SoundFacts, AMonoRecordingIsToldAsMono) {
  SoundCase c{"MonoAAC", recording("libx264", "25", false, {}), {}, "aac"};
  c.options.extraArguments = {"-ac", "1"};
  const Recording r(c);
  ASSERT_EQ(streamEntry(r.original, "a:0", "stream=channels"), "1");
  const nlohmann::json answer = r.repair();
  ASSERT_EQ(answer.value("status", ""), "repaired") << answer.dump();
  const fs::path delivered = answer["output"].get<std::string>();
  EXPECT_EQ(streamEntry(delivered, "a:0", "stream=channels"), "1");
  ASSERT_EQ(answer["sound"].size(), 1u) << answer.dump();
  const nlohmann::json& said = answer["sound"][0];
  EXPECT_EQ(said["status"], "recovered");
  EXPECT_EQ(said["channels"], 1);
  EXPECT_EQ(said["codec"], "AAC");
  EXPECT_EQ(said["codecName"], "aac");
  EXPECT_EQ(said["sampleRate"], 48000.0);
  const std::string note = "Sound recovered: AAC, mono, 48000 Hz, ";
  const auto notes = answer["notes"].get<std::vector<std::string>>();
  EXPECT_EQ(std::count_if(notes.begin(), notes.end(),
                          [&](const std::string& n) { return n.starts_with(note); }),
            1)
      << answer.dump();
  const auto bytes = fixtures::readFile(answer["report"].get<std::string>());
  const std::string report(bytes.begin(), bytes.end());
  EXPECT_NE(report.find("• " + note), std::string::npos) << report;
  EXPECT_EQ(report.find("stereo"), std::string::npos) << report;
}

// Sound that cannot be proven: the video is still delivered, and the answer says why.
struct UnprovenCase {
  std::string name;
  std::vector<std::string> audio;
  bool breakEntry = false;  // the reference's AAC description is damaged
  std::string reason;
};

class UnprovenSound : public ::testing::TestWithParam<UnprovenCase> {};

TEST_P(UnprovenSound, LeavesTheVideoWholeAndSaysWhy) {
  const UnprovenCase& u = GetParam();
  SoundCase c{u.name, recording("libx264", "25", false, u.audio), {}, ""};
  const Recording r(c);
  if (u.breakEntry) {
    std::vector<std::uint8_t> bytes = fixtures::readFile(r.reference);
    const std::string marker = "esds";
    const auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
    ASSERT_NE(at, bytes.end());
    at[8] = 0x7F;  // the ES_Descriptor's tag
    fixtures::writeFile(r.reference, bytes);
  }
  const nlohmann::json answer = r.repair();
  ASSERT_EQ(answer.value("status", ""), "repaired") << answer.dump();
  const fs::path delivered = answer["output"].get<std::string>();
  EXPECT_EQ(fixtures::frameHashes(delivered).size(), presentablePictures(r.original, r.cut));
  EXPECT_EQ(streamEntry(delivered, "a", "stream=index"), "");
  ASSERT_EQ(answer["sound"].size(), 1u);
  EXPECT_EQ(answer["sound"][0]["status"], "notRecovered");
  EXPECT_EQ(answer["sound"][0]["reason"], u.reason);
  const auto kinds = answer["noteKinds"];
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), "soundNotRecovered"), kinds.end());
  const std::string report = [&] {
    const auto bytes = fixtures::readFile(answer["report"].get<std::string>());
    return std::string(bytes.begin(), bytes.end());
  }();
  EXPECT_NE(report.find("Sound not recovered"), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(
    References, UnprovenSound,
    ::testing::Values(UnprovenCase{"AC3", {"-c:a", "ac3"}, false, "unsupportedCodec"},
                      UnprovenCase{"DamagedAACDescription", {}, true, "malformedEntry"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace clipsalve::untrunc::testing
