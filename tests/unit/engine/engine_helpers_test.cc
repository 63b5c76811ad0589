/*
 * Checks small engine helpers one at a time: how a tool failure message is built from the tool's
 * standard error, how two paths are judged to be one file, how a bundled tool is found in the tool
 * folder, and how identifiers and numbers passed to tools are formatted. It also checks the
 * tolerance that decides whether a manual frame rate was applied. Tests that compare French
 * sentences set a language override first and clear it once their checks are done.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "engine/repair_engine.h"
#include "fixtures/fixtures.h"
#include "support/l10n.h"

namespace clipsalve {
namespace {

namespace fs = std::filesystem;

TEST(EngineHelpers, ToolFailureMessagesCarryTheErrorTail) {
  // Builds a failure from a result with exit status 1 and the given standard error, and keeps only
  // its description, so each case changes the error text alone.
  const auto with = [](std::string stderrText) {
    RecoveryCommandResult result;
    result.status = 1;
    result.stderr = std::move(stderrText);
    return RepairEngine::failure("La création du MP4 a échoué.", result).description();
  };
  // Empty standard error adds nothing: the description is the message by itself, with no blank
  // line after it.
  EXPECT_EQ(with(""), "La création du MP4 a échoué.");
  // Standard error made only of spaces, tabs and line feeds counts as empty too.
  EXPECT_EQ(with(" \n\t\n"), "La création du MP4 a échoué.");
  // Blank lines and spaces around the error are trimmed, and what is left follows the message
  // after one empty line.
  EXPECT_EQ(with("\n  Invalid data found\n"), "La création du MP4 a échoué.\n\nInvalid data found");
  // Only the last 1,800 characters, counted as characters, not bytes.
  const std::string accents(2000, 'x');
  std::string tail;
  // Each 'é' takes two bytes in UTF-8, so this tail is 3,600 bytes. Keeping the last 1,800
  // characters drops every 'x' and keeps exactly the run of 'é'. Cutting at 1,800 bytes would keep
  // only 900 of them.
  for (int i = 0; i < 1800; ++i) tail += "é";
  EXPECT_EQ(with(accents + tail), "La création du MP4 a échoué.\n\n" + tail);
}

TEST(EngineHelpers, SameFileFollowsLinksButNotCopies) {
  fixtures::TemporaryFolder folder;
  const fs::path damaged = folder / "damaged.mp4";
  fixtures::writeFile(damaged, std::vector<std::uint8_t>(100, 1));
  fs::create_symlink(damaged, folder / "symbolic.mp4");
  fs::create_hard_link(damaged, folder / "hard.mp4");
  fs::copy_file(damaged, folder / "copy.mp4");
  fs::create_directory(folder / "sub");
  EXPECT_TRUE(RepairEngine::sameFile(damaged, folder / "symbolic.mp4"));
  EXPECT_TRUE(RepairEngine::sameFile(damaged, folder / "hard.mp4"));
  EXPECT_TRUE(RepairEngine::sameFile(damaged, folder / "sub/../damaged.mp4"));
  // The copy holds the same 100 bytes but is another file, so the comparison is on file identity,
  // not on content.
  EXPECT_FALSE(RepairEngine::sameFile(damaged, folder / "copy.mp4"));
  // A path that does not exist compares false rather than throwing.
  EXPECT_FALSE(RepairEngine::sameFile(damaged, folder / "absent.mp4"));
}

TEST(EngineHelpers, ToolLookupRequiresAnExecutableFile) {
  fixtures::TemporaryFolder tools;
  // Three unusable entries are set up here: ffprobe exists but has no execute bits (0644), untrunc
  // is a directory, and only ffmpeg is an executable regular file.
  fixtures::writeFile(tools / "ffprobe", {'#', '!'});
  fs::permissions(tools / "ffprobe", fs::perms(0644));
  fs::create_directory(tools / "untrunc");
  fixtures::writeFile(tools / "ffmpeg", {'#', '!'});
  fs::permissions(tools / "ffmpeg", fs::perms(0755));
  L10n::setLanguageOverride("fr");
  RepairEngine engine(tools.path());
  EXPECT_EQ(engine.tool("ffmpeg"), tools / "ffmpeg");
  // Each unusable entry, and a name with no entry at all, must throw RepairFailure with the same
  // French reinstall sentence naming that tool.
  for (const char* name : {"ffprobe", "untrunc", "absent"}) {
    try {
      engine.tool(name);
      // Reached only if tool() returned instead of throwing; the streamed name tells which entry
      // was wrongly accepted.
      FAIL() << name;
    } catch (const RepairFailure& failure) {
      EXPECT_EQ(failure.description(), "L’outil intégré « " + std::string(name) +
                                           " » est introuvable. Réinstallez Clipsalve.");
    }
  }
  L10n::setLanguageOverride(std::nullopt);
}

TEST(EngineHelpers, IdentifiersAndToolNumbers) {
  // Uppercase hexadecimal digits only, in groups of 8-4-4-4-12.
  const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  const std::string first = makeUUID();
  EXPECT_TRUE(std::regex_match(first, uuid)) << first;
  EXPECT_NE(first, makeUUID());
  L10n::setLanguageOverride("fr");  // tool numbers never take the interface's comma
  // The second argument is the number of decimals. 30000 / 1001 / 25 is about 1.1988, written with
  // twelve decimals and a point even though the language is French.
  EXPECT_EQ(formatPosix(30000.0 / 1001.0 / 25.0, 12), "1.198801198801");
  // An integer is padded with zeros up to the eight decimals requested.
  EXPECT_EQ(formatPosix(25, 8), "25.00000000");
  L10n::setLanguageOverride(std::nullopt);
}

// A manual rate is applied when the result plays within 0.1 % of it (never closer than 0.02),
// its bounds included.
TEST(EngineHelpers, RateAppliedIncludesItsBounds) {
  // At 60 the 0.1 % window is 0.06, so 59.94 and 60.06 sit exactly on its bounds and 59.93 falls
  // outside.
  EXPECT_TRUE(rateApplied(60, 59.94));
  EXPECT_TRUE(rateApplied(60, 60.06));
  EXPECT_FALSE(rateApplied(60, 59.93));
  // At 25 the 0.1 % window is 0.025: 25.02 lies inside it, 25.03 outside.
  EXPECT_TRUE(rateApplied(25, 25.02));
  EXPECT_FALSE(rateApplied(25, 25.03));
  // 30000 / 1001 is about 29.97003, so the display value 29.97 is only about 0.00003 away.
  EXPECT_TRUE(rateApplied(30000.0 / 1001, 29.97));
}

}  // namespace
}  // namespace clipsalve
