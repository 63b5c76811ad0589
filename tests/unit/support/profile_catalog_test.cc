/*
 * Tests the recovery profile catalog. Decoding is strict: a missing, null or mistyped field, or a
 * malformed root, rejects the whole catalog, and an unexpected schema version gives a localized
 * refusal. Loading catalog.json from a folder passes platform errors on. The tests also cover
 * frame rate and tolerance arithmetic, candidate matching by codec, size and rate, and reading a
 * parameter file only from inside the profiles folder. Helpers build a valid profile object, wrap
 * profiles in a version-1 catalog, and construct RecoveryProfile values directly; tests that check
 * message texts use a fixture that pins French.
 */
#include "support/profile_catalog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <span>
#include <system_error>

#include "fixtures/fixtures.h"
#include "support/l10n.h"
#include "support/tool_locations.h"

namespace clipsalve {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Expected message texts; with French pinned, they are compared exactly as written.
const char* const incompatible =
    "Le catalogue de profils intégré est incompatible. Réinstallez Clipsalve.";
const char* const invalidProfile = "Un profil vidéo intégré est invalide.";

// Messages are checked in French, the language of the keys.
class ProfileCatalogMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    // L10n reads the source tree's resources when this variable is set; otherwise its default
    // resource directory stays.
    if (const char* source = std::getenv("CLIPSALVE_SOURCE_DIR")) {
      L10n::setResourceDirectory(fs::path(source) / "app/resources");
    }
    L10n::setLanguageOverride("fr");
  }
  void TearDown() override {
    L10n::setLanguageOverride(std::nullopt);
    L10n::setResourceDirectory(std::nullopt);
  }
};

// A profile object with every field the decoder requires; tests change or remove one key of a
// copy.
json profileObject() {
  return {{"id", "uhd-2997"},
          {"codec", "hevc"},
          {"width", 3840},
          {"height", 2160},
          {"frameRateNumerator", 30000},
          {"frameRateDenominator", 1001},
          {"parametersFile", "hevc/uhd-2997.bin"},
          {"displayName", "4K 29.97p"},
          {"interlaced", false},
          {"nominalFrameRate", 29.97}};
}

json catalogObject(std::vector<json> profiles) {
  return {{"schemaVersion", 1}, {"profiles", profiles}};
}

// Builds a profile directly, without the decoder, deriving parametersFile from the id.
RecoveryProfile profile(std::string id, std::string codec, std::int64_t width, std::int64_t height,
                        std::int64_t numerator, std::int64_t denominator, double nominal,
                        bool interlaced = false) {
  RecoveryProfile p;
  p.id = std::move(id);
  p.codec = std::move(codec);
  p.width = width;
  p.height = height;
  p.frameRateNumerator = numerator;
  p.frameRateDenominator = denominator;
  p.nominalFrameRate = nominal;
  p.interlaced = interlaced;
  p.parametersFile = p.id + ".bin";
  return p;
}

std::vector<std::string> ids(const std::vector<RecoveryProfile>& profiles) {
  std::vector<std::string> result;
  for (const RecoveryProfile& p : profiles) result.push_back(p.id);
  return result;
}

TEST(RecoveryProfileCatalog, ReadsEveryFieldOfAProfileAndIgnoresUnlistedKeys) {
  json object = profileObject();
  object["comment"] = "not part of the format";
  // An integer is accepted where a number is expected and is read back as 30.0.
  object["nominalFrameRate"] = 30;  // a number need not have a fraction
  json root = catalogObject({object, profileObject()});
  // Unknown keys are ignored at the root, as they are in a profile.
  root["generator"] = {{"tool", "anything"}};
  const RecoveryProfileCatalog catalog = RecoveryProfileCatalog::decode(root.dump());

  EXPECT_EQ(catalog.schemaVersion, 1);
  ASSERT_EQ(catalog.profiles.size(), 2u);
  const RecoveryProfile& first = catalog.profiles[0];
  EXPECT_EQ(first.id, "uhd-2997");
  EXPECT_EQ(first.codec, "hevc");
  EXPECT_EQ(first.width, 3840);
  EXPECT_EQ(first.height, 2160);
  EXPECT_EQ(first.frameRateNumerator, 30000);
  EXPECT_EQ(first.frameRateDenominator, 1001);
  EXPECT_EQ(first.parametersFile, "hevc/uhd-2997.bin");
  EXPECT_EQ(first.displayName, "4K 29.97p");
  EXPECT_FALSE(first.interlaced);
  EXPECT_EQ(first.nominalFrameRate, 30.0);
  EXPECT_EQ(catalog.profiles[1].nominalFrameRate, 29.97);
}

TEST(RecoveryProfileCatalog, AMissingNullOrMistypedValueRefusesTheWholeCatalog) {
  // For each key: its absence, null, and values of every other JSON type that do not fit.
  const json notString[] = {1, 1.5, true, json::array({"x"}), json::object({{"x", "y"}})};
  const json notInteger[] = {
      "3840", 3840.0, 1.5, true, json::array({3840}), 18446744073709551615ull};
  const json notBoolean[] = {0, 1, "false", json::array()};
  const json notNumber[] = {"29.97", true, json::array({29.97})};
  struct KeyKind {
    const char* key;
    std::span<const json> wrong;
  };
  const KeyKind keys[] = {
      {"id", notString},
      {"codec", notString},
      {"width", notInteger},
      {"height", notInteger},
      {"frameRateNumerator", notInteger},
      {"frameRateDenominator", notInteger},
      {"parametersFile", notString},
      {"displayName", notString},
      {"interlaced", notBoolean},
      {"nominalFrameRate", notNumber},
  };
  // For each key there are variants with the key removed, set to null, and set to each wrong value
  // of its list.
  for (const KeyKind& kind : keys) {
    std::vector<json> variants;
    json missing = profileObject();
    missing.erase(kind.key);
    variants.push_back(missing);
    json null = profileObject();
    null[kind.key] = nullptr;
    variants.push_back(null);
    for (const json& value : kind.wrong) {
      json wrong = profileObject();
      wrong[kind.key] = value;
      variants.push_back(wrong);
    }
    for (const json& bad : variants) {
      // The faulty profile sits behind a valid one: nothing of the catalog survives.
      const std::string text = catalogObject({profileObject(), bad}).dump();
      // Decoding is all or nothing: one bad profile throws RecoveryCatalogInvalid for the whole
      // text.
      EXPECT_THROW(RecoveryProfileCatalog::decode(text), RecoveryCatalogInvalid) << text;
    }
  }

  // The root fails when schemaVersion is missing, null, a string, a float or a boolean, or when
  // profiles is missing, null, an object or holds a non-object. It also fails for an array root,
  // text after the object, a cut-off document, empty input, and invalid UTF-8 even inside a key
  // the decoder would ignore.
  const std::string roots[] = {
      R"({"profiles": []})",
      R"({"schemaVersion": null, "profiles": []})",
      R"({"schemaVersion": "1", "profiles": []})",
      R"({"schemaVersion": 1.0, "profiles": []})",
      R"({"schemaVersion": true, "profiles": []})",
      R"({"schemaVersion": 1})",
      R"({"schemaVersion": 1, "profiles": null})",
      R"({"schemaVersion": 1, "profiles": {}})",
      R"({"schemaVersion": 1, "profiles": [null]})",
      R"({"schemaVersion": 1, "profiles": [7]})",
      R"([{"schemaVersion": 1, "profiles": []}])",
      R"({"schemaVersion": 1, "profiles": []} trailing)",
      R"({"schemaVersion": 1, "profiles": [})",
      "",
      "{\"schemaVersion\": 1, \"profiles\": [], \"note\": \"\xC3\x28\"}",  // not UTF-8
  };
  for (const std::string& text : roots) {
    EXPECT_THROW(RecoveryProfileCatalog::decode(text), RecoveryCatalogInvalid) << text;
  }
}

TEST_F(ProfileCatalogMessages, ACatalogOfAnotherSchemaVersionIsIncompatible) {
  // A well-formed version other than 1, zero and negative included, throws RecoveryProfileRefused
  // rather than RecoveryCatalogInvalid, with the user-facing message.
  for (int version : {2, 0, -1}) {
    json root = catalogObject({profileObject()});
    root["schemaVersion"] = version;
    try {
      RecoveryProfileCatalog::decode(root.dump());
      ADD_FAILURE() << "schema " << version << " was accepted";
    } catch (const RecoveryProfileRefused& failure) {
      EXPECT_EQ(failure.what(), std::string(incompatible));
    }
  }
}

TEST(RecoveryProfileCatalog, LoadsCatalogJsonFromTheProfilesFolder) {
  fixtures::TemporaryFolder profiles;
  // dump(2) indents the text, so load is shown to accept formatted JSON.
  const std::string text = catalogObject({profileObject()}).dump(2);
  fixtures::writeFile(profiles / "catalog.json",
                      std::vector<std::uint8_t>(text.begin(), text.end()));
  const RecoveryProfileCatalog catalog = RecoveryProfileCatalog::load(profiles.path());
  ASSERT_EQ(catalog.profiles.size(), 1u);
  EXPECT_EQ(catalog.profiles[0].id, "uhd-2997");

  const std::string broken = "{\"schemaVersion\": 1, \"profiles\": [";
  fixtures::writeFile(profiles / "catalog.json",
                      std::vector<std::uint8_t>(broken.begin(), broken.end()));
  // load decodes the file's text, so a broken document gives the same RecoveryCatalogInvalid as
  // decode.
  EXPECT_THROW(RecoveryProfileCatalog::load(profiles.path()), RecoveryCatalogInvalid);
}

// Read errors stay std::system_error with the platform's code: ENOENT for an absent file, EISDIR
// when catalog.json is a folder, and some error for a file without permissions.
TEST(RecoveryProfileCatalog, AnUnreadableCatalogIsThePlatformsError) {
  fixtures::TemporaryFolder empty;
  try {
    RecoveryProfileCatalog::load(empty.path());
    ADD_FAILURE() << "an absent catalog loaded";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
  }

  fixtures::TemporaryFolder folder;
  fs::create_directory(folder / "catalog.json");
  try {
    RecoveryProfileCatalog::load(folder.path());
    ADD_FAILURE() << "a folder named catalog.json loaded";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::is_a_directory);
  }

  if (::geteuid() != 0) {  // permissions do not stop the superuser
    fixtures::TemporaryFolder locked;
    const std::string text = catalogObject({}).dump();
    fixtures::writeFile(locked / "catalog.json",
                        std::vector<std::uint8_t>(text.begin(), text.end()));
    fs::permissions(locked / "catalog.json", fs::perms::none);
    EXPECT_THROW(RecoveryProfileCatalog::load(locked.path()), std::system_error);
  }
}

TEST(RecoveryProfileCatalog, AnEmptyListLoadsAndOffersNothing) {
  fixtures::TemporaryFolder profiles;
  const std::string text = R"({"schemaVersion": 1, "profiles": []})";
  fixtures::writeFile(profiles / "catalog.json",
                      std::vector<std::uint8_t>(text.begin(), text.end()));
  const RecoveryProfileCatalog catalog = RecoveryProfileCatalog::load(profiles.path());
  EXPECT_TRUE(catalog.profiles.empty());
  // An empty list is valid and simply yields no candidates.
  EXPECT_TRUE(catalog.candidates("h264", 1920, 1080, 29.97).empty());
}

TEST(RecoveryProfileCatalog, TheShippedCatalogLoadsAndOffersNothing) {
  const char* bundle = std::getenv("CLIPSALVE_BUNDLE");
  const char* source = std::getenv("CLIPSALVE_SOURCE_DIR");
  ASSERT_NE(bundle, nullptr);
  ASSERT_NE(source, nullptr);
  // Both the bundled catalog, found through ToolLocations::bundled, and the source tree's copy
  // must load as version 1 with no profiles, which is why both variables are required.
  for (const fs::path& folder : {ToolLocations::bundled(bundle).profilesDirectory,
                                 fs::path(source) / "app/resources/Profiles"}) {
    const RecoveryProfileCatalog catalog = RecoveryProfileCatalog::load(folder);
    EXPECT_EQ(catalog.schemaVersion, 1) << folder;
    EXPECT_TRUE(catalog.profiles.empty()) << folder;
    for (const char* codec : {"h264", "hevc"}) {
      EXPECT_TRUE(catalog.candidates(codec, 3840, 2160, 29.97).empty());
      EXPECT_TRUE(catalog.candidates(codec, 1920, 1080, 25).empty());
    }
  }
}

TEST(RecoveryProfile, FrameRateDividesWithADenominatorOfAtLeastOne) {
  struct Case {
    std::int64_t numerator, denominator;
    double rate;
  };
  // frameRate divides numerator by denominator, and a denominator below 1 counts as 1: 25/0 and
  // 25/-4 give 25, 50/2 gives 25 and 0/1 gives 0.
  const Case cases[] = {
      {30000, 1001, 30000.0 / 1001}, {25, 1, 25}, {25, 0, 25}, {25, -4, 25}, {0, 1, 0}, {50, 2, 25},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(profile("p", "h264", 1, 1, c.numerator, c.denominator, 0).frameRate(), c.rate)
        << c.numerator << "/" << c.denominator;
  }
}

TEST(RecoveryProfileCatalog, ToleranceIsHalfAPercentAndNeverBelowAnEightiethOfAFrame) {
  // The tolerance is the larger of 0.5 % of the rate and 0.08. 59.94 gives 0.2997, 29.8 gives
  // 0.149 and 240 gives 1.2, while 10 (0.05) and 1 fall to 0.08; at 16 both equal 0.08.
  const std::pair<double, double> cases[] = {
      {59.94, 0.2997}, {10, 0.08}, {29.95, 0.14975}, {29.8, 0.149},
      {16, 0.08},      {1, 0.08},  {240, 1.2},
  };
  for (const auto& [rate, tolerance] : cases) {
    EXPECT_DOUBLE_EQ(RecoveryProfileCatalog::tolerance(rate), tolerance) << rate;
  }
}

TEST(RecoveryProfileCatalog, MatchesCodecSizeAndEitherRateWithinTheTolerance) {
  struct Case {
    const char* what;
    RecoveryProfile profile;
    double measured;
    bool matches;
  };
  // A profile matches when codec, width and height are equal, it is progressive, and the measured
  // rate lies within tolerance of its nominal rate or of numerator/denominator. Near 29.97 the
  // tolerance is about 0.15: 29.95 and 30.1 pass at 0.02 and 0.13 away, and 29.8 fails at 0.17.
  // NaN compares false with everything, so it matches nothing.
  const Case cases[] = {
      {"29.97 nominal, measured 29.95", profile("a", "h264", 3840, 2160, 30000, 1001, 29.97), 29.95,
       true},
      {"29.97 nominal, measured 29.8", profile("a", "h264", 3840, 2160, 30000, 1001, 29.97), 29.8,
       false},
      {"29.97 nominal, measured 30.1", profile("a", "h264", 3840, 2160, 30000, 1001, 29.97), 30.1,
       true},
      // With R = 59.94 the tolerance is 0.2997: 0.29 away passes, 0.31 away does not.
      {"59.94 exact, measured 59.65", profile("b", "h264", 3840, 2160, 60000, 1001, 59.94), 59.65,
       true},
      {"59.94 exact, measured 60.25", profile("b", "h264", 3840, 2160, 60000, 1001, 59.94), 60.25,
       false},
      // With R = 10 the floor of 0.08 applies, wider than 0.5 % (0.05).
      {"10 fps, measured 10.07", profile("c", "h264", 3840, 2160, 10, 1, 10), 10.07, true},
      {"10 fps, measured 9.93", profile("c", "h264", 3840, 2160, 10, 1, 10), 9.93, true},
      {"10 fps, measured 10.09", profile("c", "h264", 3840, 2160, 10, 1, 10), 10.09, false},
      // Either rate is enough on its own.
      {"only the nominal 24 is near 24.1", profile("d", "h264", 3840, 2160, 24000, 1001, 24), 24.1,
       true},
      {"only the exact 23.976 is near 23.86", profile("d", "h264", 3840, 2160, 24000, 1001, 24),
       23.86, true},
      {"neither is near 24.2", profile("d", "h264", 3840, 2160, 24000, 1001, 24), 24.2, false},
      {"denominator 0 counts as 1", profile("e", "h264", 3840, 2160, 25, 0, 0), 25, true},
      {"codec differs", profile("f", "hevc", 3840, 2160, 30000, 1001, 29.97), 29.97, false},
      {"codec compared exactly", profile("f", "H264", 3840, 2160, 30000, 1001, 29.97), 29.97,
       false},
      {"width differs", profile("g", "h264", 4096, 2160, 30000, 1001, 29.97), 29.97, false},
      {"height differs", profile("g", "h264", 3840, 2176, 30000, 1001, 29.97), 29.97, false},
      {"interlaced is never offered", profile("h", "h264", 3840, 2160, 30000, 1001, 29.97, true),
       29.97, false},
      {"no rate matches nothing", profile("i", "h264", 3840, 2160, 30000, 1001, 29.97),
       std::nan(""), false},
  };
  for (const Case& c : cases) {
    RecoveryProfileCatalog catalog;
    catalog.profiles = {c.profile};
    // The query stays h264 at 3840x2160; each case varies only the profile or the measured rate.
    EXPECT_EQ(catalog.candidates("h264", 3840, 2160, c.measured).size(), c.matches ? 1u : 0u)
        << c.what;
  }
}

TEST(RecoveryProfileCatalog, CandidatesKeepCatalogOrderAndDuplicates) {
  RecoveryProfileCatalog catalog;
  catalog.profiles = {
      profile("first", "hevc", 3840, 2160, 30000, 1001, 29.97),
      profile("other-size", "hevc", 1920, 1080, 30000, 1001, 29.97),
      profile("second", "hevc", 3840, 2160, 30, 1, 30),
      profile("interlaced", "hevc", 3840, 2160, 30000, 1001, 29.97, true),
      profile("first", "hevc", 3840, 2160, 30000, 1001, 29.97),
      profile("third", "hevc", 3840, 2160, 60000, 2002, 29.97),
  };
  // other-size and interlaced drop out. second, an exact 30, is 0.03 from 29.97, and third's
  // 60000/2002 equals 30000/1001. The repeated first appears twice, in catalog order.
  const std::vector<std::string> expected = {"first", "second", "first", "third"};
  EXPECT_EQ(ids(catalog.candidates("hevc", 3840, 2160, 29.97)), expected);
  EXPECT_TRUE(catalog.candidates("h264", 3840, 2160, 29.97).empty());
}

TEST_F(ProfileCatalogMessages, ParameterFilesAreReadOnlyFromBelowTheProfilesFolder) {
  fixtures::TemporaryFolder root;
  const fs::path profiles = root / "Profiles";
  fs::create_directories(profiles / "sub");
  const std::vector<std::uint8_t> inside = {0, 0, 0, 1, 0x67, 0x64};
  const std::vector<std::uint8_t> dotted = {0, 0, 0, 1, 0x40, 0x01};
  fixtures::writeFile(profiles / "sub/x.bin", inside);
  fixtures::writeFile(profiles / "sub/..x.bin", dotted);
  // Profiles/x.bin exists, so refusing "sub/../x.bin", which would reach it, shows the refusal
  // rests on the path itself and not on whether the target exists.
  fixtures::writeFile(profiles / "x.bin", {9, 9});
  fixtures::writeFile(root / "x.bin", {7, 7});  // what an escaping path would reach

  struct Case {
    std::string file;
    std::optional<std::vector<std::uint8_t>> bytes;  // no value: the profile is invalid
  };
  // Empty and "." components are dropped, and a name that merely begins with dots is an ordinary
  // file. Any ".." component, even one that would end inside, is refused with the invalid-profile
  // message, as is any absolute path, including one with a doubled leading slash.
  const Case cases[] = {
      {"sub/x.bin", inside},
      {"sub//x.bin", inside},
      {"./sub/x.bin", inside},
      {"sub/./x.bin", inside},
      {"sub/..x.bin", dotted},
      {"sub/../x.bin", std::nullopt},
      {"../x.bin", std::nullopt},
      {"sub/../../x.bin", std::nullopt},
      {"..", std::nullopt},
      {"sub/..", std::nullopt},
      {"/etc/x", std::nullopt},
      {"//etc/x", std::nullopt},
      {(root / "x.bin").string(), std::nullopt},
  };
  for (const Case& c : cases) {
    RecoveryProfile p = profile("p", "h264", 1, 1, 25, 1, 25);
    p.parametersFile = c.file;
    if (c.bytes) {
      // The bytes returned are the file's contents, unchanged.
      EXPECT_EQ(p.parameters(profiles), *c.bytes) << c.file;
      continue;
    }
    try {
      p.parameters(profiles);
      ADD_FAILURE() << c.file << " was read";
    } catch (const RecoveryProfileRefused& failure) {
      EXPECT_EQ(failure.what(), std::string(invalidProfile)) << c.file;
    }
  }
}

TEST(RecoveryProfile, AMissingParameterFileIsThePlatformsError) {
  fixtures::TemporaryFolder profiles;
  fs::create_directory(profiles / "sub");
  RecoveryProfile p = profile("p", "hevc", 1, 1, 25, 1, 25);
  // A path that passes the check but names a missing file, or a file in a missing folder, gives
  // system_error with ENOENT rather than the invalid-profile refusal.
  for (const char* file : {"sub/missing.bin", "missing/x.bin"}) {
    p.parametersFile = file;
    try {
      p.parameters(profiles.path());
      ADD_FAILURE() << file << " was read";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory) << file;
    }
  }
  // An empty name points at the folder itself, which is no file.
  p.parametersFile = "";
  EXPECT_THROW(p.parameters(profiles.path()), std::system_error);
}

}  // namespace
}  // namespace clipsalve
