// One run of the helper: read the reference, find and walk the damaged file's media payload,
// copy the complete pictures into a new MP4 and give it a movie box built from the reference.
// The output appears under its final name only once it is whole, and never replaces a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "untrunc/stream_walker.h"

namespace clipsalve::untrunc {

struct ReconstructionOptions {
  bool stepOver = false;
  std::function<void(int percent)> progress;
};

struct ReconstructionResult {
  std::filesystem::path output;
  std::int64_t pictures = 0;      // pictures written
  std::int64_t orderDropped = 0;  // complete pictures left out to keep presentation whole
  WalkSummary walk;
};

// `<DAMAGED stem>_fixed.mp4`.
std::filesystem::path outputName(const std::filesystem::path& damaged);

// Fails with UntruncFailure (one English sentence) or std::system_error from the file system.
ReconstructionResult reconstruct(const std::filesystem::path& reference,
                                 const std::filesystem::path& damaged,
                                 const std::filesystem::path& destination,
                                 const ReconstructionOptions& options);

// Where the media payload lies: the media-bounds reader's answer, or, for a file whose boxes
// after the media data are cut or missing, the first "mdat" box's payload as far as it goes.
struct Payload {
  std::int64_t lower = 0;
  std::int64_t upper = 0;
  bool truncated = false;
  bool openEnded = false;  // the box's size field is 0: it ends wherever the file ends
};
Payload findPayload(std::span<const std::uint8_t> file);

}  // namespace clipsalve::untrunc
