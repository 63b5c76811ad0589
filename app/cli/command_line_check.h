// The mistakes on a command line that the option parser would take in silently or tell only in
// its own words: an option's value that is itself an option (`--reference --json`), a file name
// beginning with a dash given where an option goes, a frame rate the engine would refuse, a
// language Clipsalve does not speak. Each one is a usage error with our own sentence.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace clipsalve::cli {

// The first mistake among the arguments (without the program's name), as the sentence to show;
// no value when there is none that this check knows of.
std::optional<std::string> commandLineMistake(const std::vector<std::string>& arguments);

// The value of --lang (either form) when one is given.
std::optional<std::string> requestedLanguage(const std::vector<std::string>& arguments);

// Whether a --lang value names one of the supported languages (a tag such as pt-BR or zh_TW
// counts for the language it names).
bool knownLanguage(const std::string& tag);

// The rates the engine accepts, frames per second.
inline constexpr double lowestFrameRate = 1;
inline constexpr double highestFrameRate = 240;

}  // namespace clipsalve::cli
