// A whole card at once: a folder with damaged clips of two cameras, healthy clips of their modes
// and of another, a clip that looks healthy but fails its decode, and files that are no video.
// Each damaged clip is repaired by a reference of its own mode, the closest in time, and
// nothing in the folder is touched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>

#include "fixtures/fixtures.h"
#include "support/process_runner.h"

namespace clipsalve {
namespace {

namespace fs = std::filesystem;
using fixtures::EncodeOptions;

// Gives a file the time a camera would have given it, `seconds` from now.
void recordedAt(const fs::path& file, int seconds) {
  fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::seconds(seconds));
}

EncodeOptions cameraMode(bool hevc, int width, int height) {
  EncodeOptions options;
  options.encoder = hevc ? "libx265" : "libx264";
  options.width = width;
  options.height = height;
  options.rate = hevc ? "30" : "25";
  options.frames = 60;
  options.keyframeInterval = 15;
  options.audio = true;
  options.singleThreaded = true;
  options.inBandParameterSets = true;  // as cameras repeat them before each key frame
  return options;
}

class WholeCard : public ::testing::Test {
 protected:
  // A clip of `mode` named `name`, recorded `seconds` from now; cut short to 60 % when `cut`,
  // its whole original kept aside.
  void clip(const std::string& name, const EncodeOptions& mode, int seconds, bool cut) {
    fixtures::placedClip(mode, originals / name, card / name, cut, seconds);
  }

  std::map<std::string, std::string> cardDigests() const {
    std::map<std::string, std::string> digests;
    for (const auto& entry : fs::directory_iterator(card)) {
      digests[entry.path().filename().string()] = fixtures::fileDigest(entry.path());
    }
    return digests;
  }

  RecoveryCommandResult run(const std::vector<std::string>& arguments) {
    setenv("TMPDIR", temporary.c_str(), 1);
    setenv("LANGUAGE", "en", 1);
    RecoveryProcessRunner runner;
    RecoveryCommandResult result =
        runner.run(fixtures::bundle() / "bin/clipsalve-cli", arguments);
    unsetenv("TMPDIR");
    unsetenv("LANGUAGE");
    return result;
  }

  fixtures::TemporaryFolder root{"clipsalve-card"};
  const fs::path card = root / "DCIM";
  const fs::path originals = root / "originals";
  const fs::path output = root / "out";
  const fs::path temporary = root / "tmp";

  void SetUp() override {
    for (const fs::path& folder : {card, originals, output, temporary}) {
      fs::create_directories(folder);
    }
  }
};

TEST_F(WholeCard, EachDamagedClipIsRepairedByAReferenceOfItsOwnMode) {
  const EncodeOptions camera = cameraMode(false, 320, 240);
  const EncodeOptions phone = cameraMode(true, 320, 240);
  const EncodeOptions otherMode = cameraMode(false, 480, 272);
  clip("DJI_0001.MP4", camera, -120, false);
  clip("DJI_0002.MP4", camera, -60, true);
  clip("DJI_0003.MP4", camera, 0, true);
  clip("DJI_0004.MP4", camera, 30, false);  // recorded after the damaged ones
  clip("DJI_0009.MP4", otherMode, -5, false);  // closest to DJI_0003, but another size
  clip("IMG_0100.MOV", phone, -300, false);
  clip("IMG_0101.MOV", phone, -290, true);
  // Looks healthy by its headers, recorded 10 s after DJI_0003, but its pictures are garbled:
  // its repair fails its proof, and the next reference is taken.
  {
    std::vector<std::uint8_t> bytes = fixtures::readFile(originals / "DJI_0004.MP4");
    for (std::size_t at = bytes.size() / 3; at < bytes.size() / 3 + 4096; ++at) bytes[at] ^= 0x5A;
    fixtures::writeFile(card / "DJI_0005.MP4", bytes);
    recordedAt(card / "DJI_0005.MP4", 10);
  }
  fixtures::writeFile(card / "notes.txt", {'f', 'l', 'i', 'g', 'h', 't', '\n'});
  fixtures::writeFile(card / "empty.dat", {});
  const auto before = cardDigests();

  const RecoveryCommandResult ran =
      run({"repair", card.string(), "--output-dir", output.string(), "--json"});
  EXPECT_EQ(ran.status, 0) << ran.stdout << ran.stderr;
  const nlohmann::json answer = nlohmann::json::parse(ran.stdout, nullptr, false);
  ASSERT_TRUE(answer.is_object()) << ran.stdout;
  EXPECT_EQ(answer.value("status", ""), "batch");
  std::map<std::string, nlohmann::json> files;
  for (const nlohmann::json& file : answer["files"]) {
    files[fs::path(file.value("input", "")).filename().string()] = file;
  }
  ASSERT_EQ(files.size(), 10u) << ran.stdout;

  // The damaged clips: repaired by a reference of their own mode, the closest in time that
  // passes its proof, every picture the original's, with sound.
  const std::map<std::string, std::string> chosen = {{"DJI_0002.MP4", "DJI_0001.MP4"},
                                                     {"DJI_0003.MP4", "DJI_0004.MP4"},
                                                     {"IMG_0101.MOV", "IMG_0100.MOV"}};
  for (const auto& [name, reference] : chosen) {
    SCOPED_TRACE(name);
    const nlohmann::json& file = files[name];
    ASSERT_EQ(file.value("status", ""), "repaired") << file.dump();
    EXPECT_EQ(fs::path(file.value("reference", "")).filename(), reference);
    EXPECT_NE(file.value("referenceReason", "").find("same settings"), std::string::npos)
        << file.dump();
    const fs::path repaired = file.value("output", "");
    EXPECT_EQ(repaired.parent_path(), output);
    const std::vector<std::string> original = fixtures::frameHashes(originals / name);
    const std::vector<std::string> recovered = fixtures::frameHashes(repaired);
    ASSERT_FALSE(recovered.empty());
    ASSERT_LE(recovered.size(), original.size());
    EXPECT_TRUE(std::equal(recovered.begin(), recovered.end(), original.begin()))
        << "pictures differ from the original's";
    ASSERT_FALSE(file["sound"].empty()) << file.dump();
    EXPECT_EQ(file["sound"][0].value("status", ""), "recovered") << file.dump();
  }

  // Healthy clips, the garbled one included, are told readable; the rest are no video.
  for (const char* name : {"DJI_0001.MP4", "DJI_0004.MP4", "DJI_0005.MP4", "DJI_0009.MP4",
                           "IMG_0100.MOV"}) {
    EXPECT_EQ(files[name].value("status", ""), "alreadyReadable") << name;
  }
  EXPECT_EQ(files["notes.txt"].value("status", ""), "notVideo");
  EXPECT_EQ(files["empty.dat"].value("status", ""), "notVideo");
  const nlohmann::json& totals = answer["totals"];
  EXPECT_EQ(totals.value("files", 0), 10);
  EXPECT_EQ(totals.value("repaired", 0), 3);
  EXPECT_EQ(totals.value("alreadyReadable", 0), 5);
  EXPECT_EQ(totals.value("notVideo", 0), 2);
  EXPECT_EQ(totals.value("failed", -1), 0);

  // Nothing in the card was written, and the work folder is gone.
  EXPECT_EQ(cardDigests(), before);
  EXPECT_TRUE(fs::is_empty(temporary));
}

// Without --json: one table, a line for each file that was not repaired or whose reference
// was chosen, and the totals; one file alone is given its reference too; a file named that is
// no video makes the batch fail.
TEST_F(WholeCard, TheSummaryTellsEveryFile) {
  const EncodeOptions camera = cameraMode(false, 320, 240);
  clip("GOPR0001.MP4", camera, -60, false);
  clip("GOPR0002.MP4", camera, 0, true);
  fixtures::writeFile(card / "notes.txt", {'x', '\n'});

  const RecoveryCommandResult ran = run({"repair", card.string(), "--output-dir",
                                         output.string(), "--quiet", "--no-reference"});
  EXPECT_EQ(ran.status, 0) << ran.stdout << ran.stderr;
  EXPECT_NE(ran.stdout.find("GOPR0001.MP4  already readable"), std::string::npos) << ran.stdout;
  EXPECT_NE(ran.stdout.find("GOPR0002.MP4  repaired"), std::string::npos) << ran.stdout;
  EXPECT_NE(ran.stdout.find("notes.txt     not a video"), std::string::npos) << ran.stdout;
  EXPECT_NE(ran.stdout.find("Repaired: 1 · Already readable: 1 · Failed: 0 · Not videos: 1"),
            std::string::npos)
      << ran.stdout;
  // No reference was used: the clip's own headers rebuilt it.
  EXPECT_EQ(ran.stdout.find("Reference chosen"), std::string::npos) << ran.stdout;

  // One file alone finds its reference beside it just the same.
  const RecoveryCommandResult alone =
      run({"repair", (card / "GOPR0002.MP4").string(), "--output-dir", output.string(), "--json"});
  EXPECT_EQ(alone.status, 0) << alone.stdout << alone.stderr;
  const nlohmann::json answer = nlohmann::json::parse(alone.stdout, nullptr, false);
  EXPECT_EQ(answer.value("status", ""), "repaired") << alone.stdout;
  EXPECT_EQ(fs::path(answer.value("reference", "")).filename(), "GOPR0001.MP4") << alone.stdout;
  EXPECT_EQ(answer["notes"][0], answer.value("referenceReason", "-")) << alone.stdout;

  const RecoveryCommandResult named =
      run({"repair", (card / "notes.txt").string(), (card / "GOPR0001.MP4").string(), "--quiet"});
  EXPECT_EQ(named.status, 1) << named.stdout;
  EXPECT_NE(named.stdout.find("This file is not a video"), std::string::npos) << named.stdout;
}

}  // namespace
}  // namespace clipsalve
