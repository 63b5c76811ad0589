#include "untrunc/other_chunks.h"

#include <algorithm>

#include "recovery/metadata_record.h"

namespace clipsalve::untrunc {
namespace {

// AAC runs and records are proven offset by offset: only over a span this narrow. A wider one
// comes after a chunk of varying size, whose span of sizes reaches the next picture itself.
constexpr std::int64_t maximumProvenSpan = 4096;
// A track whose chunks the reference never shows whole may take up to this many bytes.
constexpr std::int64_t unknownChunkSize = 1024 * 1024;

}  // namespace

OtherChunks::OtherChunks(const RecoveryReferenceMovie& movie, SoundCollector& sounds,
                         std::span<const std::uint8_t> data, std::int64_t upper)
    : movie_(movie), sounds_(sounds), data_(data), upper_(upper) {}

// Whether a chunk may come after one of `kind` where the reference puts chunks after those of
// `predecessors`: always but in the first pass, at the start of the data and after a record.
bool OtherChunks::placed(const std::vector<int>& predecessors, int kind,
                         RecoveryStepPass pass) const {
  if (pass != RecoveryStepPass::inPlace || kind == RecoveryChunkEnds::atStart || kind == -1)
    return true;
  return std::find(predecessors.begin(), predecessors.end(), kind) != predecessors.end();
}

bool OtherChunks::videoMayFollow(int kind, RecoveryStepPass pass) const {
  return placed(movie_.videoPattern.predecessors, kind, pass);
}

void OtherChunks::ends(const RecoveryChunkEnds& from, RecoveryStepPass pass,
                       std::vector<RecoveryChunkEnds>& out) {
  const std::int64_t low = from.low;
  const std::int64_t high = from.high;
  const bool narrow = high - low < maximumProvenSpan;
  const bool opening = from.opening || from.kind == RecoveryChunkEnds::atStart;
  std::vector<int> aac;
  for (std::size_t t = 0; t < movie_.tracks.size(); ++t) {
    const RecoveryChunkPattern& pattern = movie_.tracks[t].pattern;
    if (!placed(pattern.predecessors, from.kind, pass)) continue;
    const int kind = static_cast<int>(t);
    const auto shifted = [&](std::int64_t size) {
      if (size > 0) out.push_back({low + size, high + size, kind, opening});
    };
    const auto sound =
        std::find_if(movie_.sounds.begin(), movie_.sounds.end(),
                     [&](const RecoveryReferenceSound& s) { return s.track == kind; });
    const bool provable = sound != movie_.sounds.end() && sound->format &&
                          sound->format->coding != RecoveryAudioCoding::other;
    // Two chunks of one track back to back, each known by its size alone, could cover any
    // bytes (a camera's 16-byte records six times over reach into its next picture): only
    // where the recording opens, as cameras write their first records there.
    const bool bySizeAlone = sound == movie_.sounds.end() &&
                             (pattern.constantSampleSize > 0 || pattern.repeatingSizes);
    if (bySizeAlone && from.kind == kind && !opening) continue;
    // A sound chunk is proven where it lies; one that fails its proof (damaged inside) still
    // takes about as many bytes as the reference's do, and is stepped over by their span.
    if (provable && sound->format->coding == RecoveryAudioCoding::aac) {
      aac.push_back(kind);
    } else if (provable && sound->format->bytesPerFrame > 0 && !pattern.samplesPerChunk.empty()) {
      for (const std::uint32_t n : pattern.samplesPerChunk)
        shifted(static_cast<std::int64_t>(n) * sound->format->bytesPerFrame);
    } else if (sound == movie_.sounds.end() && pattern.constantSampleSize > 0 &&
               !pattern.samplesPerChunk.empty()) {
      for (const std::uint32_t n : pattern.samplesPerChunk)
        shifted(static_cast<std::int64_t>(n) * pattern.constantSampleSize);
      continue;
    } else if (pattern.repeatingSizes) {
      for (const std::uint64_t size : pattern.chunkSizes) shifted(static_cast<std::int64_t>(size));
      continue;
    }
    if (pass != RecoveryStepPass::ranges) continue;
    if (pattern.largestChunk > 0) {
      out.push_back(
          {low + std::max<std::int64_t>(1, static_cast<std::int64_t>(pattern.smallestChunk / 2)),
           high + 2 * static_cast<std::int64_t>(pattern.largestChunk), kind, opening});
    } else {
      out.push_back({low + 1, high + unknownChunkSize, kind, opening});
    }
  }
  if (!narrow) return;
  for (std::int64_t p = low; p <= high && p < upper_; ++p) {
    if (!aac.empty()) {
      // Which sound a run of frames belongs to is the collector's to prove; any of them may
      // end here.
      soundEnds_.clear();
      sounds_.soundChunkEnds(p, upper_, soundEnds_);
      for (const std::int64_t end : soundEnds_) {
        for (const int kind : aac) out.push_back({end, end, kind, opening});
      }
    }
    if (movie_.djiMetadata) {
      if (const auto end = metadataRecordEnd(data_, p, upper_))
        out.push_back({*end, *end, -1, opening});
    }
  }
}

}  // namespace clipsalve::untrunc
