// References as people and devices make them, through clipsalve-cli as a user runs it: a clip
// trimmed without re-encoding (its edit list hides the pictures before its start), a QuickTime
// movie (its sound described in version 1 inside a `wave` box), a clip without the recording's
// sound (whose sound is then recognised by its own frames), and a clip written by a computer
// (video and sound only) for a camera's recording that also carries a timecode, telemetry and
// records. Each cut copy gives back every picture whose bytes lie whole before the cut, bit for
// bit, and the sound.
#include <nlohmann/json.hpp>

#include "fixtures/camera_layout.h"
#include "fixtures/sound_checks.h"
#include "untrunc_support.h"

namespace clipsalve::untrunc::testing {
namespace {

using fixtures::EncodeOptions;
using fixtures::TemporaryFolder;

struct Repair {
  nlohmann::json answer;
  fs::path output;
};

// Runs clipsalve-cli as a user would, with English messages and JSON output written into `folder`.
// `output` is filled only when stdout parses to an object whose status is "repaired", so an empty
// path marks any failure. `answer` is kept so the test can print it.
Repair repair(const fs::path& damaged, const fs::path& reference, const fs::path& folder) {
  fs::create_directories(folder);
  const CommandOutput run = fixtures::run(
      fixtures::bundle() / "bin" / "clipsalve-cli",
      {"--lang", "en", "repair", damaged.string(), "--reference", reference.string(),
       "--output-dir", folder.string(), "--json"});
  Repair result;
  // With exceptions off, stdout that is not JSON gives a discarded value instead of throwing, and
  // the is_object check below rejects it.
  result.answer = nlohmann::json::parse(run.stdout, nullptr, false);
  if (result.answer.is_object() && result.answer.value("status", "") == "repaired")
    result.output = result.answer.value("output", "");
  return result;
}

// Never reads stdin, prints only errors and overwrites outputs; a non-zero exit throws with
// ffmpeg's stderr, which fails the case that was building its files.
void ffmpeg(const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {"-nostdin", "-v", "error", "-y"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  const CommandOutput run = fixtures::run(fixtures::ffmpeg(), all);
  if (run.status != 0) throw std::runtime_error(run.stderr);
}

// `make` fills both paths through its reference parameters; the test reads them after the call.
struct LayoutCase {
  std::string name;
  // Makes the recording and its reference in `folder`.
  std::function<void(const fs::path& folder, fs::path& original, fs::path& reference)> make;
};

// Every case starts from clips with B-frames and sound, with inBandParameterSets off; only the
// frame count and container differ.
EncodeOptions clip(int frames, const std::string& format) {
  EncodeOptions options;
  options.frames = frames;
  options.bFrames = true;
  options.audio = true;
  options.inBandParameterSets = false;
  options.format = format;
  return options;
}

// Built once, so the index range given to the suite and the lookup in each test see the same
// vector.
const std::vector<LayoutCase>& layoutCases() {
  static const std::vector<LayoutCase> cases = {
      {"a reference trimmed without re-encoding",
       [](const fs::path& folder, fs::path& original, fs::path& reference) {
         original = folder / "long.mp4";
         fixtures::encode(clip(200, "mp4"), original);
         reference = folder / "trimmed.mp4";
         // Starts between key pictures: its edit list hides the ones before the start.
         ffmpeg({"-ss", "3.3", "-i", original.string(), "-t", "3", "-c", "copy",
                 reference.string()});
       }},
      {"a QuickTime movie as recording and reference",
       [](const fs::path& folder, fs::path& original, fs::path& reference) {
         original = folder / "take.mov";
         fixtures::encode(clip(150, "mov"), original);
         reference = folder / "other.mov";
         fixtures::encode(clip(60, "mov"), reference);
       }},
      {"a reference without the recording's sound",
       [](const fs::path& folder, fs::path& original, fs::path& reference) {
         original = folder / "take.mp4";
         fixtures::encode(clip(150, "mp4"), original);
         reference = folder / "silent.mp4";
         // Copies only the first video stream, so the reference has no sound track at all.
         ffmpeg({"-i", original.string(), "-map", "0:v:0", "-c", "copy", reference.string()});
       }},
      {"a computer-written reference for a camera's recording with timecode and telemetry",
       [](const fs::path& folder, fs::path& original, fs::path& reference) {
         EncodeOptions options = clip(150, "mp4");
         // Without B-frames, decode order and presentation order of the pictures are the same.
         options.bFrames = false;
         // Adds a timecode track to the encoded clip before it is re-laid like a camera.
         options.extraArguments = {"-timecode", "01:02:03:04", "-write_tmcd", "1"};
         fixtures::encode(options, folder / "encoded.mp4");
         fixtures::CameraLayoutOptions layout;
         layout.samplePerChunk = true;
         layout.records = true;
         layout.telemetry = "gpmd";
         layout.telemetryPeriod = 1.0;
         layout.telemetrySmallest = 600;
         layout.telemetryLargest = 800;
         original = folder / "camera.mp4";
         fixtures::cameraLayout(folder / "encoded.mp4", original, layout);
         reference = folder / "edited.mp4";
         // Keeps the first video and first sound streams, drops metadata and writes no timecode
         // track, so the reference lacks the telemetry, records and timecode.
         ffmpeg({"-i", original.string(), "-map", "0:v:0", "-map", "0:a:0", "-c", "copy",
                 "-map_metadata", "-1", "-write_tmcd", "0", reference.string()});
       }},
  };
  return cases;
}

class ReferenceLayouts : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ReferenceLayouts, EveryWholePictureAndTheSoundComeBack) {
  // at() throws rather than reading past the vector if the parameter is out of range.
  const LayoutCase& c = layoutCases().at(GetParam());
  SCOPED_TRACE(c.name);
  TemporaryFolder folder("untrunc-layouts");
  fs::path original;
  fs::path reference;
  c.make(folder.path(), original, reference);
  // Everything the checks compare against is taken from the whole original before any cut is made.
  const fixtures::Bytes bytes = fixtures::readFile(original);
  const std::vector<std::string> frames = fixtures::frameHashes(original);
  const std::vector<TimedPacket> pictures = timedPackets(original);
  const std::string sound = fixtures::decodedSound(original);
  const std::vector<fixtures::ProbedPacket> laid = fixtures::probePackets(original);
  // The cuts fall between the first probed packet's start and the last one's end. For example, a
  // start of 48 and an end of 1,000,048 with fraction 0.3 gives a cut at byte 48 + 300,000 =
  // 300,048.
  const std::int64_t mediaStart = laid.front().position;
  const std::int64_t mediaEnd = laid.back().position + laid.back().size;

  for (const double fraction : {0.3, 0.55, 0.8}) {
    const auto cut = static_cast<std::uint64_t>(
        mediaStart + static_cast<std::int64_t>(static_cast<double>(mediaEnd - mediaStart) * fraction));
    SCOPED_TRACE("cut at byte " + std::to_string(cut));
    const fs::path damaged = folder / ("cut" + original.extension().string());
    // Each cut writes a fresh damaged file of exactly `cut` bytes from the original's start.
    fs::remove(damaged);
    fixtures::writeFile(damaged, fixtures::Bytes(bytes.begin(),
                                                 bytes.begin() + static_cast<std::ptrdiff_t>(cut)));
    // Each cut gets its own output folder, removed at the end of the loop.
    const fs::path out = folder / ("out-" + std::to_string(cut));
    const Repair result = repair(damaged, reference, out);
    // Without a repaired file nothing below can be checked, so the case stops and prints the CLI's
    // answer.
    ASSERT_FALSE(result.output.empty()) << result.answer.dump();

    const std::vector<std::string> delivered = fixtures::frameHashes(result.output);
    // The count must match the pictures whose bytes lie whole before the cut, as
    // presentablePictures derives them from the timed packets.
    EXPECT_EQ(delivered.size(), presentablePictures(pictures, cut));
    // Guards std::equal below, which walks `frames` for as many entries as were delivered.
    ASSERT_LE(delivered.size(), frames.size());
    EXPECT_TRUE(std::equal(delivered.begin(), delivered.end(), frames.begin()))
        << "the pictures differ from the original's";
    const std::string kept = fixtures::decodedSound(result.output);
    EXPECT_FALSE(kept.empty());
    // The kept sound must be a prefix of the original's decoded sound; on a mismatch the first
    // differing position is printed.
    EXPECT_EQ(sound.compare(0, kept.size(), kept), 0) << fixtures::firstDifference(sound, kept);
    // The first sound sample must be shown within a millisecond of the original's.
    EXPECT_NEAR(fixtures::firstSoundTime(result.output), fixtures::firstSoundTime(original),
                0.001);
    fs::remove_all(out);
  }
}

// One instance per case, with indices 0 to size − 1.
INSTANTIATE_TEST_SUITE_P(Cases, ReferenceLayouts,
                         ::testing::Range<std::size_t>(0, layoutCases().size()));

}  // namespace
}  // namespace clipsalve::untrunc::testing
