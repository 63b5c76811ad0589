// What a healthy clip's header says of the camera that recorded it: codec, frame rate and
// parameter sets, read from the clip's bytes alone, before camera learning proves them by
// decoding. Any bytes may come in; whatever cannot be read is the one failure that says the
// clip cannot teach its settings.
#pragma once

#include <cstdint>
#include <span>

#include "recovery/codec_parameters.h"
#include "support/user_catalog.h"

namespace clipsalve {

struct RecoveryCameraHeader {
  // Codec, rate and parameter sets (each distinct set once, in Annex B with four-byte start
  // codes); the size is left to the proof, which asks a decoder.
  RecoveryLearnedSettings settings;
  RecoveryCodecParameters parsed;
};

// Reads the header of the MP4/MOV file `clip`. Fails with a RepairFailure when it holds no
// readable H.264/H.265 video header, when its pictures are field-coded, or when it states no
// frame rate from 1 to 240.
RecoveryCameraHeader readCameraHeader(std::span<const std::uint8_t> clip);

}  // namespace clipsalve
