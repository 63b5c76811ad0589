// How a reference lays its tracks' chunks out in the file, learned once when it is read: which
// track's chunk comes right before each track's own, the bytes each other track's chunks take,
// and where each sound's chunks lie against the video's decoding time. The learning fills in
// the chunk patterns of the movie's tracks and the leads of its sounds.
#pragma once

#include <vector>

#include "recovery/reference_movie.h"
#include "recovery/sample_tables.h"

namespace clipsalve::RecoveryReferenceInterleave {

// `video`: the video's tables, null when they could not be read. `others`: the tables of each
// of movie.tracks, in the same order, empty for a track that could not be read. Sets the
// predecessors of movie.videoPattern and of every track's pattern, the chunk sizes of the
// tracks, and the leads and typical chunk duration of the sounds.
void learn(RecoveryReferenceMovie& movie, const RecoverySampleTables* video,
           const std::vector<RecoverySampleTables>& others);

}  // namespace clipsalve::RecoveryReferenceInterleave
