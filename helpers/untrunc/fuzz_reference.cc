// Any bytes as a reference clip: the box reader and the parameter-set readers must answer with
// a track or their one failure, never read outside the data.
#include <cstddef>
#include <cstdint>
#include <span>

#include "recovery/codec_parameters.h"
#include "untrunc/failure.h"
#include "untrunc/reference_track.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace clipsalve::untrunc;
  try {
    const ReferenceTrack track = readReference(std::span<const std::uint8_t>(data, size));
    (void)readCodecParameters(track);
  } catch (const UntruncFailure&) {
  }
  return 0;
}
