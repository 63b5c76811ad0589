/*
 * Expands printf-style placeholders in a translated text, putting the language's decimal separator
 * into real numbers. format scans the text once: it copies plain characters, turns "%%" into "%",
 * and parses each placeholder into a Placeholder (an optional "n$" position, then flags, width,
 * precision, skipped length letters and the conversion letter). It then picks an argument, either
 * by that position or by a running counter. render matches the argument to the conversion and
 * passes it to describe, formatInteger or formatReal, and pad applies the width. A placeholder
 * that cannot be rendered is copied into the output as written, so a broken translation shows its
 * raw text and never fails.
 */
#include "support/l10n_format.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>

#include "support/l10n_language.h"

namespace clipsalve::L10n {

namespace {

// Widths and precisions are capped so that no translation can ask for a huge buffer.
constexpr int kMaximumWidth = 256;

// precision stays -1 when none was written; conversion is the placeholder's final letter.
struct Placeholder {
  bool leftAlign = false, plus = false, space = false, zero = false;
  int width = 0;
  int precision = -1;
  char conversion = 0;
};

// Text already at or past the width comes back unchanged. With zero fill the zeros go after any
// sign, so "-42" at width 6 becomes "-00042".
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

// A minus sign takes priority over the '+' flag, and '+' takes priority over the ' ' flag.
std::string withSign(std::string digits, bool negative, const Placeholder& placeholder) {
  if (negative) return "-" + digits;
  if (placeholder.plus) return "+" + digits;
  if (placeholder.space) return " " + digits;
  return digits;
}

// Unsigned conversions reinterpret the 64-bit pattern, so -1 under %x prints sixteen 'f's. Once a
// precision adds leading zeros, the '0' flag is dropped, as printf does.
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
    // Negating in unsigned arithmetic gives the magnitude even for the most negative value:
    // -9223372036854775808 yields 9223372036854775808 with no overflow.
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
  // nan and inf are uppercased for uppercase conversions, and only negative infinity gets a minus.
  // Zero fill is turned off, so any width is filled with spaces.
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
  // The default precision is 6. The general style with precision 0 is given 1, as printf treats
  // %.0g.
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
  // The magnitude is formatted without its sign so that withSign can apply the flags. signbit also
  // gives -0.0 its minus.
  const double magnitude = std::fabs(value);
  auto result =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude, style,
                    style == std::chars_format::general && precision == 0 ? 1 : precision);
  // A result too long for the buffer renders as empty text.
  if (result.ec != std::errc()) return "";
  std::string digits(buffer, result.ptr);
  // With separator ',' and %E, 1234.5 becomes "1,234500E+03".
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
  // Text is passed through as is; integers and reals use their shortest decimal form, and reals
  // get the language's separator.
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
  // Conversion %@ or %s accepts any value, and a precision cuts the text to that many bytes.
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
        // A real used with an integer conversion is truncated toward zero. This happens only when
        // its magnitude is below 9.2e18, which keeps the cast within int64; otherwise the
        // placeholder stays as written.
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
    // The clamp at 100000 keeps number * 10 + 9 far below the int limit.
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
      // In "%2$s" the probe reads 2 and finds '$', so the argument index is 1. Without a '$', at
      // stays put and the digits are read again as the width.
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
    // A '*' width or precision is not taken from the arguments. The placeholder is copied up to
    // the '*', and the loop then copies the '*' and what follows as plain text.
    if (at < text.size() && text[at] == '*') unsupported = true;
    placeholder.width = std::min(readNumber(text, at), kMaximumWidth);
    if (at < text.size() && text[at] == '.') {
      ++at;
      if (at < text.size() && text[at] == '*') unsupported = true;
      placeholder.precision = std::min(readNumber(text, at), kMaximumWidth);
    }
    // Length letters are skipped because every integer argument is already 64-bit.
    while (at < text.size() &&
           std::string_view("hlqLzjt").find(text[at]) != std::string_view::npos) {
      ++at;
    }
    // A text that ends inside a placeholder keeps its tail as written, and the scan stops.
    if (at >= text.size() || unsupported) {
      out.append(text.substr(start, (unsupported ? at : text.size()) - start));
      if (unsupported) continue;
      break;
    }
    placeholder.conversion = text[at++];
    const std::string_view asWritten = text.substr(start, at - start);
    // An unknown conversion letter is copied as written and uses no argument.
    if (std::string_view("@sdiuxXofFeEgGaA").find(placeholder.conversion) ==
        std::string_view::npos) {
      out.append(asWritten);
      continue;
    }
    // A positional placeholder does not advance the running counter. A missing argument, or one
    // whose type does not fit the conversion, leaves the placeholder as written.
    const std::size_t index = position ? *position : nextArgument++;
    std::optional<std::string> rendered;
    if (index < arguments.size())
      rendered = render(arguments[index].value(), placeholder, separator);
    out += rendered ? *rendered : std::string(asWritten);
  }
  return out;
}

}  // namespace clipsalve::L10n
