/*
 * Finds localisation lookups in C++ source text and collects their literal keys. An anonymous
 * SourceCursor holds a string_view and an offset. scanL10nLookups drives it one token at a time,
 * skipping blanks, comments, and number, character and string literals, so only identifiers
 * outside them are tested as lookup names. When uiText, L10n::ui or L10n::engine is followed by
 * '(' and its first argument is one or more adjacent string literals, their decoded bytes are
 * joined into one key in the ui or engine set; otherwise "name:line" is recorded as unlisted.
 * extractL10nKeys runs every .cc and .h file under a directory through it in sorted path order,
 * and l10nKeysJson turns the two sets into JSON arrays.
 */
#include "unit/l10n/l10n_key_extractor.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>

namespace clipsalve {

namespace fs = std::filesystem;

namespace {

// Only ASCII letters, digits and '_' count, so the bytes of a UTF-8 sequence end an identifier.
bool isIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Returns -1 for anything but a hex digit; the escape decoders stop reading on that value.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Picks the 1 to 4 byte UTF-8 form by range; e.g. 0xE9 is under 0x800, giving 0xC0|(0xE9>>6) =
// 0xC3 and 0x80|(0xE9&0x3F) = 0xA9.
void appendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Walks C++ source text: knows comments, string and character literals (also raw strings),
// so a lookup name inside a comment or a text is not taken for a call.
class SourceCursor {
 public:
  explicit SourceCursor(std::string_view text) : text_(text) {}

  bool atEnd() const { return at_ >= text_.size(); }
  std::size_t position() const { return at_; }
  char peek(std::size_t ahead = 0) const {
    return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0';
  }
  // One-based line number found by counting '\n' before position, a linear pass made only when an
  // unlisted lookup is reported.
  int lineAt(std::size_t position) const {
    return 1 + static_cast<int>(std::count(text_.begin(), text_.begin() + position, '\n'));
  }

  // Skips blanks and comments.
  void skipSpace() {
    while (!atEnd()) {
      const char c = peek();
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        ++at_;
      } else if (c == '/' && peek(1) == '/') {
        while (!atEnd() && peek() != '\n') ++at_;
      } else if (c == '/' && peek(1) == '*') {
        // An unclosed block comment swallows the rest of the text.
        const std::size_t end = text_.find("*/", at_ + 2);
        at_ = end == std::string_view::npos ? text_.size() : end + 2;
      } else {
        return;
      }
    }
  }

  // At the start of a string literal ("…" or R"d(…)d", optionally u8-prefixed)?
  bool atStringLiteral() const {
    // Looks past an optional u8 and an optional R without moving; the scanner tests this before
    // reading identifiers, so such prefixes are never read as names.
    std::size_t probe = at_;
    if (text_.substr(probe, 2) == "u8") probe += 2;
    if (probe < text_.size() && text_[probe] == 'R') ++probe;
    return probe < text_.size() && text_[probe] == '"';
  }

  // Reads one string literal and returns its decoded bytes.
  std::string readStringLiteral() {
    if (text_.substr(at_, 2) == "u8") at_ += 2;
    if (peek() == 'R') {
      ++at_;
      // The delimiter sits between R" and '(': for R"x(a)x" the closing sequence built below is
      // )x" and the body is a.
      const std::size_t open = text_.find('(', at_ + 1);
      if (open == std::string_view::npos) {
        at_ = text_.size();
        return {};
      }
      const std::string closing = ")" + std::string(text_.substr(at_ + 1, open - at_ - 1)) + "\"";
      const std::size_t end = text_.find(closing, open + 1);
      // Without a closing sequence the body runs to the end of the text, and the cursor ends
      // there.
      const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
      // Raw bodies keep their backslashes undecoded, as the compiler does.
      std::string body(text_.substr(open + 1, stop - open - 1));
      at_ = end == std::string_view::npos ? text_.size() : end + closing.size();
      return body;
    }
    ++at_;  // opening quote
    std::string out;
    // Plain literal: escapes are decoded until an unescaped quote; a lone backslash as the very
    // last character is kept as is.
    while (!atEnd() && peek() != '"') {
      const char c = text_[at_++];
      if (c != '\\' || atEnd()) {
        out += c;
        continue;
      }
      const char e = text_[at_++];
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case 'a':
          out += '\a';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'v':
          out += '\v';
          break;
        // \x takes every following hex digit and keeps the low byte, so \x41 gives 'A'.
        case 'x': {
          std::uint32_t value = 0;
          while (!atEnd() && hexValue(peek()) >= 0) value = value * 16 + hexValue(text_[at_++]);
          out += static_cast<char>(value & 0xFF);
          break;
        }
        case 'u':
        case 'U': {
          std::uint32_t value = 0;
          for (int digits = e == 'u' ? 4 : 8; digits > 0 && !atEnd() && hexValue(peek()) >= 0;
               --digits) {
            value = value * 16 + hexValue(text_[at_++]);
          }
          appendUtf8(out, value);
          break;
        }
        default:
          // Up to three octal digits counting this one: \101 is 65, 'A'.
          if (e >= '0' && e <= '7') {
            std::uint32_t value = e - '0';
            for (int digits = 1; digits < 3 && peek() >= '0' && peek() <= '7'; ++digits) {
              value = value * 8 + (text_[at_++] - '0');
            }
            out += static_cast<char>(value & 0xFF);
          } else {
            out += e;  // \\ \" \' \? and anything unknown stand for themselves
          }
      }
    }
    if (!atEnd()) ++at_;  // closing quote
    return out;
  }

  // A backslash skips the next character so '\'' does not end early; an unclosed literal runs to
  // the end of the text.
  void skipCharacterLiteral() {
    ++at_;
    while (!atEnd() && peek() != '\'') {
      if (peek() == '\\') ++at_;
      ++at_;
    }
    if (!atEnd()) ++at_;
  }

  std::string_view readIdentifier() {
    const std::size_t start = at_;
    while (!atEnd() && isIdentifierChar(peek())) ++at_;
    return text_.substr(start, at_ - start);
  }

  // Whether the text right before `position` is "L10n::" as a name of its own.
  bool qualifiedByL10n(std::size_t position) const {
    constexpr std::string_view qualifier = "L10n::";
    if (position < qualifier.size()) return false;
    if (text_.substr(position - qualifier.size(), qualifier.size()) != qualifier) return false;
    const std::size_t before = position - qualifier.size();
    return before == 0 || !isIdentifierChar(text_[before - 1]);
  }

  // A quote is taken only when an identifier character follows, so 1'000 stays one number while a
  // quote that opens a literal after a number is left for skipCharacterLiteral.
  void skipNumber() {
    while (!atEnd() && (isIdentifierChar(peek()) || peek() == '.' ||
                        (peek() == '\'' && isIdentifierChar(peek(1))))) {
      ++at_;
    }
  }

  void advance() { ++at_; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

// Scanning resumes right after whatever was read, so lookups nested inside a non-literal argument
// are still found on later passes.
void scanL10nLookups(std::string_view source, const std::string& name, L10nKeyList& list) {
  SourceCursor cursor(source);
  while (!cursor.atEnd()) {
    cursor.skipSpace();
    if (cursor.atEnd()) break;
    const char c = cursor.peek();
    // Literals are read before identifiers so that a call written inside a string, like
    // "uiText(\"x\")", is never matched.
    if (cursor.atStringLiteral()) {
      cursor.readStringLiteral();
      continue;
    }
    // A digit here always starts a number, since identifiers are consumed whole further down.
    if (c >= '0' && c <= '9') {
      cursor.skipNumber();  // 1'000'000 holds no character literal
      continue;
    }
    if (c == '\'') {
      cursor.skipCharacterLiteral();
      continue;
    }
    // Any other punctuation is skipped one byte at a time.
    if (!isIdentifierChar(c)) {
      cursor.advance();
      continue;
    }
    const std::size_t start = cursor.position();
    const std::string_view identifier = cursor.readIdentifier();
    std::set<std::string>* table = nullptr;
    // uiText needs no qualifier, but the whole identifier must match, so myuiText is no lookup; ui
    // and engine count only after L10n::.
    if (identifier == "uiText") {
      table = &list.ui;
    } else if (identifier == "ui" && cursor.qualifiedByL10n(start)) {
      table = &list.ui;
    } else if (identifier == "engine" && cursor.qualifiedByL10n(start)) {
      table = &list.engine;
    }
    if (!table) continue;
    cursor.skipSpace();
    if (cursor.peek() != '(') continue;  // a mention, not a call
    cursor.advance();
    cursor.skipSpace();
    std::optional<std::string> key;
    // Adjacent literals are joined as the compiler joins them, with comments between them skipped;
    // key stays empty when the first argument starts with anything else.
    while (cursor.atStringLiteral()) {
      key = key.value_or("") + cursor.readStringLiteral();
      cursor.skipSpace();
    }
    // Anything but the end of the first argument after the literals ("…" + name, a ternary)
    // makes the key a runtime value.
    if (key && (cursor.peek() == ',' || cursor.peek() == ')')) {
      table->insert(*key);
    } else {
      // The place reported is the line of the lookup name, not of its argument.
      list.unlistedLookups.push_back(name + ":" + std::to_string(cursor.lineAt(start)));
    }
  }
}

// Each file is scanned into a fresh list so that definition files still add their keys while their
// unlisted lookups are dropped.
L10nKeyList extractL10nKeys(const fs::path& appDirectory) {
  // The lookups' own definitions hand a key parameter on; they are no lookup of a text.
  static const std::set<std::string> definitions = {"support/l10n.h", "support/l10n.cc",
                                                    "ui/ui_text.h"};
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(appDirectory)) {
    const std::string extension = entry.path().extension().string();
    // Only regular files ending exactly in .cc or .h are scanned.
    if (entry.is_regular_file() && (extension == ".cc" || extension == ".h")) {
      files.push_back(entry.path());
    }
  }
  // Sorting fixes the order of unlistedLookups from run to run; the key sets are ordered anyway.
  std::sort(files.begin(), files.end());
  L10nKeyList list;
  for (const fs::path& file : files) {
    // Binary mode keeps the bytes as written, '\r' included.
    std::ifstream stream(file, std::ios::binary);
    std::stringstream contents;
    contents << stream.rdbuf();
    // generic_string uses '/' separators, so the definitions paths match on every platform.
    const std::string relative = file.lexically_relative(appDirectory).generic_string();
    L10nKeyList found;
    scanL10nLookups(contents.str(), relative, found);
    list.ui.insert(found.ui.begin(), found.ui.end());
    list.engine.insert(found.engine.begin(), found.engine.end());
    if (!definitions.contains(relative)) {
      list.unlistedLookups.insert(list.unlistedLookups.end(), found.unlistedLookups.begin(),
                                  found.unlistedLookups.end());
    }
  }
  return list;
}

// ordered_json keeps "UI" before "Engine", in insertion order.
nlohmann::ordered_json l10nKeysJson(const L10nKeyList& list) {
  // std::set orders bytewise, which for UTF-8 is the order of the code points.
  return nlohmann::ordered_json{
      {"UI", std::vector<std::string>(list.ui.begin(), list.ui.end())},
      {"Engine", std::vector<std::string>(list.engine.begin(), list.engine.end())}};
}

}  // namespace clipsalve
