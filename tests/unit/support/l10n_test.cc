/*
 * Tests how L10n turns preferred language tags into a supported code and a locale, how the locale
 * variables and an override feed that choice, how per-language tables are found, fall back and are
 * reread, and how the formatter fills placeholders. The environment tests use a fixture that
 * clears the four locale variables first, then restores them, the override and the resource
 * directory, since that state outlives one test. Formatter tests pass the language code directly
 * and need no fixture.
 */
#include "support/l10n.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "fixtures/fixtures.h"

namespace clipsalve {
namespace {

namespace fs = std::filesystem;

TEST(L10n, ResolvesPreferredLanguages) {
  struct Case {
    std::vector<std::string> tags;
    std::string code;
  };
  // The first tag with a supported language wins, so de-AT beats fr-FR; with no supported tag, or
  // no tags, the result is en. Case and '-' versus '_' do not matter, and empty tags are skipped.
  // For Chinese an explicit script decides, so zh-Hans-TW stays Hans; otherwise HK, TW and MO give
  // zh-Hant and any other region, or none, gives zh-Hans.
  const Case cases[] = {
      {{"de-AT", "fr-FR"}, "de"},  {{"nl-NL", "fr-FR"}, "fr"},  {{"nl-NL"}, "en"},
      {{}, "en"},                  {{"zh-Hant-HK"}, "zh-Hant"}, {{"zh-HK"}, "zh-Hant"},
      {{"zh-CN"}, "zh-Hans"},      {{"zh"}, "zh-Hans"},         {{"ZH_tw"}, "zh-Hant"},
      {{"zh_MO"}, "zh-Hant"},      {{"zh-Hans-TW"}, "zh-Hans"}, {{"en-US"}, "en"},
      {{"pt-PT"}, "pt"},           {{"pt_BR"}, "pt"},           {{"fr-CA"}, "fr"},
      {{"de_CH"}, "de"},           {{"-", "", "ja"}, "ja"},     {{"KO-kr"}, "ko"},
      {{"nl", "zh"}, "zh-Hans"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(L10n::resolveLanguage(c.tags), c.code) << ::testing::PrintToString(c.tags);
  }
}

TEST(L10n, LocalesOfLanguages) {
  const std::pair<std::string, std::string> cases[] = {
      {"fr", "fr_FR"}, {"en", "en_US"}, {"pt", "pt_BR"}, {"zh-Hans", "zh_Hans_CN"},
      {"zh-Hant", "zh_Hant_TW"}, {"ko", "ko_KR"}, {"xx", "en_US"}};
  // Each code maps to one fixed locale, and an unknown code such as xx falls back to en_US.
  for (const auto& [code, locale] : cases) EXPECT_EQ(L10n::localeFor(code), locale);
  // The tag's region is lost on the way: pt-PT resolves to pt, whose locale is pt_BR.
  EXPECT_EQ(L10n::localeFor(L10n::resolveLanguage({"pt-PT"})), "pt_BR");
}

class L10nEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : names) {
      // Only variables that were set are saved, so one that was unset stays unset after the test.
      if (const char* value = std::getenv(name)) saved.emplace_back(name, value);
      unsetenv(name);
    }
  }
  void TearDown() override {
    // Unsetting every variable first removes those the test set that were absent before; only then
    // do the saved values come back.
    for (const char* name : names) unsetenv(name);
    for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
    L10n::setLanguageOverride(std::nullopt);
    L10n::setResourceDirectory(std::nullopt);
  }
  static constexpr const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::pair<std::string, std::string>> saved;
};

TEST_F(L10nEnvironment, ReadsThePreferredLanguagesFromTheEnvironment) {
  setenv("LANGUAGE", "nl_NL:de_AT.UTF-8::C", 1);
  setenv("LC_ALL", "fr_FR.UTF-8@euro", 1);
  setenv("LC_MESSAGES", "POSIX", 1);
  setenv("LANG", "ja_JP.UTF-8", 1);
  // LANGUAGE's colon list comes first, then LC_ALL, then LANG. Encoding suffixes and "@euro" are
  // stripped, and the empty entry, C, and POSIX in LC_MESSAGES give no language.
  EXPECT_EQ(L10n::preferredLanguages(), (std::vector<std::string>{"nl_NL", "de_AT", "fr_FR", "ja_JP"}));
  // nl is unsupported, so de_AT gives de; the locale then comes from the code alone, de_DE, not
  // from the tag's region.
  EXPECT_EQ(L10n::languageCode(), "de");
  EXPECT_EQ(L10n::locale(), "de_DE");

  unsetenv("LANGUAGE");
  setenv("LC_ALL", "C.UTF-8", 1);
  // C.UTF-8 gives no language, so LANG's ja_JP decides; once LANG is gone too, the default en
  // remains.
  EXPECT_EQ(L10n::languageCode(), "ja");
  unsetenv("LANG");
  EXPECT_EQ(L10n::languageCode(), "en");

  L10n::setLanguageOverride("fr");
  EXPECT_EQ(L10n::languageCode(), "fr");
}

// With no table found, each French key comes back as itself; only the numbers follow the selected
// language, a comma for fr and a point for en even inside the French text.
TEST_F(L10nEnvironment, WithoutTablesEveryTextIsFrenchAndNumbersFollowTheLanguage) {
  fixtures::TemporaryFolder empty;
  L10n::setResourceDirectory(empty.path());
  const std::string key = "Cadence manuelle : %.5f images/s.";
  L10n::setLanguageOverride("fr");
  EXPECT_EQ(L10n::engine("%.2f", 29.97), "29,97");
  EXPECT_EQ(L10n::engine(key, 29.97), "Cadence manuelle : 29,97000 images/s.");
  L10n::setLanguageOverride("en");
  EXPECT_EQ(L10n::engine("%.2f", 29.97), "29.97");
  EXPECT_EQ(L10n::ui(key, 25.0), "Cadence manuelle : 25.00000 images/s.");
  EXPECT_EQ(L10n::ui("100 % sûr"), "100 % sûr");  // no arguments: the text is not formatted
}

// Tables sit in "<code>.lproj" folders, one JSON file per domain: Engine.json for engine() and
// UI.json for ui(). A language without its own folder reads the tables at the root instead.
TEST_F(L10nEnvironment, LooksUpTheTableOfTheLanguageThenTheMainResources) {
  fixtures::TemporaryFolder resources;
  fs::create_directory(resources / "de.lproj");
  const auto write = [](const fs::path& file, const std::string& json) {
    fixtures::writeFile(file, std::vector<std::uint8_t>(json.begin(), json.end()));
  };
  write(resources / "de.lproj" / "Engine.json",
        R"({"Analyse de %@": "Analyse von %@", "Deux": 2, "%d images": "%d Bilder"})");
  write(resources / "de.lproj" / "UI.json", "{ not json");
  write(resources / "Engine.json", R"({"Analyse de %@": "main resources %@"})");
  L10n::setResourceDirectory(resources.path());

  L10n::setLanguageOverride("de");
  EXPECT_EQ(L10n::engine("Analyse de %@", "clip.mp4"), "Analyse von clip.mp4");
  EXPECT_EQ(L10n::engine("%d images", 12), "12 Bilder");
  EXPECT_EQ(L10n::engine("Deux"), "Deux");                  // not a text: the key
  EXPECT_EQ(L10n::engine("Absent"), "Absent");              // missing key: the key
  EXPECT_EQ(L10n::ui("Analyse de %@", "x"), "Analyse de x");  // unreadable table: the key
  L10n::setLanguageOverride("it");                          // no it.lproj: main resources
  EXPECT_EQ(L10n::engine("Analyse de %@", "y"), "main resources y");

  // An edited table is read again.
  L10n::setLanguageOverride("de");
  // The new table replaces the old one entirely, so "Absent", missing before, now resolves.
  write(resources / "de.lproj" / "Engine.json", R"({"Absent": "Jetzt da, länger als zuvor"})");
  EXPECT_EQ(L10n::engine("Absent"), "Jetzt da, länger als zuvor");
}

// Translations come from files anyone could edit: no placeholder may read an argument of
// another kind, read past the arguments, or write anything.
TEST(L10nFormat, HostileTranslationsNeverMisreadArguments) {
  struct Case {
    std::string text;
    std::vector<L10nArg> arguments;
    std::string english;
    std::string french;
  };
  // A placeholder whose argument does not fit stays literal (text or 1e300 for %d), but integers
  // and doubles convert into each other (3 gives "3.00", 29.97 gives "29"). %@ and %s print any
  // argument. %n, '*', %p and %c are never filled. Positions past the arguments stay literal, a
  // repeated position reuses its argument, surplus arguments are ignored, and "%%" gives "%".
  const std::vector<Case> cases = {
      {"%d", {L10nArg("text")}, "%d", "%d"},
      {"%.5f", {L10nArg("abc")}, "%.5f", "%.5f"},
      {"%@ %@ %@", {L10nArg("x")}, "x %@ %@", "x %@ %@"},
      {"%s|%@", {L10nArg(5), L10nArg(2.5)}, "5|2.5", "5|2,5"},
      {"%n%hhn", {L10nArg(1)}, "%n%hhn", "%n%hhn"},
      {"%*d", {L10nArg(3), L10nArg(4)}, "%*d", "%*d"},
      {"%.*f", {L10nArg(3), L10nArg(4.0)}, "%.*f", "%.*f"},
      {"%3$@ %1$@", {L10nArg("a"), L10nArg("b")}, "%3$@ a", "%3$@ a"},
      {"%2$@ %1$@ %2$@", {L10nArg("a"), L10nArg("b")}, "b a b", "b a b"},
      {"%p %c %ls", {L10nArg(1)}, "%p %c 1", "%p %c 1"},
      {"100%", {L10nArg(1)}, "100%", "100%"},
      {"%% %d%%", {L10nArg(7)}, "% 7%", "% 7%"},
      {"%lld %ld %i %u", {L10nArg(-1), L10nArg(2), L10nArg(3), L10nArg(4)}, "-1 2 3 4", "-1 2 3 4"},
      {"%x %X %o", {L10nArg(255), L10nArg(-1), L10nArg(8)}, "ff FFFFFFFFFFFFFFFF 10", "ff FFFFFFFFFFFFFFFF 10"},
      {"%.2f %d", {L10nArg(3), L10nArg(29.97)}, "3.00 29", "3,00 29"},
      {"%d", {L10nArg(1e300)}, "%d", "%d"},
      {"%04.1f|%-5d|%+d|%.3d|%5s", {L10nArg(2.25), L10nArg(42), L10nArg(42), L10nArg(42), L10nArg("ab")},
       "02.2|42   |+42|042|   ab", "02,2|42   |+42|042|   ab"},
      {"%.2f %f %e", {L10nArg(std::nan("")), L10nArg(-INFINITY), L10nArg(12345.678)},
       "nan -inf 1.234568e+04", "nan -inf 1,234568e+04"},
      {"%.5f images/s", {L10nArg(29.97002997), L10nArg("surplus"), L10nArg(1)},
       "29.97003 images/s", "29,97003 images/s"},
      {"%1$", {L10nArg(1)}, "%1$", "%1$"},
      {"%.", std::vector<L10nArg>{}, "%.", "%."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(L10n::format(c.text, c.arguments, "en"), c.english) << c.text;
    EXPECT_EQ(L10n::format(c.text, c.arguments, "fr"), c.french) << c.text;
  }
  // Widths are capped: a translation cannot make a text of gigabytes.
  EXPECT_EQ(L10n::format("%999999999999d", std::vector<L10nArg>{L10nArg(1)}, "en").size(), 256u);
  // The width in the line above is capped at 256 characters; here the precision cap leaves "1."
  // and 256 digits, 258 characters in all.
  EXPECT_EQ(L10n::format("%.999999999f", std::vector<L10nArg>{L10nArg(1.0)}, "en").size(), 258u);
}

TEST(L10nFormat, DecimalSeparatorFollowsTheLanguage) {
  for (const std::string& code : L10n::supportedLanguages) {
    // These six languages write a decimal comma; every other supported language must write a
    // point.
    const bool comma = code == "fr" || code == "de" || code == "es" || code == "it" ||
                       code == "pt" || code == "ru";
    EXPECT_EQ(L10n::format("%.2f", std::vector<L10nArg>{L10nArg(29.97)}, code), comma ? "29,97" : "29.97") << code;
  }
}

}  // namespace
}  // namespace clipsalve
