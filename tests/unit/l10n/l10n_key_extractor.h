// The key list of the two string tables, read from the code itself: the French text of every
// L10n::engine("…"), L10n::ui("…") and uiText("…") call. The tables must carry exactly these
// keys, so the list is what tells a translator that a text was added, changed or dropped.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace clipsalve {

struct L10nKeyList {
  std::set<std::string> ui;
  std::set<std::string> engine;
  // "file:line" of lookups whose key is not made of string literals alone: their texts cannot
  // be listed, so no translator would ever see them.
  std::vector<std::string> unlistedLookups;
};

// Adds the keys of one source text. `name` only labels the unlisted lookups.
void scanL10nLookups(std::string_view source, const std::string& name, L10nKeyList& list);

// Every .cc and .h file under `appDirectory`, in a fixed order. The files that define the
// lookups themselves pass their key parameter on and are not counted as unlisted lookups.
L10nKeyList extractL10nKeys(const std::filesystem::path& appDirectory);

// {"UI": [...], "Engine": [...]}, each sorted.
nlohmann::ordered_json l10nKeysJson(const L10nKeyList& list);

}  // namespace clipsalve
