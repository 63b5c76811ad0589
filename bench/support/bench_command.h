// A tool run to the end by a benchmark, which stops at the first that fails.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/process_runner.h"

namespace clipsalve::bench {

inline RecoveryCommandResult command(const std::filesystem::path& program,
                                     const std::vector<std::string>& arguments) {
  RecoveryProcessRunner runner;
  RecoveryCommandResult result = runner.run(program, arguments);
  if (result.status != 0) throw std::runtime_error(program.string() + " failed: " + result.stderr);
  return result;
}

}  // namespace clipsalve::bench
