// `clipsalve-cli profiles learn|list|remove`: the user's learned camera settings. `learn` reads
// a healthy clip's settings, proves them on its first pictures and keeps them, so that later
// recordings of the same camera whose header was lost can be repaired without a reference.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace CLI {
class App;
}

namespace clipsalve::cli {

// Registers the subcommand; when the command line chooses it, `action` becomes its body, which
// returns the exit status (0 done, 1 failed).
void addProfilesCommand(CLI::App& app, std::function<int()>& action);

int learnProfile(const std::filesystem::path& healthy, const std::string& name, bool json,
                 std::ostream& out, std::ostream& err);
int listProfiles(bool json, std::ostream& out, std::ostream& err);
int removeProfile(const std::string& id, bool json, std::ostream& out, std::ostream& err);

}  // namespace clipsalve::cli
