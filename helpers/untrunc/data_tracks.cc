#include "untrunc/data_tracks.h"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>

#include "recovery/metadata_record.h"
#include "recovery/telemetry_records.h"
#include "recovery/unreadable.h"

namespace clipsalve::untrunc {
namespace {

// How many states (an offset and the kind of chunk ending there) one stretch may take: a
// stretch between two pictures holds a handful of chunks of other tracks.
constexpr int searchBudget = 20000;
// A chunk holds at most this many AAC frames (about a minute at 48 kHz).
constexpr std::size_t maximumFramesPerChunk = 3000;

}  // namespace

DataTracks::DataTracks(const RecoveryReferenceMovie& movie,
                       const std::vector<RecoveryReferenceDataTrack>& tracks,
                       std::span<const std::uint8_t> data)
    : movie_(movie), data_(data) {
  traceOfTrack_.assign(movie.tracks.size(), -1);
  provers_.resize(movie.tracks.size());
  soundOfTrack_.assign(movie.tracks.size(), nullptr);
  for (const RecoveryReferenceDataTrack& track : tracks) {
    for (std::size_t t = 0; t < movie.tracks.size(); ++t) {
      if (movie.tracks[t].trackId != track.trackId || traceOfTrack_[t] >= 0) continue;
      DataTrace trace;
      trace.track = &track;
      trace.movieTrack = static_cast<int>(t);
      trace.keepable = track.largestChunkSamples == 1 ||
                       track.kind == RecoveryReferenceDataTrack::Kind::timecode;
      traceOfTrack_[t] = static_cast<int>(traces_.size());
      traces_.push_back(std::move(trace));
      break;
    }
  }
  for (const RecoveryReferenceSound& sound : movie.sounds) {
    const auto t = static_cast<std::size_t>(sound.track);
    soundOfTrack_[t] = &sound;
    if (!sound.format || sound.format->coding != RecoveryAudioCoding::aac) continue;
    try {
      provers_[t] = std::make_unique<RecoveryAACProof>(sound.format->audioSpecificConfig);
    } catch (const RecoveryUnreadable&) {
      // A sound whose frames cannot be proven explains no bytes.
    }
  }
}

DataTracks::~DataTracks() = default;

// The chunks that may begin at `p`: of each track of the reference, as its chunks are made
// (sound frames, records, sizes), after a chunk of kind `previous` where the reference puts
// them when `ordered`.
void DataTracks::candidates(std::int64_t p, std::int64_t end, int previous, bool ordered,
                            bool first, bool timecodeTaken, std::vector<Piece>& out) {
  const auto rest = data_.subspan(static_cast<std::size_t>(p), static_cast<std::size_t>(end - p));
  for (std::size_t t = 0; t < movie_.tracks.size(); ++t) {
    const RecoveryChunkPattern& pattern = movie_.tracks[t].pattern;
    const int kind = static_cast<int>(t);
    const int trace = traceOfTrack_[t];
    if (ordered && !(opening_ && first) && previous != -1 &&
        std::find(pattern.predecessors.begin(), pattern.predecessors.end(), previous) ==
            pattern.predecessors.end()) {
      continue;
    }
    const DataTrace* data = trace >= 0 ? &traces_[static_cast<std::size_t>(trace)] : nullptr;
    const bool telemetry = data && data->track->kind == RecoveryReferenceDataTrack::Kind::telemetry;
    const bool timecode = data && data->track->kind == RecoveryReferenceDataTrack::Kind::timecode;
    // Two chunks of one track back to back, each known by its size alone, could cover any
    // bytes: only where the recording opens. Telemetry samples follow one another only where
    // the reference's chunks hold several. A recording has one timecode sample.
    if (previous == kind && !provers_[t] && !telemetry && !opening_) continue;
    if (previous == kind && telemetry && data->keepable) continue;
    if (timecode && (timecodeFound_ || timecodeTaken)) continue;
    const auto add = [&](std::int64_t length, bool proven) {
      if (length > 0 && length <= end - p) out.push_back({kind, p, p + length, proven});
    };
    if (provers_[t]) {
      const std::vector<std::uint32_t> sizes = provers_[t]->frames(rest, maximumFramesPerChunk);
      std::int64_t length = 0;
      std::vector<std::int64_t> lengths;
      for (const std::uint32_t size : sizes) lengths.push_back(length += size);
      // The longest run first: the next chunk's first bytes may happen to decode as a frame.
      for (auto l = lengths.rbegin(); l != lengths.rend(); ++l) add(*l, true);
      continue;
    }
    if (const RecoveryReferenceSound* sound = soundOfTrack_[t]) {
      if (sound->format && sound->format->coding == RecoveryAudioCoding::pcm) {
        for (const std::uint32_t n : pattern.samplesPerChunk)
          add(static_cast<std::int64_t>(n) * sound->format->bytesPerFrame, false);
      }
      continue;
    }
    if (telemetry) {
      // One sample at a time, of about the sizes the reference's samples take.
      const RecoveryReferenceDataTrack& track = *data->track;
      const std::int64_t smallest = std::max<std::int64_t>(8, track.smallestSample / 2);
      const std::int64_t largest = 2 * static_cast<std::int64_t>(track.largestSample);
      const auto window = rest.first(static_cast<std::size_t>(std::min(largest, end - p)));
      const std::vector<std::int64_t> ends = RecoveryTelemetryRecords::ends(window);
      for (auto e = ends.rbegin(); e != ends.rend(); ++e) {
        if (*e >= smallest) add(*e, true);
      }
      continue;
    }
    if (pattern.constantSampleSize > 0) {
      for (const std::uint32_t n : pattern.samplesPerChunk)
        add(static_cast<std::int64_t>(n) * pattern.constantSampleSize, false);
    } else if (pattern.repeatingSizes) {
      for (const std::uint64_t size : pattern.chunkSizes)
        add(static_cast<std::int64_t>(size), false);
    }
  }
  if (movie_.djiMetadata) {
    if (const auto next = metadataRecordEnd(data_, p, end); next && *next > p)
      out.push_back({-1, p, *next, true});
  }
}

// The explanation of [begin, end) that leans least on sizes alone: chunks one after another,
// each state (an offset, the kind of chunk that ends there, whether the timecode was taken)
// reached with the fewest bytes, then the fewest chunks, known by their size only. Every chunk
// takes at least a byte, so states taken in the order of their offsets are final when taken.
// At the end of the data the explanation reaching furthest with a chunk that proves itself is
// taken.
std::vector<DataTracks::Piece> DataTracks::explain(std::int64_t begin, std::int64_t end,
                                                   bool ordered, bool atEnd) {
  using Key = std::tuple<std::int64_t, int, bool>;
  struct State {
    std::pair<std::int64_t, std::int64_t> cost;  // bytes and chunks known by size only
    Piece piece;                                 // the chunk that ends here
    Key from;
  };
  std::map<Key, State> states;
  const int first = opening_ ? RecoveryChunkPattern::noTrack : RecoveryChunkPattern::videoTrack;
  const Key start{begin, first, false};
  states[start] = State{{0, 0}, Piece{first, begin, begin, true}, start};
  std::optional<Key> goal;
  int budget = searchBudget;
  std::vector<Piece> next;
  for (auto at = states.begin(); at != states.end() && budget-- > 0; ++at) {
    // Named one by one: the comparison below captures the offset, which clang 14 does not
    // allow of a structured binding.
    const std::int64_t p = std::get<0>(at->first);
    const int previous = std::get<1>(at->first);
    const bool timecodeTaken = std::get<2>(at->first);
    const State state = at->second;
    const auto better = [&](const Key& other) {
      const std::int64_t reached = std::get<0>(other);
      if (reached != p) return reached < p;
      return state.cost < states.at(other).cost;
    };
    if (p == end && !atEnd) {
      if (!goal || better(*goal)) goal = at->first;
      continue;
    }
    if (atEnd && p > begin && state.piece.proven && (!goal || better(*goal))) goal = at->first;
    next.clear();
    candidates(p, end, previous, ordered, p == begin, timecodeTaken, next);
    for (const Piece& piece : next) {
      std::pair<std::int64_t, std::int64_t> cost = state.cost;
      if (!piece.proven) {
        cost.first += piece.end - piece.begin;
        ++cost.second;
      }
      const bool timecode = timecodeTaken || isTimecode(piece.kind);
      const Key key{piece.end, piece.kind, timecode};
      const auto found = states.find(key);
      if (found != states.end() && found->second.cost <= cost) continue;
      states[key] = State{cost, piece, at->first};
    }
  }
  std::vector<Piece> pieces;
  if (!goal) return pieces;
  for (Key key = *goal; key != start;) {
    const State& state = states.at(key);
    pieces.push_back(state.piece);
    key = state.from;
  }
  std::reverse(pieces.begin(), pieces.end());
  return pieces;
}

bool DataTracks::isTimecode(int kind) const {
  if (kind < 0) return false;
  const int trace = traceOfTrack_[static_cast<std::size_t>(kind)];
  return trace >= 0 && traces_[static_cast<std::size_t>(trace)].track->kind ==
                           RecoveryReferenceDataTrack::Kind::timecode;
}

void DataTracks::stretch(
    std::int64_t begin, std::int64_t end, std::int64_t pictures, bool atEnd,
    const std::function<void(std::size_t trace, const FoundDataSample&)>& taken) {
  if (stopped_ || end <= begin) return;
  // Once the timecode is found, only telemetry is left to look for.
  const bool telemetryLeft = std::any_of(traces_.begin(), traces_.end(), [](const DataTrace& t) {
    return t.keepable && t.track->kind == RecoveryReferenceDataTrack::Kind::telemetry;
  });
  const bool timecodeLeft =
      !timecodeFound_ && std::any_of(traces_.begin(), traces_.end(), [](const DataTrace& t) {
        return t.track->kind == RecoveryReferenceDataTrack::Kind::timecode;
      });
  if (!telemetryLeft && !timecodeLeft) return;
  opening_ = pictures == 0;
  std::vector<Piece> pieces;
  // First in the order the reference writes its chunks, then in any order.
  for (const bool ordered : {true, false}) {
    pieces = explain(begin, end, ordered, atEnd);
    if (!pieces.empty()) break;
  }
  if (atEnd && !pieces.empty() && pieces.back().kind >= 0 &&
      traceOfTrack_[static_cast<std::size_t>(pieces.back().kind)] >= 0) {
    // What follows the last proven chunk was cut: records cut short may still add up.
    pieces.pop_back();
  }
  if (pieces.empty() && !atEnd) {
    // Bytes nothing explains: data was lost here, and a sample after it could not be timed.
    stopped_ = true;
    return;
  }
  for (const Piece& piece : pieces) {
    if (piece.kind < 0) continue;
    const int trace = traceOfTrack_[static_cast<std::size_t>(piece.kind)];
    if (trace < 0) continue;
    DataTrace& found = traces_[static_cast<std::size_t>(trace)];
    if (found.track->kind == RecoveryReferenceDataTrack::Kind::timecode) timecodeFound_ = true;
    if (!found.keepable) continue;
    found.samples.push_back({piece.begin, piece.end});
    taken(static_cast<std::size_t>(trace), found.samples.back());
  }
}

}  // namespace clipsalve::untrunc
