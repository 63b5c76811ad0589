// Any bytes as a reference clip: the box reader and the parameter-set readers must answer with
// a track or a movie, or their one failure, never read outside the data; the timecode and telemetry
// tracks are read without failing.
#include <cstddef>
#include <cstdint>
#include <span>

#include "recovery/codec_parameters.h"
#include "recovery/reference_data_track.h"
#include "recovery/reference_movie.h"
#include "recovery/unreadable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace clipsalve;
  (void)RecoveryReferenceDataTrack::read(std::span<const std::uint8_t>(data, size));
  try {
    const RecoveryReferenceVideo video =
        RecoveryReferenceVideo::read(std::span<const std::uint8_t>(data, size));
    (void)video.codecParameters();
  } catch (const RecoveryUnreadable&) {
  }
  // The whole movie too: every other track, its sound description and its interleave.
  try {
    (void)RecoveryReferenceMovie::read(std::span<const std::uint8_t>(data, size));
  } catch (const RecoveryUnreadable&) {
  }
  return 0;
}
