// Repairs with a reference through clipsalve-cli, as a user runs them, of recordings that carry a
// timecode and telemetry beside their pictures and sound: the delivered file keeps the damaged
// file's own timecode, and the telemetry samples found in it, byte for byte — every one the
// pictures after it vouch for, none invented, none made of another track's bytes. A reference
// without telemetry invents none.
#include <nlohmann/json.hpp>

#include <map>

#include "fixtures/camera_layout.h"
#include "untrunc_support.h"

namespace clipsalve::untrunc::testing {
namespace {

using fixtures::EncodeOptions;
using fixtures::TemporaryFolder;

fs::path cli() {
  return fixtures::bundle() / "bin" / "clipsalve-cli";
}

// One repair with a reference, answered in JSON; the delivered file, or an empty path.
struct Repair {
  nlohmann::json answer;
  fs::path output;
};

Repair repair(const fs::path& damaged, const fs::path& reference, const fs::path& folder) {
  fs::create_directories(folder);
  const CommandOutput run =
      fixtures::run(cli(), {"--lang", "fr", "repair", damaged.string(), "--reference",
                            reference.string(), "--output-dir", folder.string(), "--json"});
  Repair result;
  result.answer = nlohmann::json::parse(run.stdout, nullptr, false);
  if (result.answer.is_object() && result.answer.value("status", "") == "repaired")
    result.output = result.answer.value("output", "");
  return result;
}

using Stream = fixtures::TaggedStream;
using fixtures::streamsByTag;

// The bytes of every packet of a stream, in order.
std::vector<fixtures::Bytes> packets(const fs::path& file, int stream) {
  const CommandOutput probed = fixtures::run(
      fixtures::ffprobe(), {"-v", "error", "-select_streams", std::to_string(stream),
                            "-show_entries", "packet=pos,size", "-of", "json", file.string()});
  const fixtures::Bytes bytes = fixtures::readFile(file);
  std::vector<fixtures::Bytes> found;
  const nlohmann::json root = nlohmann::json::parse(probed.stdout);
  for (const nlohmann::json& packet : root.at("packets")) {
    const auto pos = std::stoull(packet.at("pos").get<std::string>());
    const auto size = std::stoull(packet.at("size").get<std::string>());
    if (pos + size > bytes.size()) throw std::runtime_error("a packet lies past the file's end");
    found.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                       bytes.begin() + static_cast<std::ptrdiff_t>(pos + size));
  }
  return found;
}

EncodeOptions actionCamera(int frames, const std::string& timecode) {
  EncodeOptions options;
  options.width = 848;
  options.height = 480;
  options.rate = "30000/1001";
  options.frames = frames;
  options.keyframeInterval = 30;
  options.audio = true;
  options.inBandParameterSets = false;
  options.extraArguments = {"-profile:v", "main",      "-ac",    "2",           "-b:a",
                            "128k",       "-timecode", timecode, "-write_tmcd", "1"};
  return options;
}

fixtures::CameraLayoutOptions actionLayout() {
  fixtures::CameraLayoutOptions layout;
  layout.samplePerChunk = true;
  layout.records = true;
  layout.telemetry = "gpmd";
  layout.telemetryPeriod = 1.0;
  layout.telemetrySmallest = 6000;
  layout.telemetryLargest = 8000;
  return layout;
}

// An action camera's layout (every sample its own chunk, a 16-byte record between every two, a
// timecode sample after the first picture, telemetry of 6 to 8 KB once a second), cut at ten
// points inside pictures, sound, telemetry and records, repaired with a clip of the same camera
// whose timecode differs.
TEST(DataTracks, AnActionCameraKeepsItsTimecodeAndTelemetry) {
  TemporaryFolder folder("untrunc-data");
  const fs::path original = folder / "original.mp4";
  const fs::path reference = folder / "reference.mp4";
  fixtures::encode(actionCamera(240, "01:02:03:04"), folder / "encoded.mp4");
  fixtures::cameraLayout(folder / "encoded.mp4", original, actionLayout());
  fixtures::encode(actionCamera(120, "00:00:00:00"), folder / "reference-encoded.mp4");
  fixtures::cameraLayout(folder / "reference-encoded.mp4", reference, actionLayout());

  const std::map<std::string, Stream> originalStreams = streamsByTag(original);
  ASSERT_EQ(originalStreams.at("tmcd").timecode, "01:02:03:04");
  const int telemetryTrack = originalStreams.at("gpmd").index;
  const std::vector<TimedPacket> pictures = timedPackets(original);
  std::vector<fixtures::LaidSample> telemetry;
  for (const fixtures::LaidSample& sample : fixtures::laidSamples(original)) {
    if (sample.track == telemetryTrack) telemetry.push_back(sample);
  }
  ASSERT_GE(telemetry.size(), 8u);
  const fixtures::Bytes originalBytes = fixtures::readFile(original);

  // Ten cuts from 15 % to 95 % of the media data, in turn inside a picture, a sound frame, a
  // telemetry sample and a record.
  const std::vector<fixtures::LaidSample> laid = fixtures::laidSamples(original);
  const int records = originalStreams.at("rcrd").index;
  const int sound = originalStreams.at("mp4a").index;
  const int kinds[] = {0, sound, telemetryTrack, records};
  const std::int64_t mediaEnd = laid.back().offset + laid.back().size;
  std::vector<std::uint64_t> cuts;
  for (int k = 0; k < 10; ++k) {
    const auto from =
        static_cast<std::int64_t>(static_cast<double>(mediaEnd) * (0.15 + 0.80 * k / 9));
    // Past the sound's end, inside a picture.
    for (const int kind : {kinds[k % 4], 0}) {
      const auto sample = std::find_if(laid.begin(), laid.end(), [&](const auto& s) {
        return s.offset >= from && s.track == kind;
      });
      if (sample == laid.end()) continue;
      cuts.push_back(static_cast<std::uint64_t>(sample->offset + sample->size / 2));
      break;
    }
  }
  ASSERT_EQ(cuts.size(), 10u);

  const fs::path damaged = folder / "clip.mp4";
  for (const std::uint64_t cut : cuts) {
    SCOPED_TRACE("cut at byte " + std::to_string(cut));
    fs::remove(damaged);
    fixtures::writeFile(damaged,
                        fixtures::Bytes(originalBytes.begin(),
                                        originalBytes.begin() + static_cast<std::ptrdiff_t>(cut)));
    const Repair result = repair(damaged, reference, folder / ("out-" + std::to_string(cut)));
    ASSERT_FALSE(result.output.empty()) << result.answer.dump();
    const std::size_t wanted = presentablePictures(pictures, cut);
    EXPECT_EQ(result.answer.value("frames", 0u), wanted);

    const std::map<std::string, Stream> delivered = streamsByTag(result.output);
    ASSERT_TRUE(delivered.contains("tmcd")) << result.answer.dump();
    EXPECT_EQ(delivered.at("tmcd").timecode, "01:02:03:04");
    ASSERT_TRUE(delivered.contains("gpmd")) << result.answer.dump();
    const std::vector<fixtures::Bytes> kept = packets(result.output, delivered.at("gpmd").index);

    // Samples whole before the cut with a whole picture after them: the pictures vouch for
    // where they end, so each must be found. Kept ones are the original's first, bit for bit.
    std::size_t vouched = 0;
    std::size_t whole = 0;
    for (const fixtures::LaidSample& sample : telemetry) {
      const auto end = static_cast<std::uint64_t>(sample.offset + sample.size);
      if (end > cut) break;
      ++whole;
      const bool pictureAfter =
          std::any_of(pictures.begin(), pictures.end(), [&](const TimedPacket& p) {
            return p.position > sample.offset &&
                   static_cast<std::uint64_t>(p.position + p.size) <= cut;
          });
      if (pictureAfter) ++vouched;
    }
    EXPECT_GE(kept.size(), vouched);
    EXPECT_LE(kept.size(), whole);
    for (std::size_t i = 0; i < kept.size() && i < telemetry.size(); ++i) {
      const auto begin = originalBytes.begin() + static_cast<std::ptrdiff_t>(telemetry[i].offset);
      EXPECT_TRUE(std::equal(kept[i].begin(), kept[i].end(), begin,
                             begin + static_cast<std::ptrdiff_t>(telemetry[i].size)))
          << "telemetry sample " << i;
    }
    fs::remove_all(folder / ("out-" + std::to_string(cut)));
  }
}

struct CameraCase {
  std::string name;
  bool referenceTelemetry = true;
  bool damagedTelemetry = true;
};

std::ostream& operator<<(std::ostream& stream, const CameraCase& c) {
  return stream << c.name;
}

class CameraMov : public ::testing::TestWithParam<CameraCase> {};

// A camcorder-like MOV in 1 s chunks, its timecode sample opening the media data, cut at 60 %:
// its own timecode is kept. Telemetry the reference lacks is never invented.
TEST_P(CameraMov, KeepsItsTimecodeAndInventsNothing) {
  const CameraCase& c = GetParam();
  TemporaryFolder folder("untrunc-data-mov");
  EncodeOptions options;
  options.width = 640;
  options.height = 360;
  options.rate = "25";
  options.frames = 100;
  options.audio = true;
  options.format = "mov";
  options.inBandParameterSets = false;
  options.extraArguments = {"-timecode", "10:20:30:00"};
  fixtures::encode(options, folder / "encoded.mov");
  options.frames = 75;
  options.extraArguments = {"-timecode", "00:00:00:00"};
  fixtures::encode(options, folder / "reference-encoded.mov");
  fixtures::CameraLayoutOptions layout;
  layout.timecodeFirst = true;
  layout.telemetry = c.damagedTelemetry ? "gpmd" : "";
  fixtures::cameraLayout(folder / "encoded.mov", folder / "original.mov", layout);
  layout.telemetry = c.referenceTelemetry ? "gpmd" : "";
  fixtures::cameraLayout(folder / "reference-encoded.mov", folder / "reference.mov", layout);

  const fs::path original = folder / "original.mov";
  const std::uint64_t cut = fs::file_size(original) * 6 / 10;
  fixtures::truncatedCopy(original, folder / "clip.mov", cut);
  const Repair result = repair(folder / "clip.mov", folder / "reference.mov", folder / "out");
  ASSERT_FALSE(result.output.empty()) << result.answer.dump();
  EXPECT_EQ(result.answer.value("frames", 0u), presentablePictures(original, cut));
  const std::vector<std::string> hashes = fixtures::frameHashes(result.output);
  const std::vector<std::string> originalHashes = fixtures::frameHashes(original);
  ASSERT_LE(hashes.size(), originalHashes.size());
  EXPECT_TRUE(std::equal(hashes.begin(), hashes.end(), originalHashes.begin()));

  const std::map<std::string, Stream> delivered = streamsByTag(result.output);
  ASSERT_TRUE(delivered.contains("tmcd")) << result.answer.dump();
  EXPECT_EQ(delivered.at("tmcd").timecode, "10:20:30:00");
  EXPECT_EQ(delivered.contains("gpmd"), c.referenceTelemetry && c.damagedTelemetry);
  // The sound is found as before, whatever the reference says of telemetry.
  ASSERT_TRUE(delivered.contains("mp4a")) << result.answer.dump();
}

INSTANTIATE_TEST_SUITE_P(Layouts, CameraMov,
                         ::testing::Values(CameraCase{"WithoutTelemetry", false, false},
                                           CameraCase{"TelemetryTheReferenceLacks", false, true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace clipsalve::untrunc::testing
