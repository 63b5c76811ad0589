/*
 * Fills in only what one track's own tables tell. The predecessors and chunk sizes stay empty for
 * the interleave to learn.
 */
#include "recovery/chunk_pattern.h"

#include <set>

namespace clipsalve {

RecoveryChunkPattern RecoveryChunkPattern::of(const RecoverySampleTables& tables) {
  RecoveryChunkPattern pattern;
  std::set<std::uint32_t> distinct;
  for (const std::uint32_t n : tables.chunkSamples) {
    // Zero counts are skipped, and once 256 distinct values are held, new ones are dropped.
    if (n > 0 && distinct.size() < 256) distinct.insert(n);
  }
  pattern.samplesPerChunk.assign(distinct.begin(), distinct.end());
  pattern.constantSampleSize = tables.sharedSampleSize;
  return pattern;
}

}  // namespace clipsalve
