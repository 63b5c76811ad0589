// Finds the samples of the reference's timecode and telemetry tracks in the bytes that lie
// between the damaged file's pictures. A stretch is split into chunks of every track the
// reference has beside its video; a sample is kept only when the whole stretch is explained
// that way and the sample itself is proven: telemetry by its key-length-value records, whose
// lengths add up exactly to a size the reference's samples take; the timecode by its one size
// where nothing else fits. The first stretch that cannot be explained ends the search, so a
// sample is never taken from another track's bytes and never given another sample's time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "recovery/audio_proof.h"
#include "recovery/reference_data_track.h"
#include "recovery/reference_movie.h"

namespace clipsalve::untrunc {

// A sample of a data track, where it lies in the damaged file.
struct FoundDataSample {
  std::int64_t begin = 0;
  std::int64_t end = 0;
};

struct DataTrace {
  const RecoveryReferenceDataTrack* track = nullptr;
  int movieTrack = -1;  // index into the reference movie's tracks
  std::vector<FoundDataSample> samples;
  // The samples cannot be told apart where the reference puts several in one chunk: found
  // only to explain the bytes, never kept.
  bool keepable = true;
};

class DataTracks {
 public:
  // `data` is the damaged file.
  DataTracks(const RecoveryReferenceMovie& movie,
             const std::vector<RecoveryReferenceDataTrack>& tracks,
             std::span<const std::uint8_t> data);
  ~DataTracks();
  DataTracks(const DataTracks&) = delete;
  DataTracks& operator=(const DataTracks&) = delete;

  bool any() const { return !traces_.empty(); }

  // Bytes [begin, end) that lie between video, after `pictures` pictures in decoding order.
  // `atEnd`: the recording was cut inside them; only samples followed by another proven chunk
  // are taken there. `taken` is called for every sample kept, in file order.
  void stretch(std::int64_t begin, std::int64_t end, std::int64_t pictures, bool atEnd,
               const std::function<void(std::size_t trace, const FoundDataSample&)>& taken);

  const std::vector<DataTrace>& traces() const { return traces_; }
  // Whether a stretch could not be explained, which ended the search.
  bool stopped() const { return stopped_; }

 private:
  struct Piece {
    int kind = -1;  // index into the movie's tracks; -1: a DJI-style metadata record
    std::int64_t begin = 0;
    std::int64_t end = 0;
    bool proven = false;  // proven by its own bytes (sound frames, records), not only its size
  };
  void candidates(std::int64_t p, std::int64_t end, int previous, bool ordered, bool first,
                  bool timecodeTaken, std::vector<Piece>& out);
  bool isTimecode(int kind) const;
  std::vector<Piece> explain(std::int64_t begin, std::int64_t end, bool ordered, bool atEnd);

  const RecoveryReferenceMovie& movie_;
  std::span<const std::uint8_t> data_;
  std::vector<DataTrace> traces_;
  std::vector<int> traceOfTrack_;  // per movie track: index into traces_, or -1
  std::vector<std::unique_ptr<RecoveryAACProof>> provers_;  // per movie track; AAC sound only
  std::vector<const RecoveryReferenceSound*> soundOfTrack_;
  bool stopped_ = false;
  bool timecodeFound_ = false;
  bool opening_ = false;  // the stretch being explained comes before the first picture
};

}  // namespace clipsalve::untrunc
