// Video-only recordings cut at many points — inside an IDR picture, inside a P picture, at a
// picture boundary, and a sweep over the whole file — and rebuilt with a healthy reference of the
// same settings: every cut gives back every picture that can be shown without a hole, bit for
// bit, and the result passes a strict decode. A cut inside a picture never yields a picture made
// of that picture's slice data.
#include <nlohmann/json.hpp>

#include "fixtures/camera_layout.h"
#include "untrunc_support.h"

namespace clipsalve::untrunc::testing {
namespace {

using fixtures::EncodeOptions;
using fixtures::TemporaryFolder;

struct SweepRecording {
  std::string name;
  EncodeOptions options;
};

std::ostream& operator<<(std::ostream& stream, const SweepRecording& r) {
  return stream << r.name;
}

EncodeOptions recording(const std::string& encoder, int width, int height, int frames, int keyint,
                        bool bFrames, std::vector<std::string> extra) {
  EncodeOptions options;
  options.encoder = encoder;
  options.width = width;
  options.height = height;
  options.rate = "30";
  options.frames = frames;
  options.keyframeInterval = keyint;
  options.bFrames = bFrames;
  options.inBandParameterSets = false;  // as cameras write them: in the sample entry only
  options.extraArguments = std::move(extra);
  return options;
}

std::vector<SweepRecording> recordings() {
  return {
      {"H264_Ultrafast_CAVLC_720p",
       recording("libx264", 1280, 720, 120, 60, false, {"-preset", "ultrafast"})},
      {"H264_Veryfast_CABAC_1080p_40M",
       recording("libx264", 1920, 1080, 60, 30, true, {"-preset", "veryfast", "-b:v", "40M"})},
      {"H264_Ultrafast_1080p_40M",
       recording("libx264", 1920, 1080, 60, 30, false, {"-preset", "ultrafast", "-b:v", "40M"})},
      {"HEVC_Ultrafast_720p",
       recording("libx265", 1280, 720, 60, 30, false, {"-preset", "ultrafast"})},
  };
}

// One strict decode that also hashes every picture: the errors a full decode reports, and what
// the pictures are.
struct HashedDecode {
  bool clean = false;
  std::string errors;
  std::vector<std::string> hashes;
};

HashedDecode hashedStrictDecode(const fs::path& video) {
  const CommandOutput result =
      fixtures::run(fixtures::ffmpeg(), {"-nostdin", "-hide_banner", "-v", "error", "-xerror",
                                         "-err_detect", "explode", "-threads", "1", "-i",
                                         video.string(), "-map", "0:v:0", "-f", "framemd5", "-"});
  HashedDecode decode;
  decode.errors = result.stderr;
  decode.clean =
      result.status == 0 && result.stderr.find_first_not_of(" \t\r\n") == std::string::npos;
  std::istringstream lines(result.stdout);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::string hash = line.substr(line.rfind(',') + 1);
    hash.erase(0, hash.find_first_not_of(' '));
    decode.hashes.push_back(hash);
  }
  return decode;
}

struct Cut {
  std::string what;
  std::uint64_t at = 0;
};

class CutSweep : public ::testing::TestWithParam<SweepRecording> {};

TEST_P(CutSweep, EveryCutGivesBackEveryPresentablePictureBitExact) {
  const SweepRecording& r = GetParam();
  TemporaryFolder folder("untrunc-sweep");
  const fs::path original = folder / "original.mp4";
  const fs::path reference = folder / "reference.mp4";
  const fs::path damaged = folder / "clip.mp4";
  fixtures::encode(r.options, original);
  EncodeOptions referenceOptions = r.options;
  referenceOptions.frames = 30;
  fixtures::encode(referenceOptions, reference);

  const auto size = fs::file_size(original);
  const std::vector<TimedPacket> packets = timedPackets(original);
  const auto keyframes = fixtures::probePackets(original);
  ASSERT_EQ(packets.size(), keyframes.size());
  const std::vector<std::string> originalHashes = fixtures::frameHashes(original);
  ASSERT_EQ(originalHashes.size(), packets.size());

  // Inside the IDR picture that opens the second group of pictures, inside a P picture, at a
  // picture boundary, at 70 % of the file, then 40 cuts over the whole media data, each at
  // another fraction of its picture.
  std::vector<Cut> cuts;
  std::size_t secondIdr = 0;
  for (std::size_t i = 1; i < keyframes.size(); ++i) {
    if (keyframes[i].keyframe) {
      secondIdr = i;
      break;
    }
  }
  ASSERT_GT(secondIdr, 0u);
  const auto inside = [&](std::size_t i, double fraction) {
    return static_cast<std::uint64_t>(packets[i].position) +
           static_cast<std::uint64_t>(static_cast<double>(packets[i].size) * fraction);
  };
  cuts.push_back({"inside the second IDR", inside(secondIdr, 0.5)});
  cuts.push_back({"inside a P picture", inside(secondIdr + 5, 0.4)});
  cuts.push_back({"at a picture boundary", inside(secondIdr + 7, 1.0)});
  cuts.push_back({"at 70 % of the file", size * 7 / 10});
  for (std::size_t k = 0; k < 40; ++k) {
    const std::size_t picture = 1 + k * (packets.size() - 2) / 40;
    cuts.push_back({"sweep " + std::to_string(k), inside(picture, static_cast<double>(k % 7) / 7)});
  }

  // Copied once, then cut shorter and shorter.
  std::sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return a.at > b.at; });
  fs::copy_file(original, damaged);
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.what + " (byte " + std::to_string(cut.at) + ")");
    fs::resize_file(damaged, cut.at);
    const fs::path output = folder / ("out-" + std::to_string(cut.at));
    fs::create_directory(output);
    const CommandOutput run =
        runHelper({"-n", "-s", "-dst", output.string(), reference.string(), damaged.string()});
    const std::size_t wanted = presentablePictures(packets, cut.at);
    if (wanted < 2) continue;  // nothing the helper could prove whole
    ASSERT_EQ(run.status, 0) << run.stderr;
    const fs::path fixed = output / "clip_fixed.mp4";
    const HashedDecode decode = hashedStrictDecode(fixed);
    EXPECT_TRUE(decode.clean) << decode.errors << run.stdout;
    ASSERT_EQ(decode.hashes.size(), wanted) << run.stdout;
    EXPECT_TRUE(std::equal(decode.hashes.begin(), decode.hashes.end(), originalHashes.begin()));
    // Nothing here is another track's: nothing was stepped over.
    EXPECT_EQ(run.stdout.find("stepped over"), std::string::npos) << run.stdout;
    fs::remove_all(output);
  }
}

// An action camera's layout: every sample its own chunk — pictures, AAC frames, a timecode
// sample after the first picture, a telemetry sample of 6 to 8 KB a second — with a 16-byte
// record of a fifth track between every two of them and two larger records opening the media
// data. Cut at 20 points, inside pictures and inside the other tracks' samples, and rebuilt
// with a clip of the same camera and mode: every complete picture, bit for bit, and never one
// made of the cut picture's bytes or another track's.
TEST(ActionCameraLayout, EveryCutGivesBackEveryCompletePicture) {
  TemporaryFolder folder("untrunc-action");
  EncodeOptions options = recording("libx264", 848, 480, 300, 30, false, {"-profile:v", "main"});
  options.rate = "30000/1001";
  options.audio = true;
  options.extraArguments.insert(
      options.extraArguments.end(),
      {"-ac", "2", "-b:a", "128k", "-timecode", "00:00:00:00", "-write_tmcd", "1"});
  fixtures::CameraLayoutOptions layout;
  layout.samplePerChunk = true;
  layout.records = true;
  layout.telemetry = "gpmd";
  layout.telemetryPeriod = 1.0;
  layout.telemetrySmallest = 6000;
  layout.telemetryLargest = 8000;
  fixtures::encode(options, folder / "encoded.mp4");
  fixtures::cameraLayout(folder / "encoded.mp4", folder / "original.mp4", layout);
  options.frames = 120;
  fixtures::encode(options, folder / "reference-encoded.mp4");
  fixtures::cameraLayout(folder / "reference-encoded.mp4", folder / "reference.mp4", layout);
  const fs::path original = folder / "original.mp4";
  const fs::path damaged = folder / "clip.mp4";

  const std::vector<TimedPacket> packets = timedPackets(original);
  const std::vector<std::string> originalHashes = fixtures::frameHashes(original);
  ASSERT_EQ(originalHashes.size(), 300u);
  // Ten cuts inside pictures, ten inside the samples of the other tracks, from 10 % to 95 %.
  const std::vector<fixtures::LaidSample> laid = fixtures::laidSamples(original);
  std::vector<std::uint64_t> cuts;
  for (int k = 0; k < 20; ++k) {
    const bool picture = k % 2 == 0;
    const auto from = static_cast<std::int64_t>(static_cast<double>(fs::file_size(original)) *
                                                (0.10 + 0.85 * k / 19));
    for (const fixtures::LaidSample& sample : laid) {
      if (sample.offset < from || (sample.track == 0) != picture || sample.size < 4) continue;
      cuts.push_back(static_cast<std::uint64_t>(sample.offset + sample.size * (1 + k % 3) / 4));
      break;
    }
  }
  ASSERT_EQ(cuts.size(), 20u);
  std::sort(cuts.rbegin(), cuts.rend());
  fs::copy_file(original, damaged);
  for (const std::uint64_t cut : cuts) {
    SCOPED_TRACE("cut at byte " + std::to_string(cut));
    fs::resize_file(damaged, cut);
    const fs::path output = folder / ("out-" + std::to_string(cut));
    fs::create_directory(output);
    const CommandOutput run = runHelper({"-n", "-s", "-dst", output.string(),
                                         (folder / "reference.mp4").string(), damaged.string()});
    ASSERT_EQ(run.status, 0) << run.stderr;
    const HashedDecode decode = hashedStrictDecode(output / "clip_fixed.mp4");
    EXPECT_TRUE(decode.clean) << decode.errors << run.stdout;
    ASSERT_EQ(decode.hashes.size(), presentablePictures(packets, cut)) << run.stdout;
    EXPECT_TRUE(std::equal(decode.hashes.begin(), decode.hashes.end(), originalHashes.begin()));
    fs::remove_all(output);
  }
}

INSTANTIATE_TEST_SUITE_P(Recordings, CutSweep, ::testing::ValuesIn(recordings()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace clipsalve::untrunc::testing
