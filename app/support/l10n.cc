#include "support/l10n.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/tool_locations.h"

namespace clipsalve::L10n {

namespace fs = std::filesystem;

const std::vector<std::string> supportedLanguages = {"fr", "en", "de", "es",      "it",     "pt",
                                                     "ru", "ja", "ko", "zh-Hans", "zh-Hant"};

namespace {

std::mutex settingsLock;
std::optional<std::string> languageOverride;
std::optional<fs::path> resourceOverride;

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

// Parsed tables, reread when the file changes on disk.
struct CachedTable {
  std::int64_t modified = 0;
  std::int64_t size = -1;
  std::map<std::string, std::string, std::less<>> entries;
};
std::mutex tablesLock;
std::map<std::string, CachedTable> tables;

}  // namespace

std::string resolveLanguage(const std::vector<std::string>& preferred) {
  for (const std::string& tag : preferred) {
    std::string normal = tag;
    std::replace(normal.begin(), normal.end(), '_', '-');
    const std::vector<std::string> parts = splitParts(lowered(normal));
    if (parts.empty()) continue;
    const auto has = [&](std::string_view p) {
      return std::find(parts.begin(), parts.end(), p) != parts.end();
    };
    if (parts.front() == "zh") {
      if (has("hant")) return "zh-Hant";
      if (has("hans")) return "zh-Hans";
      if (has("tw") || has("hk") || has("mo")) return "zh-Hant";
      return "zh-Hans";
    }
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
    std::lock_guard guard(settingsLock);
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
  std::lock_guard guard(settingsLock);
  languageOverride = std::move(tag);
}

void setResourceDirectory(std::optional<fs::path> directory) {
  std::lock_guard guard(settingsLock);
  resourceOverride = std::move(directory);
}

fs::path resourceDirectory() {
  {
    std::lock_guard guard(settingsLock);
    if (resourceOverride) return *resourceOverride;
  }
  return ToolLocations::resourceDirectory(ToolLocations::mainBundleRoot());
}

std::string lookup(std::string_view table, std::string_view key, std::string_view code) {
  const fs::path resources = resourceDirectory();
  fs::path folder = resources / (std::string(code) + ".lproj");
  std::error_code error;
  if (!fs::is_directory(folder, error)) folder = resources;
  const fs::path file = folder / (std::string(table) + ".json");

  struct stat info {};
  if (stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::string(key);

  std::lock_guard guard(tablesLock);
  CachedTable& cached = tables[file.string()];
  const std::int64_t modified =
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  if (cached.modified != modified || cached.size != info.st_size) {
    cached.entries.clear();
    cached.modified = modified;
    cached.size = info.st_size;
    std::ifstream stream(file, std::ios::binary);
    const nlohmann::json parsed = nlohmann::json::parse(stream, nullptr, false);
    if (parsed.is_object()) {
      for (const auto& [name, value] : parsed.items()) {
        if (value.is_string()) cached.entries.emplace(name, value.get<std::string>());
      }
    }
  }
  const auto found = cached.entries.find(key);
  return found == cached.entries.end() ? std::string(key) : found->second;
}

namespace {

// Widths and precisions are capped so that no translation can ask for a huge buffer.
constexpr int kMaximumWidth = 256;

struct Placeholder {
  bool leftAlign = false, plus = false, space = false, zero = false;
  int width = 0;
  int precision = -1;
  char conversion = 0;
};

std::string pad(std::string body, const Placeholder& placeholder, bool numeric) {
  if (static_cast<int>(body.size()) >= placeholder.width) return body;
  const std::size_t fill = static_cast<std::size_t>(placeholder.width) - body.size();
  if (placeholder.leftAlign) return body + std::string(fill, ' ');
  if (placeholder.zero && numeric) {
    const std::size_t signLength =
        (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
    return body.substr(0, signLength) + std::string(fill, '0') + body.substr(signLength);
  }
  return std::string(fill, ' ') + body;
}

std::string withSign(std::string digits, bool negative, const Placeholder& placeholder) {
  if (negative) return "-" + digits;
  if (placeholder.plus) return "+" + digits;
  if (placeholder.space) return " " + digits;
  return digits;
}

std::string formatInteger(std::int64_t value, const Placeholder& placeholder) {
  char buffer[80];
  const bool isUnsignedKind = placeholder.conversion == 'u' || placeholder.conversion == 'x' ||
                              placeholder.conversion == 'X' || placeholder.conversion == 'o';
  const int base = placeholder.conversion == 'x' || placeholder.conversion == 'X' ? 16
                   : placeholder.conversion == 'o'                                ? 8
                                                                                  : 10;
  std::string digits;
  bool negative = false;
  if (isUnsignedKind) {
    const auto unsignedValue = static_cast<std::uint64_t>(value);
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, unsignedValue, base);
    digits.assign(buffer, result.ptr);
    if (placeholder.conversion == 'X') {
      std::transform(digits.begin(), digits.end(), digits.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    }
  } else {
    negative = value < 0;
    const std::uint64_t magnitude =
        negative ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude);
    digits.assign(buffer, result.ptr);
  }
  if (placeholder.precision >= 0 && static_cast<int>(digits.size()) < placeholder.precision) {
    digits.insert(0, static_cast<std::size_t>(placeholder.precision) - digits.size(), '0');
  }
  Placeholder padding = placeholder;
  if (placeholder.precision >= 0) padding.zero = false;
  return pad(withSign(digits, negative, placeholder), padding, true);
}

std::string formatReal(double value, const Placeholder& placeholder, char separator) {
  if (!std::isfinite(value)) {
    std::string word = std::isnan(value) ? "nan" : "inf";
    if (std::isupper(static_cast<unsigned char>(placeholder.conversion))) {
      std::transform(word.begin(), word.end(), word.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    }
    Placeholder padding = placeholder;
    padding.zero = false;
    return pad(withSign(word, std::signbit(value) && !std::isnan(value), placeholder), padding,
               true);
  }
  const int precision = placeholder.precision < 0 ? 6 : placeholder.precision;
  std::chars_format style = std::chars_format::fixed;
  switch (std::tolower(static_cast<unsigned char>(placeholder.conversion))) {
    case 'e':
      style = std::chars_format::scientific;
      break;
    case 'g':
      style = std::chars_format::general;
      break;
    case 'a':
      style = std::chars_format::hex;
      break;
    default:
      break;
  }
  char buffer[512];
  const double magnitude = std::fabs(value);
  auto result =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude, style,
                    style == std::chars_format::general && precision == 0 ? 1 : precision);
  if (result.ec != std::errc()) return "";
  std::string digits(buffer, result.ptr);
  for (char& c : digits) {
    if (c == '.') c = separator;
    if (std::isupper(static_cast<unsigned char>(placeholder.conversion))) {
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  return pad(withSign(digits, std::signbit(value), placeholder), placeholder, true);
}

// The shortest text of a number, for a number shown through %@.
std::string describe(const L10nArg::Value& value, char separator) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  char buffer[64];
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, *integer).ptr);
  }
  const double real = std::get<double>(value);
  if (!std::isfinite(real)) return std::isnan(real) ? "nan" : (real < 0 ? "-inf" : "inf");
  std::string digits(buffer, std::to_chars(buffer, buffer + sizeof buffer, real).ptr);
  std::replace(digits.begin(), digits.end(), '.', separator);
  return digits;
}

// Renders one argument for one conversion, or nothing when the two do not fit together.
std::optional<std::string> render(const L10nArg::Value& value, const Placeholder& placeholder,
                                  char separator) {
  switch (placeholder.conversion) {
    case '@':
    case 's': {
      std::string text = describe(value, separator);
      if (placeholder.precision >= 0 && static_cast<int>(text.size()) > placeholder.precision) {
        text.resize(static_cast<std::size_t>(placeholder.precision));
      }
      return pad(std::move(text), placeholder, false);
    }
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
    case 'o':
      if (const auto* integer = std::get_if<std::int64_t>(&value))
        return formatInteger(*integer, placeholder);
      if (const auto* real = std::get_if<double>(&value)) {
        if (!std::isfinite(*real) || std::fabs(*real) >= 9.2e18) return std::nullopt;
        return formatInteger(static_cast<std::int64_t>(*real), placeholder);
      }
      return std::nullopt;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      if (const auto* real = std::get_if<double>(&value))
        return formatReal(*real, placeholder, separator);
      if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        return formatReal(static_cast<double>(*integer), placeholder, separator);
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads a small decimal number; values past the cap are clamped.
int readNumber(std::string_view text, std::size_t& at) {
  int number = 0;
  while (at < text.size() && isDigit(text[at])) {
    number = std::min(number * 10 + (text[at] - '0'), 100000);
    ++at;
  }
  return number;
}

}  // namespace

std::string format(std::string_view text, std::span<const L10nArg> arguments,
                   std::string_view code) {
  const char separator = decimalSeparator(code);
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t nextArgument = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c != '%') {
      out += c;
      ++at;
      continue;
    }
    const std::size_t start = at++;
    if (at < text.size() && text[at] == '%') {
      out += '%';
      ++at;
      continue;
    }
    Placeholder placeholder;
    std::optional<std::size_t> position;
    // A position "n$" looks like a width until the dollar sign.
    {
      std::size_t probe = at;
      const int number = readNumber(text, probe);
      if (probe > at && probe < text.size() && text[probe] == '$' && number >= 1) {
        position = static_cast<std::size_t>(number - 1);
        at = probe + 1;
      }
    }
    bool unsupported = false;
    for (; at < text.size(); ++at) {
      const char flag = text[at];
      if (flag == '-')
        placeholder.leftAlign = true;
      else if (flag == '+')
        placeholder.plus = true;
      else if (flag == ' ')
        placeholder.space = true;
      else if (flag == '0')
        placeholder.zero = true;
      else if (flag == '#' || flag == '\'')
        continue;
      else
        break;
    }
    if (at < text.size() && text[at] == '*') unsupported = true;
    placeholder.width = std::min(readNumber(text, at), kMaximumWidth);
    if (at < text.size() && text[at] == '.') {
      ++at;
      if (at < text.size() && text[at] == '*') unsupported = true;
      placeholder.precision = std::min(readNumber(text, at), kMaximumWidth);
    }
    while (at < text.size() &&
           std::string_view("hlqLzjt").find(text[at]) != std::string_view::npos) {
      ++at;
    }
    if (at >= text.size() || unsupported) {
      out.append(text.substr(start, (unsupported ? at : text.size()) - start));
      if (unsupported) continue;
      break;
    }
    placeholder.conversion = text[at++];
    const std::string_view asWritten = text.substr(start, at - start);
    if (std::string_view("@sdiuxXofFeEgGaA").find(placeholder.conversion) ==
        std::string_view::npos) {
      out.append(asWritten);
      continue;
    }
    const std::size_t index = position ? *position : nextArgument++;
    std::optional<std::string> rendered;
    if (index < arguments.size())
      rendered = render(arguments[index].value(), placeholder, separator);
    out += rendered ? *rendered : std::string(asWritten);
  }
  return out;
}

std::string translate(std::string_view table, std::string_view key,
                      std::span<const L10nArg> arguments) {
  const std::string code = languageCode();
  std::string text = lookup(table, key, code);
  if (arguments.empty()) return text;
  return format(text, arguments, code);
}

namespace {

// The length of the well-formed UTF-8 sequence at `at`, or 0.
std::size_t sequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string lossyUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = sequenceLength(text, at);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++at;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

std::string firstCharacters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) {
    at += std::max<std::size_t>(1, sequenceLength(text, at));
  }
  return std::string(text.substr(0, std::min(at, text.size())));
}

}  // namespace clipsalve::L10n
