// The helper on real encodes cut short: every picture it delivers is the original's, in
// presentation order, on a constant timeline, and the result passes the application's strict
// full decode; the same through clipsalve-cli repair --reference.
#include <nlohmann/json.hpp>

#include <random>

#include "fixtures/camera_layout.h"
#include "untrunc_support.h"

namespace clipsalve::untrunc::testing {
namespace {

using fixtures::EncodeOptions;
using fixtures::TemporaryFolder;

struct RecordingCase {
  std::string name;
  EncodeOptions options;
  bool stepOver = false;
  double cutAt = 0.6;  // fraction of the file kept
};

std::ostream& operator<<(std::ostream& stream, const RecordingCase& c) {
  return stream << c.name;
}

EncodeOptions withoutInBandSets(EncodeOptions options) {
  options.inBandParameterSets = false;
  return options;
}

std::vector<RecordingCase> recordingCases() {
  EncodeOptions h264;
  h264.width = 1280;
  h264.height = 720;
  h264.frames = 50;
  h264.bFrames = true;
  EncodeOptions hevc = h264;
  hevc.encoder = "libx265";
  hevc.width = 640;
  hevc.height = 360;
  EncodeOptions withAudio;
  withAudio.frames = 60;
  withAudio.bFrames = true;
  withAudio.audio = true;
  EncodeOptions slices;
  slices.slices = 4;
  slices.frames = 40;
  return {
      {"H264_720p_BFrames", withoutInBandSets(h264), false, 0.6},
      {"HEVC_hvc1_BFrames", withoutInBandSets(hevc), false, 0.55},
      {"H264_InterleavedAAC_StepOver", withoutInBandSets(withAudio), true, 0.7},
      {"H264_FourSlices", withoutInBandSets(slices), false, 0.5},
  };
}

class Reconstruction : public ::testing::TestWithParam<RecordingCase> {};

TEST_P(Reconstruction, DeliversTheOriginalsPicturesInPresentationOrder) {
  const RecordingCase& c = GetParam();
  TemporaryFolder folder("untrunc-e2e");
  const fs::path original = folder / "original.mp4";
  const fs::path reference = folder / "reference.mp4";
  const fs::path damaged = folder / "clip.mp4";
  const fs::path output = folder / "out";
  fs::create_directory(output);
  fixtures::encode(c.options, original);
  EncodeOptions referenceOptions = c.options;
  referenceOptions.frames = 30;
  fixtures::encode(referenceOptions, reference);
  const auto cut =
      static_cast<std::uint64_t>(static_cast<double>(fs::file_size(original)) * c.cutAt);
  fixtures::truncatedCopy(original, damaged, cut);
  const std::string damagedDigest = fixtures::fileDigest(damaged);
  const std::string referenceDigest = fixtures::fileDigest(reference);

  std::vector<std::string> arguments = {"-n"};
  if (c.stepOver) arguments.push_back("-s");
  arguments.insert(arguments.end(),
                   {"-dst", output.string(), reference.string(), damaged.string()});
  const CommandOutput run = runHelper(arguments);
  ASSERT_EQ(run.status, 0) << run.stderr;
  EXPECT_EQ(lastLine(run.stderr), "untrunc: 100%");

  const fs::path fixed = output / "clip_fixed.mp4";
  ASSERT_EQ(entries(output), std::vector<fs::path>{fixed});
  EXPECT_EQ(fixtures::fileDigest(damaged), damagedDigest);
  EXPECT_EQ(fixtures::fileDigest(reference), referenceDigest);

  // The original's pictures that lie whole before the cut, in decoding order.
  const auto originalPackets = fixtures::probePackets(original);
  std::size_t whole = 0;
  while (whole < originalPackets.size() &&
         static_cast<std::uint64_t>(originalPackets[whole].position +
                                    originalPackets[whole].size) <= cut) {
    ++whole;
  }
  // Every picture that can be shown without a hole, and not one more.
  const auto packets = fixtures::probePackets(fixed);
  ASSERT_EQ(packets.size(), presentablePictures(original, cut));
  ASSERT_LE(packets.size(), whole);
  ASSERT_GE(packets.size(), 2u);
  // Each sample is exactly one of the original's: nothing of another track is taken for video.
  for (std::size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i].size, originalPackets[i].size) << "picture " << i;
    EXPECT_EQ(packets[i].keyframe, originalPackets[i].keyframe) << "picture " << i;
  }

  const auto originalHashes = fixtures::frameHashes(original);
  const auto hashes = fixtures::frameHashes(fixed);
  ASSERT_EQ(hashes.size(), packets.size());
  EXPECT_EQ(hashes, std::vector<std::string>(
                        originalHashes.begin(),
                        originalHashes.begin() + static_cast<std::ptrdiff_t>(hashes.size())));
  const auto times = presentationTimes(fixed);
  ASSERT_EQ(times.size(), packets.size());
  EXPECT_NEAR(times.front(), 0.0, 1e-3);
  EXPECT_TRUE(constantTimeline(times, 1.0 / 25));
  EXPECT_TRUE(decodesStrictly(fixed));
}

INSTANTIATE_TEST_SUITE_P(Recordings, Reconstruction, ::testing::ValuesIn(recordingCases()),
                         [](const auto& info) { return info.param.name; });

// A recording whose media data is whole but whose movie box is cut: every picture comes back,
// the last ones of the B-frame groups included.
TEST(WholeMediaData, KeepsEveryPictureWhenOnlyTheMovieBoxIsCut) {
  TemporaryFolder folder("untrunc-whole");
  EncodeOptions options;
  options.frames = 40;
  options.bFrames = true;
  options.inBandParameterSets = false;
  fixtures::encode(options, folder / "original.mp4");
  options.frames = 20;
  fixtures::encode(options, folder / "reference.mp4");
  fixtures::truncatedCopy(folder / "original.mp4", folder / "clip.mp4",
                          fs::file_size(folder / "original.mp4") - 40);
  const CommandOutput run =
      runHelper({"-n", "-s", (folder / "reference.mp4").string(), (folder / "clip.mp4").string()});
  ASSERT_EQ(run.status, 0) << run.stderr;
  EXPECT_EQ(fixtures::frameHashes(folder / "clip_fixed.mp4"),
            fixtures::frameHashes(folder / "original.mp4"));
  EXPECT_TRUE(decodesStrictly(folder / "clip_fixed.mp4"));
}

// Without -s the walk stops at the first chunk of another track and says so.
TEST(InterleavedAudio, WithoutStepOverStopsAtTheFirstOtherChunk) {
  TemporaryFolder folder("untrunc-stop");
  EncodeOptions options;
  options.frames = 40;
  options.audio = true;
  options.inBandParameterSets = false;
  fixtures::encode(options, folder / "original.mp4");
  options.frames = 20;
  fixtures::encode(options, folder / "reference.mp4");
  fixtures::truncatedCopy(folder / "original.mp4", folder / "clip.mp4",
                          fs::file_size(folder / "original.mp4") / 2);
  fs::create_directory(folder / "out");
  const CommandOutput run =
      runHelper({"-n", "-dst", (folder / "out").string(), (folder / "reference.mp4").string(),
                 (folder / "clip.mp4").string()});
  if (run.status == 0) {
    EXPECT_NE(run.stdout.find("(use -s to step over)"), std::string::npos) << run.stdout;
    const auto hashes = fixtures::frameHashes(folder / "out" / "clip_fixed.mp4");
    const auto originalHashes = fixtures::frameHashes(folder / "original.mp4");
    ASSERT_LT(hashes.size(), 10u);
    EXPECT_EQ(hashes, std::vector<std::string>(
                          originalHashes.begin(),
                          originalHashes.begin() + static_cast<std::ptrdiff_t>(hashes.size())));
  } else {
    EXPECT_NE(lastLine(run.stderr).find("-s steps over other tracks"), std::string::npos)
        << run.stderr;
    EXPECT_TRUE(entries(folder / "out").empty());
  }
}

// Single pictures between chunks of another track's bytes, of the sizes the reference's
// telemetry track shows, and many megabytes of such bytes after the last picture, so no stray
// length can pass for a unit cut off by the end: with -s every picture comes back (but the last
// group of B-frames, which nothing proves whole) and no foreign byte is taken for video.
TEST(ForeignChunks, SinglePicturesBetweenOtherTracksAreAllFound) {
  TemporaryFolder folder("untrunc-foreign");
  EncodeOptions options;
  options.frames = 40;
  options.bFrames = true;
  const auto pictures = fixtures::encodeAccessUnits(options);
  options.frames = 20;
  options.inBandParameterSets = false;
  fixtures::encode(options, folder / "plain-reference.mp4");
  // The reference's telemetry chunks take 400 to 1,200 bytes.
  fixtures::CameraLayoutOptions telemetry;
  telemetry.chunkSeconds = 0.2;
  telemetry.telemetry = "gpmd";
  fixtures::cameraLayout(folder / "plain-reference.mp4", folder / "reference.mp4", telemetry);
  fixtures::PayloadBuilder original;
  for (const auto& picture : pictures) original.annexB(picture);
  fixtures::writeFile(folder / "original.h264", original.bytes());

  std::mt19937 random(20261212);
  const auto foreign = [&](std::size_t size) {
    fixtures::Bytes bytes(size);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    // Some chunks open with bytes that read as a short length.
    if (size % 3 == 0) bytes[0] = bytes[1] = 0;
    return bytes;
  };
  fixtures::PayloadBuilder payload;
  for (const auto& picture : pictures) {
    payload.lengthPrefixed(picture).raw(foreign(400 + random() % 800));
  }
  payload.raw(foreign(24 * 1024 * 1024));
  fixtures::MediaFileOptions layout;
  layout.movieAfter = false;
  fixtures::writeFile(folder / "clip.mp4", fixtures::mediaFile(payload.bytes(), layout));
  fs::create_directory(folder / "out");

  const CommandOutput run =
      runHelper({"-n", "-s", "-dst", (folder / "out").string(), (folder / "reference.mp4").string(),
                 (folder / "clip.mp4").string()});
  ASSERT_EQ(run.status, 0) << run.stderr;
  const fs::path fixed = folder / "out" / "clip_fixed.mp4";
  const auto packets = fixtures::probePackets(fixed);
  ASSERT_GE(packets.size() + 1 + 5, pictures.size());
  for (std::size_t i = 0; i < packets.size(); ++i) {
    std::int64_t size = 0;
    for (const auto& nal : pictures[i].nals) size += 4 + static_cast<std::int64_t>(nal.size());
    EXPECT_EQ(packets[i].size, size) << "picture " << i;
  }
  const auto hashes = fixtures::frameHashes(fixed);
  const auto originalHashes = fixtures::frameHashes(folder / "original.h264");
  ASSERT_EQ(hashes.size(), packets.size());
  EXPECT_EQ(hashes, std::vector<std::string>(
                        originalHashes.begin(),
                        originalHashes.begin() + static_cast<std::ptrdiff_t>(hashes.size())));
  EXPECT_TRUE(decodesStrictly(fixed));

  // A reference of video alone shows no track whose chunks lie there: the walk steps over
  // them to the next picture its chain proves, and the same pictures come back.
  fs::create_directory(folder / "plain");
  const CommandOutput plain =
      runHelper({"-n", "-s", "-dst", (folder / "plain").string(),
                 (folder / "plain-reference.mp4").string(), (folder / "clip.mp4").string()});
  ASSERT_EQ(plain.status, 0) << plain.stderr;
  const fs::path plainFixed = folder / "plain" / "clip_fixed.mp4";
  EXPECT_EQ(fixtures::frameHashes(plainFixed), hashes);
  EXPECT_TRUE(decodesStrictly(plainFixed));
}

// A DJI-style payload: length-prefixed pictures between protocol-buffer records, with the
// parameter sets only in the reference's header.
TEST(DJIPayload, IsRebuiltFromTheReferencesParameterSets) {
  TemporaryFolder folder("untrunc-dji");
  EncodeOptions options;
  options.width = 640;
  options.height = 360;
  options.frames = 40;
  options.bFrames = true;
  const auto pictures = fixtures::encodeAccessUnits(options);
  fixtures::encode(withoutInBandSets([&] {
                     EncodeOptions reference = options;
                     reference.frames = 20;
                     return reference;
                   }()),
                   folder / "reference.mp4");
  fixtures::PayloadBuilder original;
  for (const auto& picture : pictures) original.annexB(picture);
  fixtures::writeFile(folder / "original.h264", original.bytes());

  fixtures::PayloadBuilder payload;
  payload.schemaRecord().videoRecord(640, 360, 25.0f);
  for (const auto& picture : pictures) {
    fixtures::EncodedAccessUnit withoutSets;
    withoutSets.keyframe = picture.keyframe;
    for (const auto& nal : picture.nals) {
      const int type = nal[0] & 0x1F;
      if (type != 7 && type != 8) withoutSets.nals.push_back(nal);
    }
    payload.lengthPrefixed(withoutSets).telemetryRecord(64);
  }
  fixtures::MediaFileOptions layout;
  layout.movieAfter = false;
  const auto file = fixtures::mediaFile(payload.bytes(), layout);
  // Cut inside the 31st picture.
  const auto& frames = payload.frames();
  const auto cut = static_cast<std::size_t>(fixtures::mediaPayloadOffset +
                                            (frames[30].begin + frames[30].end) / 2);
  fixtures::writeFile(folder / "DJI_0001.MP4", fixtures::cut(file, cut));
  fs::create_directory(folder / "out");

  const CommandOutput run =
      runHelper({"-n", "-dst", (folder / "out").string(), (folder / "reference.mp4").string(),
                 (folder / "DJI_0001.MP4").string()});
  ASSERT_EQ(run.status, 0) << run.stderr;
  const fs::path fixed = folder / "out" / "DJI_0001_fixed.mp4";
  const auto hashes = fixtures::frameHashes(fixed);
  const auto originalHashes = fixtures::frameHashes(folder / "original.h264");
  ASSERT_GE(hashes.size(), 30u - 1u - 5u);
  ASSERT_LE(hashes.size(), 30u);
  EXPECT_EQ(hashes, std::vector<std::string>(
                        originalHashes.begin(),
                        originalHashes.begin() + static_cast<std::ptrdiff_t>(hashes.size())));
  EXPECT_TRUE(constantTimeline(presentationTimes(fixed), 1.0 / 25));
  EXPECT_TRUE(decodesStrictly(fixed));
}

// The application's own path: clipsalve-cli repair --reference runs the bundled helper, remuxes,
// verifies and delivers.
TEST(CommandLineRepair, DeliversTheReconstructionMadeWithTheReference) {
  TemporaryFolder folder("untrunc-cli");
  EncodeOptions options;
  options.width = 1280;
  options.height = 720;
  options.frames = 40;
  options.bFrames = true;
  options.inBandParameterSets = false;
  fixtures::encode(options, folder / "original.mp4");
  options.frames = 25;
  fixtures::encode(options, folder / "reference.mp4");
  fixtures::truncatedCopy(folder / "original.mp4", folder / "clip.mp4",
                          fs::file_size(folder / "original.mp4") * 2 / 3);
  fs::create_directory(folder / "delivered");

  const CommandOutput run = fixtures::run(
      fixtures::bundle() / "bin" / "clipsalve-cli",
      {"repair", (folder / "clip.mp4").string(), "--reference", (folder / "reference.mp4").string(),
       "--output-dir", (folder / "delivered").string(), "--json", "--quiet"});
  ASSERT_EQ(run.status, 0) << run.stdout << run.stderr;
  const auto answer = nlohmann::json::parse(run.stdout);
  ASSERT_EQ(answer.at("status"), "repaired");
  const fs::path delivered = answer.at("output").get<std::string>();
  const auto hashes = fixtures::frameHashes(delivered);
  const auto originalHashes = fixtures::frameHashes(folder / "original.mp4");
  ASSERT_GE(hashes.size(), 10u);
  EXPECT_EQ(answer.at("frames").get<std::int64_t>(), static_cast<std::int64_t>(hashes.size()));
  EXPECT_EQ(hashes, std::vector<std::string>(
                        originalHashes.begin(),
                        originalHashes.begin() + static_cast<std::ptrdiff_t>(hashes.size())));
}

}  // namespace
}  // namespace clipsalve::untrunc::testing
