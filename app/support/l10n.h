// Every text the user sees goes through L10n: the French text is the key, the user's language
// picks the table, and numbers inside texts follow that language's locale. Used by the engine
// (the "Engine" table) and the window (the "UI" table), from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace clipsalve {

// One typed argument of a formatted text. The formatter checks every placeholder against the
// kind of its argument, so a translation with the wrong placeholders can never misread memory.
class L10nArg {
 public:
  using Value = std::variant<std::string, std::int64_t, double>;

  L10nArg(std::string text) : value_(std::move(text)) {}
  L10nArg(std::string_view text) : value_(std::string(text)) {}
  L10nArg(const char* text) : value_(std::string(text ? text : "")) {}
  template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
      L10nArg(T number)
      : value_(static_cast<std::int64_t>(number)) {}
  template <typename T>
  requires std::is_floating_point_v<T> L10nArg(T number) : value_(static_cast<double>(number)) {}

  const Value& value() const { return value_; }

 private:
  Value value_;
};

namespace L10n {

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

// `text` as valid UTF-8: every byte that is not part of a well-formed sequence becomes U+FFFD.
// For showing names of files, which Linux allows to be any bytes.
std::string lossyUTF8(std::string_view text);

// At most `count` characters of UTF-8 `text`, never cutting one in two.
std::string firstCharacters(std::string_view text, std::size_t count);

// The decimal separator of a language: a comma for fr, de, es, it, pt and ru, a point otherwise.
char decimalSeparator(std::string_view languageCode);

// Forces a language for the whole process (the command line's --lang); nullopt restores
// the environment's choice. The code is resolved like a preferred language tag.
void setLanguageOverride(std::optional<std::string> tag);

// The folder that holds the <code>.lproj folders. Defaults to the running bundle's
// Contents/Resources; tests point it elsewhere.
void setResourceDirectory(std::optional<std::filesystem::path> directory);
std::filesystem::path resourceDirectory();

// The translation of `key` in `table` ("UI" or "Engine") for a language, or the key itself.
std::string lookup(std::string_view table, std::string_view key, std::string_view languageCode);

// printf-style formatting with typed arguments: %@ %s %d %i %u %x %X %o %f %F %e %E %g %G %%,
// flags, width, precision and positions (%2$@). A placeholder whose argument is missing or
// of a kind it cannot show is copied as it stands; surplus arguments are ignored.
std::string format(std::string_view text, std::span<const L10nArg> arguments,
                   std::string_view languageCode);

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

}  // namespace L10n
}  // namespace clipsalve
