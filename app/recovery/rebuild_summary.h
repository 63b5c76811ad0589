// What the reconstructing helper tells the engine of a rebuild, as one value: the pictures, each
// sound, the timecode and telemetry kept, the tracks left out and the pictures taken right
// after other tracks' bytes. The helper writes it as one line of JSON and the engine reads it
// back through this pair of functions only, so a name changed on one side is changed on both.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recovery/sound_outcome.h"

namespace clipsalve {

struct RecoveryRebuildSummary {
  std::int64_t pictures = 0;
  double duration = 0;  // seconds of pictures
  bool djiMetadata = false;
  // Zero-based decoding-order indices of pictures taken right after other tracks' bytes,
  // ascending and distinct, at most the last 16.
  std::vector<std::int64_t> steppedPictures;
  bool timecode = false;       // the damaged file's timecode is in the rebuilt file
  std::int64_t telemetry = 0;  // telemetry samples in the rebuilt file
  // The sample entry types of the reference's tracks beside video and sound that the rebuilt
  // file does not carry.
  std::vector<std::string> leftOutTracks;
  std::vector<RecoverySoundOutcome> sounds;

  // A sound was recognised by its own frames, the reference having none.
  bool soundWithoutReference() const;

  bool operator==(const RecoveryRebuildSummary&) const = default;
};

// The summary as one line of JSON.
std::string writeRebuildSummary(const RecoveryRebuildSummary& summary);
// The summary a line of JSON gives; no value when it is not a JSON object. Fields it lacks or
// that have another type keep their defaults; stepped pictures come back ascending and
// distinct whatever the line said.
std::optional<RecoveryRebuildSummary> readRebuildSummary(std::string_view json);

}  // namespace clipsalve
