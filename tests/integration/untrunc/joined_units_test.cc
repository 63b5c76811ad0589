// Samsung's slow-motion phones write every picture as one length around a prefix NAL unit and
// the picture's NAL units joined by start codes. Such a recording, made from a real x264 encode
// with reordered pictures and sound between the pictures, is cut at several points and rebuilt
// with its intact self as reference: every picture that can be shown comes back bit for bit,
// in a result that passes a strict decode.
#include "fixtures/camera_layout.h"
#include "untrunc_support.h"

namespace clipsalve::untrunc::testing {
namespace {

using fixtures::EncodeOptions;
using fixtures::TemporaryFolder;

TEST(JoinedUnits, EveryCutGivesBackEveryPresentablePictureBitExact) {
  TemporaryFolder folder("untrunc-joined");
  EncodeOptions options;
  options.width = 320;
  options.height = 240;
  options.rate = "30";
  options.frames = 90;
  options.keyframeInterval = 30;
  options.bFrames = true;
  options.audio = true;
  options.inBandParameterSets = false;  // as the phone writes them: in the sample entry only
  const fs::path encoded = folder / "encoded.mp4";
  const fs::path original = folder / "original.mp4";
  fixtures::encode(options, encoded);
  fixtures::CameraLayoutOptions layout;
  layout.chunkSeconds = 0.5;
  layout.joinedUnits = true;
  fixtures::cameraLayout(encoded, original, layout);

  // The pictures are in the phone's form, and decode as the encoder's.
  const std::vector<fixtures::LaidSample> laid = fixtures::laidSamples(original);
  const auto firstPicture =
      std::find_if(laid.begin(), laid.end(), [](const auto& sample) { return sample.track == 0; });
  ASSERT_NE(firstPicture, laid.end());
  const fixtures::Bytes bytes = fixtures::readFile(original);
  const auto at = static_cast<std::size_t>(firstPicture->offset);
  EXPECT_EQ(bytes[at + 4] & 0x1F, 14);  // a prefix NAL unit inside the sample's one length
  EXPECT_EQ(fixtures::Bytes(bytes.begin() + at + 8, bytes.begin() + at + 12),
            (fixtures::Bytes{0, 0, 0, 1}));
  const std::vector<std::string> originalHashes = fixtures::frameHashes(original);
  ASSERT_EQ(originalHashes, fixtures::frameHashes(encoded));
  ASSERT_TRUE(decodesStrictly(original));

  const std::vector<TimedPacket> packets = timedPackets(original);
  std::int64_t mediaEnd = 0;
  for (const fixtures::LaidSample& sample : laid)
    mediaEnd = std::max(mediaEnd, sample.offset + sample.size);
  const fs::path damaged = folder / "clip.mp4";
  for (const double fraction : {0.2, 0.45, 0.7, 0.9}) {
    const auto cut = static_cast<std::uint64_t>(
        firstPicture->offset +
        static_cast<std::int64_t>(fraction * static_cast<double>(mediaEnd - firstPicture->offset)));
    SCOPED_TRACE("cut at byte " + std::to_string(cut));
    fixtures::truncatedCopy(original, damaged, cut);
    const fs::path output = folder / ("out-" + std::to_string(cut));
    fs::create_directory(output);
    const CommandOutput run =
        runHelper({"-n", "-s", "-dst", output.string(), original.string(), damaged.string()});
    ASSERT_EQ(run.status, 0) << run.stderr;
    const fs::path fixed = output / "clip_fixed.mp4";
    EXPECT_TRUE(decodesStrictly(fixed));
    const std::vector<std::string> hashes = fixtures::frameHashes(fixed);
    const std::size_t wanted = presentablePictures(packets, cut);
    ASSERT_GE(wanted, 2u);
    EXPECT_EQ(hashes.size(), wanted) << run.stdout;
    ASSERT_LE(hashes.size(), originalHashes.size());
    EXPECT_TRUE(std::equal(hashes.begin(), hashes.end(), originalHashes.begin()));
  }
}

}  // namespace
}  // namespace clipsalve::untrunc::testing
