#include "cli/command_line_check.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string_view>

#include "support/l10n.h"

namespace clipsalve::cli {

namespace {

// The options that take a value, as the subcommands declare them.
constexpr std::string_view valueOptions[] = {"--lang", "--reference", "--references",
                                             "--output-dir", "--fps", "--name"};
constexpr std::string_view flags[] = {"--json", "--quiet", "--help", "-h", "--version"};
constexpr std::string_view commandWords[] = {"repair", "inspect", "profiles",
                                             "learn",  "list",    "remove"};

bool contains(const auto& list, std::string_view word) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

std::optional<double> number(const std::string& text) {
  try {
    std::size_t used = 0;
    const double value = std::stod(text, &used);
    if (used == text.size() && !text.empty() && !std::isspace(static_cast<unsigned char>(text[0])))
      return value;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::optional<std::string> valueMistake(std::string_view option, const std::string& value) {
  if (option == "--fps") {
    const std::optional<double> rate = number(value);
    if (!rate) return L10n::ui("La cadence doit être un nombre, par exemple 25 ou 29.97.");
    if (!std::isfinite(*rate) || *rate < lowestFrameRate || *rate > highestFrameRate) {
      return L10n::engine("La cadence doit être comprise entre 1 et 240 images par seconde.");
    }
  }
  if (option == "--lang" && !knownLanguage(value)) {
    std::string codes;
    for (const std::string& code : L10n::supportedLanguages)
      codes += (codes.empty() ? "" : ", ") + code;
    return L10n::ui("Langue inconnue : « %@ ». Codes possibles : %@.", value, codes);
  }
  return std::nullopt;
}

}  // namespace

bool knownLanguage(const std::string& tag) {
  std::string primary;
  for (const char c : tag) {
    if (c == '-' || c == '_') break;
    primary += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return std::any_of(
      L10n::supportedLanguages.begin(), L10n::supportedLanguages.end(),
      [&](const std::string& code) { return code.substr(0, code.find('-')) == primary; });
}

std::optional<std::string> requestedLanguage(const std::vector<std::string>& arguments) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--") break;
    if (arguments[i] == "--lang" && i + 1 < arguments.size()) return arguments[i + 1];
    if (arguments[i].starts_with("--lang=")) return arguments[i].substr(7);
  }
  return std::nullopt;
}

std::optional<std::string> commandLineMistake(const std::vector<std::string>& arguments) {
  // A reference given, or a folder of them, and none wanted: which one is meant cannot be told.
  const auto end = std::find(arguments.begin(), arguments.end(), "--");
  const auto given = [&](std::string_view option) {
    return std::any_of(arguments.begin(), end, [&](const std::string& argument) {
      return argument == option || argument.starts_with(std::string(option) + "=");
    });
  };
  if (given("--no-reference") && (given("--reference") || given("--references"))) {
    return L10n::ui("--no-reference ne se donne pas avec --reference ni avec --references.");
  }
  std::string command;  // the subcommand's words so far, for the example of "--"
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--") break;  // everything after it is a file or a name
    if (contains(commandWords, argument)) {
      command += (command.empty() ? "" : " ") + argument;
      continue;
    }
    if (contains(valueOptions, argument)) {
      // A missing value is the parser's to tell.
      if (i + 1 >= arguments.size()) return std::nullopt;
      const std::string& value = arguments[++i];
      // A negative rate is a number, not an option: the range says what is wrong with it.
      const bool optionLike = value.starts_with("-") && !(argument == "--fps" && number(value));
      if (optionLike) {
        return L10n::ui(
            "L’option %@ attend une valeur, mais « %@ » ressemble à une option. Pour une valeur "
            "qui commence par un tiret, écrivez %@=%@.",
            argument, value, argument, value);
      }
      if (const auto mistake = valueMistake(argument, value)) return mistake;
      continue;
    }
    const std::size_t equals = argument.find('=');
    if (argument.starts_with("--") && equals != std::string::npos &&
        contains(valueOptions, std::string_view(argument).substr(0, equals))) {
      if (const auto mistake = valueMistake(std::string_view(argument).substr(0, equals),
                                            argument.substr(equals + 1)))
        return mistake;
      continue;
    }
    // "-clip.mp4": no option of ours has a single dash and more than one letter, so it is a
    // file's name given where options go.
    if (argument.size() > 1 && argument[0] == '-' && argument[1] != '-' &&
        !contains(flags, argument)) {
      return L10n::ui(
          "« %@ » n’est pas une option. Un fichier dont le nom commence par un tiret se donne "
          "après « -- », par exemple : clipsalve-cli %@ -- %@",
          argument, command.empty() ? std::string("repair") : command, argument);
    }
  }
  return std::nullopt;
}

}  // namespace clipsalve::cli
