// `clipsalve-cli repair`: the window's repair from a terminal, with the same engine, request
// and messages, a progress line, an optional JSON answer and exit codes a script can test.
#pragma once

#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace clipsalve::cli {

struct RepairOptions {
  std::string input;
  std::optional<std::string> reference;
  std::optional<std::string> outputDirectory;
  std::optional<double> frameRate;
  bool json = false;
  bool quiet = false;
};

enum ExitCode { repaired = 0, failed = 1, usage = 2, alreadyReadable = 3, cancelled = 130 };

// Registers the subcommand; its callback runs the repair and stores the exit code.
void addRepairCommand(CLI::App& app, RepairOptions& options, int& exitCode);
int runRepair(const RepairOptions& options);

}  // namespace clipsalve::cli
