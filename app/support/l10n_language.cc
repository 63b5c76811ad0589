/*
 * Works out which supported language the texts use and what it asks of numbers. preferredLanguages
 * gathers tags from LANGUAGE, LC_ALL, LC_MESSAGES and LANG, in that order. resolveLanguage maps
 * the first tag that fits to a supported code. languageCode uses an override set by
 * setLanguageOverride in place of the environment; the two share overrideLock. localeFor and
 * decimalSeparator turn the resolved code into number conventions.
 */
#include "support/l10n_language.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

namespace clipsalve::L10n {

const std::vector<std::string> supportedLanguages = {"fr", "en", "de", "es",      "it",     "pt",
                                                     "ru", "ja", "ko", "zh-Hans", "zh-Hant"};

namespace {

std::mutex overrideLock;
std::optional<std::string> languageOverride;

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::vector<std::string> splitParts(const std::string& tag) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : tag) {
    if (c == '-') {
      // Empty pieces from leading or doubled hyphens are dropped, so "-fr" and "fr--ca" still
      // start with "fr".
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// "fr_FR.UTF-8@euro" -> "fr_FR"
std::string withoutEncodingAndModifier(std::string value) {
  const auto cut = value.find_first_of(".@");
  if (cut != std::string::npos) value.erase(cut);
  return value;
}

}  // namespace

std::string resolveLanguage(const std::vector<std::string>& preferred) {
  for (const std::string& tag : preferred) {
    std::string normal = tag;
    // Both "pt_BR" and "PT-br" become the parts {"pt", "br"}, and only the first part picks the
    // language.
    std::replace(normal.begin(), normal.end(), '_', '-');
    const std::vector<std::string> parts = splitParts(lowered(normal));
    if (parts.empty()) continue;
    const auto has = [&](std::string_view p) {
      return std::find(parts.begin(), parts.end(), p) != parts.end();
    };
    // The script subtag decides before the region: "zh_Hant_CN" gives zh-Hant and "zh_TW" gives
    // zh-Hant. A bare "zh" or "zh_CN" gives zh-Hans.
    if (parts.front() == "zh") {
      if (has("hant")) return "zh-Hant";
      if (has("hans")) return "zh-Hans";
      if (has("tw") || has("hk") || has("mo")) return "zh-Hant";
      return "zh-Hans";
    }
    // Codes are compared in lower case, and the Chinese codes were handled above, so "en-GB"
    // resolves to "en".
    for (const std::string& code : supportedLanguages) {
      if (parts.front() == lowered(code)) return code;
    }
  }
  return "en";
}

std::vector<std::string> preferredLanguages() {
  std::vector<std::string> tags;
  const auto add = [&](std::string value) {
    value = withoutEncodingAndModifier(std::move(value));
    // The encoding is stripped first, so "C.UTF-8" becomes "C" and is skipped like "POSIX".
    if (value.empty() || value == "C" || value == "POSIX") return;
    tags.push_back(value);
  };
  if (const char* language = std::getenv("LANGUAGE")) {
    std::stringstream list(language);
    std::string item;
    while (std::getline(list, item, ':')) add(item);
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* value = std::getenv(name)) add(value);
  }
  return tags;
}

std::string languageCode() {
  {
    std::lock_guard guard(overrideLock);
    // The override is resolved on every call, and it replaces the environment entirely: an
    // unsupported override gives "en" and does not fall through. The lock is released before the
    // environment is read.
    if (languageOverride) return resolveLanguage({*languageOverride});
  }
  return resolveLanguage(preferredLanguages());
}

std::string localeFor(std::string_view code) {
  static const std::map<std::string, std::string, std::less<>> locales = {
      {"fr", "fr_FR"}, {"en", "en_US"},           {"de", "de_DE"},          {"es", "es_ES"},
      {"it", "it_IT"}, {"pt", "pt_BR"},           {"ru", "ru_RU"},          {"ja", "ja_JP"},
      {"ko", "ko_KR"}, {"zh-Hans", "zh_Hans_CN"}, {"zh-Hant", "zh_Hant_TW"}};
  const auto found = locales.find(code);
  return found == locales.end() ? "en_US" : found->second;
}

std::string locale() {
  return localeFor(languageCode());
}

char decimalSeparator(std::string_view code) {
  static constexpr std::string_view comma[] = {"fr", "de", "es", "it", "pt", "ru"};
  return std::find(std::begin(comma), std::end(comma), code) != std::end(comma) ? ',' : '.';
}

void setLanguageOverride(std::optional<std::string> tag) {
  std::lock_guard guard(overrideLock);
  languageOverride = std::move(tag);
}

}  // namespace clipsalve::L10n
