// Recordings in the interleaves other recorders write, repaired without a reference after their
// settings were learned from a healthy clip: the MP4 ffmpeg writes itself (one picture, then one
// or two AAC frames, then the next picture), an action camera's every-sample-its-own-chunk layout
// with a timecode, telemetry and a track of small records, and clips whose pictures open with an
// access unit delimiter and a buffering-period SEI. Every complete picture comes back bit-exact
// and the sound sample-exact and in sync; a stream with reordered pictures is refused as before.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "fixtures/camera_layout.h"
#include "fixtures/fixtures.h"
#include "fixtures/sound_checks.h"

namespace clipsalve {
namespace {

namespace fs = std::filesystem;
using fixtures::CameraLayoutOptions;
using fixtures::CommandOutput;
using fixtures::EncodeOptions;
using fixtures::TemporaryFolder;

CommandOutput cli(const std::vector<std::string>& arguments) {
  std::vector<std::string> all = arguments;
  all.insert(all.end(), {"--lang", "en"});
  return fixtures::run(fixtures::bundle() / "bin/clipsalve-cli", all);
}

nlohmann::json answer(const CommandOutput& run) {
  return nlohmann::json::parse(run.stdout, nullptr, false);
}

// x264's options as the fixtures set them, with more of its own appended: ffmpeg keeps the last
// -x264-params it is given.
std::vector<std::string> x264Parameters(const EncodeOptions& options, const std::string& more) {
  std::string params = "keyint=" + std::to_string(options.keyframeInterval) +
                       ":min-keyint=" + std::to_string(options.keyframeInterval) +
                       ":scenecut=0:threads=1";
  params += options.bFrames ? ":bframes=3" : ":bframes=0";
  if (!more.empty()) params += ":" + more;
  return {"-x264-params", params};
}

// The pictures of `video` that lie whole before byte `cut`.
std::size_t completePictures(const fs::path& video, std::uint64_t cut) {
  std::size_t complete = 0;
  for (const fixtures::ProbedPacket& packet : fixtures::probePackets(video)) {
    if (static_cast<std::uint64_t>(packet.position + packet.size) <= cut) ++complete;
  }
  return complete;
}

class AnyInterleave : public ::testing::Test {
 protected:
  void SetUp() override {
    // Never the real home: the learned settings live in this test's folder.
    ASSERT_EQ(::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1), 0);
    ASSERT_EQ(::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1), 0);
  }

  std::string learn(const fs::path& healthy) {
    const CommandOutput run = cli({"profiles", "learn", healthy.string(), "--json"});
    const nlohmann::json learned = answer(run);
    EXPECT_EQ(run.status, 0) << run.stdout << run.stderr;
    EXPECT_EQ(learned.value("status", ""), "learned") << run.stdout;
    return learned.is_object() && learned.contains("profile") ? learned["profile"].value("id", "")
                                                              : "";
  }

  CommandOutput repair(const fs::path& damaged, const fs::path& output) {
    fs::create_directories(output);
    return cli({"repair", damaged.string(), "--no-reference", "--output-dir", output.string(),
                "--json", "--quiet"});
  }

  // The damaged copy of `original` cut at `cut` repaired: every picture lying whole before the
  // cut, bit for bit, and the sound sample for sample from the first, in sync, up to where the
  // pictures or the sound the cut left end.
  void expectRepaired(const fs::path& original, const std::vector<std::string>& originalHashes,
                      const std::string& originalSound, std::uint64_t cut, double frameRate,
                      const std::string& name) {
    SCOPED_TRACE(name + " cut at " + std::to_string(cut));
    const fs::path damaged = folder / (name + ".mp4");
    fixtures::truncatedCopy(original, damaged, cut);
    const std::string digest = fixtures::fileDigest(damaged);
    const CommandOutput run = repair(damaged, folder / ("out-" + name));
    const nlohmann::json repaired = answer(run);
    ASSERT_EQ(run.status, 0) << run.stdout << run.stderr;
    ASSERT_EQ(repaired.value("status", ""), "repaired") << run.stdout;
    EXPECT_EQ(fixtures::fileDigest(damaged), digest);
    const fs::path delivered = repaired["output"].get<std::string>();

    const std::size_t complete = completePictures(original, cut);
    const std::vector<std::string> hashes = fixtures::frameHashes(delivered);
    ASSERT_EQ(hashes.size(), complete);
    EXPECT_EQ(hashes, std::vector<std::string>(
                          originalHashes.begin(),
                          originalHashes.begin() + static_cast<std::ptrdiff_t>(complete)));

    const std::string sound = fixtures::decodedSound(delivered);
    ASSERT_FALSE(sound.empty());
    EXPECT_TRUE(originalSound.compare(0, sound.size(), sound) == 0)
        << "the sound differs at " << fixtures::firstDifference(originalSound, sound);
    EXPECT_NEAR(fixtures::firstSoundTime(delivered), fixtures::firstSoundTime(original), 1e-6);
    const double soundEnd =
        fixtures::firstSoundTime(original) + static_cast<double>(sound.size()) / (8 * 48000.0);
    const double pictureEnd = static_cast<double>(complete) / frameRate;
    const double leftBeforeCut = fixtures::soundLeftBeforeCut(original, cut);
    const double frames = 1024 / 48000.0 + 1 / frameRate;
    EXPECT_NEAR(soundEnd, std::min(pictureEnd, leftBeforeCut), frames)
        << "sound ends at " << soundEnd;
    // Where the recording's own sound ends before its pictures, nothing proves that no more
    // was written: the report says the sound stops there.
    ASSERT_EQ(repaired["sound"].size(), 1u) << run.stdout;
    EXPECT_EQ(repaired["sound"][0]["status"],
              leftBeforeCut + frames >= pictureEnd ? "recovered" : "truncated")
        << run.stdout;
  }

  TemporaryFolder folder{"any-interleave"};
};

// An action camera's layout: every sample its own chunk, a 4-byte timecode after the first
// picture, 6–8 KB of telemetry once a second, 16-byte records between every two samples of the
// others and two larger ones opening the media data. Cut at ten points, inside pictures and
// inside the other tracks' samples, it comes back without a reference once a healthy clip of the
// same camera mode was learned.
TEST_F(AnyInterleave, AnActionCamerasLayoutComesBackAfterItsSettingsAreLearned) {
  EncodeOptions options;
  options.width = 848;
  options.height = 480;
  options.rate = "30000/1001";
  options.frames = 150;
  options.keyframeInterval = 30;
  options.audio = true;
  options.singleThreaded = true;
  options.inBandParameterSets = false;
  options.extraArguments = {"-profile:v", "main",      "-ac",         "2",           "-b:a",
                            "128k",       "-timecode", "00:00:00:00", "-write_tmcd", "1"};
  CameraLayoutOptions layout;
  layout.samplePerChunk = true;
  layout.records = true;
  layout.telemetry = "gpmd";
  layout.telemetryPeriod = 1.0;
  layout.telemetrySmallest = 6000;
  layout.telemetryLargest = 8000;
  fixtures::encode(options, folder / "encoded.mp4");
  const fs::path original = folder / "original.mp4";
  fixtures::cameraLayout(folder / "encoded.mp4", original, layout);
  options.frames = 60;
  fixtures::encode(options, folder / "healthy-encoded.mp4");
  fixtures::cameraLayout(folder / "healthy-encoded.mp4", folder / "healthy.mp4", layout);

  const std::vector<std::string> hashes = fixtures::frameHashes(original);
  ASSERT_EQ(hashes.size(), 150u);
  const std::string sound = fixtures::decodedSound(original);

  // Before learning: no setting fits.
  fixtures::truncatedCopy(original, folder / "unlearned.mp4", fs::file_size(original) * 7 / 10);
  const CommandOutput refused = repair(folder / "unlearned.mp4", folder / "out-unlearned");
  EXPECT_EQ(refused.status, 1) << refused.stdout;
  ASSERT_FALSE(learn(folder / "healthy.mp4").empty());

  // Five cuts inside pictures, five inside the other tracks' samples, from 30 % to 95 %.
  const std::vector<fixtures::LaidSample> laid = fixtures::laidSamples(original);
  for (int k = 0; k < 10; ++k) {
    const bool picture = k % 2 == 0;
    const auto from = static_cast<std::int64_t>(static_cast<double>(fs::file_size(original)) *
                                                (0.3 + 0.65 * k / 9));
    const auto sample = std::find_if(laid.begin(), laid.end(), [&](const auto& s) {
      return s.offset >= from && (s.track == 0) == picture && s.size >= 4;
    });
    ASSERT_NE(sample, laid.end());
    const auto cut = static_cast<std::uint64_t>(sample->offset + sample->size * (1 + k % 3) / 4);
    expectRepaired(original, hashes, sound, cut, 30000.0 / 1001, "cut" + std::to_string(k));
  }
}

// A clip whose every picture opens with an access unit delimiter and a buffering-period SEI,
// parameter sets only in avcC: ffmpeg decodes it without an error, so its settings are learned.
TEST_F(AnyInterleave, PicturesOpeningWithADelimiterAndSEITeachTheirSettings) {
  EncodeOptions options;
  options.width = 640;
  options.height = 360;
  options.rate = "30";
  options.frames = 45;
  options.keyframeInterval = 30;
  options.singleThreaded = true;
  options.inBandParameterSets = false;
  options.audio = true;
  options.extraArguments = x264Parameters(options, "aud=1:nal-hrd=vbr");
  options.extraArguments.insert(options.extraArguments.end(),
                                {"-b:v", "800k", "-maxrate", "800k", "-bufsize", "1600k"});
  const fs::path healthy = folder / "healthy.mp4";
  fixtures::encode(options, healthy);
  const std::string id = learn(healthy);
  EXPECT_EQ(id.substr(0, 16), "h264-640x360-30-");
}

// The MP4 ffmpeg writes: one picture, then one or two AAC frames. High profile 1080p30, AAC
// 48 kHz stereo, parameter sets only in avcC, cut at 70 %.
TEST_F(AnyInterleave, FfmpegsOwnInterleaveComesBackAfterItsSettingsAreLearned) {
  struct Case {
    std::string name;
    bool bFrames = false;
    std::string x264;  // more of x264's options
  };
  const Case cases[] = {
      {"plain", false, ""},
      {"delimiters", false, "aud=1:nal-hrd=vbr"},
      {"reordered", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::setenv("XDG_DATA_HOME", (folder / ("data-" + c.name)).c_str(), 1), 0);
    EncodeOptions options;
    options.width = 1920;
    options.height = 1080;
    options.rate = "30";
    options.frames = 75;
    options.keyframeInterval = 30;
    options.bFrames = c.bFrames;
    options.singleThreaded = true;
    options.inBandParameterSets = false;
    options.audio = true;
    options.extraArguments = x264Parameters(options, c.x264);
    options.extraArguments.insert(options.extraArguments.end(),
                                  {"-preset", "ultrafast", "-profile:v", "high", "-ac", "2"});
    if (!c.x264.empty()) {
      options.extraArguments.insert(options.extraArguments.end(),
                                    {"-b:v", "4M", "-maxrate", "4M", "-bufsize", "8M"});
    }
    const fs::path original = folder / (c.name + "-original.mp4");
    fixtures::encode(options, original);
    options.frames = 30;
    const fs::path healthy = folder / (c.name + "-healthy.mp4");
    fixtures::encode(options, healthy);
    ASSERT_FALSE(learn(healthy).empty());
    const auto cut = static_cast<std::uint64_t>(fs::file_size(original) * 7 / 10);
    if (!c.bFrames) {
      expectRepaired(original, fixtures::frameHashes(original), fixtures::decodedSound(original),
                     cut, 30, c.name);
      continue;
    }
    fixtures::truncatedCopy(original, folder / "reordered.mp4", cut);
    const CommandOutput run = repair(folder / "reordered.mp4", folder / "out-reordered");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(answer(run).value("message", ""),
              "This video uses reordered frames (B-frames). Add a healthy reference video to "
              "rebuild their playback order and timing.")
        << run.stdout;
  }
}

// Other layouts ffmpeg writes sample by sample: two sound tracks, the sound track listed before
// the video. Every picture lying whole before the cut comes back bit-exact; two tracks of sound
// that the pictures cannot tell apart are not delivered as one.
TEST_F(AnyInterleave, EveryPictureComesBackWhateverTheOtherTracks) {
  struct Case {
    std::string name;
    std::vector<std::string> maps;
    bool oneSound = true;
  };
  const Case cases[] = {
      {"two-sounds", {"-map", "0:v", "-map", "1:a", "-map", "2:a"}, false},
      {"sound-first", {"-map", "1:a", "-map", "0:v"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::setenv("XDG_DATA_HOME", (folder / ("data-" + c.name)).c_str(), 1), 0);
    const fs::path original = folder / (c.name + "-original.mp4");
    const fs::path healthy = folder / (c.name + "-healthy.mp4");
    // The length is set for every stream at once: with the sound mapped first, ffmpeg would
    // not stop a stream at a picture count.
    for (const auto& [file, seconds] : {std::pair{original, "2"}, std::pair{healthy, "1"}}) {
      std::vector<std::string> arguments = {
          "-nostdin",     "-v",
          "error",        "-y",
          "-f",           "lavfi",
          "-i",           "testsrc2=size=640x360:rate=30",
          "-f",           "lavfi",
          "-i",           "sine=frequency=440:sample_rate=48000",
          "-f",           "lavfi",
          "-i",           "sine=frequency=660:sample_rate=48000",
          "-t",           seconds,
          "-pix_fmt",     "yuv420p",
          "-c:v",         "libx264",
          "-x264-params", "keyint=30:min-keyint=30:scenecut=0:bframes=0:threads=1",
          "-c:a",         "aac",
          "-ac",          "2"};
      arguments.insert(arguments.end(), c.maps.begin(), c.maps.end());
      arguments.push_back(file.string());
      const CommandOutput encoded = fixtures::run(fixtures::ffmpeg(), arguments);
      ASSERT_EQ(encoded.status, 0) << encoded.stderr;
    }
    ASSERT_FALSE(learn(healthy).empty());
    const std::vector<std::string> hashes = fixtures::frameHashes(original);
    const auto cut = static_cast<std::uint64_t>(fs::file_size(original) * 7 / 10);
    if (c.oneSound) {
      expectRepaired(original, hashes, fixtures::decodedSound(original), cut, 30, c.name);
      continue;
    }
    const fs::path damaged = folder / (c.name + "-cut.mp4");
    fixtures::truncatedCopy(original, damaged, cut);
    const CommandOutput run = repair(damaged, folder / ("out-" + c.name));
    const nlohmann::json repaired = answer(run);
    ASSERT_EQ(repaired.value("status", ""), "repaired") << run.stdout;
    const std::size_t complete = completePictures(original, cut);
    const fs::path delivered = repaired["output"].get<std::string>();
    EXPECT_EQ(fixtures::frameHashes(delivered),
              std::vector<std::string>(hashes.begin(),
                                       hashes.begin() + static_cast<std::ptrdiff_t>(complete)));
    EXPECT_EQ(fixtures::streamEntry(delivered, "a", "stream=index"), "") << run.stdout;
  }
}

// A sound frame whose last bytes read as a picture's unit: its length runs several pictures on,
// and its header says what the next picture's says (with a short frame number, other bytes
// imitate a header that fits now and then). The picture it swallows is found inside it, followed
// at once by the rest of the stream; the imitation is not, and is not taken for a picture.
TEST_F(AnyInterleave, SoundThatImitatesTheNextPictureIsNotTakenForIt) {
  const fs::path original = folder / "imitated-original.mp4";
  const fs::path healthy = folder / "imitated-healthy.mp4";
  for (const auto& [file, seconds] : {std::pair{original, "3"}, std::pair{healthy, "1"}}) {
    const CommandOutput encoded = fixtures::run(
        fixtures::ffmpeg(),
        {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30",
         "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", seconds, "-pix_fmt",
         "yuv420p", "-c:v", "libx264", "-x264-params",
         "keyint=30:min-keyint=30:scenecut=0:bframes=0:threads=1", "-c:a", "aac", "-ac", "2",
         file.string()});
    ASSERT_EQ(encoded.status, 0) << encoded.stderr;
  }
  ASSERT_FALSE(learn(healthy).empty());

  // In the sound frame just before each of a few pictures, the last 16 bytes: a length that
  // reaches into the middle of the picture three on, then the picture's own first 12 bytes.
  const std::vector<fixtures::ProbedPacket> pictures = fixtures::probePackets(original);
  const std::vector<fixtures::ProbedPacket> sound = fixtures::probePackets(original, "", "a:0");
  std::fstream bytes(original, std::ios::in | std::ios::out | std::ios::binary);
  int planted = 0;
  for (std::size_t k = 5; k + 3 < pictures.size() && planted < 6; k += 7) {
    if (pictures[k].keyframe) continue;
    const auto before = std::find_if(sound.begin(), sound.end(), [&](const auto& frame) {
      return frame.position + frame.size == pictures[k].position && frame.size >= 32;
    });
    if (before == sound.end()) continue;
    const std::int64_t at = pictures[k].position - 16;
    const std::int64_t end = pictures[k + 3].position + pictures[k + 3].size / 2;
    char header[12];
    bytes.seekg(pictures[k].position + 4);
    bytes.read(header, sizeof header);
    const auto length = static_cast<std::uint32_t>(end - (at + 4));
    const char prefix[4] = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                            static_cast<char>(length >> 8), static_cast<char>(length)};
    bytes.seekp(at);
    bytes.write(prefix, 4);
    bytes.write(header, sizeof header);
    ++planted;
  }
  bytes.close();
  ASSERT_GE(planted, 3);

  const auto cut = static_cast<std::uint64_t>(fs::file_size(original) * 9 / 10);
  const fs::path damaged = folder / "imitated.mp4";
  fixtures::truncatedCopy(original, damaged, cut);
  const CommandOutput run = repair(damaged, folder / "out-imitated");
  const nlohmann::json repaired = answer(run);
  ASSERT_EQ(repaired.value("status", ""), "repaired") << run.stdout << run.stderr;
  const std::vector<std::string> hashes = fixtures::frameHashes(original);
  const std::size_t complete = completePictures(original, cut);
  EXPECT_EQ(fixtures::frameHashes(repaired["output"].get<std::string>()),
            std::vector<std::string>(hashes.begin(),
                                     hashes.begin() + static_cast<std::ptrdiff_t>(complete)));
}

}  // namespace
}  // namespace clipsalve
