// Where a track's chunks lie among the other tracks' chunks in a reference: how many samples
// its chunks hold, which track's chunk comes right before one of its own, and the bytes its
// chunks take. The helper steps over a damaged file's other tracks, and looks for its sound,
// where the reference's patterns put them.
#pragma once

#include <cstdint>
#include <vector>

#include "recovery/sample_tables.h"

namespace clipsalve {

struct RecoveryChunkPattern {
  // What a predecessor may be besides an index into the reference movie's other tracks.
  static constexpr int noTrack = -1;     // the chunk is the first of all
  static constexpr int videoTrack = -2;  // the video's chunk

  std::vector<std::uint32_t> samplesPerChunk;  // distinct values, sorted
  std::vector<int> predecessors;               // sorted; see noTrack and videoTrack
  std::uint32_t constantSampleSize = 0;        // the one size of every sample, 0 when they vary
  // The bytes its chunks take in the reference (up to the next chunk of any track): the
  // distinct sizes when there are few, and the smallest and largest; 0 when none is known.
  std::vector<std::uint64_t> chunkSizes;
  std::uint64_t smallestChunk = 0;
  std::uint64_t largestChunk = 0;
  // The same few sizes come back again and again (records of a fixed layout): the sizes
  // themselves, not their range, are what its chunks take.
  bool repeatingSizes = false;

  // What a track's own tables tell: the samples its chunks hold and its constant sample size.
  // The rest is learned from the interleave of every track (RecoveryReferenceInterleave).
  static RecoveryChunkPattern of(const RecoverySampleTables& tables);
};

}  // namespace clipsalve
