// `clipsalve-cli repair`: the window's repair from a terminal, with the same engine, request
// and messages, a progress line, an optional JSON answer and exit codes a script can test; for
// several files or folders, each file in turn and a summary of them all.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace clipsalve::cli {

struct RepairOptions {
  // One file repairs it as before; several, or a folder, repair each damaged file in turn.
  std::vector<std::string> inputs;
  bool recursive = false;
  std::optional<std::string> reference;
  // Several files: candidates for a reference beside the damaged files' own folders, or none.
  std::optional<std::string> references;
  bool noReference = false;
  std::optional<std::string> outputDirectory;
  std::optional<std::string> frameRateText;  // as given; checked to be a number
  std::optional<double> frameRate;
  bool json = false;
  bool quiet = false;
};

enum ExitCode { repaired = 0, failed = 1, usage = 2, alreadyReadable = 3, cancelled = 130 };

// Registers the subcommand; when the command line chooses it, `action` becomes its body, which
// returns the exit status.
void addRepairCommand(CLI::App& app, std::function<int()>& action);
int runRepair(const RepairOptions& options);

}  // namespace clipsalve::cli
