// Every text the user sees goes through L10n: the French text is the key, the user's language
// picks the table, and numbers inside texts follow that language's locale. Used by the engine
// (the "Engine" table) and the window (the "UI" table), from any thread. This header is the
// whole interface; its parts live in the language choice, the tables, the formatter and UTF-8.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "support/l10n_format.h"
#include "support/l10n_language.h"
#include "support/l10n_tables.h"
#include "support/l10n_utf8.h"

namespace clipsalve::L10n {

// The text of `key` in `table` for the language in use, formatted with `arguments` when there
// are any.
std::string translate(std::string_view table, std::string_view key,
                      std::span<const L10nArg> arguments);

template <typename... Args>
std::string ui(std::string_view key, Args&&... args) {
  const L10nArg arguments[] = {L10nArg(std::forward<Args>(args))..., L10nArg("")};
  return translate("UI", key, std::span<const L10nArg>(arguments, sizeof...(Args)));
}

template <typename... Args>
std::string engine(std::string_view key, Args&&... args) {
  const L10nArg arguments[] = {L10nArg(std::forward<Args>(args))..., L10nArg("")};
  return translate("Engine", key, std::span<const L10nArg>(arguments, sizeof...(Args)));
}

}  // namespace clipsalve::L10n
