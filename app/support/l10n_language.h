// Which language the texts speak: the user's preferred language tags from the environment (or
// the command line's override), resolved to one of the languages Clipsalve has tables for, and
// what that language asks of numbers (its locale and decimal separator).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clipsalve::L10n {

// The languages Clipsalve speaks, in the order the user sees them listed.
extern const std::vector<std::string> supportedLanguages;

// The first supported language among the tags (most preferred first); "en" when none fits.
std::string resolveLanguage(const std::vector<std::string>& preferredLanguages);

// The user's preferred language tags: LANGUAGE (a colon-separated list), then LC_ALL,
// LC_MESSAGES and LANG, each without encoding and modifier; "C" and "POSIX" are skipped.
std::vector<std::string> preferredLanguages();

// The language in use: the override when one was set, else resolved from the environment.
std::string languageCode();

// Locale identifier of a language ("fr_FR" for "fr"); "en_US" for a code without an entry.
std::string localeFor(std::string_view languageCode);
std::string locale();

// The decimal separator of a language: a comma for fr, de, es, it, pt and ru, a point otherwise.
char decimalSeparator(std::string_view languageCode);

// Forces a language for the whole process (the command line's --lang); nullopt restores
// the environment's choice. The code is resolved like a preferred language tag.
void setLanguageOverride(std::optional<std::string> tag);

}  // namespace clipsalve::L10n
