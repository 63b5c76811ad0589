/*
 * Checks UTF-8 one sequence at a time. sequenceLength measures a single well-formed sequence, with
 * ranges that depend on the lead byte. lossyUTF8 and firstCharacters both walk the text with it.
 */
#include "support/l10n_utf8.h"

#include <algorithm>

namespace clipsalve::L10n {

namespace {

// The length of the well-formed UTF-8 sequence at `at`, or 0.
std::size_t sequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  // These bounds apply to the second byte only. E0 needs A0–BF, which rejects overlong forms, and
  // ED needs 80–9F, which rejects surrogates. F0 needs at least 90, and F4 at most 8F.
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
  // A sequence cut short by the end of the text counts as invalid.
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
      // Each bad byte gets its own U+FFFD, so a trailing "E2 82" becomes two replacements.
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
    // An invalid byte counts as one character. For "é" (C3 A9) with count 1, at becomes 2.
    at += std::max<std::size_t>(1, sequenceLength(text, at));
  }
  return std::string(text.substr(0, std::min(at, text.size())));
}

}  // namespace clipsalve::L10n
