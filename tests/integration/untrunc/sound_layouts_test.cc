// Sound laid out every way recorders write it, rebuilt with a healthy reference: ffmpeg's own
// interleave (one picture, then one or two sound frames), two sound tracks of one coding, PCM
// frame by frame or in chunks, an action camera's one-sample chunks, a reference whose chunks
// last half as long or which lacks the damaged file's telemetry. Every sound comes back sample
// for sample and in sync with the pictures. A write error inside a chunk of sound keeps the
// sound before it, and either a silence of exactly the lost length when the chunks' regular
// size tells it, or a stop the report places in time.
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
using fixtures::TemporaryFolder;

constexpr double soundRate = 48000;
constexpr double aacFrame = 1024 / soundRate;
constexpr std::size_t sampleBytes = 8;  // two channels of 32-bit floats

fs::path cli() {
  return fixtures::bundle() / "bin/clipsalve-cli";
}

std::string textOf(const fs::path& file) {
  const auto bytes = fixtures::readFile(file);
  return std::string(bytes.begin(), bytes.end());
}

// A recording of `seconds` of pictures and of sound, each stream as long as the other (a frame
// count would end the sound with the encoder's lookahead), with `sounds` sound tracks of
// different tones.
struct Recipe {
  EncodeOptions options;
  double seconds = 4;
  int sounds = 1;
  std::string format = "mp4";
};

void encode(const Recipe& recipe, double seconds, const fs::path& output) {
  std::vector<std::string> arguments = fixtures::encodeArguments(recipe.options, output);
  const auto erase = [&](const std::string& option, int values) {
    const auto at = std::find(arguments.begin(), arguments.end(), option);
    if (at != arguments.end()) arguments.erase(at, at + 1 + values);
  };
  erase("-frames:v", 1);
  erase("-shortest", 0);
  if (recipe.sounds > 1) {
    auto input = std::find_if(arguments.begin(), arguments.end(),
                              [](const std::string& a) { return a.starts_with("sine="); });
    std::vector<std::string> more = {"-map", "0:v"};
    for (int s = 0; s < recipe.sounds; ++s) {
      more.insert(more.end(), {"-map", std::to_string(s + 1) + ":a"});
      if (s == 0) continue;
      input = arguments.insert(input + 1, {"-f", "lavfi", "-i",
                                           "sine=frequency=" + std::to_string(440 + 220 * s) +
                                               ":sample_rate=48000"}) +
              3;
    }
    arguments.insert(arguments.end() - 1, more.begin(), more.end());
  }
  arguments.insert(arguments.end() - 1, {"-t", std::to_string(seconds)});
  const CommandOutput run = fixtures::run(fixtures::ffmpeg(), arguments);
  if (run.status != 0) throw std::runtime_error("ffmpeg could not encode: " + run.stderr);
}

EncodeOptions options(int width, int height, bool bFrames, std::vector<std::string> extra,
                      const std::string& format = "mp4") {
  EncodeOptions o;
  o.width = width;
  o.height = height;
  o.rate = "30";
  o.bFrames = bFrames;
  o.audio = true;
  o.inBandParameterSets = false;
  o.format = format;
  o.keyframeInterval = 30;
  o.extraArguments = {"-ac", "2", "-b:a", "128k"};
  o.extraArguments.insert(o.extraArguments.end(), extra.begin(), extra.end());
  return o;
}

// One damaged recording and its reference, each written by ffmpeg or re-laid like a camera.
struct Layouts {
  std::optional<CameraLayoutOptions> original;
  std::optional<CameraLayoutOptions> reference;
};

struct Made {
  Made(const Recipe& recipe, const Layouts& layouts) {
    const std::string extension = "." + recipe.options.format;
    const auto make = [&](double seconds, const std::optional<CameraLayoutOptions>& layout,
                          const fs::path& output) {
      if (!layout) return encode(recipe, seconds, output);
      const fs::path encoded = folder / ("encoded-" + output.filename().string());
      encode(recipe, seconds, encoded);
      fixtures::cameraLayout(encoded, output, *layout);
    };
    original = folder / ("original" + extension);
    reference = folder / ("reference" + extension);
    damaged = folder / ("clip" + extension);
    make(recipe.seconds, layouts.original, original);
    make(2, layouts.reference, reference);
    fs::create_directory(output);
  }

  nlohmann::json repair() const {
    const CommandOutput run =
        fixtures::run(cli(), {"repair", damaged.string(), "--reference", reference.string(),
                              "--output-dir", output.string(), "--json", "--lang", "en"});
    EXPECT_EQ(run.status, 0) << run.stdout << run.stderr;
    return nlohmann::json::parse(run.stdout, nullptr, false);
  }

  TemporaryFolder folder{"sound-layouts"};
  fs::path original;
  fs::path reference;
  fs::path damaged;
  fs::path output = folder / "out";
};

// Every presentable picture bit for bit at the original's times.
void expectPictures(const fs::path& original, const fs::path& delivered, std::uint64_t cut) {
  const std::size_t presentable = presentablePictures(original, cut);
  const auto originalHashes = fixtures::frameHashes(original);
  ASSERT_GT(presentable, 0u);
  EXPECT_EQ(
      fixtures::frameHashes(delivered),
      std::vector<std::string>(originalHashes.begin(),
                               originalHashes.begin() + static_cast<std::ptrdiff_t>(presentable)));
  const auto originalTimes = presentationTimes(original);
  const auto times = presentationTimes(delivered);
  ASSERT_EQ(times.size(), presentable);
  for (std::size_t i = 0; i < presentable; ++i) EXPECT_NEAR(times[i], originalTimes[i], 1e-3) << i;
}

// What a sound of the original is: its decoded samples and when the first is shown.
struct OriginalSound {
  OriginalSound(const fs::path& original, const std::string& stream)
      : file(original),
        stream(stream),
        samples(decodedSound(original, stream)),
        firstTime(firstSoundTime(original, stream)) {}
  fs::path file;
  std::string stream;
  std::string samples;
  double firstTime = 0;
};

// A sound of the delivered file: the original's samples from the first, shown at the same time,
// up to where the pictures or the cut end it.
void expectSound(const OriginalSound& original, const fs::path& delivered, std::uint64_t cut,
                 double frame) {
  SCOPED_TRACE("sound " + original.stream);
  const std::string sound = decodedSound(delivered, original.stream);
  ASSERT_FALSE(sound.empty());
  EXPECT_TRUE(original.samples.compare(0, sound.size(), sound) == 0)
      << "the sound differs at " << firstDifference(original.samples, sound);
  EXPECT_NEAR(firstSoundTime(delivered, original.stream), original.firstTime, 1e-6);
  const auto times = presentationTimes(delivered);
  const double pictureEnd =
      times.back() + (times.back() - times.front()) / static_cast<double>(times.size() - 1);
  const double soundEnd =
      original.firstTime + static_cast<double>(sound.size() / sampleBytes) / soundRate;
  EXPECT_NEAR(soundEnd,
              std::min(pictureEnd, soundLeftBeforeCut(original.file, cut, original.stream)), frame)
      << "sound ends at " << soundEnd;
}

struct LayoutCase {
  std::string name;
  Recipe recipe;
  Layouts layouts;
};

std::ostream& operator<<(std::ostream& stream, const LayoutCase& c) {
  return stream << c.name;
}

CameraLayoutOptions chunked(double seconds, const std::string& telemetry = "") {
  CameraLayoutOptions layout;
  layout.chunkSeconds = seconds;
  layout.telemetry = telemetry;
  return layout;
}

std::vector<LayoutCase> layoutCases() {
  const Recipe high{options(1920, 1080, true, {"-profile:v", "high"}), 3};
  // Two tracks of one configuration, at a smaller size: what counts is how their frames mix.
  Recipe two{options(640, 360, true, {"-profile:v", "high"}), 3};
  two.sounds = 2;
  const auto pcm = [](const std::string& codec) {
    return Recipe{options(320, 240, false, {"-c:a", codec}, "mov"), 4};
  };
  const Recipe camera{options(320, 240, false, {}, "mov"), 4};
  return {
      {"FfmpegInterleave_H264High1080p_BFrames_AAC", high, {}},
      {"FfmpegInterleave_TwoAACTracks", two, {}},
      {"FfmpegInterleave_PCM16", pcm("pcm_s16le"), {}},
      {"FfmpegInterleave_PCM24", pcm("pcm_s24le"), {}},
      {"Chunked_PCM16", pcm("pcm_s16le"), {chunked(1), chunked(1)}},
      {"Chunked_PCM24", pcm("pcm_s24le"), {chunked(0.5), chunked(0.5)}},
      {"OneSecondChunks_ReferenceHalfSecond", camera, {chunked(1), chunked(0.5)}},
      {"Telemetry_ReferenceWithout", camera, {chunked(1, "gpmd"), chunked(1)}},
  };
}

class SoundLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(SoundLayouts, EverySoundComesBackSampleExactAndInSync) {
  const LayoutCase& c = GetParam();
  Made made(c.recipe, c.layouts);
  const std::uint64_t cut = fs::file_size(made.original) * 7 / 10;
  fixtures::truncatedCopy(made.original, made.damaged, cut);
  const std::string damagedDigest = fixtures::fileDigest(made.damaged);
  const nlohmann::json answer = made.repair();
  ASSERT_EQ(answer.value("status", ""), "repaired") << answer.dump();
  const fs::path delivered = answer["output"].get<std::string>();
  EXPECT_EQ(fixtures::fileDigest(made.damaged), damagedDigest);
  expectPictures(made.original, delivered, cut);
  ASSERT_EQ(answer["sound"].size(), static_cast<std::size_t>(c.recipe.sounds)) << answer.dump();
  for (int s = 0; s < c.recipe.sounds; ++s) {
    // ffmpeg reads PCM in packets of up to 1024 samples: the cut leaves part of one.
    expectSound(OriginalSound(made.original, "a:" + std::to_string(s)), delivered, cut, aacFrame);
    EXPECT_EQ(answer["sound"][static_cast<std::size_t>(s)]["status"], "recovered") << answer.dump();
  }
  EXPECT_TRUE(decodesStrictly(delivered));
}

INSTANTIATE_TEST_SUITE_P(Recordings, SoundLayouts, ::testing::ValuesIn(layoutCases()),
                         [](const auto& info) { return info.param.name; });

// The action camera's layout — every sample its own chunk, a timecode sample after the first
// picture, telemetry once a second, a 16-byte record between every two samples and two larger
// ones opening the media data — cut at ten points, inside pictures and inside the other
// tracks' samples: every sound sample the cut left, in sync.
TEST(ActionCameraSound, EveryCutGivesBackTheSoundInSync) {
  Recipe recipe{options(848, 480, false,
                        {"-profile:v", "main", "-timecode", "00:00:00:00", "-write_tmcd", "1"}),
                4};
  recipe.options.rate = "30000/1001";
  CameraLayoutOptions layout;
  layout.samplePerChunk = true;
  layout.records = true;
  layout.telemetry = "gpmd";
  layout.telemetryPeriod = 1.0;
  layout.telemetrySmallest = 6000;
  layout.telemetryLargest = 8000;
  Made made(recipe, {layout, layout});
  const std::vector<fixtures::LaidSample> laid = fixtures::laidSamples(made.original);
  std::vector<std::uint64_t> cuts;
  for (int k = 0; k < 10; ++k) {
    const bool picture = k % 2 == 0;
    const auto from = static_cast<std::int64_t>(static_cast<double>(fs::file_size(made.original)) *
                                                (0.15 + 0.8 * k / 9));
    for (const fixtures::LaidSample& sample : laid) {
      if (sample.offset < from || (sample.track == 0) != picture || sample.size < 4) continue;
      cuts.push_back(static_cast<std::uint64_t>(sample.offset + sample.size * (1 + k % 3) / 4));
      break;
    }
  }
  ASSERT_EQ(cuts.size(), 10u);
  std::sort(cuts.rbegin(), cuts.rend());
  const OriginalSound originalSound(made.original, "a:0");
  const std::vector<TimedPacket> packets = timedPackets(made.original);
  fs::copy_file(made.original, made.damaged);
  for (const std::uint64_t cut : cuts) {
    SCOPED_TRACE("cut at byte " + std::to_string(cut));
    fs::resize_file(made.damaged, cut);
    const fs::path output = made.folder / ("out-" + std::to_string(cut));
    fs::create_directory(output);
    const CommandOutput run = runHelper(
        {"-n", "-s", "-dst", output.string(), made.reference.string(), made.damaged.string()});
    ASSERT_EQ(run.status, 0) << run.stderr;
    const fs::path fixed = output / "clip_fixed.mp4";
    EXPECT_EQ(presentationTimes(fixed).size(), presentablePictures(packets, cut));
    EXPECT_NE(run.stdout.find("\"status\":\"recovered\""), std::string::npos) << run.stdout;
    expectSound(originalSound, fixed, cut, aacFrame);
    fs::remove_all(output);
  }
}

// 200 bytes overwritten inside the second of four one-second chunks of sound.
struct DamageCase {
  std::string name;
  std::vector<std::uint32_t> samplesPerChunk;  // of sound, in turn: 47 frames last a second
  bool gap = false;                            // the chunks' regular size tells the length lost
};

std::ostream& operator<<(std::ostream& stream, const DamageCase& c) {
  return stream << c.name;
}

class SoundDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(SoundDamage, KeepsTheSoundBeforeAndSaysWhatBecameOfTheRest) {
  const DamageCase& d = GetParam();
  CameraLayoutOptions layout = chunked(1);
  layout.soundSamplesPerChunk = d.samplesPerChunk;
  // Without noise substitution: its random generator lives in the decoder, so sound decoded
  // after a lost frame would differ in its noise bands from the original's decoding.
  Made made(Recipe{options(320, 240, false, {"-aac_pns", "0"}), 4.5}, {layout, layout});
  std::vector<std::uint8_t> bytes = fixtures::readFile(made.original);
  constexpr std::int64_t damagedFrame = 70;  // in the second chunk: frames 47 to 93, or 40 to 93
  const std::int64_t garbage = fixtures::garbleSample(bytes, made.original, 1, damagedFrame, 200);
  ASSERT_GT(garbage, 0);
  // Cut near the end, where the movie box lies.
  bytes.resize(bytes.size() * 95 / 100);
  const std::uint64_t cut = bytes.size();
  fixtures::writeFile(made.damaged, bytes);
  const nlohmann::json answer = made.repair();
  ASSERT_EQ(answer.value("status", ""), "repaired") << answer.dump();
  const fs::path delivered = answer["output"].get<std::string>();
  expectPictures(made.original, delivered, cut);
  ASSERT_EQ(answer["sound"].size(), 1u) << answer.dump();
  const nlohmann::json& said = answer["sound"][0];
  const std::string report = textOf(answer["report"].get<std::string>());

  const std::string originalSound = decodedSound(made.original);
  const std::string sound = decodedSound(delivered);
  EXPECT_NEAR(firstSoundTime(delivered), firstSoundTime(made.original), 1e-6);
  // Decoded frame n is shown from n * 1024 samples on and is made of AAC frames n and n + 1
  // (the first AAC frame is the encoder's priming): the damage first shows in frame 69.
  const std::size_t frameBytes = 1024 * sampleBytes;
  const std::size_t firstLost = damagedFrame - 1;
  const std::size_t before = firstLost * frameBytes;
  ASSERT_GE(sound.size(), before);
  EXPECT_TRUE(originalSound.compare(0, before, sound, 0, before) == 0)
      << "the sound differs at " << firstDifference(originalSound, sound.substr(0, before));
  if (d.gap) {
    // Silent where frames were lost, the same again after them, and as long as the cut allows:
    // the decoded frames on either edge of the silence mix it with what the original had.
    EXPECT_EQ(said["status"], "recovered") << answer.dump();
    ASSERT_EQ(said["gaps"].size(), 1u) << answer.dump();
    const double gapStart = said["gaps"][0]["at"].get<double>();
    const double gapLength = said["gaps"][0]["duration"].get<double>();
    EXPECT_NEAR(gapStart, static_cast<double>(firstLost) * aacFrame, 1e-6);
    EXPECT_GE(gapLength, aacFrame - 1e-6);
    EXPECT_LE(gapLength, (1 + 200.0 / 64) * aacFrame + 1e-6) << "at most a frame per 64 bytes";
    const auto lost = static_cast<std::size_t>(std::llround(gapLength / aacFrame));
    const std::size_t after = (firstLost + lost + 1) * frameBytes;
    ASSERT_GT(sound.size(), after);
    EXPECT_TRUE(originalSound.compare(after, sound.size() - after, sound, after) == 0)
        << "after the silence, the sound differs at "
        << firstDifference(originalSound.substr(after), sound.substr(after));
    for (std::size_t at = (firstLost + 1) * frameBytes; at < (firstLost + lost) * frameBytes;
         at += 4) {
      ASSERT_EQ(sound.compare(at, 4, std::string(4, '\0')), 0) << "not silent at byte " << at;
    }
    const auto times = presentationTimes(delivered);
    const double pictureEnd = times.back() + 1 / 30.0;
    const double soundEnd =
        firstSoundTime(made.original) + static_cast<double>(sound.size() / sampleBytes) / soundRate;
    EXPECT_NEAR(soundEnd, std::min(pictureEnd, soundLeftBeforeCut(made.original, cut)), aacFrame);
    EXPECT_NE(report.find("silence"), std::string::npos) << report;
  } else {
    EXPECT_EQ(said["status"], "truncated") << answer.dump();
    EXPECT_EQ(sound.size(), before);
    const double stoppedAt = said["stoppedAt"].get<double>();
    EXPECT_NEAR(stoppedAt, static_cast<double>(firstLost) * aacFrame, 1e-3);
    char time[32];
    std::snprintf(time, sizeof time, "%.3f", stoppedAt);
    EXPECT_NE(report.find(time), std::string::npos) << report;
  }
  EXPECT_TRUE(decodesStrictly(delivered));
}

INSTANTIATE_TEST_SUITE_P(Chunks, SoundDamage,
                         ::testing::Values(DamageCase{"RegularChunks", {47}, true},
                                           DamageCase{"IrregularChunks", {40, 54}, false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace clipsalve::untrunc::testing
