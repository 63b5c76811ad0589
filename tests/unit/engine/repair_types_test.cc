/*
 * Tests the small repair types. RepairNoteKind parses from its exact raw words and back.
 * RepairFailure keeps its user sentence apart from a tool's details and translates through L10n.
 * RepairResult and RepairProgress start with empty notes and an empty detail. readerFailure picks
 * a sentence from a RecoveryUnreadable reason. Language override and resource directory are
 * process-wide L10n settings, so the tests reset both before returning.
 */
#include "engine/repair_types.h"

#include <gtest/gtest.h>

#include "engine/reader_failure.h"
#include "fixtures/fixtures.h"
#include "support/l10n.h"

namespace clipsalve {
namespace {

// Parsing is exact: no case folding, no trimming and no prefix match. Each accepted word also
// equals rawValue of its kind.
TEST(RepairNoteKind, ParsesOnlyTheExactRawValues) {
  const std::pair<std::string, std::optional<RepairNoteKind>> cases[] = {
      {"manualFrameRate", RepairNoteKind::manualFrameRate},
      {"terminalFrameDropped", RepairNoteKind::terminalFrameDropped},
      {"djiMetadataOmitted", RepairNoteKind::djiMetadataOmitted},
      {"lastPicturesDropped", RepairNoteKind::lastPicturesDropped},
      {"dataTracksOmitted", RepairNoteKind::dataTracksOmitted},
      {"LastPicturesDropped", std::nullopt},
      {"ManualFrameRate", std::nullopt},
      {"", std::nullopt},
      {"manualFrameRate ", std::nullopt},
      {"manual", std::nullopt},
  };
  for (const auto& [text, kind] : cases) {
    EXPECT_EQ(repairNoteKind(text), kind) << text;
    if (kind) {
      EXPECT_EQ(rawValue(*kind), text);
    }
  }
}

TEST(RepairFailure, DescribesItselfForTheUser) {
  // A temporary resource folder with an en.lproj/Engine.json table maps the French sentence to
  // English. Once setResourceDirectory points L10n at it, the "en" override can translate.
  fixtures::TemporaryFolder resources;
  std::filesystem::create_directories(resources / "en.lproj");
  const std::string table = R"({"Ce fichier est déjà lisible.": "This file is already readable."})";
  fixtures::writeFile(resources / "en.lproj/Engine.json",
                      std::vector<std::uint8_t>(table.begin(), table.end()));
  L10n::setResourceDirectory(resources.path());

  const RepairFailure message =
      RepairFailure::message("Choisissez un dossier de destination existant.");
  EXPECT_EQ(message.description(), "Choisissez un dossier de destination existant.");
  EXPECT_FALSE(message.isAlreadyReadable());
  EXPECT_EQ(message.details(), "");
  // A tool's own words stay beside the message, never in it.
  const RepairFailure detailed =
      RepairFailure::message("Choisissez un dossier de destination existant.", "tool: no room");
  EXPECT_EQ(detailed.description(), "Choisissez un dossier de destination existant.");
  EXPECT_EQ(detailed.text(), "Choisissez un dossier de destination existant.");
  EXPECT_EQ(detailed.details(), "tool: no room");

  // Under "fr" the French key is shown unchanged; under "en" the table's English value is used.
  L10n::setLanguageOverride("fr");
  EXPECT_EQ(RepairFailure::alreadyReadable().description(), "Ce fichier est déjà lisible.");
  L10n::setLanguageOverride("en");
  EXPECT_EQ(RepairFailure::alreadyReadable().description(), "This file is already readable.");
  EXPECT_TRUE(RepairFailure::alreadyReadable().isAlreadyReadable());
  L10n::setLanguageOverride(std::nullopt);
  L10n::setResourceDirectory(std::nullopt);
}

TEST(RepairTypes, DefaultsOfResultAndProgress) {
  const RepairResult result;
  EXPECT_TRUE(result.noteKinds.empty());
  // The detail is left empty when only a fraction and a stage are given.
  const RepairProgress progress(0.5, "Analyse");
  EXPECT_EQ(progress.detail, "");
  EXPECT_EQ(progress.fraction, 0.5);
}

// The readers give a reason; the user reads the sentence the engine chooses for it.
TEST(ReaderFailure, ChoosesTheSentenceByTheReadersReason) {
  const std::string unsupported =
      "Ce format n’est pas reconnu avec suffisamment de certitude. Ajoutez une courte vidéo saine "
      "enregistrée avec la même caméra et les mêmes réglages.";
  // Both stream and movie reasons give the same generic sentence. The "detail" passed to
  // RecoveryUnreadable never appears in the text.
  const std::pair<RecoveryUnreadable::Reason, std::string> cases[] = {
      {RecoveryUnreadable::Reason::stream, unsupported},
      {RecoveryUnreadable::Reason::movie, unsupported},
      {RecoveryUnreadable::Reason::sizeChanges,
       "La définition change au cours de cette vidéo. Utilisez une vidéo de référence "
       "correspondant aux réglages de tournage."},
  };
  L10n::setLanguageOverride("fr");
  for (const auto& [reason, sentence] : cases) {
    EXPECT_EQ(readerFailure(RecoveryUnreadable(reason, "detail")).text(), sentence);
  }
  EXPECT_EQ(unsupportedFormat().text(), unsupported);
  L10n::setLanguageOverride(std::nullopt);
}

}  // namespace
}  // namespace clipsalve
