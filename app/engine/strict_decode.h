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

// How the decoder of the first video stream may spread its work over the machine's cores:
// "-threads" and its value, then, when threads are used, the kind of threading. `codec` is the
// codec's name as ffprobe gives it ("h264", "hevc"); a codec whose threaded decode has not
// been shown to see every damage that one thread sees decodes on one thread.
std::vector<std::string> strictDecodeThreading(const std::string& codec);

std::vector<std::string> strictDecodeArguments(const std::filesystem::path& location,
                                               const std::optional<std::string>& format,
                                               const std::string& codec);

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
