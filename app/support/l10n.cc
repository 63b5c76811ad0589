/*
 * Looks up the key's text in the current language and formats it with that language's rules only
 * when arguments are given.
 */
#include "support/l10n.h"

namespace clipsalve::L10n {

std::string translate(std::string_view table, std::string_view key,
                      std::span<const L10nArg> arguments) {
  const std::string code = languageCode();
  std::string text = lookup(table, key, code);
  if (arguments.empty()) return text;
  return format(text, arguments, code);
}

}  // namespace clipsalve::L10n
