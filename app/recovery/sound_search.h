// The sound of a cut recording found without a reference, in the stretches the interleaved scan
// stepped over between the video's chunks: the AAC frames that can be proven, the configuration
// they prove, and where they play against the pictures. The reference-free path delivers what
// it finds as an ADTS stream beside the rebuilt video.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "recovery/frame_index.h"
#include "recovery/sound_outcome.h"

namespace clipsalve {

struct RecoveryFoundSound {
  // No value when nothing between the pictures looked like sound; notRecovered when something
  // did but none of it can be proven.
  std::optional<RecoverySoundStatus> outcome;
  int channels = 0;
  int sampleRate = 0;
  int samplingFrequencyIndex = -1;  // ISO/IEC 14496-3, Table 1.16
  // Where the first frame's first sample (the encoder's priming included) lies against the first
  // picture's decoding time, in seconds.
  double start = 0;
  std::vector<std::int64_t> offsets;  // each frame's offset in the file, in order
  std::vector<std::uint32_t> sizes;   // each frame's size
  // Seconds of sound shown: the frames less the priming.
  double duration() const;
};

namespace RecoverySoundSearch {

// AAC-LC encoders start with 1,024 samples of priming (the decoder's delay), and recordings say
// so in the sound's edit list. Without that list the sound is presented as if they had: its
// first 1,024 samples are skipped.
inline constexpr int primingSamples = 1024;
inline constexpr int samplesPerFrame = 1024;
// Bytes of another track looked through before a chunk of sound, in one stretch.
inline constexpr std::int64_t maximumLeadingBytes = 64 * 1024;

// The sound in `stretches` (file order, as the interleaved scan found them) of `data`, whose
// video has `pictures` complete pictures at `frameRate` per second. `cancelled` (when given) is
// called every 128 stretches and ends the search by throwing.
RecoveryFoundSound find(std::span<const std::uint8_t> data,
                        std::span<const RecoveryOtherStretch> stretches, double frameRate,
                        std::int64_t pictures,
                        const RecoveryCancellationCheck& cancelled = nullptr);

// The AudioSpecificConfig of plain AAC-LC: object type 2, the frequency index, the channels.
std::vector<std::uint8_t> audioSpecificConfig(int samplingFrequencyIndex, int channels);

// The found frames as an ADTS stream (ISO/IEC 13818-7, 6.2), each behind its 7-byte header.
std::vector<std::uint8_t> adts(std::span<const std::uint8_t> data, const RecoveryFoundSound& sound);

}  // namespace RecoverySoundSearch
}  // namespace clipsalve
