// clipsalve-cli: the repair engine and its stream readers from a terminal. Each subcommand lives
// in its own file and registers itself here.
#include <CLI/CLI.hpp>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "cli/inspect_command.h"
#include "cli/json_text.h"
#include "cli/profiles_command.h"
#include "cli/repair_command.h"
#include "support/l10n.h"

int main(int argc, char** argv) {
  CLI::App app{"Clipsalve: repairs video recordings that were cut short", "clipsalve-cli"};
  app.require_subcommand(1);
  // Subcommands created below inherit this, so --lang may follow them.
  app.fallthrough();
  std::optional<std::string> language;
  app.add_option("--lang", language, "Language of the messages (fr, en, de, ...)");
  // Answered as soon as it is read, before the subcommand is asked for.
  app.set_version_flag("--version", "clipsalve-cli " CLIPSALVE_VERSION " (" CLIPSALVE_BUILD ")")
      ->trigger_on_parse();

  std::function<int()> action;
  clipsalve::cli::addRepairCommand(app, action);
  clipsalve::cli::addInspectCommand(app, action);
  clipsalve::cli::addProfilesCommand(app, action);

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& success) {
    return app.exit(success);
  } catch (const CLI::ParseError& error) {
    // A script that asked for JSON gets JSON, even for a command line it got wrong.
    for (int i = 1; i < argc; ++i) {
      if (std::string(argv[i]) == "--json") {
        std::cout << clipsalve::cli::jsonText(
                         nlohmann::json{{"status", "usageError"}, {"message", error.what()}})
                  << std::endl;
        return clipsalve::cli::ExitCode::usage;
      }
    }
    app.exit(error);
    return clipsalve::cli::ExitCode::usage;
  }
  if (language) clipsalve::L10n::setLanguageOverride(*language);
  return action ? action() : clipsalve::cli::ExitCode::usage;
}
