// A silent AAC frame for a track's own AudioSpecificConfig: every channel element of its
// channel configuration with no spectral data at all, so a decoder outputs zeros. Written where
// frames of a sound were lost and how many is known exactly, so that what follows keeps its
// place in time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace clipsalve::untrunc {

// The raw_data_block() of one silent frame (ISO/IEC 14496-3, 4.4.2.1), for an AAC-LC
// configuration (object type 2) of channel configuration 1 to 7. No value for any other
// configuration (SBR, PS, a program config element), which this writer does not describe.
std::optional<std::vector<std::uint8_t>> silentAACFrame(
    std::span<const std::uint8_t> audioSpecificConfig);

}  // namespace clipsalve::untrunc
