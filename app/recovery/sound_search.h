// The sound of a cut recording found without a reference: in the stretches the interleaved scan
// stepped over between the video's chunks, a chunk of AAC-LC frames that decode one after another
// and end exactly where the stretch ends, chunk after chunk. With no sample description, the
// configuration is what the bytes and the pictures prove: the channel layout is the one whose
// elements every frame carries, the sample rate the one, among AAC's, at which every chunk lasts
// as long as the video beside it. A sound whose rate more than one configuration explains, or
// whose stretches hold no such chunks (PCM, which no decoder can tell from other bytes), is not
// delivered; one that loses its thread stops there, so it never drifts against the picture.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "recovery/dji_index.h"

namespace clipsalve {

struct RecoveryFoundSound {
  enum class Outcome {
    none,          // nothing between the pictures looked like sound
    recovered,     // every stretch's sound, up to the pictures' end or the data's
    truncated,     // proven up to a point, then the thread was lost
    notRecovered,  // something looked like sound, but none of it can be proven
  };
  Outcome outcome = Outcome::none;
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
