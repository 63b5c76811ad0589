// The chunks the reference's other tracks can put between two pictures of the damaged file:
// where one that starts at an offset may end. Sound chunks end where their proven frames end
// (AAC) or after as many sample frames as the reference's chunks hold (PCM); a track of
// samples of one size, or of records whose few sizes repeat, takes exactly those sizes; a
// track whose chunks vary takes the span of sizes the reference shows, with room to spare.
// The walk steps over bytes only through these.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "recovery/reference_movie.h"
#include "recovery/stream_walker.h"
#include "untrunc/sound_collector.h"

namespace clipsalve::untrunc {

class OtherChunks {
 public:
  // `data` is the damaged file, `upper` the end of its media data.
  OtherChunks(const RecoveryReferenceMovie& movie, SoundCollector& sounds,
              std::span<const std::uint8_t> data, std::int64_t upper);

  // Whether the reference has anything beside its video whose chunks could lie between
  // pictures; without it there is nothing to step over.
  bool any() const { return !movie_.tracks.empty(); }

  // For RecoveryWalkOptions::otherChunks: tags are indices into the movie's tracks, -1 for a
  // metadata record, or one of the walk's own.
  void ends(const RecoveryChunkEnds& from, RecoveryStepPass pass,
            std::vector<RecoveryChunkEnds>& out);
  // For RecoveryWalkOptions::videoMayFollow.
  bool videoMayFollow(int kind, RecoveryStepPass pass) const;

 private:
  const RecoveryReferenceMovie& movie_;
  SoundCollector& sounds_;
  std::span<const std::uint8_t> data_;
  std::int64_t upper_;
  bool placed(const std::vector<int>& predecessors, int kind, RecoveryStepPass pass) const;

  std::vector<std::int64_t> soundEnds_;
};

}  // namespace clipsalve::untrunc
