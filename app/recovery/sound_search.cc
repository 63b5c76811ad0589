#include "recovery/sound_search.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>

#include "recovery/audio_proof.h"
#include "recovery/byte_order.h"
#include "recovery/unreadable.h"

// How the sound is found: in the stretches the interleaved scan
// stepped over between the video's chunks, a chunk of AAC-LC frames that decode one after another
// and end exactly where the stretch ends, chunk after chunk. With no sample description, the
// configuration is what the bytes and the pictures prove: the channel layout is the one whose
// elements every frame carries, the sample rate the one, among AAC's, at which every chunk lasts
// as long as the video beside it. A sound whose rate more than one configuration explains, or
// whose stretches hold no such chunks (PCM, which no decoder can tell from other bytes), is not
// delivered; one that loses its thread stops there, so it never drifts against the picture.

namespace clipsalve {

double RecoveryFoundSound::duration() const {
  if (sampleRate <= 0 || sizes.empty()) return 0;
  const auto samples = static_cast<double>(sizes.size()) * RecoverySoundSearch::samplesPerFrame -
                       RecoverySoundSearch::primingSamples;
  return std::max(0.0, samples / sampleRate);
}

namespace RecoverySoundSearch {
namespace {

// ISO/IEC 14496-3, Table 1.16: samplingFrequencyIndex 0 to 11.
constexpr int samplingFrequencies[] = {96000, 88200, 64000, 48000, 44100, 32000,
                                       24000, 22050, 16000, 12000, 11025, 8000};
// Indices whose frames read alike: they share the scale factor band tables (Tables 4.129 to
// 4.147), so a frame decodes under one exactly when it decodes under the others, and only the
// pictures can tell them apart.
const std::vector<std::vector<int>> sharedTables = {{3, 4}, {0, 1},     {2}, {5},
                                                    {6, 7}, {8, 9, 10}, {11}};
// A chunk holds at most this many frames (about a minute at 48 kHz).
constexpr std::size_t maximumFramesPerChunk = 3000;
// Bytes of other tracks looked through before sound that opens the media data.
constexpr std::int64_t openingLeadingBytes = 4096;
// Other bytes that decode as this many frames one after another are taken for sound.
constexpr std::size_t soundlikeRun = 3;
// Below this many bytes per second of video, what lies between the pictures is not sound
// (timecode, telemetry); uncompressed sound and AAC lie well above it.
constexpr double soundlikeByteRate = 8000;

// raw_data_block() element ids (Table 4.85).
constexpr int ID_SCE = 0;
constexpr int ID_CPE = 1;
constexpr int ID_FIL = 6;

// The fewest bytes a raw_data_block() of one layout takes: a long window with no band coded
// (ics_info 11 bits, then global_gain 8 bits and the three absent-tool flags per channel) and
// the END element. Mono: SCE 3 + 4 + 8 + 11 + 3, END 3: 32 bits. Stereo: CPE 3 + 4, with a common
// window 1 + 11 + ms_mask_present 2 + 2 × (8 + 3), END 3: 46 bits.
constexpr std::int64_t smallestFrame(int channels) {
  return channels == 1 ? 4 : 6;
}

// Frames that decode one after another from `at`.
struct Run {
  std::int64_t at = 0;
  std::vector<std::uint32_t> sizes;

  std::int64_t end() const {
    std::int64_t e = at;
    for (const std::uint32_t size : sizes) e += size;
    return e;
  }
};

// The sound of one stretch: a run of frames, or, where another track writes a sample between
// every two of the others, several runs with those samples between them.
struct Chunk {
  std::size_t stretch = 0;
  std::vector<Run> runs;  // in file order

  std::size_t frames() const {
    std::size_t count = 0;
    for (const Run& run : runs) count += run.sizes.size();
    return count;
  }
};

enum class Verdict { chunk, broken, absent };

struct Pass {
  std::unique_ptr<RecoveryAACProof> proof;
  int channels = 0;
  std::int64_t tail = 0;   // bytes of another track after each run of sound; 0: none
  std::vector<int> rates;  // frequency indices sharing the tables the pass decoded with
  std::vector<Chunk> chunks;
  bool stopped = false;  // the thread was lost before the video's end
  Verdict first = Verdict::absent;

  // Where the walk stands: it may pause and go on later.
  std::size_t next = 0;
  std::int64_t frames = 0;
  std::int64_t previousPictures = -1;
  bool ended = false;

  // Which of the rates every whole chunk so far keeps beside its pictures, judged as far as
  // `judged` (a stretch without sound is judged once sound follows it).
  std::vector<bool> keepsStep;
  std::size_t judged = 0;
  std::int64_t judgedFrames = 0;

  bool outOfStep() const {
    return std::none_of(keepsStep.begin(), keepsStep.end(), [](bool keeps) { return keeps; });
  }
  std::size_t withSound = 0;  // chunks that hold sound
};

// Whether the sound of the first `frames` frames at `rate` and the video before the end of
// `stretch` end within a frame of each, whichever is longer, plus a frame of the other (the
// chunks were laid by decoding time, priming included). Where the data stops inside a chunk,
// the sound can only fall short.
bool besidePictures(std::int64_t frames, const RecoveryOtherStretch& stretch, double rate,
                    double frameRate) {
  const double audioFrame = samplesPerFrame / rate;
  const double videoFrame = 1 / frameRate;
  const double margin = audioFrame + videoFrame + 1e-9;
  const double lead = static_cast<double>(frames) * audioFrame -
                      static_cast<double>(stretch.pictures) * videoFrame;
  return lead <= margin && (stretch.atEnd || lead >= -margin);
}

std::unique_ptr<RecoveryAACProof> prover(int frequencyIndex, int channels) {
  try {
    return std::make_unique<RecoveryAACProof>(audioSpecificConfig(frequencyIndex, channels), true);
  } catch (const RecoveryUnreadable&) {
    return nullptr;
  }
}

// Scale factor bands of a long and of a short window at each frequency index (ISO/IEC 14496-3,
// Tables 4.129 to 4.147): max_sfb never exceeds them.
constexpr int longWindowBands[] = {41, 41, 47, 49, 49, 51, 47, 47, 43, 43, 43, 40};
constexpr int shortWindowBands[] = {12, 12, 12, 14, 14, 14, 15, 15, 15, 15, 15, 15};

int frequencyIndexOf(unsigned long rate) {
  for (int index = 0; index < 12; ++index) {
    if (static_cast<unsigned long>(samplingFrequencies[index]) == rate) return index;
  }
  return -1;
}

// After other bytes, a chunk opens with the sound's channel element, or with the fill element an
// encoder's first frame may carry. What an AAC-LC encoder writes at the start of a channel
// element (ISO/IEC 14496-3, 4.4.2 and 4.5.2.3.6): an ics_info whose ics_reserved_bit is 0, whose
// max_sfb lies within the window's bands, with no predictor data (prediction is AAC Main's);
// and with a common window, an ms_mask_present other than the reserved 3. Most offsets fail
// this before a decoder is set up.
bool mayOpenChunk(std::span<const std::uint8_t> bytes, int element, int frequencyIndex) {
  if (bytes.size() < 4) return false;
  const int id_syn_ele = bytes[0] >> 5;
  if (id_syn_ele == ID_FIL) return true;
  if (id_syn_ele != element) return false;
  const auto bits = static_cast<std::uint32_t>(bigEndian(bytes, 0, 4));
  const auto read = [&](int at, int count) {
    return static_cast<int>((bits >> (32 - at - count)) & ((1u << count) - 1));
  };
  // After id_syn_ele (3 bits) and element_instance_tag (4): an SCE's global_gain (8), then
  // ics_info; a CPE's common_window (1), then ics_info, or without a common window the first
  // channel's global_gain (8) and its ics_info.
  bool commonWindow = false;
  int at = 15;
  if (element == ID_CPE) {
    commonWindow = read(7, 1) == 1;
    at = commonWindow ? 8 : 16;
  }
  if (read(at, 1) != 0) return false;  // ics_reserved_bit
  if (frequencyIndex < 0 || frequencyIndex >= 12) return true;
  constexpr int EIGHT_SHORT_SEQUENCE = 2;
  const int window_sequence = read(at + 1, 2);
  if (window_sequence == EIGHT_SHORT_SEQUENCE) {
    // max_sfb (4), scale_factor_grouping (7)
    if (read(at + 4, 4) > shortWindowBands[frequencyIndex]) return false;
    return !commonWindow || read(at + 15, 2) != 3;
  }
  // max_sfb (6), predictor_data_present (1)
  if (read(at + 4, 6) > longWindowBands[frequencyIndex] || read(at + 10, 1) != 0) return false;
  return !commonWindow || read(at + 11, 2) != 3;
}

// The chunk of sound in one stretch: frames that start after other bytes (or at its start) and
// end exactly at its end — or, where the data stops inside the stretch, the frames that open
// it: after them may lie a picture the cut left incomplete, which is no sound's, and nothing
// found further in such bytes is believed. A run of sound frames that stops short of the end is
// a chunk damaged inside: broken.
Verdict chunkIn(RecoveryAACProof& proof, std::span<const std::uint8_t> data,
                const RecoveryOtherStretch& stretch, int channels, Chunk& found) {
  const std::int64_t end = stretch.end;
  // Before the first picture, a recorder writes little but the sound's first frames: a few
  // small samples of other tracks at most.
  const std::int64_t leading = stretch.pictures == 0 ? openingLeadingBytes : maximumLeadingBytes;
  const std::int64_t limit = std::min(end, stretch.begin + leading);
  const int element = channels == 1 ? ID_SCE : ID_CPE;
  const int frequency = frequencyIndexOf(proof.sampleRate());
  for (std::int64_t o = stretch.begin; o < limit; ++o) {
    if (o > stretch.begin &&
        !mayOpenChunk(data.subspan(static_cast<std::size_t>(o)), element, frequency)) {
      continue;
    }
    const auto bytes = data.subspan(static_cast<std::size_t>(o), static_cast<std::size_t>(end - o));
    std::vector<std::uint32_t> sizes = proof.frames(bytes, maximumFramesPerChunk);
    if (sizes.empty()) continue;
    std::int64_t e = o;
    for (const std::uint32_t size : sizes) e += size;
    // A sample of another track after the chunk (a timecode's four bytes) is shorter than any
    // frame the sound could have lost there.
    if (e == end || end - e < smallestFrame(channels) || (stretch.atEnd && o == stretch.begin)) {
      found.runs = {Run{o, std::move(sizes)}};
      return Verdict::chunk;
    }
    if (sizes.size() >= soundlikeRun) return Verdict::broken;
  }
  return Verdict::absent;
}

// A telemetry sample of key-length-value records (a four-character key, a type, a value size
// and a count, then the values padded to four bytes) that ends exactly at `target`: where it
// starts. The records must add up exactly to the sample; zeros shorter than a record may pad
// it. Nested records are stepped over whole.
std::optional<std::int64_t> telemetryEndingAt(std::span<const std::uint8_t> data,
                                              std::int64_t begin, std::int64_t target) {
  constexpr int header = 8;
  const auto keyByte = [](std::uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
  };
  const std::int64_t from = std::max(begin, target - maximumLeadingBytes);
  if (target - from < header) return std::nullopt;
  // Records read from one start lead where records read from any earlier start that reached
  // the same offset led: each offset is read once, and a start whose records reach an offset
  // already read fails as that earlier start did.
  std::vector<bool> read(static_cast<std::size_t>(target - from), false);
  for (std::int64_t p = from; p + header <= target; ++p) {
    std::int64_t q = p;
    bool whole = false;
    while (q + header <= target && !read[static_cast<std::size_t>(q - from)]) {
      read[static_cast<std::size_t>(q - from)] = true;
      const std::uint8_t* h = data.data() + q;
      if (!keyByte(h[0]) || !keyByte(h[1]) || !keyByte(h[2]) || !keyByte(h[3])) break;
      const std::int64_t size = h[5];
      const auto repeat = static_cast<std::int64_t>(bigEndian({h + 6, 2}));
      const std::int64_t payload = (size * repeat + 3) / 4 * 4;
      if (q + header + payload > target) break;
      q += header + payload;
      // The records add up to the sample, or zeros shorter than a record pad it.
      bool padding = q == target || target - q < 12;
      for (std::int64_t z = q; padding && z < target; ++z) {
        padding = data[static_cast<std::size_t>(z)] == 0;
      }
      if (padding) {
        whole = true;
        break;
      }
    }
    if (whole) return p;
  }
  return std::nullopt;
}

// The sound of a stretch where another track writes a sample of `tail` bytes after every
// sample of the others. Read back from the stretch's end: each frame ends exactly where such a
// sample begins, or where the next frame begins, and telemetry proven by its records may stand
// between them. A frame's start is what the bytes before it explain: AAC's codes resynchronise,
// so bytes just before or inside a frame may decode to its very end too, and only the start
// after which the rest of the stretch reads as samples of the tracks, back to the picture, is
// the frame's. Where nothing explains the bytes that open the stretch (a sample of a track seen
// nowhere else), they are taken for other tracks' samples, and the nearest start is the frame's.
class TailedStretch {
 public:
  TailedStretch(RecoveryAACProof& proof, std::span<const std::uint8_t> data, std::int64_t begin,
                std::int64_t tail, int channels)
      : proof_(proof), data_(data), begin_(begin), tail_(tail), channels_(channels) {}

  // Frames (offset, size) in file order that explain [begin, target).
  std::vector<std::pair<std::int64_t, std::uint32_t>> read(std::int64_t target) {
    std::vector<std::pair<std::int64_t, std::uint32_t>> frames;
    loose(target, frames);
    return frames;
  }

 private:
  // Every offset from which exactly one frame decodes and ends at `target`, the nearest first.
  std::vector<std::int64_t> starts(std::int64_t target) {
    std::vector<std::int64_t> found;
    const int element = channels_ == 1 ? ID_SCE : ID_CPE;
    const int frequency = frequencyIndexOf(proof_.sampleRate());
    const auto longest = static_cast<std::int64_t>(RecoveryAACProof::maximumFrameSize(channels_));
    const std::int64_t from = std::max(begin_, target - longest);
    for (std::int64_t o = target - smallestFrame(channels_); o >= from && budget_ > 0; --o) {
      if (o > begin_ &&
          !mayOpenChunk(data_.subspan(static_cast<std::size_t>(o)), element, frequency)) {
        continue;
      }
      --budget_;
      const auto bytes =
          data_.subspan(static_cast<std::size_t>(o), static_cast<std::size_t>(target - o));
      const std::vector<std::uint32_t> sizes = proof_.frames(bytes, 1);
      if (sizes.size() == 1 && sizes.front() == target - o) found.push_back(o);
    }
    return found;
  }

  bool exact(std::int64_t target, std::vector<std::pair<std::int64_t, std::uint32_t>>& frames,
             int depth) {
    if (target == begin_) return true;
    if (target < begin_ || depth > maximumDepth ||
        std::find(failed_.begin(), failed_.end(), target) != failed_.end()) {
      return false;
    }
    for (const std::int64_t o : starts(target)) {
      for (const std::int64_t before : {o, o - tail_}) {
        const std::size_t mark = frames.size();
        if (exact(before, frames, depth + 1)) {
          frames.emplace_back(o, static_cast<std::uint32_t>(target - o));
          return true;
        }
        frames.resize(mark);
      }
    }
    if (const auto telemetry = telemetryEndingAt(data_, begin_, target)) {
      if (exact(*telemetry - tail_, frames, depth + 1)) return true;
    }
    failed_.push_back(target);
    return false;
  }

  void loose(std::int64_t target, std::vector<std::pair<std::int64_t, std::uint32_t>>& frames) {
    for (int depth = 0; target > begin_ && depth < maximumDepth; ++depth) {
      const std::size_t mark = frames.size();
      std::vector<std::pair<std::int64_t, std::uint32_t>> earlier;
      if (exact(target, earlier, 0)) {
        frames.insert(frames.begin() + static_cast<std::ptrdiff_t>(mark), earlier.begin(),
                      earlier.end());
        break;
      }
      const std::vector<std::int64_t> found = starts(target);
      if (!found.empty()) {
        const std::int64_t o = found.front();
        frames.emplace_back(o, static_cast<std::uint32_t>(target - o));
        target = starts(o).empty() ? o - tail_ : o;
        continue;
      }
      const auto telemetry = telemetryEndingAt(data_, begin_, target);
      if (!telemetry) break;
      target = *telemetry - tail_;
    }
    // Read back from the end, the frames taken loosely came last first.
    std::sort(frames.begin(), frames.end());
  }

  static constexpr int maximumDepth = 256;
  RecoveryAACProof& proof_;
  std::span<const std::uint8_t> data_;
  std::int64_t begin_;
  std::int64_t tail_;
  int channels_;
  std::vector<std::int64_t> failed_;
  int budget_ = 4096;  // single-frame decodes tried in one stretch
};

Verdict tailedChunkIn(RecoveryAACProof& proof, std::span<const std::uint8_t> data,
                      const RecoveryOtherStretch& stretch, int channels, std::int64_t tail,
                      Chunk& found) {
  constexpr std::size_t maximumRuns = 256;
  std::vector<Run> runs;
  if (stretch.atEnd) {
    // As in chunkIn(): only frames that open the stretch, after one sample of the other track
    // at most, are believed where the data stops.
    for (const std::int64_t o : {stretch.begin, stretch.begin + tail}) {
      if (o >= stretch.end || !runs.empty()) continue;
      const auto bytes =
          data.subspan(static_cast<std::size_t>(o), static_cast<std::size_t>(stretch.end - o));
      Run run{o, proof.frames(bytes, maximumFramesPerChunk)};
      if (!run.sizes.empty()) runs.push_back(std::move(run));
    }
    while (!runs.empty() && runs.size() < maximumRuns && runs.back().end() + tail < stretch.end) {
      const std::int64_t o = runs.back().end() + tail;
      const auto bytes =
          data.subspan(static_cast<std::size_t>(o), static_cast<std::size_t>(stretch.end - o));
      Run run{o, proof.frames(bytes, maximumFramesPerChunk)};
      if (run.sizes.empty()) break;
      runs.push_back(std::move(run));
    }
  } else if (stretch.end - tail > stretch.begin) {
    TailedStretch reader(proof, data, stretch.begin, tail, channels);
    for (const auto& [at, size] : reader.read(stretch.end - tail)) {
      if (!runs.empty() && runs.back().end() == at) {
        runs.back().sizes.push_back(size);
      } else {
        runs.push_back(Run{at, {size}});
      }
    }
  }
  if (runs.empty()) return Verdict::absent;
  found.runs = std::move(runs);
  return Verdict::chunk;
}

// The bytes of another track that follow the sound in most stretches, as the first stretches
// show them: after the last run of frames found from each one's start, this many bytes remain.
// Only stretches that the frames found mostly fill have a say.
// 0 when the sound ends its stretches, as in chunked layouts.
std::int64_t soundTail(RecoveryAACProof& proof, std::span<const std::uint8_t> data,
                       std::span<const RecoveryOtherStretch> stretches, int channels) {
  // Sample-by-sample interleaves put a few frames between two pictures: only stretches that
  // short are read, the first few of them.
  constexpr std::size_t looked = 16;
  constexpr std::size_t read = 8;
  constexpr std::int64_t shortStretch = 4096;
  constexpr std::int64_t longestTail = 64;
  std::size_t scanned = 0;
  const int element = channels == 1 ? ID_SCE : ID_CPE;
  const int frequency = frequencyIndexOf(proof.sampleRate());
  std::vector<std::int64_t> tails;
  for (std::size_t i = 0; i < stretches.size() && i < looked; ++i) {
    const RecoveryOtherStretch& stretch = stretches[i];
    if (stretch.atEnd || stretch.end - stretch.begin > shortStretch || scanned == read) continue;
    ++scanned;
    std::int64_t last = -1;
    std::int64_t sound = 0;
    for (std::int64_t o = stretch.begin; o < stretch.end;) {
      if (o > stretch.begin &&
          !mayOpenChunk(data.subspan(static_cast<std::size_t>(o)), element, frequency)) {
        ++o;
        continue;
      }
      const auto bytes =
          data.subspan(static_cast<std::size_t>(o), static_cast<std::size_t>(stretch.end - o));
      const Run run{o, proof.frames(bytes, maximumFramesPerChunk)};
      if (run.sizes.empty()) {
        ++o;
        continue;
      }
      last = run.end();
      sound += last - o;
      o = last;
    }
    // Frames that other bytes merely imitate here and there are not the stretch's sound: the
    // sound fills most of a stretch that holds it (a telemetry sample aside).
    if (last >= 0 && 2 * sound >= stretch.end - stretch.begin &&
        stretch.end - last <= longestTail) {
      tails.push_back(stretch.end - last);
    }
  }
  std::int64_t best = 0;
  std::ptrdiff_t votes = 1;
  for (const std::int64_t tail : tails) {
    const std::ptrdiff_t count = std::count(tails.begin(), tails.end(), tail);
    if (tail >= smallestFrame(channels) && count > votes) {
      best = tail;
      votes = count;
    }
  }
  // The sound ends most stretches itself: no other track's sample follows it.
  const auto ending = std::count_if(tails.begin(), tails.end(),
                                    [&](std::int64_t t) { return t < smallestFrame(channels); });
  return ending >= votes ? 0 : best;
}

// A pass over the stretches with one configuration. It walks on while `goOn` says so and
// ends where the sound loses its thread or the stretches end.
void walk(Pass& pass, std::span<const std::uint8_t> data,
          std::span<const RecoveryOtherStretch> stretches, double frameRate,
          const std::function<bool(const Pass&)>& goOn,
          const RecoveryCancellationCheck& cancelled) {
  // The longest a frame lasts at any rate of the family: a stretch without sound ends the
  // pass once even that leaves the sound behind the pictures, as inStep() would judge it.
  int slowest = samplingFrequencies[pass.rates.front()];
  for (const int index : pass.rates) slowest = std::min(slowest, samplingFrequencies[index]);
  const double longestFrame = static_cast<double>(samplesPerFrame) / slowest;
  RecoveryAACProof& proof = *pass.proof;
  const int channels = pass.channels;
  for (; !pass.ended && pass.next < stretches.size() && goOn(pass); ++pass.next) {
    const std::size_t i = pass.next;
    if (i % 128 == 0 && cancelled) cancelled();
    const RecoveryOtherStretch& stretch = stretches[i];
    // Each chunk of sound lies beside the pictures around it: two stretches with no picture
    // between them cannot be placed in time. Sound before the first picture plays from its
    // start, as recorders that interleave sample by sample write it.
    Verdict verdict = Verdict::absent;
    Chunk chunk;
    chunk.stretch = i;
    if (stretch.pictures > pass.previousPictures) {
      verdict = pass.tail > 0 ? tailedChunkIn(proof, data, stretch, channels, pass.tail, chunk)
                              : chunkIn(proof, data, stretch, channels, chunk);
    }
    if (i == 0) pass.first = verdict;
    if (verdict == Verdict::absent && pass.chunks.empty() && stretch.pictures == 0) {
      pass.previousPictures = 0;  // other tracks' samples opening the media data
      continue;
    }
    const bool behind = verdict == Verdict::absent &&
                        static_cast<double>(pass.frames) * longestFrame <
                            static_cast<double>(stretch.pictures) / frameRate - longestFrame -
                                1 / frameRate - 1e-9;
    if (verdict == Verdict::broken || (verdict == Verdict::absent && pass.chunks.empty()) ||
        stretch.pictures <= pass.previousPictures || behind) {
      pass.stopped = !stretch.atEnd;
      pass.ended = true;
      break;
    }
    pass.frames += static_cast<std::int64_t>(chunk.frames());
    // A stretch without sound between two pictures is where none was due: a recorder that
    // interleaves sample by sample writes a picture more often than a sound frame at high frame
    // rates. Whether none was due is what the pictures tell, below.
    pass.previousPictures = stretch.pictures;
    const bool sound = !chunk.runs.empty();
    if (sound) ++pass.withSound;
    pass.chunks.push_back(std::move(chunk));
    // The whole chunks up to this one, at each rate still in step.
    for (; sound && pass.judged < pass.chunks.size(); ++pass.judged) {
      const Chunk& judged = pass.chunks[pass.judged];
      pass.judgedFrames += static_cast<std::int64_t>(judged.frames());
      const RecoveryOtherStretch& around = stretches[judged.stretch];
      if (around.atEnd) continue;
      for (std::size_t k = 0; k < pass.rates.size(); ++k) {
        if (pass.keepsStep[k] && !besidePictures(pass.judgedFrames, around,
                                                 samplingFrequencies[pass.rates[k]], frameRate)) {
          pass.keepsStep[k] = false;
        }
      }
    }
  }
  if (pass.next >= stretches.size()) pass.ended = true;
  if (!pass.ended) return;
  // Stretches without sound after the last that held some are not the sound's; the sound was
  // lost before the video's end unless the only such stretch is where the data stops.
  while (!pass.chunks.empty() && pass.chunks.back().runs.empty()) {
    if (!stretches[pass.chunks.back().stretch].atEnd) pass.stopped = true;
    pass.chunks.pop_back();
  }
}

// How many chunks from the first keep the sound beside its pictures at `rate`; `complete`:
// how many of them the data does not stop inside.
std::size_t inStep(const Pass& pass, std::span<const RecoveryOtherStretch> stretches, double rate,
                   double frameRate, std::size_t& complete) {
  std::int64_t frames = 0;
  complete = 0;
  std::size_t kept = 0;
  for (const Chunk& chunk : pass.chunks) {
    const RecoveryOtherStretch& stretch = stretches[chunk.stretch];
    frames += static_cast<std::int64_t>(chunk.frames());
    if (!besidePictures(frames, stretch, rate, frameRate)) break;
    ++kept;
    if (!stretch.atEnd) ++complete;
  }
  return kept;
}

}  // namespace

std::vector<std::uint8_t> audioSpecificConfig(int samplingFrequencyIndex, int channels) {
  // audioObjectType (5 bits) = 2, samplingFrequencyIndex (4), channelConfiguration (4), then
  // GASpecificConfig: frameLengthFlag, dependsOnCoreCoder, extensionFlag, all 0.
  const int audioObjectType = 2;
  return {static_cast<std::uint8_t>((audioObjectType << 3) | (samplingFrequencyIndex >> 1)),
          static_cast<std::uint8_t>(((samplingFrequencyIndex & 1) << 7) | (channels << 3))};
}

std::vector<std::uint8_t> adts(std::span<const std::uint8_t> data,
                               const RecoveryFoundSound& sound) {
  std::vector<std::uint8_t> out;
  const int profile = 1;  // AAC LC: audioObjectType − 1
  for (std::size_t k = 0; k < sound.sizes.size(); ++k) {
    const std::uint32_t frame_length = sound.sizes[k] + 7;
    const int sampling_frequency_index = sound.samplingFrequencyIndex;
    const int channel_configuration = sound.channels;
    // syncword 0xFFF, ID 0 (MPEG-4), layer 0, protection_absent 1, then profile, frequency,
    // private bit, channels, original/copy, home, the copyright bits, the frame's length with
    // its header, buffer fullness 0x7FF (variable rate), one raw_data_block.
    const std::uint8_t header[7] = {
        0xFF,
        0xF1,
        static_cast<std::uint8_t>((profile << 6) | (sampling_frequency_index << 2) |
                                  (channel_configuration >> 2)),
        static_cast<std::uint8_t>(((channel_configuration & 3) << 6) | (frame_length >> 11)),
        static_cast<std::uint8_t>((frame_length >> 3) & 0xFF),
        static_cast<std::uint8_t>(((frame_length & 7) << 5) | 0x1F),
        0xFC};
    out.insert(out.end(), std::begin(header), std::end(header));
    const auto at = static_cast<std::size_t>(sound.offsets[k]);
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
               data.begin() + static_cast<std::ptrdiff_t>(at + sound.sizes[k]));
  }
  return out;
}

RecoveryFoundSound find(std::span<const std::uint8_t> data,
                        std::span<const RecoveryOtherStretch> stretches, double frameRate,
                        std::int64_t pictures, const RecoveryCancellationCheck& cancelled) {
  RecoveryFoundSound sound;
  if (stretches.empty() || !(frameRate > 0) || pictures < 1) return sound;
  for (const RecoveryOtherStretch& stretch : stretches) {
    if (stretch.begin < 0 || stretch.end <= stretch.begin ||
        stretch.end > static_cast<std::int64_t>(data.size())) {
      return sound;
    }
  }

  // Whether what lies between the pictures looks like sound at all: as many bytes as the
  // thinnest sound would take over the pictures' time.
  double between = 0;
  for (const RecoveryOtherStretch& stretch : stretches) {
    between += static_cast<double>(stretch.end - stretch.begin);
  }
  const double videoSeconds = static_cast<double>(pictures) / frameRate;
  bool soundlike = between / videoSeconds >= soundlikeByteRate;

  // One pass per channel layout and family of rates that reads the first stretch as sound. A
  // pass rests once no rate of its family keeps step: it cannot be the sound's.
  std::vector<Pass> passes;
  for (const int channels : {2, 1}) {
    for (const std::vector<int>& family : sharedTables) {
      Pass pass;
      pass.proof = prover(family.front(), channels);
      if (!pass.proof) continue;
      pass.channels = channels;
      pass.rates = family;
      pass.keepsStep.assign(family.size(), true);
      pass.tail = soundTail(*pass.proof, data, stretches, channels);
      walk(pass, data, stretches, frameRate, [](const Pass& p) { return !p.outOfStep(); },
           cancelled);
      if (pass.first == Verdict::broken) soundlike = true;
      if (!pass.chunks.empty()) passes.push_back(std::move(pass));
    }
  }
  if (passes.empty()) {
    if (soundlike) sound.outcome = RecoverySoundStatus::notRecovered;
    return sound;
  }
  sound.outcome = RecoverySoundStatus::notRecovered;

  // A configuration is plausible when every whole chunk proven under it keeps the sound beside
  // its pictures at its rate. The one that keeps step the longest is the sound's; exactly one
  // may: rates whose frames read alike keep step equally long until the pictures tell them
  // apart. (Other bytes that decode as a few frames of another layout keep step only briefly.)
  const Pass* best = nullptr;
  int bestRate = -1;
  std::size_t bestKept = 0;
  std::size_t bestComplete = 0;
  int plausible = 0;
  for (const Pass& pass : passes) {
    const auto whole = static_cast<std::size_t>(
        std::count_if(pass.chunks.begin(), pass.chunks.end(),
                      [&](const Chunk& chunk) { return !stretches[chunk.stretch].atEnd; }));
    for (const int index : pass.rates) {
      std::size_t complete = 0;
      const std::size_t kept =
          inStep(pass, stretches, samplingFrequencies[index], frameRate, complete);
      if (complete == 0 || complete != whole || complete < bestComplete) continue;
      plausible = complete == bestComplete ? plausible + 1 : 1;
      bestComplete = complete;
      best = &pass;
      bestRate = index;
      bestKept = kept;
    }
  }
  if (plausible != 1) return sound;
  // A layout under which more stretches read as sound, though out of step, leaves the one that
  // keeps step unproven: its few frames are more likely other bytes that happen to decode.
  // A pass that rested walks on only as far as it could still read more stretches as sound.
  const std::size_t bestSound = best->withSound;
  for (Pass& pass : passes) {
    walk(pass, data, stretches, frameRate,
         [&](const Pass& p) {
           return p.withSound <= bestSound && p.withSound + (stretches.size() - p.next) > bestSound;
         },
         cancelled);
    if (pass.withSound > bestSound) return sound;
  }

  // The chunks again, each from a fresh decoder set up exactly as the delivered sound will be,
  // unless the walk read them so already: with the configuration itself, each run by one
  // decoder from its first frame.
  if (bestRate != best->rates.front() || best->tail > 0) {
    const auto proof = prover(bestRate, best->channels);
    if (!proof) return sound;
    for (std::size_t k = 0; k < bestKept; ++k) {
      for (const Run& run : best->chunks[k].runs) {
        const auto bytes = data.subspan(static_cast<std::size_t>(run.at),
                                        static_cast<std::size_t>(run.end() - run.at));
        if (proof->frames(bytes, maximumFramesPerChunk) != run.sizes) return sound;
      }
    }
  }

  sound.channels = best->channels;
  sound.samplingFrequencyIndex = bestRate;
  sound.sampleRate = samplingFrequencies[bestRate];
  // A cut chunk at the end that the pictures do not bear out is left out, as the cut's.
  const bool lost = best->stopped;
  // The sound shown stops with the pictures: no frame begins after the last one ends.
  const double pictureEnd = static_cast<double>(pictures) / frameRate;
  std::size_t count = 0;
  for (std::size_t k = 0; k < bestKept; ++k) count += best->chunks[k].frames();
  sound.offsets.reserve(count);
  sound.sizes.reserve(count);
  std::int64_t frame = 0;
  bool trimmed = false;
  for (std::size_t k = 0; k < bestKept && !trimmed; ++k) {
    for (const Run& run : best->chunks[k].runs) {
      std::int64_t at = run.at;
      for (const std::uint32_t size : run.sizes) {
        const double shown =
            static_cast<double>(frame * samplesPerFrame - primingSamples) / sound.sampleRate;
        if (shown >= pictureEnd) {
          trimmed = true;
          break;
        }
        sound.offsets.push_back(at);
        sound.sizes.push_back(size);
        at += size;
        ++frame;
      }
      if (trimmed) break;
    }
  }
  // A chunk lies beside the video before it; the recording's first chunk beside its first
  // picture.
  sound.start = 0;
  if (sound.duration() <= 0) return sound;
  // Sound that lasts as long as the pictures, within a frame of each, is whole even where the
  // stretches after it held none: the cut came before the next frame was written.
  const double shortBy = pictureEnd - sound.duration();
  const bool whole =
      shortBy <= samplesPerFrame / static_cast<double>(sound.sampleRate) + 1 / frameRate + 1e-9;
  sound.outcome =
      lost && !trimmed && !whole ? RecoverySoundStatus::truncated : RecoverySoundStatus::recovered;
  return sound;
}

}  // namespace RecoverySoundSearch
}  // namespace clipsalve
