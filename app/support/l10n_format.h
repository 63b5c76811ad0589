// Typed formatting of a translated text: printf-style placeholders (%@, %d, %.3f, positions as
// %2$@) filled from typed arguments, numbers with the language's decimal separator. Only for
// texts shown to people; numbers handed to helper tools never go through it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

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

// printf-style formatting with typed arguments: %@ %s %d %i %u %x %X %o %f %F %e %E %g %G %%,
// flags, width, precision and positions (%2$@). A placeholder whose argument is missing or
// of a kind it cannot show is copied as it stands; surplus arguments are ignored.
std::string format(std::string_view text, std::span<const L10nArg> arguments,
                   std::string_view languageCode);

}  // namespace L10n
}  // namespace clipsalve
