// The reference-free repair, end to end, on real encodes cut short: what the user gets must be
// exactly the original's first pictures, at the right rate, with nothing uncertain delivered.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine_support.h"
#include "support/user_catalog.h"

namespace clipsalve {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::EncodeOptions;
using fixtures::EncodedAccessUnit;
using testing_support::EngineEnvironment;
using testing_support::errorText;
using testing_support::repairAndWait;

// Tells parameter sets apart from picture data by the NAL unit type in the first byte. Any format
// other than "h264" is read as HEVC. An empty unit is never a parameter set.
bool isParameterSet(const Bytes& nal, const std::string& format) {
  if (nal.empty()) return false;
  // In H.264 the low five bits are the unit type, and types 7 and 8 are the sequence and picture
  // parameter sets.
  if (format == "h264") return (nal[0] & 0x1F) == 7 || (nal[0] & 0x1F) == 8;
  // In HEVC the type is the six bits after the top bit, and types 32 to 34 are the video, sequence
  // and picture parameter sets.
  const int type = (nal[0] >> 1) & 0x3F;
  return type >= 32 && type <= 34;
}

// Presentation times of the delivered video's packets, for the timeline checks.
std::vector<double> packetTimes(const fs::path& video) {
  // Asks ffprobe for the presentation time of every packet of the first video stream, as JSON on
  // stdout.
  const auto result = fixtures::run(fixtures::ffprobe(), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                         "packet=pts_time", "-of", "json", video.string()});
  std::vector<double> times;
  // Parsing does not throw. Output that is not JSON comes back as a discarded value and is
  // reported as a test failure with an empty list.
  const nlohmann::json answer = nlohmann::json::parse(result.stdout, nullptr, false);
  if (answer.is_discarded() || !answer.contains("packets")) {
    ADD_FAILURE() << "ffprobe: " << result.stdout << result.stderr;
    return times;
  }
  for (const auto& packet : answer["packets"]) {
    // ffprobe gives pts_time as a string, so it is converted here.
    times.push_back(std::stod(packet["pts_time"].get<std::string>()));
  }
  // Sorted, so neighbouring entries are consecutive presentation times whatever order the packets
  // were stored in. The spacing check in expectFaithful relies on this.
  std::sort(times.begin(), times.end());
  return times;
}

// Each test gets a new environment, scratch folder, output folder and engine. Members are built in
// declaration order, so the environment exists before the engine.
class AutomaticRecovery : public ::testing::Test {
 protected:
  // A clip encoded twice from the same pictures: as MP4 (the camera's file) and as raw frames
  // (the reference for what each picture must decode to).
  struct Clip {
    fs::path mp4;
    std::vector<std::string> hashes;
  };
  // The format is forced to MP4 whatever the caller set. The reference hashes are taken from the
  // intact MP4's own decoded frames, so a repair is judged against what the undamaged file would
  // show.
  Clip encodeClip(const std::string& name, EncodeOptions options) {
    Clip clip;
    clip.mp4 = folder / (name + ".mp4");
    options.format = "mp4";
    fixtures::encode(options, clip.mp4);
    clip.hashes = fixtures::frameHashes(clip.mp4);
    return clip;
  }
  // Keeps the given share of the file's bytes. For example, 0.7 of a 1,000,000-byte file gives a
  // 700,000-byte copy. The name depends only on the clip's file name, so cutting the same clip
  // twice overwrites the earlier copy.
  fs::path cut(const Clip& clip, double share) {
    const fs::path damaged = folder / ("damaged-" + clip.mp4.filename().string());
    fixtures::truncatedCopy(clip.mp4, damaged, static_cast<std::uint64_t>(fs::file_size(clip.mp4) * share));
    return damaged;
  }
  RepairRequest request(const fs::path& input) const {
    // Only the damaged input and the output folder are set. Every other field is left empty, so
    // the engine repairs without outside help.
    return RepairRequest{input, std::nullopt, output.path(), std::nullopt, ""};
  }
  // Checks what a user cares about in a delivered repair.
  void expectFaithful(const RepairResult& result, const std::vector<std::string>& original, double rate) {
    const std::vector<std::string> delivered = fixtures::frameHashes(result.outputURL);
    ASSERT_FALSE(delivered.empty());
    EXPECT_EQ(static_cast<std::int64_t>(delivered.size()), result.frames);
    // Asserted before the prefix below is built, so original.begin() + delivered.size() stays in
    // range.
    ASSERT_LE(delivered.size(), original.size());
    EXPECT_EQ(delivered, std::vector<std::string>(original.begin(), original.begin() + delivered.size()));
    EXPECT_NEAR(result.frameRate, rate, 1e-6);
    const std::vector<double> times = packetTimes(result.outputURL);
    // Exactly one packet per delivered picture, so the gaps between packets are the gaps between
    // pictures.
    ASSERT_EQ(times.size(), delivered.size());
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], 1.0 / rate, 0.002);
    // The engine must remove every temporary work folder, on success as well as on refusal.
    EXPECT_EQ(environment.workFolders(), 0u);
  }

  EngineEnvironment environment;
  fixtures::TemporaryFolder folder;
  fixtures::TemporaryFolder output;
  // Uses only the bundled tools and no catalog, so the repair must rest on what the damaged file
  // itself carries.
  RepairEngine engine{fixtures::bundleTools()};
};

// Three plain encodes of 60 frames: single-slice H.264, four-slice H.264 at 640 × 360, and HEVC at
// 30000/1001. Each is cut at 70 % and must come back faithful, with the method named after its
// codec.
TEST_F(AutomaticRecovery, CutShortRecordingsWithTheirOwnParameterSets) {
  struct Case {
    std::string name;
    EncodeOptions options;
    double rate;
    std::string method;
  };
  EncodeOptions h264;
  h264.frames = 60;
  EncodeOptions slices = h264;
  // Four slices per picture make the repair rebuild each picture from several NAL units.
  slices.slices = 4;
  slices.width = 640;
  slices.height = 360;
  EncodeOptions hevc = h264;
  hevc.encoder = "libx265";
  hevc.rate = "30000/1001";
  const Case cases[] = {
      {"h264", h264, 25, "En-têtes du fichier · H264"},
      {"slices", slices, 25, "En-têtes du fichier · H264"},
      {"hevc", hevc, 30000.0 / 1001.0, "En-têtes du fichier · HEVC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Clip clip = encodeClip(c.name, c.options);
    const fs::path damaged = cut(clip, 0.7);
    // A digest taken before the repair, to show afterwards that the damaged input was only read.
    const std::string before = fixtures::fileDigest(damaged);
    const auto run = repairAndWait(engine, request(damaged));
    ASSERT_TRUE(run.outcome.result) << errorText(run.outcome);
    const RepairResult& result = *run.outcome.result;
    expectFaithful(result, clip.hashes, c.rate);
    // With 60 frames cut at 70 %, more than 20 whole pictures must survive.
    EXPECT_GT(result.frames, 20);
    EXPECT_EQ(result.method, c.method);
    EXPECT_EQ(result.notes.at(0), "Vidéo copiée sans réencodage ; paramètres validés sur 12 images complètes.");
    EXPECT_EQ(result.notes.at(1),
              "Les pistes de métadonnées DJI (télémétrie et autres données internes) ne sont pas conservées. "
              "Cette méthode récupère la vidéo uniquement.");
    EXPECT_TRUE(result.noteKinds.contains(RepairNoteKind::djiMetadataOmitted));
    // The repair adds a fifth note only when it dropped the last, uncertain picture. Otherwise
    // there are four.
    EXPECT_EQ(result.notes.size(), result.noteKinds.contains(RepairNoteKind::terminalFrameDropped) ? 5u : 4u);
    EXPECT_EQ(fixtures::fileDigest(damaged), before);
  }
}

// B-frames make decode order differ from display order. Without a reference the repair is refused,
// with no file in the output folder and no work folder left.
TEST_F(AutomaticRecovery, ReorderedPicturesNeedAReference) {
  EncodeOptions options;
  options.frames = 40;
  options.bFrames = true;
  const Clip clip = encodeClip("bframes", options);
  EXPECT_EQ(errorText(repairAndWait(engine, request(cut(clip, 0.7))).outcome),
            "Cette vidéo utilise des images réordonnées (images B). Ajoutez une vidéo de référence saine "
            "pour reconstruire leur ordre de lecture et leur chronologie.");
  EXPECT_TRUE(fs::is_empty(output.path()));
  EXPECT_EQ(environment.workFolders(), 0u);
}

TEST_F(AutomaticRecovery, NoTimingInTheHeadersAsksForACadenceUnlessOneIsChosen) {
  EncodeOptions options;
  options.encoder = "libx265";
  options.frames = 40;
  // Starts from no extra encoder arguments. The untimed variant below sets its own.
  options.extraArguments = {};
  const std::string cadence =
      "La cadence de tournage n’est pas enregistrée dans les en-têtes disponibles. Choisissez-la dans "
      "Options d’enregistrement → Cadence, ou ajoutez une vidéo de référence.";
  // x265 without timing information in its parameter sets.
  EncodeOptions untimed = options;
  // The x265 settings turn off the timing information in the parameter sets, repeat the headers in
  // the stream and keep B-frames out. The only missing piece is then the cadence.
  untimed.extraArguments = {"-x265-params", "log-level=error:vui-timing-info=0:repeat-headers=1:bframes=0:keyint=25"};
  const Clip clip = encodeClip("untimed", untimed);
  const fs::path damaged = cut(clip, 0.7);
  // With no rate anywhere in the file, the first attempt must fail and ask for a cadence.
  EXPECT_EQ(errorText(repairAndWait(engine, request(damaged)).outcome), cadence);

  RepairRequest manual = request(damaged);
  // The same damaged file with a chosen rate of 25 must then be repaired faithfully at that rate.
  manual.frameRateOverride = 25.0;
  const auto run = repairAndWait(engine, manual);
  ASSERT_TRUE(run.outcome.result) << errorText(run.outcome);
  expectFaithful(*run.outcome.result, clip.hashes, 25.0);
  const std::vector<std::string>& notes = run.outcome.result->notes;
  ASSERT_GE(notes.size(), 3u);
  // The manual-rate note sits third from the end, just before the two notes that close every
  // report.
  EXPECT_EQ(notes[notes.size() - 3], "Cadence manuelle : 25,00000 images/s.");  // before the closing two
  EXPECT_TRUE(run.outcome.result->noteKinds.contains(RepairNoteKind::manualFrameRate));
  EXPECT_NE(std::find(run.outcome.result->notes.begin(), run.outcome.result->notes.end(),
                      "La chronologie est reconstruite à cadence constante à partir de la cadence nominale "
                      "des en-têtes, ou de la cadence manuelle choisie."),
            run.outcome.result->notes.end());
}

// DJI's layout: length-prefixed pictures between protocol-buffer metadata records that declare
// the picture size and rate.
class DjiRecovery : public AutomaticRecovery {
 protected:
  // Encodes a raw H.264 stream of 40 frames at 640 × 360. It keeps the stream's access units and
  // frame hashes, and collects the first unit's parameter sets in Annex B form, each behind a
  // four-byte start code.
  void SetUp() override {
    EncodeOptions options;
    options.frames = 40;
    options.width = 640;
    options.height = 360;
    options.format = "h264";
    raw = folder / "camera.h264";
    fixtures::encode(options, raw);
    units = fixtures::accessUnits(raw, "h264");
    hashes = fixtures::frameHashes(raw);
    for (const Bytes& nal : units.front().nals) {
      if (!isParameterSet(nal, "h264")) continue;
      // The start code is what separates one parameter set from the next in the collected bytes
      // and in a profile file.
      parameterSets.insert(parameterSets.end(), {0, 0, 0, 1});
      parameterSets.insert(parameterSets.end(), nal.begin(), nal.end());
    }
  }
  // The recording as the camera wrote it, cut at three quarters; with or without its own
  // parameter sets.
  fs::path recording(bool withParameterSets) {
    fixtures::PayloadBuilder payload;
    // The schema and video records declare 640 × 360 at 25 fps, the only place this layout states
    // size and rate.
    payload.schemaRecord().videoRecord(640, 360, 25.0f);
    for (const EncodedAccessUnit& unit : units) {
      EncodedAccessUnit picture;
      for (const Bytes& nal : unit.nals) {
        // Without parameter sets, the pictures carry only slices, so a decodable setting must come
        // from a catalog.
        if (withParameterSets || !isParameterSet(nal, "h264")) picture.nals.push_back(nal);
      }
      // Each picture is stored with a length prefix and followed by a telemetry record, so video
      // alternates with metadata.
      payload.lengthPrefixed(picture).telemetryRecord();
    }
    fixtures::MediaFileOptions options;
    options.movieAfter = false;
    const Bytes file = fixtures::mediaFile(payload.bytes(), options);
    // The two variants get different names, so both can exist in the folder together.
    const fs::path path = folder / (withParameterSets ? "DJI_0001.MP4" : "DJI_0002.MP4");
    // Keeps three quarters of the file. For example, a 40,000-byte file keeps 30,000 bytes, so the
    // later pictures are lost.
    fixtures::writeFile(path, fixtures::cut(file, file.size() * 3 / 4));
    return path;
  }
  // A catalog whose profiles are the given (id, parameter bytes, width) triples.
  fs::path catalog(const std::vector<std::tuple<std::string, Bytes, int>>& profiles) {
    const fs::path directory = folder / "Profiles";
    fs::create_directories(directory / "modes");
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [id, bytes, width] : profiles) {
      fixtures::writeFile(directory / "modes" / (id + ".bin"), bytes);
      list.push_back({{"id", id}, {"codec", "h264"}, {"width", width}, {"height", 360},
                      {"frameRateNumerator", 25}, {"frameRateDenominator", 1},
                      {"parametersFile", "modes/" + id + ".bin"}, {"displayName", id},
                      {"interlaced", false}, {"nominalFrameRate", 25.0}});
    }
    const std::string text = nlohmann::json{{"schemaVersion", 1}, {"profiles", list}}.dump();
    fixtures::writeFile(directory / "catalog.json", Bytes(text.begin(), text.end()));
    return directory;
  }

  fs::path raw;
  std::vector<EncodedAccessUnit> units;
  std::vector<std::string> hashes;
  Bytes parameterSets;
};

TEST_F(DjiRecovery, ItsOwnParameterSetsAndDeclaredRate) {
  // The variant that keeps its parameter sets needs no catalog.
  const auto run = repairAndWait(engine, request(recording(true)));
  ASSERT_TRUE(run.outcome.result) << errorText(run.outcome);
  expectFaithful(*run.outcome.result, hashes, 25.0);
  EXPECT_EQ(run.outcome.result->method, "En-têtes du fichier · H264");
  EXPECT_EQ(run.outcome.result->width, 640);
}

TEST_F(DjiRecovery, ParameterSetsFromTheCatalog) {
  // Profiles that do not fit come first: another size never matches, and wrong parameter sets
  // fail their sample; a profile repeating earlier parameter bytes is tried once.
  // Parameter sets of the same size from another encoder setting (CAVLC instead of CABAC):
  // the slices do not decode with them.
  EncodeOptions other;
  other.frames = 1;
  other.width = 640;
  other.height = 360;
  other.format = "h264";
  other.extraArguments = {"-coder", "cavlc"};
  fixtures::encode(other, folder / "other.h264");
  Bytes wrong;
  const std::vector<EncodedAccessUnit> otherUnits = fixtures::accessUnits(folder / "other.h264", "h264");
  for (const Bytes& nal : otherUnits.front().nals) {
    if (!isParameterSet(nal, "h264")) continue;
    wrong.insert(wrong.end(), {0, 0, 0, 1});
    wrong.insert(wrong.end(), nal.begin(), nal.end());
  }
  // Guards the test's premise: if the CAVLC encode gave the same bytes, "wrong" would not be
  // wrong.
  ASSERT_NE(wrong, parameterSets);
  // Of four profiles, "other-size" is ruled out by its width and "right-again" repeats the bytes
  // of "right". That leaves two to try: "wrong", which fails its sample, and then "right".
  const fs::path profiles = catalog({{"other-size", parameterSets, 1280},
                                     {"wrong", wrong, 640},
                                     {"right", parameterSets, 640},
                                     {"right-again", parameterSets, 640}});
  RepairEngine withCatalog(fixtures::bundleTools(), profiles);
  const auto run = repairAndWait(withCatalog, request(recording(false)));
  ASSERT_TRUE(run.outcome.result) << errorText(run.outcome);
  expectFaithful(*run.outcome.result, hashes, 25.0);
  EXPECT_EQ(run.outcome.result->method, "Catalogue DJI · right · H264");
  std::vector<std::string> details;
  // Only the progress reports of the profile search are kept. Their details show each candidate
  // tried, as "n / total".
  for (const RepairProgress& p : run.reports) {
    if (p.stage == "Recherche du profil vidéo") details.push_back(p.detail);
  }
  EXPECT_EQ(details, (std::vector<std::string>{"Profil 1 / 2 · 640 × 360", "Profil 2 / 2 · 640 × 360"}));

  // A catalog holding only a profile of another width leaves no candidate, so the repair fails
  // with the no-match message.
  RepairEngine mismatched(fixtures::bundleTools(), catalog({{"other-size", parameterSets, 1280}}));
  EXPECT_EQ(errorText(repairAndWait(mismatched, request(recording(false))).outcome),
            "Aucun profil intégré ou enregistré ne correspond à ce codec, cette résolution et cette cadence. "
            "Ajoutez une vidéo de référence saine enregistrée avec les mêmes réglages : après la réparation, "
            "Clipsalve peut retenir les réglages de cette caméra.");
}

TEST_F(DjiRecovery, LearnedSettingsComeAfterTheBuiltInCatalog) {
  RecoveryUserCatalog mine(folder / "user");
  // A learned profile with the right size, rate and parameter bytes, while the built-in catalog
  // offers only another width. The method must then name the learned profile's id.
  const auto added = mine.add({"h264", 640, 360, 25, 1, 25.0, parameterSets, "drone"});
  RepairEngine withCatalog(fixtures::bundleTools(), catalog({{"other-size", parameterSets, 1280}}));
  withCatalog.setUserProfilesDirectory(mine.directory());
  const auto run = repairAndWait(withCatalog, request(recording(false)));
  ASSERT_TRUE(run.outcome.result) << errorText(run.outcome);
  expectFaithful(*run.outcome.result, hashes, 25.0);
  EXPECT_EQ(run.outcome.result->method, "Réglages enregistrés · " + added.profile.id + " · H264");
}

// Three damaged user catalogs: truncated JSON, an id of the wrong type, and an entry whose
// parameter file points outside its folder. The repair still succeeds through the built-in "right"
// profile. Each time the expected note must appear both in the result and in the written report.
TEST_F(DjiRecovery, AnUnreadableUserCatalogIsSkippedWithANoteInTheReport) {
  struct Case {
    std::string name;
    std::string catalogText;
    std::string note;
  };
  const fs::path user = folder / "user";
  // The parameter path climbs out of the user folder into the built-in catalog's files. It must be
  // rejected for that entry alone, with a note that names it.
  const std::string entry =
      R"({"id":"escape","codec":"h264","width":640,"height":360,"frameRateNumerator":25,)"
      R"("frameRateDenominator":1,"parametersFile":"../Profiles/modes/right.bin","displayName":"",)"
      R"("interlaced":false,"nominalFrameRate":25})";
  const Case cases[] = {
      {"not JSON", "{\"schemaVersion\": 1, \"prof",
       "Les réglages de caméra enregistrés (" + user.string() + ") sont illisibles et ont été ignorés."},
      {"wrong type", R"({"schemaVersion":1,"profiles":[{"id":7}]})",
       "Les réglages de caméra enregistrés (" + user.string() + ") sont illisibles et ont été ignorés."},
      {"path escape", R"({"schemaVersion":1,"profiles":[)" + entry + "]}",
       "Un réglage de caméra enregistré (escape) est invalide et a été ignoré."},
  };
  const fs::path profiles = catalog({{"right", parameterSets, 640}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Recreated on each pass, so each case starts with a catalog containing only its own text.
    fs::create_directories(user);
    fixtures::writeFile(user / "catalog.json", Bytes(c.catalogText.begin(), c.catalogText.end()));
    RepairEngine withCatalog(fixtures::bundleTools(), profiles);
    withCatalog.setUserProfilesDirectory(user);
    const auto run = repairAndWait(withCatalog, request(recording(false)));
    ASSERT_TRUE(run.outcome.result) << errorText(run.outcome);
    expectFaithful(*run.outcome.result, hashes, 25.0);
    EXPECT_EQ(run.outcome.result->method, "Catalogue DJI · right · H264");
    const auto& notes = run.outcome.result->notes;
    EXPECT_NE(std::find(notes.begin(), notes.end(), c.note), notes.end());
    const Bytes report = fixtures::readFile(run.outcome.result->reportURL);
    EXPECT_NE(std::string(report.begin(), report.end()).find(c.note), std::string::npos);
    // The catalog is read, never repaired or replaced.
    EXPECT_EQ(fixtures::readFile(user / "catalog.json"), Bytes(c.catalogText.begin(), c.catalogText.end()));
  }
}

}  // namespace
}  // namespace clipsalve
