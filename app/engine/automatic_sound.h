// The reference-free path's sound: what RecoverySoundSearch proves between the video's chunks of
// an interleaved recording, written as an ADTS stream into the work folder for the mux, and what
// the result says of it.
#pragma once

#include <functional>
#include <memory>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "engine/repair_types.h"
#include "recovery/dji_index.h"
#include "support/unnamed_file.h"

namespace clipsalve {

// A sound stream handed to the mux beside the rebuilt video: its file, and when its first
// sample (priming included) plays against the first picture, in seconds.
struct RecoveryMuxSound {
  std::shared_ptr<RecoveryUnnamedFile> file;  // the ADTS stream, a work file
  std::filesystem::path stream;               // its path for the tools
  double offset = 0;
  std::int64_t frames = 0;  // AAC frames in the stream
};

struct RecoveryAutomaticSound {
  std::vector<RepairSound> sounds;      // empty when nothing between the pictures was sound
  std::optional<RecoveryMuxSound> mux;  // present when sound is delivered
};

// Looks for the sound of `input` beside the pictures of `index`, whose rate in the file is
// `frameRate`; `manualRate`: the timeline changes, so a proven sound is left out. Writes the
// sound into a work file `streamFile` makes when there is sound to deliver. Fails with
// std::system_error when the input cannot be read or the stream cannot be written, and with
// what `cancelled` throws.
RecoveryAutomaticSound findAutomaticSound(
    const std::filesystem::path& input, const RecoveryFrameIndex& index, double frameRate,
    bool manualRate, const std::function<std::shared_ptr<RecoveryUnnamedFile>()>& streamFile,
    const RecoveryCancellationCheck& cancelled);

}  // namespace clipsalve
