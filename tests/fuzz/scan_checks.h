// What every frame index must satisfy whatever the file: frames lie inside it, in file order,
// each NAL unit right after its prefix, and the counts within the readers' caps.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <span>

#include "recovery/dji_index.h"

namespace clipsalve::fuzzing {

inline void checkIndex(const RecoveryFrameIndex& index, std::span<const std::uint8_t> data) {
  const auto length = static_cast<std::int64_t>(data.size());
  if (index.frames.size() < 2) std::abort();
  std::int64_t previousEnd = 0;
  std::size_t nals = 0;
  for (const RecoveryFrame& frame : index.frames) {
    if (frame.nals.empty()) std::abort();
    for (const RecoveryNAL& nal : frame.nals) {
      if (nal.offset < previousEnd || nal.size < 1 || nal.end() > length) std::abort();
      if (nal.prefixSize != 3 && nal.prefixSize != 4) std::abort();
      previousEnd = nal.end();
      ++nals;
    }
  }
  if (nals > 2'000'000) std::abort();
  if (index.parameterSets.size() > 4'194'304 + 4 * 256) std::abort();
  if (index.skippedMetadataBytes < 0 || index.skippedMetadataBytes > length) std::abort();
}

}  // namespace clipsalve::fuzzing
