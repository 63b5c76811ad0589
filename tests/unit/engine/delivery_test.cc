/*
 * Checks how repaired results are named and published. deliveryNames turns the damaged file's name
 * and an attempt number into the video and report names. deliver publishes a candidate video with
 * its report under the first free numbered pair and never replaces an existing file. copyNewFile
 * makes the staging copy, and reportText writes the French report. SetUp sets global state:
 * translation lookup, the unnamed-file switch and the rename hook. TearDown restores it, so tests
 * do not leak into one another.
 */
#include "engine/delivery.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <optional>
#include <sstream>

#include "engine/repair_types.h"
#include "fixtures/fixtures.h"
#include "support/exclusive_commit.h"
#include "support/l10n.h"
#include "support/process_runner.h"

namespace clipsalve {
namespace {

namespace fs = std::filesystem;
using fixtures::readFile;
using fixtures::writeFile;

// Names are sorted so folder listings can be compared regardless of the order the directory
// iterator returns.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DeliveryNames, FollowTheDamagedFileName) {
  struct Case {
    std::string input;
    int attempt;
    std::string video, report;
  };
  // Only the last extension is dropped, a name without one is kept whole, and the result is always
  // .MP4. Attempt 1 adds no number, and later attempts add "-N", up to 10000.
  const Case cases[] = {
      {"/v/clip.mov", 1, "clip_REPARE.MP4", "clip_REPARE_rapport.txt"},
      {"/v/clip.mov", 2, "clip_REPARE-2.MP4", "clip_REPARE-2_rapport.txt"},
      {"/v/a.b.mov", 1, "a.b_REPARE.MP4", "a.b_REPARE_rapport.txt"},
      {"/v/take1", 1, "take1_REPARE.MP4", "take1_REPARE_rapport.txt"},
      {"/v/DJI_0001.MP4", 10000, "DJI_0001_REPARE-10000.MP4", "DJI_0001_REPARE-10000_rapport.txt"},
  };
  for (const Case& c : cases) {
    const RecoveryDeliveryNames names = deliveryNames(c.input, c.attempt);
    EXPECT_EQ(names.video, c.video);
    EXPECT_EQ(names.report, c.report);
  }
}

// A long name (people rename clips) still gives names a folder can hold: the stem is shortened,
// never inside a character, so the numbered report name keeps within 255 bytes.
TEST(DeliveryNames, ShortenALongStemToFitEveryAttempt) {
  std::string accented;
  for (int i = 0; i < 40; ++i) accented += "\xC3\xA9";  // é, two bytes each
  // The stem is 181 + 80 = 261 bytes, too long for a name limited to 255 bytes once the suffixes
  // are added.
  const std::string input = "/v/" + std::string(181, 'v') + accented + ".mov";
  for (const int attempt : {1, 2, 10000}) {
    const RecoveryDeliveryNames names = deliveryNames(input, attempt);
    EXPECT_LE(names.report.size(), 255u) << attempt;
    EXPECT_TRUE(names.video.starts_with(std::string(181, 'v')));
    const std::string kept = names.video.substr(0, names.video.find("_REPARE"));
    // Everything kept beyond the 181 plain bytes is made of two-byte characters, so an odd count
    // means a character was split.
    EXPECT_EQ((kept.size() - 181) % 2, 0u) << "a character was cut";
    EXPECT_EQ(names.video.substr(kept.size(), 7), "_REPARE");
  }
  // The longest report suffix, "_REPARE-10000_rapport.txt", is 25 bytes, and 230 + 25 = 255, so a
  // 230-byte stem fits every attempt and is kept whole.
  EXPECT_EQ(deliveryNames("/v/" + std::string(230, 'x') + ".mov", 1).video,
            std::string(230, 'x') + "_REPARE.MP4");
}

// Delivery from a candidate in the work folder: a staging copy published without replacing.
class Delivery : public ::testing::Test {
 protected:
  void SetUp() override {
    // Translation lookup points at an empty folder and French is forced, so the messages compared
    // later are the same on every machine.
    L10n::setResourceDirectory(noTables.path());
    L10n::setLanguageOverride("fr");
    // The unnamed-file switch follows the virtual unnamed(), which is how UnnamedDelivery runs the
    // same setup with the candidate in the output folder.
    RecoveryUnnamedFile::setUnnamedFilesForTesting(unnamed());
    // The callback gives the work folder, used when the candidate is not placed in the output
    // folder.
    candidate.emplace(output.path(), [this] { return work.path(); });
    writeFile(candidate->path(), video);  // as the tools write it: through its path
    source = candidate->path();
  }
  void TearDown() override {
    // The candidate goes first, so its file is removed before the global switches it was made
    // under are restored.
    candidate.reset();
    RecoveryUnnamedFile::setUnnamedFilesForTesting(true);
    RecoveryExclusiveCommit::testing::restore();
    L10n::setResourceDirectory(std::nullopt);
    L10n::setLanguageOverride(std::nullopt);
  }
  virtual bool unnamed() const { return false; }
  std::pair<fs::path, fs::path> deliverClip() {
    // The damaged path only supplies the names; it is never opened.
    return deliver(*candidate, "rapport", "/v/clip.mov", output.path(), runner);
  }

  fixtures::TemporaryFolder noTables;
  fixtures::TemporaryFolder work;
  fixtures::TemporaryFolder output;
  std::optional<RecoveryCandidate> candidate;
  fs::path source;
  const std::vector<std::uint8_t> video = std::vector<std::uint8_t>(300'000, 7);
  RecoveryProcessRunner runner;
};

// Delivery from an unnamed candidate in the output folder: a name given, nothing copied.
class UnnamedDelivery : public Delivery {
 protected:
  bool unnamed() const override { return true; }
};

TEST_F(UnnamedDelivery, TheFolderShowsNothingUntilTheVideoIsNamed) {
  // An unnamed candidate leaves no entry in either folder, so nothing can be seen before
  // publication.
  ASSERT_TRUE(candidate->inOutputFolder());
  EXPECT_TRUE(entries(output.path()).empty());
  EXPECT_TRUE(entries(work.path()).empty());
  // The first video name is taken, so publication moves to attempt 2 and leaves the existing file
  // untouched.
  writeFile(output / "clip_REPARE.MP4", {1});
  const auto [video, report] = deliverClip();
  EXPECT_EQ(video, output / "clip_REPARE-2.MP4");
  EXPECT_EQ(readFile(video), this->video);
  EXPECT_EQ(readFile(report), (std::vector<std::uint8_t>{'r', 'a', 'p', 'p', 'o', 'r', 't'}));
  EXPECT_EQ(readFile(output / "clip_REPARE.MP4"), (std::vector<std::uint8_t>{1}));
  EXPECT_EQ(entries(output.path()),
            (std::vector<std::string>{"clip_REPARE-2.MP4", "clip_REPARE-2_rapport.txt",
                                      "clip_REPARE.MP4"}));
}

TEST_F(UnnamedDelivery, AStoppedOrAbandonedRunLeavesNothing) {
  // Cancelling before delivery makes deliver throw RecoveryCancelled.
  runner.cancel();
  EXPECT_THROW(deliverClip(), RecoveryCancelled);
  candidate.reset();  // the run ends: its file goes with it
  EXPECT_TRUE(entries(output.path()).empty());
}

TEST_F(Delivery, PublishesTheFirstFreePairAndLeavesNoStagingFile) {
  // A number is used only when both its video name and its report name are free. The earlier
  // repair blocks 1 and the orphan report blocks 2, so the pair lands on 3.
  writeFile(output / "clip_REPARE.MP4", {1});            // an earlier repair
  writeFile(output / "clip_REPARE-2_rapport.txt", {2});  // an orphan report
  const auto [video, report] = deliverClip();
  EXPECT_EQ(video, output / "clip_REPARE-3.MP4");
  EXPECT_EQ(report, output / "clip_REPARE-3_rapport.txt");
  EXPECT_EQ(readFile(video), this->video);
  EXPECT_EQ(readFile(report), (std::vector<std::uint8_t>{'r', 'a', 'p', 'p', 'o', 'r', 't'}));
  EXPECT_EQ(readFile(output / "clip_REPARE.MP4"), (std::vector<std::uint8_t>{1}));
  EXPECT_EQ(entries(output.path()),
            (std::vector<std::string>{"clip_REPARE-2_rapport.txt", "clip_REPARE-3.MP4",
                                      "clip_REPARE-3_rapport.txt", "clip_REPARE.MP4"}));
  // Publication copies the candidate rather than moving it, and the original goes only when the
  // candidate object is destroyed.
  EXPECT_TRUE(fs::exists(source));  // the candidate is removed with the run
  candidate.reset();
  EXPECT_FALSE(fs::exists(source));
}

TEST_F(Delivery, ANameTakenAfterTheExistenceTestMovesToTheNextSuffix) {
  // The hook creates the target just before the no-replace rename, so the rename fails as if
  // another program had taken the name after the existence test.
  RecoveryExclusiveCommit::testing::setRename([](const char* from, const char* to) {
    if (std::string(to).ends_with("clip_REPARE.MP4")) {
      writeFile(to, {4, 2});  // another program wins the race for this name
    }
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
  });
  const auto [video, report] = deliverClip();
  EXPECT_EQ(video.filename(), "clip_REPARE-2.MP4");
  EXPECT_EQ(readFile(output / "clip_REPARE.MP4"), (std::vector<std::uint8_t>{4, 2}));
  // No report is written under the name that was lost.
  EXPECT_FALSE(fs::exists(output / "clip_REPARE_rapport.txt"));
}

TEST_F(Delivery, AReportThatCannotBeWrittenTakesItsVideoAway) {
  // After the video is published, a directory appears at its report's name, so writing the report
  // fails and the published video is removed again.
  RecoveryExclusiveCommit::testing::setRename([&](const char* from, const char* to) {
    const int result = renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
    fs::create_directory(output / "clip_REPARE_rapport.txt");  // appears right after the publish
    return result;
  });
  EXPECT_THROW(deliverClip(), std::system_error);
  EXPECT_EQ(entries(output.path()), (std::vector<std::string>{"clip_REPARE_rapport.txt"}));
  EXPECT_TRUE(fs::is_directory(output / "clip_REPARE_rapport.txt"));
}

TEST_F(Delivery, AllNamesTakenOrCancelledLeavesNothing) {
  // All 10,000 attempt names are taken, so no video name is free.
  for (int attempt = 1; attempt <= 10'000; ++attempt) {
    const int fd = ::open((output / deliveryNames("clip.mov", attempt).video).c_str(),
                          O_CREAT | O_WRONLY, 0644);
    ::close(fd);
  }
  try {
    deliverClip();
    FAIL();
  } catch (const RepairFailure& failure) {
    // This text comes from the forced French with the empty translation folder.
    EXPECT_EQ(failure.description(), "Impossible de choisir un nom de sortie disponible.");
  }
  // A failed choice of name adds nothing to the folder.
  EXPECT_EQ(entries(output.path()).size(), 10'000u);

  fs::remove_all(output.path());
  fs::create_directory(output.path());
  runner.cancel();
  EXPECT_THROW(deliverClip(), RecoveryCancelled);
  EXPECT_TRUE(entries(output.path()).empty());
}

TEST_F(Delivery, TheStagingCopyIsExactAndNeverReplacesAFile) {
  const fs::path copy = output / "copy.MP4";
  copyNewFile(source, copy);
  EXPECT_EQ(readFile(copy), video);
  // A second copy to an existing path throws and leaves the first copy as it was.
  EXPECT_THROW(copyNewFile(source, copy), std::system_error);
  EXPECT_EQ(readFile(copy), video);
}

// A stop asked for during the copy ends it at the next step and removes what was copied; a
// failure to write names the folder the user chose, not the hidden file.
TEST_F(Delivery, TheStagingCopyStopsBetweenStepsAndNamesTheFolder) {
  const fs::path copy = output / ".Clipsalve-hidden.MP4";
  int steps = 0;
  // The step callback throws on its first call, so the copy stops at its first step and what was
  // written is removed.
  EXPECT_THROW(copyNewFile(source, copy,
                           [&] {
                             if (++steps == 1) throw RecoveryCancelled();
                           }),
               RecoveryCancelled);
  EXPECT_FALSE(fs::exists(copy));
  try {
    // /dev/full is not a folder, so the copy cannot be made. The fourth argument is the folder the
    // error names instead of the hidden file.
    copyNewFile(source, "/dev/full/.Clipsalve-hidden.MP4", nullptr, "/dev/full");
    FAIL();
  } catch (const std::system_error& error) {
    EXPECT_EQ(std::string(error.what()).find(".Clipsalve-hidden"), std::string::npos)
        << error.what();
  }
}

TEST(Report, FrenchLinesAndUtf8WithoutByteOrderMark) {
  fixtures::TemporaryFolder noTables;
  L10n::setResourceDirectory(noTables.path());
  L10n::setLanguageOverride("fr");
  RecoveryReportFacts facts;
  facts.date = std::chrono::system_clock::from_time_t(1773480413);  // 2026-03-14T09:26:53Z
  facts.sourceName = "DJI_0042.MP4";
  facts.method = "En-têtes du fichier · H264";
  facts.width = 1920;
  facts.height = 1080;
  facts.frameRate = 30000.0 / 1001.0;
  facts.duration = 10.01;
  facts.frames = 300;
  facts.notes = {"Première note.", "Seconde note."};
  const std::string text = reportText(facts);
  // Both settings are restored before any ASSERT, so a failing assertion cannot leave them in
  // place.
  L10n::setResourceDirectory(std::nullopt);
  L10n::setLanguageOverride(std::nullopt);

  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  // Fourteen lines: eight facts, a blank, the two notes, a blank and two closing lines.
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[0], "Clipsalve — Rapport de réparation");
  EXPECT_EQ(lines[1], "Date : 2026-03-14T09:26:53Z");
  EXPECT_EQ(lines[2], "Source : DJI_0042.MP4");
  EXPECT_EQ(lines[3], "Méthode : En-têtes du fichier · H264");
  EXPECT_EQ(lines[4], "Image : 1920 × 1080");
  // French formatting uses a comma and shows the rate with five decimals, and the duration with
  // three.
  EXPECT_EQ(lines[5], "Cadence : 29,97003 images/s");
  EXPECT_EQ(lines[6], "Durée récupérée : 10,010 secondes");
  EXPECT_EQ(lines[7], "Images complètes vérifiées : 300");
  EXPECT_EQ(lines[8], "");
  EXPECT_EQ(lines[9], "• Première note.");
  EXPECT_EQ(lines[10], "• Seconde note.");
  EXPECT_EQ(lines[11], "");
  EXPECT_EQ(lines[12], "Traitement entièrement local. Aucune vidéo n’a été envoyée sur Internet.");
  EXPECT_TRUE(lines[13].starts_with("Outils : "));
  EXPECT_TRUE(lines[13].ends_with(", FFmpeg/FFprobe et, avec référence, untrunc."));
  // The report has no final newline and no UTF-8 byte order mark.
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF");
}

}  // namespace
}  // namespace clipsalve
