// clipsalve-cli: the repair engine and its stream readers from a terminal. Each subcommand lives
// in its own file and registers itself here.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line_check.h"
#include "cli/inspect_command.h"
#include "cli/json_text.h"
#include "cli/profiles_command.h"
#include "cli/repair_command.h"
#include "support/l10n.h"

namespace {

// A script that asked for JSON gets JSON, even for a command line it got wrong.
bool wantsJson(const std::vector<std::string>& arguments) {
  const auto end = std::find(arguments.begin(), arguments.end(), "--");
  return std::find(arguments.begin(), end, "--json") != end;
}

int usageError(const std::string& message, const std::vector<std::string>& arguments) {
  if (wantsJson(arguments)) {
    std::cout << clipsalve::cli::jsonText(
                     nlohmann::json{{"status", "usageError"}, {"message", message}})
              << std::endl;
  } else {
    std::cerr << message << std::endl;
  }
  return clipsalve::cli::ExitCode::usage;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  // The language is chosen first, so that every message, a usage error's too, is in it.
  const std::optional<std::string> language = clipsalve::cli::requestedLanguage(arguments);
  if (language && clipsalve::cli::knownLanguage(*language))
    clipsalve::L10n::setLanguageOverride(*language);
  if (const auto mistake = clipsalve::cli::commandLineMistake(arguments))
    return usageError(*mistake, arguments);

  CLI::App app{"Clipsalve: repairs video recordings that were cut short", "clipsalve-cli"};
  app.require_subcommand(1);
  // Subcommands created below inherit this, so --lang may follow them.
  app.fallthrough();
  std::optional<std::string> languageOption;
  app.add_option("--lang", languageOption,
                 "Language of the messages: fr, en, de, es, it, pt, ru, ja, ko, zh-Hans, zh-Hant");
  // Answered as soon as it is read, before the subcommand is asked for.
  app.set_version_flag("--version", "clipsalve-cli " CLIPSALVE_VERSION " (" CLIPSALVE_BUILD ")")
      ->trigger_on_parse();

  std::function<int()> action;
  clipsalve::cli::addRepairCommand(app, action);
  clipsalve::cli::addInspectCommand(app, action);
  clipsalve::cli::addProfilesCommand(app, action);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForVersion& version) {
    if (!wantsJson(arguments)) return app.exit(version);
    std::cout << clipsalve::cli::jsonText(nlohmann::json{{"status", "version"},
                                                         {"version", CLIPSALVE_VERSION},
                                                         {"build", CLIPSALVE_BUILD}})
              << std::endl;
    return clipsalve::cli::ExitCode::repaired;
  } catch (const CLI::Success& success) {
    if (!wantsJson(arguments)) return app.exit(success);
    // The help of the subcommand asked about, or of the program.
    std::cout << clipsalve::cli::jsonText(nlohmann::json{{"status", "help"}, {"text", app.help()}})
              << std::endl;
    return clipsalve::cli::ExitCode::repaired;
  } catch (const CLI::ParseError& error) {
    if (wantsJson(arguments)) return usageError(error.what(), arguments);
    app.exit(error);
    return clipsalve::cli::ExitCode::usage;
  }
  return action ? action() : clipsalve::cli::ExitCode::usage;
}
