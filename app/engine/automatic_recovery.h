// Command line of the reference-free path's last step: the rebuilt elementary stream wrapped
// into MP4 at a constant rate, without re-encoding.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engine/automatic_sound.h"
#include "recovery/nal.h"

namespace clipsalve {

// "30000/1001", "24000/1001", "60000/1001" for the NTSC rates, else the rate with 8 decimals.
std::string muxRateText(double rate);

// With `sound`: its ADTS stream as a second input, shifted to its time, copied beside the video.
std::vector<std::string> muxArguments(double rate, RecoveryCodec codec,
                                      const std::filesystem::path& images,
                                      const std::filesystem::path& destination,
                                      const RecoveryMuxSound* sound = nullptr,
                                      std::int64_t indexRoom = 0);

// The sample that proves a candidate's parameter sets: at most this many frames.
inline constexpr std::int64_t kSampleFrames = 12;

}  // namespace clipsalve
