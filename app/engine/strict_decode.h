// The full-decode verification: ffmpeg in its strictest mode decodes every frame, and only a
// clean run with an empty error output and at least one frame passes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/repair_types.h"

namespace clipsalve {

std::vector<std::string> strictDecodeArguments(const std::filesystem::path& location,
                                               const std::optional<std::string>& format);

// The frame count of one running decode, written by the output reader, read by the worker.
class RecoveryDecodeState {
 public:
  using ProgressHandler = std::function<void(const RepairProgress&)>;

  // Handles one line of ffmpeg's "-progress" output.
  void consume(const std::string& line, std::int64_t expected, double duration, double base,
               double span, const ProgressHandler& progress);
  std::int64_t value() const;

 private:
  mutable std::mutex lock_;
  std::int64_t value_ = 0;
};

}  // namespace clipsalve
