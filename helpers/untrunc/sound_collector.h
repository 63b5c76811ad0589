// Finds the sound of a cut recording in the bytes that lie between its video: each stretch the
// walk could not take for video is split into chunks of the reference's tracks, and a chunk is
// taken for sound only when it is proven — AAC frames that decode one after another and end
// exactly where the stretch or the next proven chunk ends, PCM of a whole number of sample
// frames where the reference's interleave puts it. Each chunk is timed by its sample count and
// kept only in step with the pictures around it; where frames inside a chunk were overwritten,
// silence takes their place when their number is known exactly, and otherwise the sound stops
// there, so what is kept never drifts against the picture.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "recovery/audio_proof.h"
#include "recovery/reference_movie.h"
#include "recovery/sound_outcome.h"

namespace clipsalve::untrunc {

// A chunk of one sound, proven in the damaged file.
struct FoundChunk {
  std::int64_t begin = 0;
  std::int64_t end = 0;
  std::uint32_t samples = 0;
  std::vector<std::uint32_t> sizes;  // AAC: each frame's size; PCM: empty
  // Frames lost inside a chunk, as many as the chunk's regular size proves: `samples` silent
  // frames of the track's own configuration (`silence`), written where the lost ones lay.
  // `begin` and `end` are then both where the damage starts.
  std::vector<std::uint8_t> silence;
};

// Where a sound is silent in place of lost frames: after `samplesBefore` of its samples, for
// `samples` of them.
struct SoundGap {
  std::uint64_t samplesBefore = 0;
  std::uint32_t samples = 0;
};

struct SoundTrace {
  const RecoveryReferenceSound* sound = nullptr;
  std::vector<FoundChunk> chunks;
  std::uint64_t samples = 0;
  std::vector<SoundGap> gaps;
  // Where its chunks lie against the pictures in the damaged file: the time of a chunk's first
  // sample minus that of the pictures before it, in seconds, smallest and largest so far.
  double leadLow = 0;
  double leadHigh = 0;
  bool stopped = false;
  RecoverySoundReason reason =
      RecoverySoundReason::none;  // why it stopped, or why it never started
};

class SoundCollector {
 public:
  // `data` is the damaged file.
  SoundCollector(const RecoveryReferenceMovie& movie, std::span<const std::uint8_t> data);
  ~SoundCollector();
  SoundCollector(const SoundCollector&) = delete;
  SoundCollector& operator=(const SoundCollector&) = delete;

  // Where another track's proven chunk (a DJI-style metadata record) starts at an offset: its end.
  using KnownChunk = std::function<std::optional<std::int64_t>(std::int64_t, std::int64_t)>;
  void setKnownChunk(KnownChunk known) { known_ = std::move(known); }

  // Bytes [begin, end) that lie between video, after `pictures` pictures in decoding order.
  // `atEnd`: the stretch runs to where the data stops (a cut recording ends inside it).
  // `taken` is called for every chunk accepted, in file order, before this returns.
  void stretch(std::int64_t begin, std::int64_t end, std::int64_t pictures, bool atEnd,
               const std::function<void(std::size_t sound, const FoundChunk&)>& taken);

  // Where a chunk of AAC sound that starts at `at` may end, for every sound that can still be
  // proven: the last few frame boundaries of the run of frames that decode from there (the
  // next chunk's first bytes may happen to decode as a frame too).
  void soundChunkEnds(std::int64_t at, std::int64_t upper, std::vector<std::int64_t>& ends);

  const std::vector<SoundTrace>& traces() const { return traces_; }

 private:
  struct Piece {
    int sound = -1;  // -1: a chunk of another track
    int track = -1;  // index into the movie's tracks; -1: a metadata record
    FoundChunk chunk;
    // The chunk ends where its bytes stop decoding and nothing tells how much was lost: its
    // sound stops after it, for this reason.
    RecoverySoundReason stopAfter = RecoverySoundReason::none;
  };
  bool explain(std::int64_t p, std::int64_t end, int depth, std::vector<Piece>& pieces);
  bool explainHere(std::int64_t p, std::int64_t end, int depth, std::vector<Piece>& pieces);
  bool pastUnknown(std::int64_t p, std::int64_t end, std::vector<Piece>& pieces);
  bool soundAt(std::size_t s, std::int64_t p, std::int64_t end, int depth, bool partialEnd,
               std::vector<Piece>& pieces);
  // Whether a chunk of `samples` taken after `pictures` pictures keeps its sound's step.
  bool inStep(std::size_t s, std::int64_t pictures, std::uint32_t samples);
  bool follows(const RecoveryChunkPattern& pattern, const std::vector<Piece>& pieces) const;
  std::vector<std::uint32_t> aacFrames(std::size_t s, std::int64_t p, std::int64_t end);
  void greedy(std::int64_t& p, std::int64_t end, bool atEnd, std::vector<Piece>& pieces);
  bool soundEndingAt(std::int64_t from, std::int64_t end, std::vector<Piece>& pieces);
  bool acrossDamage(std::int64_t p, std::int64_t end, std::vector<Piece>& pieces);
  // The live sounds, the one whose clock is furthest behind first (the reference's order
  // between equals): recorders write each track's sound as its time comes.
  std::vector<std::size_t> byClock(const std::vector<Piece>& pieces) const;
  // Whether an AAC frame of sound `s` may open at `at`, from its first byte alone: searches
  // decode only where it may.
  bool mayOpenFrame(std::size_t s, std::int64_t at) const;
  // Takes a run of AAC frames that starts at `p` for sound `s`. Sounds of one configuration
  // cannot be told apart by their frames: a run is shared out among them chunk by chunk, each
  // chunk to the one furthest behind.
  void pushRun(std::size_t s, std::int64_t p, std::span<const std::uint32_t> sizes,
               std::vector<Piece>& pieces);
  // A chunk regular in size: the samples every chunk of the sound holds, as the damaged file's
  // intact chunks and the reference show it; 0 when they differ.
  std::uint32_t regularChunk(std::size_t s) const;

  const RecoveryReferenceMovie& movie_;
  std::span<const std::uint8_t> data_;
  std::vector<SoundTrace> traces_;
  std::vector<std::unique_ptr<RecoveryAACProof>> provers_;
  std::vector<std::vector<std::size_t>> twins_;     // sounds of one AAC configuration, each's
  std::vector<std::vector<std::uint8_t>> silence_;  // a silent frame of each AAC sound
  KnownChunk known_;
  double frameDuration_ = 0;
  std::int64_t previousPictures_ = 0;  // pictures before the last stretch
  int budget_ = 0;                     // proof attempts left for the stretch being explained
  bool opening_ = false;               // the stretch being explained comes before the first picture
  bool unknownTried_ = false;          // bytes nothing explains were looked past in this stretch
};

}  // namespace clipsalve::untrunc
