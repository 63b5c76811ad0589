// clipsalve-cli: the repair from a terminal.
#include <CLI/CLI.hpp>

#include "cli/repair_command.h"
#include "support/l10n.h"

int main(int argc, char** argv) {
  using namespace clipsalve;
  CLI::App app{"Clipsalve repairs video recordings that were cut short.", "clipsalve-cli"};
  app.require_subcommand(1);
  std::optional<std::string> language;
  app.add_option("--lang", language, "interface language (fr, en, de, es, it, pt, ru, ja, ko, zh-Hans, zh-Hant)");
  app.parse_complete_callback([&language] {
    if (language) L10n::setLanguageOverride(*language);
  });

  int exitCode = cli::ExitCode::usage;
  cli::RepairOptions repair;
  cli::addRepairCommand(app, repair, exitCode);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    app.exit(error);
    return cli::ExitCode::usage;
  }
  return exitCode;
}
