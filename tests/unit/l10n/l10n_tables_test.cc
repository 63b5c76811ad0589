// The string tables against the code: the key list is what the code looks up now, every
// language's two tables hold exactly those keys, and every translation keeps what the
// formatter and the report depend on (placeholders, line structure).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "unit/l10n/l10n_key_extractor.h"
#include "unit/l10n/l10n_test_support.h"

namespace clipsalve {
namespace {

using namespace l10ntest;
namespace fs = std::filesystem;
using Table = std::map<std::string, std::string>;

// Names used both as keys of l10n-keys.json and as the table files UI.json and Engine.json.
const std::vector<std::string> kTables = {"UI", "Engine"};

// Reads the committed key list afresh on each call; at throws if the table name is absent.
std::set<std::string> listedKeys(const std::string& table) {
  const nlohmann::json list =
      nlohmann::json::parse(readFile(sourceDirectory() / "app/resources/l10n-keys.json"));
  const std::vector<std::string> keys = list.at(table).get<std::vector<std::string>>();
  return {keys.begin(), keys.end()};
}

// The table as the lookup reads it; a value that is not text is reported, not skipped.
Table readTable(const fs::path& file, std::vector<std::string>& problems) {
  Table table;
  // Parsing without exceptions yields a discarded value on malformed JSON, which fails is_object
  // and becomes a problem line.
  const nlohmann::json parsed = nlohmann::json::parse(readFile(file), nullptr, false);
  if (!parsed.is_object()) {
    problems.push_back(file.string() + " is not a JSON object");
    return table;
  }
  for (const auto& [key, value] : parsed.items()) {
    if (!value.is_string()) {
      problems.push_back(file.string() + ": the value of \"" + key + "\" is not text");
    } else {
      table.emplace(key, value.get<std::string>());
    }
  }
  return table;
}

// One indented line per item, appended to failure messages.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += "\n  " + item;
  return out;
}

// --- The key list -------------------------------------------------------------------------------

TEST(L10nKeyList, IsWhatTheCodeLooksUpNow) {
  // The keys the code uses now, taken straight from the app sources.
  const L10nKeyList code = extractL10nKeys(sourceDirectory() / "app");
  EXPECT_TRUE(code.unlistedLookups.empty())
      << "lookups whose key is not a string literal (no table can list them):"
      << joined(code.unlistedLookups);
  for (const std::string& table : kTables) {
    const std::set<std::string>& found = table == "UI" ? code.ui : code.engine;
    const std::set<std::string> listed = listedKeys(table);
    std::vector<std::string> missing, stale;
    // set_difference needs sorted input, which std::set iteration gives: missing is found minus
    // listed, stale is listed minus found.
    std::set_difference(found.begin(), found.end(), listed.begin(), listed.end(),
                        std::back_inserter(missing));
    std::set_difference(listed.begin(), listed.end(), found.begin(), found.end(),
                        std::back_inserter(stale));
    EXPECT_TRUE(missing.empty() && stale.empty())
        << table << ": the key list is out of date; run `cmake --build build --target l10n-keys`"
        << "\nlooked up but not listed:" << joined(missing)
        << "\nlisted but no longer looked up:" << joined(stale);
  }
  // The file is written sorted, so that a regeneration only shows real changes.
  const nlohmann::json list =
      nlohmann::json::parse(readFile(sourceDirectory() / "app/resources/l10n-keys.json"));
  // std::string compares bytes as unsigned char, the same order std::set gives when l10nKeysJson
  // writes the file.
  for (const std::string& table : kTables) {
    const auto keys = list.at(table).get<std::vector<std::string>>();
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << table;
  }
}

// unlisted is only the count of unlisted lookups, not their places.
struct ScanCase {
  const char* what;
  const char* source;
  std::vector<std::string> ui;
  std::vector<std::string> engine;
  std::size_t unlisted;
};

TEST(L10nKeyList, ReadsKeysAsTheCompilerDoes) {
  const std::vector<ScanCase> cases = {
      {"one literal per table",
       R"(L10n::ui("Quitter"); L10n::engine("Analyse du fichier", n);)",
       {"Quitter"},
       {"Analyse du fichier"},
       0},
      {"window helper", R"(uiText("Aide"))", {"Aide"}, {}, 0},
      {"adjacent literals are one key",
       "L10n::engine(\"Clipsalve — Rapport\\n\"\n  \"Date : %@\", date);",
       {},
       {"Clipsalve — Rapport\nDate : %@"},
       0},
      {"comments between the pieces", "uiText(/* first */ \"a\" // more\n \"b\")", {"ab"}, {}, 0},
      {"escapes decoded",
       R"(uiText("tab\there \"quoted\" back\\slash \x41\101 \u00e9"))",
       {"tab\there \"quoted\" back\\slash AA \xC3\xA9"},
       {},
       0},
      {"raw string", "uiText(R\"(a\\nb)\")", {"a\\nb"}, {}, 0},
      {"fully qualified",
       R"(clipsalve::L10n::engine("Vérification intégrale"))",
       {},
       {"Vérification intégrale"},
       0},
      {"commented-out call is no lookup",
       "// uiText(\"Ancien\")\n/* L10n::ui(\"Vieux\") */",
       {},
       {},
       0},
      {"a call inside a text is no lookup", R"x(log("uiText(\"Faux\")");)x", {}, {}, 0},
      {"digit separators hold no character literal",
       "int n = 1'000; uiText(\"Après\"); char c = '\"';",
       {"Après"},
       {},
       0},
      {"other names are not lookups",
       R"(ui("x"); engine("y"); Other::ui("z"); myuiText("w"); XL10n::engine("v");)",
       {},
       {},
       0},
      {"a key from a variable cannot be listed", "uiText(text)", {}, {}, 1},
      {"a key built at run time cannot be listed", R"(L10n::engine("Profil " + name))", {}, {}, 1},
      {"a chosen key cannot be listed", R"(uiText(ok ? "Oui" : "Non"))", {}, {}, 1},
  };
  // Each source is scanned alone into a fresh list under the label case.cc, and the sets are
  // compared as sorted vectors.
  for (const ScanCase& c : cases) {
    L10nKeyList list;
    scanL10nLookups(c.source, "case.cc", list);
    EXPECT_EQ(std::vector<std::string>(list.ui.begin(), list.ui.end()), c.ui) << c.what;
    EXPECT_EQ(std::vector<std::string>(list.engine.begin(), list.engine.end()), c.engine) << c.what;
    EXPECT_EQ(list.unlistedLookups.size(), c.unlisted) << c.what;
  }
}

// --- Placeholders --------------------------------------------------------------------------------

// The placeholders of a text as the formatter reads them, in argument order, without their
// positions ("%2$@" counts as "%@" for the second argument); "%%" is listed apart.
struct Placeholders {
  // Plain placeholders come first in text order, then numbered ones by ascending position.
  std::vector<std::string> inOrder;
  int percentSigns = 0;
  bool mixesPositions = false;
  // The defaulted comparison covers all three fields, so a lost %% or a switch to mixed numbering
  // also counts as a difference.
  bool operator==(const Placeholders&) const = default;
};

// Traced on "%2$@ vor %1$.3f": the first % has digit 2 then '$', so position 2 and conversion
// "%@"; the second gets position 1, flags ".3" and 'f'; inOrder is then "%.3f", "%@".
Placeholders placeholdersOf(const std::string& text) {
  Placeholders result;
  std::map<int, std::string> positioned;
  std::vector<std::string> sequential;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '%') continue;
    if (at + 1 < text.size() && text[at + 1] == '%') {
      ++result.percentSigns;
      ++at;
      continue;
    }
    std::size_t end = at + 1;
    std::optional<int> position;
    std::size_t digits = end;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    // Digits count as a position only when '$' follows; in "%04.1f" no '$' follows 04, so the flag
    // loop takes them as width.
    if (digits > end && digits < text.size() && text[digits] == '$') {
      position = std::stoi(text.substr(end, digits - end));
      end = digits + 1;
    }
    const std::size_t conversionStart = end;
    // Flags, width, precision and length letters are skipped; whatever character follows is taken
    // as the conversion.
    while (end < text.size() &&
           std::string_view("-+ 0#'.0123456789hlqLzjt").find(text[end]) != std::string_view::npos) {
      ++end;
    }
    // A '%' with nothing after its flags ends the scan and is not counted.
    if (end >= text.size()) break;
    const std::string conversion = "%" + text.substr(conversionStart, end + 1 - conversionStart);
    if (position) {
      // A repeated position keeps only the last conversion seen.
      positioned[*position] = conversion;
    } else {
      sequential.push_back(conversion);
    }
    at = end;
  }
  if (!positioned.empty() && !sequential.empty()) result.mixesPositions = true;
  result.inOrder = sequential;
  for (const auto& [position, conversion] : positioned) result.inOrder.push_back(conversion);
  return result;
}

TEST(L10nPlaceholders, AreReadLikeTheFormatterReadsThem) {
  EXPECT_EQ(placeholdersOf("Profil %d / %d · %d × %d").inOrder,
            (std::vector<std::string>{"%d", "%d", "%d", "%d"}));
  EXPECT_EQ(placeholdersOf("%d min %04.1f s").inOrder, (std::vector<std::string>{"%d", "%04.1f"}));
  EXPECT_EQ(placeholdersOf("%2$@ vor %1$.3f").inOrder, (std::vector<std::string>{"%.3f", "%@"}));
  EXPECT_EQ(placeholdersOf("100 %% sûr %@").percentSigns, 1);
  EXPECT_TRUE(placeholdersOf("%1$@ %@").mixesPositions);
  EXPECT_NE(placeholdersOf("%.5f"), placeholdersOf("%.3f"));
}

// --- Every table of every language ---------------------------------------------------------------

class LanguageTables : public testing::TestWithParam<std::string> {
 protected:
  fs::path folder() const { return sourceDirectory() / "app/resources" / (GetParam() + ".lproj"); }
};

// Each missing key, each key no longer listed and each empty value becomes a separate problem
// line.
TEST_P(LanguageTables, HoldExactlyTheListedKeys) {
  for (const std::string& name : kTables) {
    std::vector<std::string> problems;
    const Table table = readTable(folder() / (name + ".json"), problems);
    const std::set<std::string> listed = listedKeys(name);
    for (const std::string& key : listed) {
      if (!table.contains(key)) problems.push_back("missing: " + key);
    }
    for (const auto& [key, value] : table) {
      if (!listed.contains(key)) problems.push_back("stale (no longer looked up): " + key);
      if (value.empty()) problems.push_back("empty translation: " + key);
    }
    EXPECT_TRUE(problems.empty()) << GetParam() << " " << name << ":" << joined(problems);
  }
}

TEST_P(LanguageTables, KeepEveryPlaceholderWithItsKindInOrder) {
  for (const std::string& name : kTables) {
    std::vector<std::string> problems;
    for (const auto& [key, value] : readTable(folder() / (name + ".json"), problems)) {
      const Placeholders expected = placeholdersOf(key);
      const Placeholders found = placeholdersOf(value);
      // A translation may number its placeholders to reorder words, but mixing numbered and plain
      // ones is reported.
      if (found.mixesPositions)
        problems.push_back("mixes numbered and plain placeholders: " + value);
      // Positions are dropped, so "%2$d … %1$d" matches a key with two %d, while a changed kind or
      // precision such as %.5f to %.3f does not.
      if (found != expected) problems.push_back(key + "\n    → " + value);
    }
    EXPECT_TRUE(problems.empty()) << GetParam() << " " << name << ":" << joined(problems);
  }
}

// Texts with line feeds are laid out by line (the report template above all): the same number
// of lines, the empty lines where they were, and a line that is a lone placeholder (the
// report's notes block, whose bullets start each line) still alone on its line.
TEST_P(LanguageTables, KeepTheLineStructureOfMultiLineTexts) {
  for (const std::string& name : kTables) {
    std::vector<std::string> problems;
    for (const auto& [key, value] : readTable(folder() / (name + ".json"), problems)) {
      // Texts with a line feed on either side are checked, so adding or dropping every line feed
      // is still caught.
      if (key.find('\n') == std::string::npos && value.find('\n') == std::string::npos) continue;
      const std::vector<std::string> keyLines = lines(key);
      const std::vector<std::string> valueLines = lines(value);
      if (keyLines.size() != valueLines.size()) {
        problems.push_back(std::to_string(valueLines.size()) + " lines instead of " +
                           std::to_string(keyLines.size()) + ": " + key);
        continue;
      }
      for (std::size_t i = 0; i < keyLines.size(); ++i) {
        // A key line that is just "%@" must stay exactly "%@"; other lines need only stay empty or
        // non-empty as in the key.
        const bool placeholderLine = keyLines[i] == "%@";
        if ((keyLines[i].empty() != valueLines[i].empty()) ||
            (placeholderLine && valueLines[i] != keyLines[i])) {
          problems.push_back("line " + std::to_string(i + 1) + " changed its role: " + key);
        }
      }
    }
    EXPECT_TRUE(problems.empty()) << GetParam() << " " << name << ":" << joined(problems);
  }
}

// The recurring terms that every language's glossary fixes, so that one French word keeps one
// translation throughout. A glossary entry may pair forms ("réparation / réparer").
TEST_P(LanguageTables, HaveAGlossaryOfTheRecurringTerms) {
  // Parsed without exceptions, so a malformed glossary fails the assertion below instead of
  // aborting the run.
  const nlohmann::json glossary = nlohmann::json::parse(
      readFile(sourceDirectory() / "app/resources/glossary" / (GetParam() + ".json")), nullptr,
      false);
  ASSERT_TRUE(glossary.is_object()) << GetParam();
  std::set<std::string> terms;
  for (const auto& [entry, translation] : glossary.items()) {
    EXPECT_TRUE(translation.is_string() && !translation.get<std::string>().empty())
        << GetParam() << ": " << entry;
    // Splits on " / ": "réparation / réparer" gives both terms; after the last piece start jumps
    // past the end, which ends the loop, and an entry without separator is kept whole.
    std::size_t start = 0;
    while (start <= entry.size()) {
      std::size_t end = entry.find(" / ", start);
      if (end == std::string::npos) end = entry.size();
      terms.insert(entry.substr(start, end - start));
      start = end + 3;
    }
  }
  // Each of these French terms must appear as a glossary entry or as one half of a paired entry.
  for (const char* term :
       {"réparation", "vidéo de référence", "cadence", "image", "dossier de destination",
        "images complètes", "décodage intégral strict", "fichier d’origine", "original"}) {
    EXPECT_TRUE(terms.contains(term)) << GetParam() << " glossary lacks " << term;
  }
}

// Each language folder of the bundle carries the notices: its own introduction, then the
// licence texts common to all, which the build takes from the one file at the resource root.
TEST_P(LanguageTables, CarryTheNoticesInTheBundle) {
  const fs::path resources = bundleResources();
  const std::string body = readFile(resources / "ThirdPartyNotices.txt");
  // The bundle's shared licence body must equal the source copy byte for byte and must not be
  // empty.
  ASSERT_EQ(body, readFile(sourceDirectory() / "app/resources/ThirdPartyNotices.txt"));
  ASSERT_FALSE(body.empty());
  const fs::path notices = resources / (GetParam() + ".lproj") / "ThirdPartyNotices.txt";
  ASSERT_TRUE(fs::is_regular_file(notices)) << notices;
  const std::string text = readFile(notices);
  std::string intro = readFile(folder() / "ThirdPartyNotices.intro.txt");
  while (!intro.empty() && intro.back() == '\n') intro.pop_back();
  ASSERT_FALSE(intro.empty()) << GetParam() << " has no introduction";
  EXPECT_EQ(text, intro + "\n\n" + body);
  // The introduction is merged into the bundled notice, not shipped as a file of its own.
  EXPECT_FALSE(fs::exists(notices.parent_path() / "ThirdPartyNotices.intro.txt"));
}

// Not parameterised: French keys are the French texts, so each value must equal its key.
TEST(LanguageTables, FrenchMapsEveryKeyToItself) {
  for (const std::string& name : kTables) {
    std::vector<std::string> problems;
    const Table table =
        readTable(sourceDirectory() / "app/resources/fr.lproj" / (name + ".json"), problems);
    for (const auto& [key, value] : table) {
      if (key != value) problems.push_back(key + "\n    → " + value);
    }
    EXPECT_TRUE(problems.empty()) << name << ":" << joined(problems);
  }
}

// Same languages as the rendering tests, one instance each, named through testName.
INSTANTIATE_TEST_SUITE_P(AllLanguages, LanguageTables, testing::ValuesIn(L10n::supportedLanguages),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return testName(info.param);
                         });

}  // namespace
}  // namespace clipsalve
