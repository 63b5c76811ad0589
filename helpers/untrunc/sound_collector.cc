#include "untrunc/sound_collector.h"

#include <algorithm>

#include "recovery/unreadable.h"
#include "untrunc/aac_silence.h"

namespace clipsalve::untrunc {
namespace {

// How deep the split of one stretch into chunks may go, and how many proofs it may try: a
// stretch between two video chunks holds a handful of chunks of other tracks.
constexpr int maximumDepth = 8;
constexpr int proofBudget = 4000;
// A chunk holds at most this many AAC frames (about a minute at 48 kHz).
constexpr std::size_t maximumFramesPerChunk = 3000;
// Where other tracks' bytes of unknown size come first, a sound chunk is looked for this far in.
constexpr std::int64_t maximumLeadingOther = 256 * 1024;

}  // namespace

SoundCollector::SoundCollector(const RecoveryReferenceMovie& movie,
                               std::span<const std::uint8_t> data)
    : movie_(movie), data_(data) {
  frameDuration_ = movie.video.timescale > 0
                       ? static_cast<double>(movie.video.sampleDuration) / movie.video.timescale
                       : 0;
  for (const RecoveryReferenceSound& sound : movie.sounds) {
    SoundTrace trace;
    trace.sound = &sound;
    std::unique_ptr<RecoveryAACProof> prover;
    if (!sound.format) {
      trace.reason = RecoverySoundReason::malformedEntry;
    } else if (sound.format->coding == RecoveryAudioCoding::other) {
      trace.reason = RecoverySoundReason::unsupportedCodec;
    } else if (sound.format->coding == RecoveryAudioCoding::aac) {
      try {
        prover = std::make_unique<RecoveryAACProof>(sound.format->audioSpecificConfig);
      } catch (const RecoveryUnreadable&) {
        trace.reason = RecoverySoundReason::malformedEntry;
      }
    } else if (sound.format->bytesPerFrame <= 0 ||
               movie.tracks[static_cast<std::size_t>(sound.track)]
                   .pattern.samplesPerChunk.empty()) {
      trace.reason = RecoverySoundReason::malformedEntry;
    }
    trace.stopped = trace.reason != RecoverySoundReason::none;
    std::vector<std::uint8_t> silence;
    if (prover) {
      // A silent frame is written only where the track's own decoder takes it for one frame.
      if (auto frame = silentAACFrame(sound.format->audioSpecificConfig)) {
        const std::vector<std::uint32_t> sizes = prover->frames(*frame, 1);
        if (sizes.size() == 1 && sizes[0] == frame->size()) silence = std::move(*frame);
      }
    }
    traces_.push_back(std::move(trace));
    provers_.push_back(std::move(prover));
    silence_.push_back(std::move(silence));
  }
  twins_.resize(traces_.size());
  for (std::size_t s = 0; s < traces_.size(); ++s) {
    for (std::size_t t = 0; t < traces_.size(); ++t) {
      if (provers_[s] && provers_[t] &&
          movie.sounds[s].format->audioSpecificConfig ==
              movie.sounds[t].format->audioSpecificConfig)
        twins_[s].push_back(t);
    }
  }
}

bool SoundCollector::mayOpenFrame(std::size_t s, std::int64_t at) const {
  // A frame of the track opens with its first channel element, instance 0: an SCE for one
  // channel and for the front centre of three and more, a CPE for two (Table 1.19); or with a
  // fill or data element, as the encoder's first frame does.
  const std::vector<std::uint8_t>& config = traces_[s].sound->format->audioSpecificConfig;
  if (config.size() < 2 || at >= static_cast<std::int64_t>(data_.size())) return true;
  const unsigned channels = (config[1] >> 3) & 0x0F;
  if (channels == 0) return true;  // a program config element says which
  const unsigned first = data_[static_cast<std::size_t>(at)];
  const unsigned element = channels == 2 ? 1 : 0;
  return (first >> 5) == 4 || (first >> 5) == 6 || (first >> 1) == (element << 4);
}

std::vector<std::size_t> SoundCollector::byClock(const std::vector<Piece>& pieces) const {
  std::vector<std::pair<double, std::size_t>> clocks;
  for (std::size_t s = 0; s < traces_.size(); ++s) {
    const SoundTrace& trace = traces_[s];
    if (trace.stopped || trace.sound->timescale == 0) continue;
    std::uint64_t samples = trace.samples;
    for (const Piece& piece : pieces) {
      if (piece.sound == static_cast<int>(s)) samples += piece.chunk.samples;
    }
    clocks.emplace_back(
        static_cast<double>(samples) * trace.sound->sampleDuration / trace.sound->timescale, s);
  }
  std::stable_sort(clocks.begin(), clocks.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::size_t> order;
  for (const auto& clock : clocks) order.push_back(clock.second);
  return order;
}

void SoundCollector::pushRun(std::size_t s, std::int64_t p, std::span<const std::uint32_t> sizes,
                             std::vector<Piece>& pieces) {
  std::vector<std::size_t> group;
  for (const std::size_t t : twins_[s]) {
    if (!traces_[t].stopped) group.push_back(t);
  }
  if (group.size() <= 1) group = {s};
  std::vector<std::uint64_t> clocks;
  for (const std::size_t t : group) {
    std::uint64_t samples = traces_[t].samples;
    for (const Piece& piece : pieces) {
      if (piece.sound == static_cast<int>(t)) samples += piece.chunk.samples;
    }
    clocks.push_back(samples);
  }
  std::size_t i = 0;
  std::int64_t at = p;
  while (i < sizes.size()) {
    const auto g =
        static_cast<std::size_t>(std::min_element(clocks.begin(), clocks.end()) - clocks.begin());
    const std::size_t t = group[g];
    const RecoveryReferenceSound& sound = *traces_[t].sound;
    std::size_t n = sizes.size() - i;
    if (group.size() > 1) {
      // Shared out as the reference's smallest chunks of that sound are.
      const std::vector<std::uint32_t>& counts =
          movie_.tracks[static_cast<std::size_t>(sound.track)].pattern.samplesPerChunk;
      n = std::min<std::size_t>(n, counts.empty() ? 1 : std::max<std::uint32_t>(1, counts.front()));
    }
    Piece piece;
    piece.sound = static_cast<int>(t);
    piece.track = sound.track;
    piece.chunk.begin = at;
    piece.chunk.sizes.assign(sizes.begin() + static_cast<std::ptrdiff_t>(i),
                             sizes.begin() + static_cast<std::ptrdiff_t>(i + n));
    for (const std::uint32_t size : piece.chunk.sizes) at += size;
    piece.chunk.end = at;
    piece.chunk.samples = static_cast<std::uint32_t>(n);
    pieces.push_back(std::move(piece));
    clocks[g] += n;
    i += n;
  }
}

std::uint32_t SoundCollector::regularChunk(std::size_t s) const {
  const std::vector<std::uint32_t>& counts =
      movie_.tracks[static_cast<std::size_t>(traces_[s].sound->track)].pattern.samplesPerChunk;
  if (counts.empty()) return 0;
  // The reference's last chunk may hold fewer: its largest is the regular size.
  const std::uint32_t regular = counts.back();
  bool proven = counts.size() == 1;
  for (const FoundChunk& chunk : traces_[s].chunks) {
    if (!chunk.silence.empty()) break;  // what follows a gap is split around it
    if (chunk.samples != regular) return 0;
    proven = true;
  }
  return proven ? regular : 0;
}

// A chunk of AAC sound whose frames stop decoding before the stretch ends: bytes inside it were
// overwritten. The frames after the damage are chained back from where the chunk ends; where
// the chunk's regular size tells how many frames were lost, silence takes their place and the
// sound goes on in step, otherwise the sound stops after the frames before the damage.
bool SoundCollector::acrossDamage(std::int64_t p, std::int64_t end, std::vector<Piece>& pieces) {
  for (const std::size_t s : byClock(pieces)) {
    const SoundTrace& trace = traces_[s];
    if (trace.sound->format->coding != RecoveryAudioCoding::aac) continue;
    const std::vector<std::uint32_t> head = aacFrames(s, p, end);
    if (head.empty()) continue;
    std::int64_t damage = p;
    for (const std::uint32_t size : head) damage += size;
    if (damage >= end) continue;
    const std::size_t mark = pieces.size();
    Piece before;
    before.sound = static_cast<int>(s);
    before.track = trace.sound->track;
    before.chunk = {p, damage, static_cast<std::uint32_t>(head.size()), head, {}};
    const std::uint32_t regular = silence_[s].empty() ? 0 : regularChunk(s);
    const std::int64_t last = std::min(end - 1, damage + maximumLeadingOther);
    for (std::int64_t q = damage + 1; regular > 0 && q <= last; ++q) {
      const auto bytes =
          data_.subspan(static_cast<std::size_t>(q), static_cast<std::size_t>(end - q));
      if (!mayOpenFrame(s, q)) continue;
      const std::vector<std::uint32_t> tail = provers_[s]->frames(bytes, maximumFramesPerChunk);
      if (tail.size() < 2) continue;
      if (head.size() + tail.size() >= regular) break;  // no frame lost: not this chunk's end
      std::int64_t resume = q;
      for (const std::uint32_t size : tail) resume += size;
      pieces.push_back(before);
      Piece gap = before;
      const auto lost = static_cast<std::uint32_t>(regular - head.size() - tail.size());
      gap.chunk = {damage, damage, lost,
                   std::vector<std::uint32_t>(lost, static_cast<std::uint32_t>(silence_[s].size())),
                   silence_[s]};
      pieces.push_back(std::move(gap));
      Piece after = before;
      after.chunk = {q, resume, static_cast<std::uint32_t>(tail.size()), tail, {}};
      pieces.push_back(std::move(after));
      budget_ = proofBudget;
      if (resume == end || explain(resume, end, 1, pieces)) return true;
      pieces.resize(mark);
    }
    if (!movie_.everyTrackProvable) return false;  // the bytes may be another track's
    before.stopAfter = RecoverySoundReason::damaged;
    pieces.push_back(std::move(before));
    return true;
  }
  return false;
}

SoundCollector::~SoundCollector() = default;

std::vector<std::uint32_t> SoundCollector::aacFrames(std::size_t s, std::int64_t p,
                                                     std::int64_t end) {
  --budget_;
  const auto bytes = data_.subspan(static_cast<std::size_t>(p), static_cast<std::size_t>(end - p));
  return provers_[s]->frames(bytes, maximumFramesPerChunk);
}

bool SoundCollector::follows(const RecoveryChunkPattern& pattern,
                             const std::vector<Piece>& pieces) const {
  // Before the first picture, a recorder may open the data with chunks (a timecode, records of
  // its own) in an order the reference's middle never shows: the first chunk has no
  // predecessor to match.
  if (pieces.empty() && opening_) return true;
  const int previous = pieces.empty() ? RecoveryChunkPattern::videoTrack : pieces.back().track;
  if (previous == -1) return true;  // after a metadata record the reference has no say
  return std::find(pattern.predecessors.begin(), pattern.predecessors.end(), previous) !=
         pattern.predecessors.end();
}

bool SoundCollector::soundAt(std::size_t s, std::int64_t p, std::int64_t end, int depth,
                             bool partialEnd, std::vector<Piece>& pieces) {
  const SoundTrace& trace = traces_[s];
  if (trace.stopped) return false;
  const RecoveryReferenceSound& sound = *trace.sound;
  const RecoveryChunkPattern& pattern =
      movie_.tracks[static_cast<std::size_t>(sound.track)].pattern;
  const std::size_t mark = pieces.size();
  const auto push = [&](std::int64_t chunkEnd, std::uint32_t samples,
                        std::vector<std::uint32_t> sizes) {
    Piece piece;
    piece.sound = static_cast<int>(s);
    piece.track = sound.track;
    piece.chunk = {p, chunkEnd, samples, std::move(sizes), {}};
    pieces.push_back(std::move(piece));
  };

  if (sound.format->coding == RecoveryAudioCoding::aac) {
    const std::vector<std::uint32_t> sizes = aacFrames(s, p, end);
    if (sizes.empty()) return false;
    std::vector<std::int64_t> ends(sizes.size());
    std::int64_t at = p;
    for (std::size_t k = 0; k < sizes.size(); ++k) ends[k] = at += sizes[k];
    if (ends.back() == end || partialEnd) {
      pushRun(s, p, sizes, pieces);
      return true;
    }
    // The run may end where another proven chunk begins; the longest such run is taken.
    for (std::size_t k = sizes.size(); k-- > 0;) {
      if (budget_ < 0) break;
      pushRun(s, p, std::span<const std::uint32_t>(sizes).first(k + 1), pieces);
      if (explain(ends[k], end, depth + 1, pieces)) return true;
      pieces.resize(mark);
    }
    return false;
  }

  // PCM: no decoder can tell sound from other bytes, so a chunk must sit where the reference
  // puts this sound's chunks and hold as many sample frames as the reference's chunks do.
  if (!follows(pattern, pieces)) return false;
  const auto frame = static_cast<std::int64_t>(sound.format->bytesPerFrame);
  for (auto n = pattern.samplesPerChunk.rbegin(); n != pattern.samplesPerChunk.rend(); ++n) {
    const std::int64_t length = static_cast<std::int64_t>(*n) * frame;
    if (length > end - p) continue;
    push(p + length, *n, {});
    if (p + length == end || explain(p + length, end, depth + 1, pieces)) return true;
    pieces.resize(mark);
  }
  if (partialEnd && (end - p) >= frame) {
    // The recording was cut inside this chunk: its whole sample frames are kept.
    const std::int64_t frames =
        std::min<std::int64_t>((end - p) / frame, pattern.samplesPerChunk.back());
    push(p + frames * frame, static_cast<std::uint32_t>(frames), {});
    return true;
  }
  return false;
}

bool SoundCollector::explain(std::int64_t p, std::int64_t end, int depth,
                             std::vector<Piece>& pieces) {
  if (p == end) return true;
  if (depth <= maximumDepth && budget_ >= 0 && explainHere(p, end, depth, pieces)) return true;
  return pastUnknown(p, end, pieces);
}

bool SoundCollector::explainHere(std::int64_t p, std::int64_t end, int depth,
                                 std::vector<Piece>& pieces) {
  for (const std::size_t s : byClock(pieces)) {
    if (soundAt(s, p, end, depth, false, pieces)) return true;
  }
  const std::size_t mark = pieces.size();
  // Chunks of a track whose samples all have one size (a timecode track, for example), or
  // whose chunks take the same few sizes again and again (records of a fixed layout).
  for (std::size_t t = 0; t < movie_.tracks.size(); ++t) {
    const RecoveryReferenceOtherTrack& track = movie_.tracks[t];
    const RecoveryChunkPattern& pattern = track.pattern;
    if (track.handler == "soun" || !follows(pattern, pieces)) continue;
    std::vector<std::pair<std::int64_t, std::uint32_t>> lengths;  // bytes, samples
    // The shortest first: a longer chunk of another track could swallow a sound chunk.
    if (pattern.constantSampleSize > 0) {
      for (const std::uint32_t n : pattern.samplesPerChunk)
        lengths.emplace_back(static_cast<std::int64_t>(n) * pattern.constantSampleSize, n);
    } else if (pattern.repeatingSizes) {
      for (const std::uint64_t size : pattern.chunkSizes)
        lengths.emplace_back(static_cast<std::int64_t>(size), 0);
    }
    for (const auto& [length, samples] : lengths) {
      if (length <= 0 || length > end - p) continue;
      Piece piece;
      piece.track = static_cast<int>(t);
      piece.chunk = {p, p + length, samples, {}, {}};
      pieces.push_back(piece);
      if (explain(p + length, end, depth + 1, pieces)) return true;
      pieces.resize(mark);
    }
  }
  if (known_) {
    if (const auto next = known_(p, end); next && *next > p && *next <= end) {
      Piece piece;
      piece.chunk = {p, *next, 0, {}, {}};
      pieces.push_back(piece);
      if (explain(*next, end, depth + 1, pieces)) return true;
      pieces.resize(mark);
    }
  }
  return false;
}

// Once a stretch: bytes nothing explains (a chunk of a track whose chunks vary, or of one the
// reference lacks), then a proven sound run from which the rest is explained.
bool SoundCollector::pastUnknown(std::int64_t p, std::int64_t end, std::vector<Piece>& pieces) {
  // Only where the reference has such a track: elsewhere bytes that do not decode inside a
  // sound are lost frames, which must not be stepped over unnoticed.
  if (unknownTried_ || movie_.everyTrackProvable) return false;
  unknownTried_ = true;
  const std::size_t mark = pieces.size();
  const std::int64_t last = std::min(end - 1, p + maximumLeadingOther);
  for (std::int64_t q = p + 1; q <= last; ++q) {
    bool sound = false;
    const auto bytes =
        data_.subspan(static_cast<std::size_t>(q), static_cast<std::size_t>(end - q));
    for (std::size_t s = 0; s < traces_.size() && !sound; ++s) {
      if (traces_[s].stopped || !provers_[s] || !mayOpenFrame(s, q) ||
          provers_[s]->frames(bytes, 1).empty())
        continue;
      // A run as long as the reference's shortest chunks of that sound, not a few bytes that
      // happen to decode.
      const RecoveryChunkPattern& pattern =
          movie_.tracks[static_cast<std::size_t>(traces_[s].sound->track)].pattern;
      std::uint64_t length = 0;
      for (const std::uint32_t size : provers_[s]->frames(bytes, maximumFramesPerChunk))
        length += size;
      sound = length >= pattern.smallestChunk / 2;
    }
    if (!sound) continue;
    Piece unknown;
    unknown.chunk = {p, q, 0, {}, {}};
    pieces.push_back(unknown);
    budget_ = proofBudget;
    if (explain(q, end, 0, pieces)) return true;
    pieces.resize(mark);
  }
  // The other track's chunk runs to the end of the stretch.
  Piece unknown;
  unknown.chunk = {p, end, 0, {}, {}};
  pieces.push_back(unknown);
  return true;
}

// The chunks proven from `p` on, one after another, as far as they go; each must stand on its
// own (a run of frames as long as the reference's chunks are), except at the end of the data.
void SoundCollector::greedy(std::int64_t& p, std::int64_t end, bool atEnd,
                            std::vector<Piece>& pieces) {
  while (p < end && budget_ >= 0) {
    bool advanced = false;
    for (std::size_t s = 0; s < traces_.size() && !advanced; ++s) {
      const SoundTrace& trace = traces_[s];
      if (trace.stopped) continue;
      const RecoveryReferenceSound& sound = *trace.sound;
      const RecoveryChunkPattern& pattern =
          movie_.tracks[static_cast<std::size_t>(sound.track)].pattern;
      if (sound.format->coding == RecoveryAudioCoding::aac) {
        const std::vector<std::uint32_t> sizes = aacFrames(s, p, end);
        const bool standsAlone =
            sizes.size() >= 2 &&
            std::binary_search(pattern.samplesPerChunk.begin(), pattern.samplesPerChunk.end(),
                               static_cast<std::uint32_t>(sizes.size()));
        if (sizes.empty() || !(standsAlone || atEnd)) continue;
        pushRun(s, p, sizes, pieces);
        p = pieces.back().chunk.end;
        advanced = true;
      } else if (follows(pattern, pieces)) {
        const auto frame = static_cast<std::int64_t>(sound.format->bytesPerFrame);
        for (auto n = pattern.samplesPerChunk.rbegin(); n != pattern.samplesPerChunk.rend(); ++n) {
          const std::int64_t length = static_cast<std::int64_t>(*n) * frame;
          if (length > end - p) continue;
          Piece piece;
          piece.sound = static_cast<int>(s);
          piece.track = sound.track;
          piece.chunk = {p, p + length, *n, {}, {}};
          pieces.push_back(std::move(piece));
          p += length;
          advanced = true;
          break;
        }
        if (!advanced && atEnd && end - p >= frame) {
          const std::int64_t frames = (end - p) / frame;
          Piece piece;
          piece.sound = static_cast<int>(s);
          piece.track = sound.track;
          piece.chunk = {p, p + frames * frame, static_cast<std::uint32_t>(frames), {}, {}};
          pieces.push_back(std::move(piece));
          p += frames * frame;
          advanced = true;
        }
      }
    }
    if (!advanced) break;
  }
}

// Other bytes first, then a sound chunk that ends exactly where the stretch ends.
bool SoundCollector::soundEndingAt(std::int64_t from, std::int64_t end,
                                   std::vector<Piece>& pieces) {
  const std::int64_t last = std::min(end - 1, from + maximumLeadingOther);
  for (std::int64_t q = from + 1; q <= last && budget_ >= 0; ++q) {
    for (std::size_t s = 0; s < traces_.size(); ++s) {
      const SoundTrace& trace = traces_[s];
      if (trace.stopped || trace.sound->format->coding != RecoveryAudioCoding::aac) continue;
      const RecoveryChunkPattern& pattern =
          movie_.tracks[static_cast<std::size_t>(trace.sound->track)].pattern;
      const std::vector<std::uint32_t> sizes = aacFrames(s, q, end);
      std::int64_t at = q;
      for (const std::uint32_t size : sizes) at += size;
      // Frames run on from any frame boundary to the end, and other bytes can happen to spell
      // a frame or two before the first: the run must also be as long as the reference's
      // chunks are.
      const bool asLong =
          std::binary_search(pattern.samplesPerChunk.begin(), pattern.samplesPerChunk.end(),
                             static_cast<std::uint32_t>(sizes.size()));
      if (sizes.size() >= 3 && at == end && asLong) {
        Piece other;
        other.chunk = {from, q, 0, {}, {}};
        pieces.push_back(other);
        pushRun(s, q, sizes, pieces);
        return true;
      }
    }
  }
  return false;
}

void SoundCollector::soundChunkEnds(std::int64_t at, std::int64_t upper,
                                    std::vector<std::int64_t>& ends) {
  for (std::size_t s = 0; s < traces_.size(); ++s) {
    if (traces_[s].stopped || traces_[s].sound->format->coding != RecoveryAudioCoding::aac)
      continue;
    const auto bytes =
        data_.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(upper - at));
    const std::vector<std::uint32_t> sizes = provers_[s]->frames(bytes, maximumFramesPerChunk);
    std::int64_t end = at;
    for (std::size_t k = 0; k < sizes.size(); ++k) {
      end += sizes[k];
      if (k + 3 >= sizes.size()) ends.push_back(end);
    }
  }
}

bool SoundCollector::inStep(std::size_t s, std::int64_t pictures, std::uint32_t samples) {
  SoundTrace& trace = traces_[s];
  const RecoveryReferenceSound& sound = *trace.sound;
  const double audio = static_cast<double>(trace.samples) * sound.sampleDuration / sound.timescale;
  const double lead = audio - static_cast<double>(pictures) * frameDuration_;
  const double length = static_cast<double>(samples) * sound.sampleDuration / sound.timescale;
  const double margin = std::max(0.5 * std::max(sound.typicalChunkDuration, length), 0.1);
  bool inStep = false;
  if (trace.chunks.empty()) {
    // The first chunk: where the reference puts its sound, or anywhere its time meets the
    // pictures around it (those since the last stretch, and the next).
    const double before = static_cast<double>(pictures - previousPictures_) * frameDuration_;
    inStep = (lead >= sound.leadLow - margin && lead <= sound.leadHigh + margin) ||
             (lead >= -before - length - 0.1 && lead <= length + 0.1);
  } else {
    // Then as the damaged file's own chunks lie against its pictures.
    inStep = lead >= trace.leadLow - margin && lead <= trace.leadHigh + margin;
  }
  if (!inStep) return false;
  trace.leadLow = trace.chunks.empty() ? lead : std::min(trace.leadLow, lead);
  trace.leadHigh = trace.chunks.empty() ? lead : std::max(trace.leadHigh, lead);
  return true;
}

void SoundCollector::stretch(std::int64_t begin, std::int64_t end, std::int64_t pictures,
                             bool atEnd,
                             const std::function<void(std::size_t, const FoundChunk&)>& taken) {
  if (end <= begin) return;
  if (std::all_of(traces_.begin(), traces_.end(), [](const SoundTrace& t) { return t.stopped; }))
    return;
  budget_ = proofBudget;
  opening_ = pictures == 0;
  unknownTried_ = false;
  std::vector<Piece> pieces;
  bool whole = explain(begin, end, 0, pieces);
  if (!whole) {
    pieces.clear();
    budget_ = proofBudget;
    std::int64_t p = begin;
    greedy(p, end, atEnd, pieces);
    whole = p == end;
    if (!whole && !atEnd) {
      budget_ = proofBudget;
      whole = acrossDamage(p, end, pieces);
    }
    // What nothing explains may be a chunk of a track whose chunks cannot be recognised, or of
    // a track the reference lacks, and a sound chunk may follow it; a sound taken after it
    // still has to keep its step with the pictures.
    if (!whole && !atEnd && end - p <= maximumLeadingOther) soundEndingAt(p, end, pieces);
  }
  for (const Piece& piece : pieces) {
    if (piece.sound < 0) continue;
    const auto s = static_cast<std::size_t>(piece.sound);
    SoundTrace& trace = traces_[s];
    if (trace.stopped) continue;
    if (!inStep(s, pictures, piece.chunk.samples)) {
      trace.stopped = true;
      trace.reason = RecoverySoundReason::outOfStep;
      continue;
    }
    if (!piece.chunk.silence.empty()) trace.gaps.push_back({trace.samples, piece.chunk.samples});
    trace.chunks.push_back(piece.chunk);
    trace.samples += piece.chunk.samples;
    taken(s, trace.chunks.back());
    if (piece.stopAfter != RecoverySoundReason::none) {
      trace.stopped = true;
      trace.reason = piece.stopAfter;
    }
  }
  previousPictures_ = pictures;
}

}  // namespace clipsalve::untrunc
