// The sound of a recording whose reference has none: its AAC frames, found between the
// pictures as the path without a reference finds them (each proves itself, the rate and the
// channels from the frames and the standard configurations), described as a sound track of
// their own so the rebuilt movie carries them in step with its pictures.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "recovery/reference_movie.h"
#include "recovery/sound_search.h"

namespace clipsalve::untrunc {

struct OwnSound {
  RecoveryReferenceSound sound;  // the track's description, as a reference's sound would be
  RecoveryFoundSound frames;     // the frames found, in file order
};

// The sound in `stretches` of `data` (the bytes the walk took for no video), whose video has
// `pictures` pictures at `frameRate`; no value when none is proven.
std::optional<OwnSound> findOwnSound(std::span<const std::uint8_t> data,
                                     std::span<const RecoveryOtherStretch> stretches,
                                     double frameRate, std::int64_t pictures,
                                     std::uint32_t movieTimescale);

// An ISO sample entry ("mp4a" with its "esds") for plain AAC of this configuration.
std::vector<std::uint8_t> aacSampleEntry(std::span<const std::uint8_t> audioSpecificConfig,
                                         int channels, int sampleRate);

}  // namespace clipsalve::untrunc
