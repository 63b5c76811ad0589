// The media probe: what ffprobe says of the first video stream of a file and, asked apart, of
// each of its sound streams.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/decode_segments.h"
#include "engine/repair_types.h"

namespace clipsalve {

std::vector<std::string> probeArguments(const std::filesystem::path& location,
                                        const std::optional<std::string>& format);

// Reads ffprobe's JSON answer; no value when it does not describe a usable video stream.
std::optional<RecoveryMediaInfo> parseProbe(const std::string& json);

// Every picture of a container's first video stream, with its time base, size and the file's
// start time, one line each ("packet|pts=0|pos=48|size=16449|flags=K_").
std::vector<std::string> pictureListArguments(const std::filesystem::path& location);

// Reads the answer to pictureListArguments line by line, as the tool writes it.
class RecoveryPictureListing {
 public:
  void consume(std::string_view line);
  // No value when a picture lacked its time, place or size, or the stream its time base.
  std::optional<RecoveryDecodePictures> finish() const;

 private:
  RecoveryDecodePictures pictures_;
  bool based_ = false;
  bool broken_ = false;
};

// Every sound stream's codec, sample rate, channels and duration.
std::vector<std::string> soundProbeArguments(const std::filesystem::path& location);

// Reads ffprobe's JSON answer to soundProbeArguments: one entry per stream listed, in order;
// what a stream does not say stays empty or 0. No entries for an unreadable answer.
std::vector<RecoveryProbedSound> parseSoundProbe(const std::string& json);

}  // namespace clipsalve
