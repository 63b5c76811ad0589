// Finds the sound of a cut recording in the bytes that lie between its video: each stretch the
// walk could not take for video is split into chunks of the reference's tracks, and a chunk is
// taken for sound only when it is proven — AAC frames that decode one after another and end
// exactly where the stretch or the next proven chunk ends, PCM of a whole number of sample
// frames where the reference's interleave puts it. A sound that loses its thread (bytes nothing
// explains where every track is provable, or a chunk out of step with the pictures) stops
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
};

struct SoundTrace {
  const RecoveryReferenceSound* sound = nullptr;
  std::vector<FoundChunk> chunks;
  std::uint64_t samples = 0;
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
  };
  bool explain(std::int64_t p, std::int64_t end, int depth, std::vector<Piece>& pieces);
  bool soundAt(std::size_t s, std::int64_t p, std::int64_t end, int depth, bool partialEnd,
               std::vector<Piece>& pieces);
  bool inStep(std::size_t s, std::int64_t pictures) const;
  bool follows(const RecoveryChunkPattern& pattern, const std::vector<Piece>& pieces) const;
  std::vector<std::uint32_t> aacFrames(std::size_t s, std::int64_t p, std::int64_t end);
  void greedy(std::int64_t& p, std::int64_t end, bool atEnd, std::vector<Piece>& pieces);
  bool soundEndingAt(std::int64_t from, std::int64_t end, std::vector<Piece>& pieces);

  const RecoveryReferenceMovie& movie_;
  std::span<const std::uint8_t> data_;
  std::vector<SoundTrace> traces_;
  std::vector<std::unique_ptr<RecoveryAACProof>> provers_;
  KnownChunk known_;
  double frameDuration_ = 0;
  int budget_ = 0;        // proof attempts left for the stretch being explained
  bool opening_ = false;  // the stretch being explained comes before the first picture
};

}  // namespace clipsalve::untrunc
