// `clipsalve-cli inspect INPUT [--json]`: what the stream readers find in a damaged file (the DJI
// frame index with its fallback), without repairing anything.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>

namespace CLI {
class App;
}

namespace clipsalve::cli {

// Registers the subcommand; when the command line chooses it, `action` becomes its body, which
// returns the exit status.
void addInspectCommand(CLI::App& app, std::function<int()>& action);

// Reads the file and reports on `out` (a summary, or one JSON object with `json`); a refused or
// unreadable file is reported on `err` (on `out` as {"status":"failed",...} with `json`).
// Returns 0 when the readers produced an index, 1 otherwise.
int inspect(const std::filesystem::path& input, bool json, std::ostream& out, std::ostream& err);

}  // namespace clipsalve::cli
