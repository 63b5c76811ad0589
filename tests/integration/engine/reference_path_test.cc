#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "engine_support.h"
#include "support/unnamed_file.h"

namespace clipsalve {
namespace {

namespace fs = std::filesystem;
using fixtures::EncodeOptions;
using testing_support::EngineEnvironment;
using testing_support::errorText;
using testing_support::repairAndWait;

// The technical details of the failure that ended a run ("" when there are none).
std::string failureDetails(const RepairOutcome& outcome) {
  try {
    if (outcome.error) std::rethrow_exception(outcome.error);
  } catch (const RepairFailure& failure) {
    return failure.details();
  } catch (const std::exception&) {
  }
  return "";
}

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The reference path with a stand-in for the untrunc helper: the tests decide what it leaves
// in its destination folder, and everything else is the real engine and the real ffmpeg.
class ReferencePath : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    clips = new fixtures::TemporaryFolder("clipsalve-clips");
    EncodeOptions options;
    options.frames = 50;
    options.inBandParameterSets = false;
    options.audio = true;
    fixtures::encode(options, *clips / "healthy.mp4");
    options.rate = "30000/1001";
    options.audio = false;
    fixtures::encode(options, *clips / "ntsc.mp4");
    fixtures::run(fixtures::ffmpeg(), {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                       "testsrc2=size=320x240:rate=25", "-frames:v", "25", "-c:v",
                                       "mpeg4", (*clips / "mpeg4.mp4").string()});
  }
  static void TearDownTestSuite() { delete clips; }

  void SetUp() override {
    for (const char* tool : {"ffmpeg", "ffprobe"}) {
      fs::create_symlink(fs::read_symlink(fixtures::bundleTools() / tool), tools / tool);
    }
    fs::copy_file(*clips / "healthy.mp4", reference);
    fixtures::truncatedCopy(*clips / "healthy.mp4", damaged,
                            fs::file_size(*clips / "healthy.mp4") * 2 / 3);
  }
  void helper(const std::string& body) { fixtures::writeScript(tools / "untrunc", body); }
  // A helper that writes a copy of `clip` into the file it is given ($4).
  void helperWriting(const fs::path& clip) { helper("cp '" + clip.string() + "' \"$4\""); }
  RepairRequest request() const {
    return RepairRequest{damaged, reference, output.path(), std::nullopt, ""};
  }

  EngineEnvironment environment;
  fixtures::TemporaryFolder tools{"clipsalve-tools"};
  fixtures::TemporaryFolder sources;
  fixtures::TemporaryFolder output;
  const fs::path reference = sources / "reference.mp4";
  const fs::path damaged = sources / "clip.mp4";
  static fixtures::TemporaryFolder* clips;
};
fixtures::TemporaryFolder* ReferencePath::clips = nullptr;

TEST_F(ReferencePath, DeliversTheHelpersVideoVerifiedAndNeverReplacesAnything) {
  helperWriting(*clips / "healthy.mp4");
  const std::string before = fixtures::fileDigest(damaged);
  RepairEngine engine(tools.path());
  const auto run = repairAndWait(engine, request());
  ASSERT_TRUE(run.outcome.result) << errorText(run.outcome);
  const RepairResult& result = *run.outcome.result;

  EXPECT_EQ(result.outputURL, output / "clip_REPARE.MP4");
  EXPECT_EQ(result.reportURL, output / "clip_REPARE_rapport.txt");
  EXPECT_EQ(result.frames, 50);
  EXPECT_EQ(result.width, 320);
  EXPECT_EQ(result.height, 240);
  EXPECT_DOUBLE_EQ(result.frameRate, 25);
  EXPECT_EQ(result.method, "untrunc · vidéo de référence");
  EXPECT_EQ(
      result.notes,
      (std::vector<std::string>{
          "La reconstruction dépend de la correspondance entre la référence et le fichier "
          "endommagé.",
          "Les pistes de métadonnées DJI ne sont pas conservées dans le MP4 livré.",
          "Le MP4 livré a passé un décodage intégral strict, sans erreur signalée par FFmpeg.",
          "L’original n’a pas été modifié. Les données après la fin physique du fichier ne peuvent "
          "pas être recréées."}));
  EXPECT_EQ(result.noteKinds, (std::set<RepairNoteKind>{RepairNoteKind::djiMetadataOmitted}));
  EXPECT_EQ(fixtures::frameHashes(result.outputURL), fixtures::frameHashes(*clips / "healthy.mp4"));
  // Written once, its index first, in the room kept for it.
  EXPECT_EQ(fixtures::topLevelBoxes(result.outputURL),
            (std::vector<std::string>{"ftyp", "moov", "free", "free", "mdat"}));
  EXPECT_EQ(fixtures::fileDigest(damaged), before);
  EXPECT_EQ(environment.workFolders(), 0u);

  // The stages, in order, with fractions that never go back.
  double last = 0;
  for (const RepairProgress& p : run.reports) {
    EXPECT_GE(*p.fraction, last - 1e-9) << p.stage;
    last = *p.fraction;
  }
  EXPECT_EQ(run.reports.back().stage, "Réparation terminée");
  EXPECT_EQ(run.reports.back().detail, "50 images vérifiées.");

  // The report lists the same notes, in the same order.
  const auto reportBytes = fixtures::readFile(result.reportURL);
  const std::string report(reportBytes.begin(), reportBytes.end());
  std::string block;
  for (const std::string& note : result.notes) block += (block.empty() ? "• " : "\n• ") + note;
  EXPECT_NE(report.find("\n\n" + block + "\n\n"), std::string::npos) << report;

  // A second repair of the same file never replaces the first.
  const auto again = repairAndWait(engine, request());
  ASSERT_TRUE(again.outcome.result) << errorText(again.outcome);
  EXPECT_EQ(again.outcome.result->outputURL, output / "clip_REPARE-2.MP4");
  EXPECT_EQ(entries(output.path()),
            (std::vector<std::string>{"clip_REPARE-2.MP4", "clip_REPARE-2_rapport.txt",
                                      "clip_REPARE.MP4", "clip_REPARE_rapport.txt"}));
}

TEST_F(ReferencePath, AManualRateRetimesTheVideoAndLeavesTheAudioOut) {
  helperWriting(*clips / "ntsc.mp4");
  RepairRequest r = request();
  r.frameRateOverride = 25.0;
  RepairEngine engine(tools.path());
  const auto run = repairAndWait(engine, r);
  ASSERT_TRUE(run.outcome.result) << errorText(run.outcome);
  EXPECT_DOUBLE_EQ(run.outcome.result->frameRate, 25.0);
  EXPECT_EQ(
      run.outcome.result->notes.front(),
      "Cadence manuelle : 25,00000 images/s. La piste audio est écartée lors de ce changement "
      "de cadence pour éviter une désynchronisation.");
  EXPECT_TRUE(run.outcome.result->noteKinds.contains(RepairNoteKind::manualFrameRate));
  const auto probed = engine.probe(run.outcome.result->outputURL);
  ASSERT_TRUE(probed);
  EXPECT_NEAR(probed->frameRate, 25.0, 0.02);
  EXPECT_EQ(fixtures::frameHashes(run.outcome.result->outputURL),
            fixtures::frameHashes(*clips / "ntsc.mp4"));
}

TEST_F(ReferencePath, EveryWayTheHelperCanFail) {
  const std::string failed =
      "La réparation avec référence a échoué. Vérifiez que la caméra et les réglages "
      "correspondent.";
  const std::string noVideo =
      "Aucune vidéo exploitable n’a été produite à partir de cette référence.";
  const fs::path healthy = *clips / "healthy.mp4";
  struct Case {
    std::string name;
    std::string helper;  // empty: no helper at all
    std::string message;
    std::string details = "";  // what the helper said, kept out of the message
  };
  const Case cases[] = {
      // The helper's own words never make the message; they are the details.
      {"fails", "echo 'untrunc: 5%' >&2\necho 'first line' >&2\necho 'Cannot find it' >&2\nexit 1",
       failed, "first line\nCannot find it"},
      {"fails with a reason",
       "echo 'untrunc: failure {\"reason\":\"noPictures\"}'\necho 'untrunc: no picture' >&2\n"
       "exit 1",
       "Aucune image complète du fichier endommagé ne correspond à la vidéo de référence. "
       "Choisissez une référence enregistrée par la même caméra avec les mêmes réglages "
       "(définition, cadence, codec).",
       "untrunc: no picture"},
      {"fails with a reason it does not know",
       "echo 'untrunc: failure {\"reason\":\"lateForTea\"}'\necho 'untrunc: late' >&2\nexit 1",
       failed, "untrunc: late"},
      {"fails silently", "exit 3", failed},
      {"writes nothing", "exit 0", noVideo},
      {"writes a non-video", "echo nothing > \"$4\"", noVideo},
      {"is missing", "", "L’outil intégré « untrunc » est introuvable. Réinstallez Clipsalve."},
  };
  for (const Case& c : cases) {
    fs::remove(tools / "untrunc");
    if (!c.helper.empty()) helper(c.helper);
    RepairEngine engine(tools.path());
    const RepairOutcome outcome = repairAndWait(engine, request()).outcome;
    EXPECT_EQ(errorText(outcome), c.message) << c.name;
    EXPECT_EQ(failureDetails(outcome), c.details) << c.name;
  }
  // The video the helper writes into the file it is given is the one used.
  helper("cp '" + healthy.string() + "' \"$4\"");
  RepairEngine engine(tools.path());
  EXPECT_EQ(errorText(repairAndWait(engine, request()).outcome), "");
  EXPECT_EQ(environment.workFolders(), 0u);
}

TEST_F(ReferencePath, TheReferenceMustBeAHealthyH264OrH265Clip) {
  helperWriting(*clips / "healthy.mp4");
  const std::string unreadable =
      "La vidéo de référence n’est pas lisible ou utilise un codec non pris en charge "
      "(H.264/H.265).";
  RepairEngine engine(tools.path());
  RepairRequest r = request();
  r.reference = *clips / "mpeg4.mp4";
  EXPECT_EQ(errorText(repairAndWait(engine, r).outcome), unreadable);
  fixtures::truncatedCopy(*clips / "healthy.mp4", sources / "cut-reference.mp4", 5000);
  r.reference = sources / "cut-reference.mp4";
  EXPECT_EQ(errorText(repairAndWait(engine, r).outcome), unreadable);
  EXPECT_TRUE(fs::is_empty(output.path()));
}

// The reference is decoded while the helper rebuilds: a reference that fails its decode ends
// the run with that verdict, without waiting for the helper, and leaves nothing.
TEST_F(ReferencePath, AReferenceThatFailsItsDecodeStopsTheHelper) {
  helper("exec sleep 30");  // a helper busy for longer than the test may take
  fixtures::damagedCopy(*clips / "healthy.mp4", fixtures::Damage::missingReferences, 0,
                        sources / "bad-reference.mp4");
  RepairEngine engine(tools.path());
  RepairRequest r = request();
  r.reference = sources / "bad-reference.mp4";
  const auto started = std::chrono::steady_clock::now();
  const std::string error = errorText(repairAndWait(engine, r).outcome);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_EQ(error.rfind("La vidéo récupérée contient encore des erreurs de décodage ou de "
                        "chronologie.",
                        0),
            0u)
      << error;
  EXPECT_TRUE(fs::is_empty(output.path()));
  EXPECT_EQ(environment.workFolders(), 0u);
}

TEST_F(ReferencePath, AlreadyReadableFilesAreNotRepaired) {
  helperWriting(*clips / "healthy.mp4");
  RepairEngine engine(tools.path());
  RepairRequest r = request();
  r.input = sources / "whole.mp4";
  fs::copy_file(*clips / "healthy.mp4", r.input);
  EXPECT_EQ(errorText(repairAndWait(engine, r).outcome), "alreadyReadable");
  EXPECT_TRUE(fs::is_empty(output.path()));
  EXPECT_EQ(environment.workFolders(), 0u);

  // Errors in the last pictures of an otherwise whole file: it goes on to the repair.
  std::vector<std::uint8_t> bytes = fixtures::readFile(r.input);
  const auto packets = fixtures::probePackets(r.input);
  for (std::size_t index = packets.size() - 3; index < packets.size(); ++index) {
    const auto& packet = packets[index];
    for (std::int64_t i = packet.size / 4; i < packet.size - 1; ++i)
      bytes[static_cast<std::size_t>(packet.position + i)] ^= 0x33;
  }
  r.input = sources / "late-errors.mp4";
  fixtures::writeFile(r.input, bytes);
  const auto run = repairAndWait(engine, r);
  EXPECT_TRUE(run.outcome.result) << errorText(run.outcome);
}

TEST_F(ReferencePath, ASourceThatChangesDuringTheFinalDecodeIsNotDelivered) {
  helperWriting(*clips / "healthy.mp4");
  RepairEngine engine(tools.path());
  std::atomic<bool> touched = false;
  std::promise<RepairOutcome> done;
  engine.repair(
      request(),
      [&](const RepairProgress& p) {
        if (*p.fraction >= 0.69 && !touched.exchange(true)) {
          struct timespec times[2] = {{0, UTIME_NOW}, {12345, 0}};
          utimensat(AT_FDCWD, damaged.c_str(), times, 0);
        }
      },
      [&](RepairOutcome outcome) { done.set_value(std::move(outcome)); });
  EXPECT_EQ(errorText(done.get_future().get()),
            "Le fichier source a changé pendant la réparation. Relancez l’opération sur une copie "
            "stable.");
  engine.wait();
  EXPECT_TRUE(touched);
  EXPECT_TRUE(fs::is_empty(output.path()));
  EXPECT_EQ(environment.workFolders(), 0u);
}

// The helper reads the damaged file and the reference where they are: nothing of them is
// copied into the work folder, whose path it gets whole even from a relative TMPDIR.
TEST_F(ReferencePath, TheHelperReadsTheOriginalsInPlace) {
  const fs::path seen = sources / "seen.txt";
  helper("printf '%s\\n' \"$@\" > '" + seen.string() + "'\nls -A \"$PWD\" >> '" + seen.string() +
         "'\ncp '" + (*clips / "healthy.mp4").string() + "' \"$4\"");
  const fs::path here = fs::current_path();
  fs::current_path(environment.temporary.path().parent_path());
  setenv("TMPDIR", environment.temporary.path().filename().c_str(), 1);
  RepairEngine engine(tools.path());
  const auto run = repairAndWait(engine, request());
  fs::current_path(here);
  setenv("TMPDIR", environment.temporary.path().c_str(), 1);
  ASSERT_TRUE(run.outcome.result) << errorText(run.outcome);
  const auto bytes = fixtures::readFile(seen);
  std::istringstream lines(std::string(bytes.begin(), bytes.end()));
  std::vector<std::string> said;
  for (std::string line; std::getline(lines, line);) said.push_back(line);
  // The helper runs in the temporary folder, which holds nothing of the run (only this test's
  // own folders): its output is an unnamed file of ours, opened through our descriptors.
  ASSERT_GE(said.size(), 6u) << std::string(bytes.begin(), bytes.end());
  for (std::size_t i = 6; i < said.size(); ++i) EXPECT_FALSE(said[i].starts_with("Clipsalve-"));
  EXPECT_EQ(said[0], "-n");
  EXPECT_EQ(said[2], "-o");
  EXPECT_TRUE(said[3].starts_with("/proc/")) << said[3];
  EXPECT_EQ(said[4], reference.string());
  EXPECT_EQ(said[5], damaged.string());
  EXPECT_EQ(environment.workFolders(), 0u);
}

// Where the file system has no unnamed files, the work files are named ones in the run's own
// work folder, which is made for them and goes with the run.
TEST_F(ReferencePath, WithoutUnnamedFilesTheWorkFolderHoldsThemAndGoes) {
  const fs::path seen = sources / "seen.txt";
  helper("printf '%s\\n' \"$4\" > '" + seen.string() + "'\ncp '" +
         (*clips / "healthy.mp4").string() + "' \"$4\"");
  RecoveryUnnamedFile::setUnnamedFilesForTesting(false);
  RepairEngine engine(tools.path());
  const auto run = repairAndWait(engine, request());
  RecoveryUnnamedFile::setUnnamedFilesForTesting(true);
  ASSERT_TRUE(run.outcome.result) << errorText(run.outcome);
  const auto bytes = fixtures::readFile(seen);
  const fs::path given(std::string(bytes.begin(), bytes.end() - 1));
  EXPECT_TRUE(given.parent_path().filename().string().starts_with("Clipsalve-")) << given;
  EXPECT_EQ(given.parent_path().parent_path(), environment.temporary.path());
  EXPECT_EQ(environment.workFolders(), 0u);
}

// The helper says it rebuilt the sound, but the sound does not pass the full decode: the video
// alone is delivered, verified, and the report says the sound was not recovered and why. A
// reference without DJI tracks gets no note about them.
TEST_F(ReferencePath, ASoundThatFailsTheFullDecodeIsLeftOutAndSaidSo) {
  std::vector<std::uint8_t> bytes = fixtures::readFile(*clips / "healthy.mp4");
  const auto listed =
      fixtures::run(fixtures::ffprobe(),
                    {"-v", "error", "-select_streams", "a:0", "-show_entries", "packet=pos,size",
                     "-of", "csv=p=0", (*clips / "healthy.mp4").string()});
  std::istringstream lines(listed.stdout);
  std::vector<std::pair<std::size_t, std::size_t>> packets;
  for (std::string line; std::getline(lines, line);) {
    const auto comma = line.find(',');
    if (comma != std::string::npos)
      packets.emplace_back(std::stoul(line.substr(comma + 1)), std::stoul(line.substr(0, comma)));
  }
  ASSERT_GT(packets.size(), 20u);
  for (std::size_t k = 10; k < 14; ++k) {
    for (std::size_t i = 0; i < packets[k].second; ++i)
      bytes[packets[k].first + i] = static_cast<std::uint8_t>(i * 89 + 7);
  }
  const fs::path garbled = sources / "garbled.mp4";
  fixtures::writeFile(garbled, bytes);
  helper("cp '" + garbled.string() +
         "' \"$4\"\n"
         "echo 'untrunc: summary "
         "{\"djiMetadata\":false,\"sounds\":[{\"status\":\"recovered\",\"reason\":\"none\","
         "\"codec\":\"aac\",\"name\":\"AAC\",\"sampleRate\":48000,\"channels\":1,\"duration\":1.9}]"
         "}'");
  RepairEngine engine(tools.path());
  const auto run = repairAndWait(engine, request());
  ASSERT_TRUE(run.outcome.result) << errorText(run.outcome);
  const RepairResult& result = *run.outcome.result;
  ASSERT_EQ(result.sounds.size(), 1u);
  EXPECT_EQ(result.sounds[0].status, RepairSound::Status::notRecovered);
  EXPECT_EQ(rawValue(result.sounds[0].reason), "notVerified");
  EXPECT_EQ(result.noteKinds, (std::set<RepairNoteKind>{RepairNoteKind::soundNotRecovered}));
  EXPECT_EQ(
      result.notes,
      (std::vector<std::string>{
          "La reconstruction dépend de la correspondance entre la référence et le fichier "
          "endommagé.",
          "Son non récupéré : le son reconstruit n’a pas passé le décodage intégral strict.",
          "Le MP4 livré a passé un décodage intégral strict, sans erreur signalée par FFmpeg.",
          "L’original n’a pas été modifié. Les données après la fin physique du fichier ne peuvent "
          "pas être recréées."}));
  EXPECT_EQ(fixtures::frameHashes(result.outputURL), fixtures::frameHashes(*clips / "healthy.mp4"));
  const auto sound = fixtures::run(
      fixtures::ffprobe(), {"-v", "error", "-select_streams", "a", "-show_entries", "stream=index",
                            "-of", "csv=p=0", result.outputURL.string()});
  EXPECT_EQ(sound.stdout, "");
  EXPECT_EQ(environment.workFolders(), 0u);
}

// The helper's percentages move the rebuild stage forward, within its own span, while it walks
// a recording of about 200 MB.
TEST_F(ReferencePath, TheRebuildMovesForwardAsTheHelperWalks) {
  fs::create_symlink(fixtures::bundleTools() / "untrunc", tools / "untrunc");
  // Noise coded losslessly: about half a megabyte a picture, made in a second or two.
  EncodeOptions noisy;
  noisy.width = 640;
  noisy.height = 360;
  noisy.frames = 100;
  noisy.inBandParameterSets = false;
  noisy.extraArguments = {"-preset", "ultrafast", "-qp", "0", "-vf", "noise=alls=100:allf=t"};
  const fs::path piece = sources / "piece.mp4";
  fixtures::encode(noisy, piece);
  const fs::path whole = sources / "whole.mp4";
  const auto looped =
      fixtures::run(fixtures::ffmpeg(), {"-nostdin", "-v", "error", "-stream_loop", "3", "-i",
                                         piece.string(), "-c", "copy", whole.string()});
  ASSERT_EQ(looped.status, 0) << looped.stderr;
  ASSERT_GT(fs::file_size(whole), 150u << 20);
  fs::remove(reference);
  const auto cutReference =
      fixtures::run(fixtures::ffmpeg(), {"-nostdin", "-v", "error", "-i", piece.string(),
                                         "-frames:v", "25", "-c", "copy", reference.string()});
  ASSERT_EQ(cutReference.status, 0) << cutReference.stderr;
  fs::remove(damaged);
  fixtures::truncatedCopy(whole, damaged, fs::file_size(whole) * 9 / 10);
  fs::remove(whole);

  RepairEngine engine(tools.path());
  const auto run = repairAndWait(engine, request());
  ASSERT_TRUE(run.outcome.result) << errorText(run.outcome);
  EXPECT_GT(run.outcome.result->frames, 300);
  std::vector<double> rebuild;
  for (const RepairProgress& p : run.reports) {
    if (p.stage != "Reconstruction avec la référence") continue;
    EXPECT_EQ(p.detail, "Cette étape peut prendre quelques minutes.");
    rebuild.push_back(*p.fraction);
  }
  ASSERT_GE(rebuild.size(), 10u) << ::testing::PrintToString(rebuild);
  EXPECT_DOUBLE_EQ(rebuild.front(), 0.3);
  for (std::size_t i = 1; i < rebuild.size(); ++i) {
    EXPECT_GT(rebuild[i], rebuild[i - 1]) << ::testing::PrintToString(rebuild);
  }
  EXPECT_LT(rebuild.back(), 0.67);  // the verification's start stays ahead
  double last = 0;
  for (const RepairProgress& p : run.reports) {
    EXPECT_GE(*p.fraction, last - 1e-9) << p.stage;
    last = *p.fraction;
  }
}

// A candidate whose last pictures fail the full decode, from a rebuild that lists the pictures it
// took right after other tracks' bytes: the helper runs again keeping only the pictures before
// the last listed one, then the one before that, three times at most; what passes is delivered
// with a note, and otherwise the first failure stands.
TEST_F(ReferencePath, DoubtfulLastPicturesAreLeftOutUntilTheVideoPasses) {
  EncodeOptions options;
  options.frames = 50;
  options.inBandParameterSets = false;
  const fs::path clean = sources / "clean.mp4";
  fixtures::encode(options, clean);
  const std::vector<std::string> hashes = fixtures::frameHashes(clean);
  // The first `pictures` pictures, whole or with the last one cut halfway.
  const auto firstPictures = [&](int pictures, bool broken, const fs::path& file) {
    const fs::path whole = broken ? file.parent_path() / "whole.mp4" : file;
    const auto made = fixtures::run(
        fixtures::ffmpeg(), {"-nostdin", "-v", "error", "-y", "-i", clean.string(), "-frames:v",
                             std::to_string(pictures), "-c", "copy", whole.string()});
    ASSERT_EQ(made.status, 0) << made.stderr;
    if (broken) {
      fixtures::damagedCopy(whole, fixtures::Damage::truncatedPicture, pictures - 1, file);
      fs::remove(whole);
    }
  };
  const std::string decodeFailure =
      "La vidéo récupérée contient encore des erreurs de décodage ou de chronologie.";

  struct Case {
    std::string name;
    std::string stepped;      // the summary's list
    std::vector<int> whole;   // -keep values whose output decodes
    std::vector<int> broken;  // -keep values whose output still fails
    int frames;               // delivered; 0: the first failure stands
    std::string calls;        // the helper's runs, by -keep value
  };
  const Case cases[] = {
      {"the last listed picture goes", "[20,49]", {49}, {}, 49, "all 49 "},
      {"back to an earlier listed picture", "[20,45,49]", {45}, {49}, 45, "all 49 45 "},
      {"a shorter rebuild the helper refuses counts", "[20,45,49]", {20}, {}, 20, "all 49 45 20 "},
      {"three shorter rebuilds at most",
       "[10,20,30,40,49]",
       {10},
       {49, 40, 30},
       0,
       "all 49 40 30 "},
      {"nothing listed", "[]", {10}, {}, 0, "all "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::TemporaryFolder outputs("clipsalve-keep");
    firstPictures(50, true, outputs / "keep-all.mp4");
    for (int keep : c.whole)
      firstPictures(keep, false, outputs / ("keep-" + std::to_string(keep) + ".mp4"));
    for (int keep : c.broken)
      firstPictures(keep, true, outputs / ("keep-" + std::to_string(keep) + ".mp4"));
    const fs::path calls = outputs / "calls.txt";
    helper(
        "keep=all\n"
        "if [ \"$5\" = -keep ]; then keep=\"$6\"; fi\n"
        "printf '%s ' \"$keep\" >> '" +
        calls.string() +
        "'\n"
        "cp '" +
        outputs.path().string() +
        "/keep-'\"$keep\"'.mp4' \"$4\" || exit 1\n"
        "echo 'untrunc: summary {\"djiMetadata\":false,\"sounds\":[],\"steppedPictures\":" +
        c.stepped + "}'");
    RepairEngine engine(tools.path());
    const auto run = repairAndWait(engine, request());
    const auto said = fixtures::readFile(calls);
    EXPECT_EQ(std::string(said.begin(), said.end()), c.calls);
    if (c.frames == 0) {
      EXPECT_EQ(errorText(run.outcome).rfind(decodeFailure + "\n\n", 0), 0u)
          << errorText(run.outcome);
      EXPECT_TRUE(fs::is_empty(output.path()));
      continue;
    }
    ASSERT_TRUE(run.outcome.result) << errorText(run.outcome);
    const RepairResult& result = *run.outcome.result;
    EXPECT_EQ(result.frames, c.frames);
    EXPECT_EQ(fixtures::frameHashes(result.outputURL),
              std::vector<std::string>(hashes.begin(), hashes.begin() + c.frames));
    EXPECT_TRUE(result.noteKinds.contains(RepairNoteKind::lastPicturesDropped));
    EXPECT_EQ(std::count(result.notes.begin(), result.notes.end(),
                         std::to_string(50 - c.frames) +
                             " images prises juste après d’autres pistes ont été écartées à la fin "
                             "de la vidéo : elles ne passaient pas le décodage intégral strict."),
              1)
        << ::testing::PrintToString(result.notes);
    for (const auto& entry : fs::directory_iterator(output.path())) fs::remove(entry.path());
  }
  EXPECT_EQ(environment.workFolders(), 0u);
}

// A helper that stops (SIGSTOP, a frozen disk, a deadlock) writes nothing and computes
// nothing: the watchdog ends the run with a plain sentence, and nothing is left behind.
TEST_F(ReferencePath, AHelperThatStopsRespondingEndsTheRun) {
  helper("kill -STOP $$\n");
  RepairEngine engine(tools.path());
  engine.setStallLimit(std::chrono::seconds(2));
  const auto started = std::chrono::steady_clock::now();
  const auto run = repairAndWait(engine, request());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(errorText(run.outcome),
            "« untrunc » ne répond plus : il n’a rien écrit ni calculé depuis 2 secondes. La "
            "réparation a été arrêtée et aucun résultat n’a été livré.");
  EXPECT_TRUE(fs::is_empty(output.path()));
  EXPECT_EQ(environment.workFolders(), 0u);
}

}  // namespace
}  // namespace clipsalve
