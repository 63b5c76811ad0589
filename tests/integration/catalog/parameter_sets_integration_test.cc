// A catalog profile holding a real encode's parameter sets makes that encode's bare frames
// decodable again: the situation of a recording whose own parameter sets are lost.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixtures/fixtures.h"
#include "support/profile_catalog.h"

namespace clipsalve {
namespace {

namespace fs = std::filesystem;

// Each case puts an encode's parameter sets into a one-profile catalog and strips them from the
// encode. It then checks that the catalog's bytes, placed before the bare frames, decode to the
// original pictures.
TEST(CatalogParameterSets, AProfilesParametersRestoreAnEncodesBareFrames) {
  struct Case {
    std::string encoder;
    std::string codec;
    std::string container;  // where the parameter sets are taken from
  };
  const Case cases[] = {
      {"libx264", "h264", "h264"},
      {"libx264", "h264", "mp4"},
      {"libx265", "hevc", "hevc"},
      {"libx265", "hevc", "mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoder + " from " + c.container);
    fixtures::TemporaryFolder folder;
    fixtures::EncodeOptions options;
    options.encoder = c.encoder;
    options.rate = "30000/1001";
    options.frames = 6;
    options.width = 192;
    options.height = 128;
    options.keyframeInterval = 3;
    options.format = c.container;
    options.inBandParameterSets = c.container != "mp4";  // mp4: only in the sample entry
    const fs::path clip = folder / ("clip." + c.container);
    fixtures::encode(options, clip);

    // The profiles folder: the parameter file below a subfolder, named by the catalog.
    const fs::path profiles = folder / "Profiles";
    // The subfolder matches the parametersFile path written into the catalog below.
    fs::create_directories(profiles / c.codec);
    const std::vector<std::uint8_t> parameterSets = fixtures::parameterSets(clip, c.codec);
    // A start code and at least one header byte must be present before parameterSets[4] is read.
    ASSERT_GE(parameterSets.size(), 8u);
    const std::vector<std::uint8_t> startCode = {0, 0, 0, 1};
    EXPECT_TRUE(std::equal(startCode.begin(), startCode.end(), parameterSets.begin()));
    // This reads the NAL unit type: the low five bits of the header byte in H.264, and bits one to
    // six in H.265. For example, 0x67 gives 7 and 0x40 gives 32.
    const int firstType =
        c.codec == "h264" ? (parameterSets[4] & 0x1f) : ((parameterSets[4] >> 1) & 0x3f);
    EXPECT_EQ(firstType, c.codec == "h264" ? 7 : 32);  // SPS, or VPS for H.265
    fixtures::writeFile(profiles / c.codec / "mode.bin", parameterSets);
    // Codec, size and rate match the encode, so the candidates query below finds exactly this
    // profile.
    const nlohmann::json catalogJSON = {{"schemaVersion", 1},
                                        {"profiles",
                                         {{{"id", "test-mode"},
                                           {"codec", c.codec},
                                           {"width", 192},
                                           {"height", 128},
                                           {"frameRateNumerator", 30000},
                                           {"frameRateDenominator", 1001},
                                           {"parametersFile", c.codec + "/mode.bin"},
                                           {"displayName", "192×128 29.97p"},
                                           {"interlaced", false},
                                           {"nominalFrameRate", 29.97}}}}};
    const std::string text = catalogJSON.dump();
    fixtures::writeFile(profiles / "catalog.json",
                        std::vector<std::uint8_t>(text.begin(), text.end()));

    const fs::path bare = folder / ("bare." + c.codec);
    fixtures::withoutParameterSets(clip, c.codec, bare);
    // Without this check the restore below would prove nothing, since the frames would decode
    // anyway.
    EXPECT_ANY_THROW(fixtures::frameHashes(bare)) << "the bare frames decode on their own";

    const RecoveryProfileCatalog catalog = RecoveryProfileCatalog::load(profiles);
    // The query uses the nominal 29.97, not the exact 30000/1001 that the profile also stores.
    const std::vector<RecoveryProfile> candidates = catalog.candidates(c.codec, 192, 128, 29.97);
    ASSERT_EQ(candidates.size(), 1u);
    // The profile reads its parametersFile relative to the profiles folder and must return the
    // very bytes written.
    std::vector<std::uint8_t> rebuilt = candidates[0].parameters(profiles);
    EXPECT_EQ(rebuilt, parameterSets);
    const std::vector<std::uint8_t> frames = fixtures::readFile(bare);
    // The parameter sets come first and the bare frames after them, in the order a decoder needs.
    rebuilt.insert(rebuilt.end(), frames.begin(), frames.end());
    const fs::path restored = folder / ("restored." + c.codec);
    fixtures::writeFile(restored, rebuilt);

    const std::vector<std::string> expected = fixtures::frameHashes(clip);
    EXPECT_EQ(expected.size(), 6u);
    // Equal frame hashes show that the restored stream decodes to the same pictures as the
    // untouched encode.
    EXPECT_EQ(fixtures::frameHashes(restored), expected);
  }
}

}  // namespace
}  // namespace clipsalve
