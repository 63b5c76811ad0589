// The elementary stream rebuild: a clean Annex B stream written from a frame index.
#pragma once

#include <cstdint>

namespace clipsalve {

// Progress of the full rebuild is reported after every 32nd frame.
inline constexpr std::int64_t kRebuildProgressInterval = 32;

}  // namespace clipsalve
