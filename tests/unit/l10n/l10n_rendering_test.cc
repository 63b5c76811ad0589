// Texts with numbers as a user of each language reads them: the engine's messages and the
// report's figures, with that language's decimal separator and the translated words around.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "engine/delivery.h"
#include "unit/l10n/l10n_test_support.h"

namespace clipsalve {
namespace {

using namespace l10ntest;

// One instance per supported language code; SetUp points L10n at the bundled resources and forces
// that language, and TearDown clears both so later tests start from the defaults.
class Rendering : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    L10n::setResourceDirectory(bundleResources());
    L10n::setLanguageOverride(GetParam());
  }
  void TearDown() override {
    L10n::setLanguageOverride(std::nullopt);
    L10n::setResourceDirectory(std::nullopt);
  }
  // "29,97003" in French, "29.97003" in English.
  std::string number(std::string text) const {
    for (char& c : text) {
      if (c == '.') c = L10n::decimalSeparator(GetParam());
    }
    return text;
  }
  // Turns '.' into the separator the language does not use, so the tests can assert that a figure
  // was not formatted for another locale.
  std::string wrongNumber(std::string text) const {
    for (char& c : text) {
      if (c == '.') c = L10n::decimalSeparator(GetParam()) == ',' ? '.' : ',';
    }
    return text;
  }
  bool french() const { return GetParam() == "fr"; }
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_P(Rendering, EngineMessagesCarryTheirNumbersInTranslatedWords) {
  const std::string checked = L10n::engine("%d images vérifiées.", 300);
  EXPECT_TRUE(contains(checked, "300")) << checked;
  const std::string mismatch = L10n::engine(
      "Le nombre d’images vérifiées ne correspond pas à la récupération (%d/%d). Aucun résultat "
      "n’a été livré.",
      298, 300);
  EXPECT_TRUE(contains(mismatch, "298") && contains(mismatch, "300")) << mismatch;
  // The translation must keep the argument order: 298 is the first argument and must come before
  // 300.
  EXPECT_LT(mismatch.find("298"), mismatch.find("300")) << mismatch;
  const std::string manual = L10n::engine("Cadence manuelle : %.5f images/s.", 25.0);
  // %.5f of 25.0 prints 25.00000, with the language's own separator.
  EXPECT_TRUE(contains(manual, number("25.00000"))) << manual;
  EXPECT_FALSE(contains(manual, wrongNumber("25.00000"))) << manual;
  if (french()) {
    EXPECT_EQ(checked, "300 images vérifiées.");
    EXPECT_EQ(mismatch,
              "Le nombre d’images vérifiées ne correspond pas à la récupération (298/300). Aucun "
              "résultat n’a été livré.");
  } else {
    // A language whose table is missing shows French: that is what this catches.
    EXPECT_NE(checked, "300 images vérifiées.");
    EXPECT_FALSE(contains(mismatch, "Aucun résultat")) << mismatch;
    EXPECT_FALSE(contains(manual, "Cadence manuelle")) << manual;
  }

  // Exact wording is pinned only for the languages listed here; the others rely on the checks
  // above.
  const std::map<std::string, std::string> expected = {
      {"en", "300 frames verified."},        {"de", "300 Bilder geprüft."},
      {"es", "300 fotogramas verificados."}, {"it", "300 fotogrammi verificati."},
      {"pt", "300 quadros verificados."},
  };
  if (const auto found = expected.find(GetParam()); found != expected.end()) {
    EXPECT_EQ(checked, found->second);
  }
}

TEST_P(Rendering, ReportShowsTheFiguresOfTheExampleRepair) {
  RecoveryReportFacts facts;
  // A fixed UTC timestamp, expected back on report[1] in ISO form with a trailing Z.
  facts.date = std::chrono::sys_days{std::chrono::year{2026} / 3 / 14} + std::chrono::hours{9} +
               std::chrono::minutes{26} + std::chrono::seconds{53};
  facts.sourceName = "DJI_0042.MP4";
  facts.method = "Catalogue DJI · Mavic 3";
  facts.width = 1920;
  facts.height = 1080;
  // 30000/1001 is 29.97002997…, which the report must round to five decimals, 29.97003.
  facts.frameRate = 30000.0 / 1001.0;
  // Expected with three decimals, 10.010.
  facts.duration = 10.01;
  facts.frames = 300;
  facts.notes = {"Première remarque.", "Seconde remarque."};
  const std::vector<std::string> report = lines(reportText(facts));

  ASSERT_EQ(report.size(), 14u) << reportText(facts);  // 13 lines, the notes block takes two
  EXPECT_TRUE(contains(report[1], "2026-03-14T09:26:53Z")) << report[1];
  EXPECT_TRUE(contains(report[2], "DJI_0042.MP4")) << report[2];
  EXPECT_TRUE(contains(report[4], "1920") && contains(report[4], "1080")) << report[4];
  EXPECT_LT(report[4].find("1920"), report[4].find("1080")) << report[4];
  EXPECT_TRUE(contains(report[5], number("29.97003"))) << report[5];
  EXPECT_TRUE(contains(report[6], number("10.010"))) << report[6];
  EXPECT_FALSE(contains(report[5], wrongNumber("29.97003"))) << report[5];
  EXPECT_FALSE(contains(report[6], wrongNumber("10.010"))) << report[6];
  EXPECT_TRUE(contains(report[7], "300")) << report[7];
  // The notes block is framed by the empty report[8] and report[11], with each note on its own
  // bulleted line.
  EXPECT_EQ(report[8], "");
  EXPECT_EQ(report[9], "• Première remarque.");
  EXPECT_EQ(report[10], "• Seconde remarque.");
  EXPECT_EQ(report[11], "");
  EXPECT_TRUE(report[0].starts_with("Clipsalve")) << report[0];

  const std::map<std::string, std::vector<std::string>> expected = {
      {"fr",
       {"Image : 1920 × 1080", "Cadence : 29,97003 images/s", "Durée récupérée : 10,010 secondes",
        "Images complètes vérifiées : 300"}},
      {"en",
       {"Frame size: 1920 × 1080", "Frame rate: 29.97003 fps", "Recovered duration: 10.010 seconds",
        "Complete frames verified: 300"}},
      {"de",
       {"Bildgröße: 1920 × 1080", "Bildrate: 29,97003 Bilder/s",
        "Wiederhergestellte Dauer: 10,010 Sekunden", "Geprüfte vollständige Bilder: 300"}},
      {"es",
       {"Imagen: 1920 × 1080", "Velocidad de fotogramas: 29,97003 fps",
        "Duración recuperada: 10,010 segundos", "Fotogramas completos verificados: 300"}},
      {"it",
       {"Immagine: 1920 × 1080", "Frequenza fotogrammi: 29,97003 fps",
        "Durata recuperata: 10,010 secondi", "Fotogrammi completi verificati: 300"}},
      {"pt",
       {"Imagem: 1920 × 1080", "Taxa de quadros: 29,97003 qps",
        "Duração recuperada: 10,010 segundos", "Quadros completos verificados: 300"}},
  };
  if (const auto found = expected.find(GetParam()); found != expected.end()) {
    // report[4] to report[7] hold size, rate, duration and frame count.
    EXPECT_EQ(std::vector<std::string>(report.begin() + 4, report.begin() + 8), found->second);
  } else {
    // French puts a space before the colon, so " : " left in a line of another language marks text
    // that was not translated.
    for (std::size_t line = 4; line < 8; ++line) {
      EXPECT_FALSE(contains(report[line], " : ")) << "still French: " << report[line];
    }
  }
}

// Instances are named from the language code through testName.
INSTANTIATE_TEST_SUITE_P(AllLanguages, Rendering, testing::ValuesIn(L10n::supportedLanguages),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return testName(info.param);
                         });

}  // namespace
}  // namespace clipsalve
