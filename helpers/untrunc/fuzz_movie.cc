// Any bytes as a reference clip, read whole: the video, every other track, the sound
// descriptions and the interleave must come back as a movie whose indices all point where they
// should, or as the reader's one failure, never from outside the data. A movie read is then
// written out again around two pictures, as a rebuild would, so the writer's own reads of the
// reference's boxes (track headers, sample entries) are held to the same rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "recovery/codec_parameters.h"
#include "recovery/reference_movie.h"
#include "recovery/unreadable.h"
#include "untrunc/movie_box.h"

namespace {

using namespace clipsalve;
using namespace clipsalve::untrunc;

bool pointsIntoTracks(const RecoveryChunkPattern& pattern, std::size_t tracks) {
  for (const int before : pattern.predecessors) {
    if (before != RecoveryChunkPattern::noTrack && before != RecoveryChunkPattern::videoTrack &&
        (before < 0 || static_cast<std::size_t>(before) >= tracks))
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RecoveryReferenceMovie movie;
  try {
    movie = RecoveryReferenceMovie::read(std::span<const std::uint8_t>(data, size));
  } catch (const RecoveryUnreadable&) {
    return 0;
  }
  const std::size_t tracks = movie.tracks.size();
  if (!pointsIntoTracks(movie.videoPattern, tracks)) std::abort();
  for (const RecoveryReferenceOtherTrack& track : movie.tracks) {
    if (!pointsIntoTracks(track.pattern, tracks)) std::abort();
  }
  for (const RecoveryReferenceSound& sound : movie.sounds) {
    if (sound.track < 0 || static_cast<std::size_t>(sound.track) >= tracks) std::abort();
  }
  try {
    (void)movie.video.codecParameters();
  } catch (const RecoveryUnreadable&) {
  }

  MovieDescription description;
  description.track = &movie.video;
  description.movieTimescale = movie.movieTimescale;
  description.mediaDataOffset = 48;
  description.sampleSizes = {100, 60};
  description.syncSamples = {true, false};
  std::vector<SoundDescription> sounds;
  for (const RecoveryReferenceSound& sound : movie.sounds) {
    if (!sound.format || sound.timescale == 0) continue;
    SoundDescription written;
    written.sound = &sound;
    written.sampleCount = 2;
    written.sampleSizes = {10, 10};
    written.chunks = {{208, 2}};
    sounds.push_back(written);
  }
  description.sounds = sounds;
  (void)fileTypeBox(movie);
  (void)movieBox(description);
  return 0;
}
