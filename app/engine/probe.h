// The media probe: what ffprobe says of the first video stream of a file and, asked apart, of
// each of its sound streams.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/decode_segments.h"
#include "engine/repair_types.h"

namespace clipsalve {

// With `pictures`, every picture of the stream is listed too (parsePictures).
std::vector<std::string> probeArguments(const std::filesystem::path& location,
                                        const std::optional<std::string>& format,
                                        bool pictures = false);

// Reads ffprobe's JSON answer; no value when it does not describe a usable video stream.
std::optional<RecoveryMediaInfo> parseProbe(const std::string& json);

// The pictures listed in an answer to probeArguments with `pictures`; no value when the answer
// lacks a picture's time, place or size, or the stream's time base.
std::optional<RecoveryDecodePictures> parsePictures(const std::string& json);

// Every sound stream's codec, sample rate, channels and duration.
std::vector<std::string> soundProbeArguments(const std::filesystem::path& location);

// Reads ffprobe's JSON answer to soundProbeArguments: one entry per stream listed, in order;
// what a stream does not say stays empty or 0. No entries for an unreadable answer.
std::vector<RecoveryProbedSound> parseSoundProbe(const std::string& json);

}  // namespace clipsalve
