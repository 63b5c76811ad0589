#include "recovery/reference_interleave.h"

#include <algorithm>
#include <cstdint>
#include <set>

namespace clipsalve::RecoveryReferenceInterleave {
namespace {

// A track whose chunks take more distinct sizes than this is described by their range alone.
constexpr std::size_t maximumDistinctChunkSizes = 16;

struct Chunk {
  std::uint64_t offset;
  int track;  // an index into the movie's tracks, or RecoveryChunkPattern::videoTrack
  std::size_t index;
};

// Every chunk of every track in file order; chunks at one offset keep the video's first, then
// the tracks' in file order.
std::vector<Chunk> chunksInFileOrder(const RecoverySampleTables* video,
                                     const std::vector<RecoverySampleTables>& others) {
  std::vector<Chunk> chunks;
  if (video != nullptr) {
    for (std::size_t i = 0; i < video->chunkOffsets.size(); ++i)
      chunks.push_back({video->chunkOffsets[i], RecoveryChunkPattern::videoTrack, i});
  }
  for (std::size_t t = 0; t < others.size(); ++t) {
    for (std::size_t i = 0; i < others[t].chunkOffsets.size(); ++i)
      chunks.push_back({others[t].chunkOffsets[i], static_cast<int>(t), i});
  }
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const Chunk& a, const Chunk& b) { return a.offset < b.offset; });
  return chunks;
}

// Which track's chunk comes right before the chunks of each track, and of the video.
void learnPredecessors(RecoveryReferenceMovie& movie, const std::vector<Chunk>& chunks) {
  std::vector<std::set<int>> before(movie.tracks.size());
  std::set<int> beforeVideo;
  int previous = RecoveryChunkPattern::noTrack;
  for (const Chunk& chunk : chunks) {
    if (chunk.track == RecoveryChunkPattern::videoTrack) {
      beforeVideo.insert(previous);
    } else {
      before[static_cast<std::size_t>(chunk.track)].insert(previous);
    }
    previous = chunk.track;
  }
  movie.videoPattern.predecessors.assign(beforeVideo.begin(), beforeVideo.end());
  for (std::size_t t = 0; t < movie.tracks.size(); ++t)
    movie.tracks[t].pattern.predecessors.assign(before[t].begin(), before[t].end());
}

// The bytes each chunk of the other tracks takes, up to the next chunk of any track; the last
// one's end is not known.
void measureChunkSizes(RecoveryReferenceMovie& movie, const std::vector<Chunk>& chunks) {
  std::vector<std::set<std::uint64_t>> sizes(movie.tracks.size());
  std::vector<std::size_t> measured(movie.tracks.size(), 0);
  for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
    if (chunks[i].track == RecoveryChunkPattern::videoTrack) continue;
    const auto t = static_cast<std::size_t>(chunks[i].track);
    ++measured[t];
    const std::uint64_t size = chunks[i + 1].offset - chunks[i].offset;
    if (size == 0) continue;
    RecoveryChunkPattern& pattern = movie.tracks[t].pattern;
    pattern.smallestChunk =
        pattern.smallestChunk == 0 ? size : std::min(pattern.smallestChunk, size);
    pattern.largestChunk = std::max(pattern.largestChunk, size);
    if (sizes[t].size() <= maximumDistinctChunkSizes) sizes[t].insert(size);
  }
  for (std::size_t t = 0; t < movie.tracks.size(); ++t) {
    RecoveryChunkPattern& pattern = movie.tracks[t].pattern;
    if (sizes[t].size() <= maximumDistinctChunkSizes)
      pattern.chunkSizes.assign(sizes[t].begin(), sizes[t].end());
    pattern.repeatingSizes = !pattern.chunkSizes.empty() && measured[t] >= 4 * sizes[t].size();
  }
}

// Where each sound's chunks start against the video's decoding time, and how long they last.
void placeSounds(RecoveryReferenceMovie& movie, const std::vector<Chunk>& chunks,
                 const RecoverySampleTables* video,
                 const std::vector<RecoverySampleTables>& others) {
  std::vector<std::vector<std::uint64_t>> times(others.size());
  for (std::size_t t = 0; t < others.size(); ++t) times[t] = others[t].chunkTimes();
  std::vector<std::vector<double>> leads(movie.tracks.size());
  std::vector<std::vector<double>> durations(movie.tracks.size());
  std::uint64_t videoSamples = 0;
  for (const Chunk& chunk : chunks) {
    if (chunk.track == RecoveryChunkPattern::videoTrack) {
      videoSamples += video->chunkSamples[chunk.index];
      continue;
    }
    const auto t = static_cast<std::size_t>(chunk.track);
    for (const RecoveryReferenceSound& sound : movie.sounds) {
      if (sound.track != chunk.track || sound.timescale == 0) continue;
      const double audio = static_cast<double>(times[t][chunk.index]) / sound.timescale;
      const double picture =
          static_cast<double>(videoSamples) * movie.video.sampleDuration / movie.video.timescale;
      leads[t].push_back(audio - picture);
      durations[t].push_back(static_cast<double>(others[t].chunkSamples[chunk.index]) *
                             sound.sampleDuration / sound.timescale);
    }
  }
  for (RecoveryReferenceSound& sound : movie.sounds) {
    const auto t = static_cast<std::size_t>(sound.track);
    if (leads[t].empty()) continue;
    sound.leadLow = *std::min_element(leads[t].begin(), leads[t].end());
    sound.leadHigh = *std::max_element(leads[t].begin(), leads[t].end());
    std::vector<double> sorted = durations[t];
    std::nth_element(sorted.begin(),
                     sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    sound.typicalChunkDuration = sorted[sorted.size() / 2];
  }
}

}  // namespace

void learn(RecoveryReferenceMovie& movie, const RecoverySampleTables* video,
           const std::vector<RecoverySampleTables>& others) {
  const std::vector<Chunk> chunks = chunksInFileOrder(video, others);
  learnPredecessors(movie, chunks);
  measureChunkSizes(movie, chunks);
  placeSounds(movie, chunks, video, others);
}

}  // namespace clipsalve::RecoveryReferenceInterleave
