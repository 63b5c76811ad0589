#include "untrunc/movie_box.h"

#include <algorithm>
#include <limits>
#include <span>
#include <string>
#include <utility>

#include "recovery/byte_order.h"

namespace clipsalve::untrunc {
namespace {

constexpr std::uint64_t max32 = std::numeric_limits<std::uint32_t>::max();

class BoxWriter {
 public:
  void u8(std::uint64_t v) { bytes_.push_back(static_cast<std::uint8_t>(v)); }
  void u16(std::uint64_t v) { put(v, 2); }
  void u32(std::uint64_t v) { put(v, 4); }
  void u64(std::uint64_t v) { put(v, 8); }
  void text(const std::string& s) { bytes_.insert(bytes_.end(), s.begin(), s.end()); }
  void raw(const Bytes& b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
  void raw(const std::uint8_t* b, std::size_t n) { bytes_.insert(bytes_.end(), b, b + n); }
  void zeros(std::size_t n) { bytes_.insert(bytes_.end(), n, 0); }

  // Opens a box and returns where its size goes; close() fills it in.
  std::size_t open(const std::string& type) {
    const std::size_t start = bytes_.size();
    u32(0);
    text(type);
    return start;
  }
  std::size_t openFull(const std::string& type, int version, std::uint32_t flags) {
    const std::size_t start = open(type);
    u8(static_cast<std::uint64_t>(version));
    put(flags, 3);
    return start;
  }
  void close(std::size_t start) {
    const std::uint64_t size = bytes_.size() - start;
    for (int i = 0; i < 4; ++i)
      bytes_[start + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
  }
  void matrix() {
    const std::uint32_t values[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    for (const std::uint32_t v : values) u32(v);
  }
  void reserve(std::size_t size) { bytes_.reserve(size); }
  Bytes take() { return std::move(bytes_); }

 private:
  void put(std::uint64_t v, int count) {
    for (int i = count - 1; i >= 0; --i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  Bytes bytes_;
};

std::uint64_t rescale(std::uint64_t value, std::uint64_t from, std::uint64_t to) {
  if (from == 0) return value;
  // Whole units first, so the product of the remainder never overflows.
  return value / from * to + ((value % from) * to + from / 2) / from;
}

// The same, rounded up.
std::uint64_t rescaleUp(std::uint64_t value, std::uint64_t from, std::uint64_t to) {
  if (from == 0) return value;
  return value / from * to + ((value % from) * to + from - 1) / from;
}

// The bytes of a reference's box after its header, which is 16 bytes long when the box gives
// a 64-bit size.
std::span<const std::uint8_t> payloadOf(const Bytes& box) {
  if (box.size() < 8) return {};
  const bool large = box[0] == 0 && box[1] == 0 && box[2] == 0 && box[3] == 1;
  const std::size_t header = large ? 16 : 8;
  if (box.size() < header) return {};
  return std::span<const std::uint8_t>(box).subspan(header);
}

// The tail of a track header, from layer to height (52 bytes): the reference's when it has a
// readable one, so rotation, layer, alternate group and volume survive.
bool referenceTail(const Bytes& tkhd, const std::uint8_t*& tail) {
  // Version and flags (4), then 80 (version 0) or 92 (version 1) bytes.
  const std::span<const std::uint8_t> payload = payloadOf(tkhd);
  if (payload.size() < 4) return false;
  const std::size_t size = payload[0] == 1 ? 96 : 84;
  if (payload.size() < size) return false;
  tail = payload.data() + size - 52;
  return true;
}

struct TrackTimes {
  std::uint32_t trackId = 1;
  std::uint64_t movieDuration = 0;  // the presentation, in the movie's timescale
  std::uint32_t flags = 3;          // enabled, in movie
};

void trackHeader(BoxWriter& w, const TrackTimes& t, const Bytes& reference, std::uint32_t width,
                 std::uint32_t height, bool sound) {
  const int version = t.movieDuration > max32 ? 1 : 0;
  const auto tkhd = w.openFull("tkhd", version, t.flags);
  if (version == 1) {
    w.u64(0);
    w.u64(0);
    w.u32(t.trackId);
    w.u32(0);
    w.u64(t.movieDuration);
  } else {
    w.u32(0);
    w.u32(0);
    w.u32(t.trackId);
    w.u32(0);
    w.u32(t.movieDuration);
  }
  w.zeros(8);
  const std::uint8_t* tail = nullptr;
  if (referenceTail(reference, tail)) {
    w.raw(tail, 44);  // layer, alternate group, volume, reserved, matrix
    if (sound) {
      w.raw(tail + 44, 8);
    } else {
      w.u32(static_cast<std::uint64_t>(width) << 16);
      w.u32(static_cast<std::uint64_t>(height) << 16);
    }
  } else {
    w.u16(0);                   // layer
    w.u16(0);                   // alternate_group
    w.u16(sound ? 0x0100 : 0);  // volume
    w.u16(0);
    w.matrix();
    w.u32(static_cast<std::uint64_t>(width) << 16);
    w.u32(static_cast<std::uint64_t>(height) << 16);
  }
  w.close(tkhd);
}

void editBox(BoxWriter& w, const std::vector<RecoveryEdit>& edits) {
  if (edits.empty()) return;
  bool wide = false;
  for (const RecoveryEdit& e : edits) {
    if (static_cast<std::uint64_t>(e.segmentDuration) > max32 || e.mediaTime > 0x7FFFFFFF)
      wide = true;
  }
  const auto edts = w.open("edts");
  const auto elst = w.openFull("elst", wide ? 1 : 0, 0);
  w.u32(edits.size());
  for (const RecoveryEdit& e : edits) {
    if (wide) {
      w.u64(static_cast<std::uint64_t>(e.segmentDuration));
      w.u64(static_cast<std::uint64_t>(e.mediaTime));
    } else {
      w.u32(static_cast<std::uint64_t>(e.segmentDuration));
      w.u32(static_cast<std::uint32_t>(static_cast<std::int32_t>(e.mediaTime)));
    }
    w.u32(0x00010000);
  }
  w.close(elst);
  w.close(edts);
}

// The creation and modification times (none), the timescale and the duration that open mvhd and
// mdhd, in 64 bits for version 1.
void times(BoxWriter& w, int version, std::uint32_t timescale, std::uint64_t duration) {
  if (version == 1) {
    w.u64(0);
    w.u64(0);
    w.u32(timescale);
    w.u64(duration);
  } else {
    w.u32(0);
    w.u32(0);
    w.u32(timescale);
    w.u32(duration);
  }
}

void mediaHeader(BoxWriter& w, std::uint32_t timescale, std::uint64_t duration,
                 std::uint16_t language) {
  const int version = duration > max32 ? 1 : 0;
  const auto mdhd = w.openFull("mdhd", version, 0);
  times(w, version, timescale, duration);
  w.u16(language);
  w.u16(0);
  w.close(mdhd);
}

void dataInformation(BoxWriter& w) {
  const auto dinf = w.open("dinf");
  const auto dref = w.openFull("dref", 0, 0);
  w.u32(1);
  const auto url = w.openFull("url ", 0, 1);  // media in this file
  w.close(url);
  w.close(dref);
  w.close(dinf);
}

// stsd with the reference's one sample entry, byte for byte.
void sampleDescription(BoxWriter& w, const Bytes& entry) {
  const auto stsd = w.openFull("stsd", 0, 0);
  w.u32(1);
  w.raw(entry);
  w.close(stsd);
}

// stts of `samples` samples of one duration.
void uniformTiming(BoxWriter& w, std::uint64_t samples, std::uint32_t duration) {
  const auto stts = w.openFull("stts", 0, 0);
  w.u32(samples > 0 ? 1 : 0);
  if (samples > 0) {
    w.u32(samples);
    w.u32(duration);
  }
  w.close(stts);
}

// stsc from the number of samples in each chunk, as runs.
void sampleToChunk(BoxWriter& w, const std::vector<std::uint32_t>& perChunk) {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> runs;  // first chunk, samples
  for (std::size_t c = 0; c < perChunk.size(); ++c) {
    if (runs.empty() || runs.back().second != perChunk[c]) runs.emplace_back(c + 1, perChunk[c]);
  }
  const auto stsc = w.openFull("stsc", 0, 0);
  w.u32(runs.size());
  for (const auto& [first, samples] : runs) {
    w.u32(first);
    w.u32(samples);
    w.u32(1);
  }
  w.close(stsc);
}

void chunkOffsets(BoxWriter& w, const std::vector<std::uint64_t>& offsets) {
  const bool wide = !offsets.empty() && offsets.back() > max32;
  const auto stco = w.openFull(wide ? "co64" : "stco", 0, 0);
  w.u32(offsets.size());
  for (const std::uint64_t offset : offsets) {
    if (wide) {
      w.u64(offset);
    } else {
      w.u32(offset);
    }
  }
  w.close(stco);
}

// The sound's presentation: the reference's empty edits, then its media start (the encoder's
// priming) up to the end of the samples rebuilt.
std::vector<RecoveryEdit> soundEdits(const RecoveryReferenceSound& sound,
                                     std::uint64_t mediaDuration, std::uint32_t movieTimescale) {
  std::vector<RecoveryEdit> edits;
  for (const RecoveryEdit& e : sound.edits) {
    if (e.mediaTime == -1) {
      edits.push_back(e);
      continue;
    }
    const auto start = static_cast<std::uint64_t>(std::max<std::int64_t>(e.mediaTime, 0));
    const std::uint64_t shown = mediaDuration > start ? mediaDuration - start : 0;
    edits.push_back(
        {static_cast<std::int64_t>(rescale(shown, sound.timescale, movieTimescale)), e.mediaTime});
    break;
  }
  return edits;
}

std::uint64_t presentation(const std::vector<RecoveryEdit>& edits) {
  std::uint64_t total = 0;
  for (const RecoveryEdit& e : edits) total += static_cast<std::uint64_t>(e.segmentDuration);
  return total;
}

// mvhd: the movie's timescale and duration, rate and volume 1, the identity matrix.
void movieHeader(BoxWriter& w, std::uint32_t timescale, std::uint64_t duration,
                 std::uint64_t nextTrackId) {
  const int version = duration > max32 ? 1 : 0;
  const auto mvhd = w.openFull("mvhd", version, 0);
  times(w, version, timescale, duration);
  w.u32(0x00010000);  // rate 1.0
  w.u16(0x0100);      // volume 1.0
  w.zeros(10);
  w.matrix();
  w.zeros(24);
  w.u32(nextTrackId);
  w.close(mvhd);
}

// hdlr of our own, where the reference gives none to copy.
void handler(BoxWriter& w, const std::string& type, const std::string& name) {
  const auto hdlr = w.openFull("hdlr", 0, 0);
  w.u32(0);
  w.text(type);
  w.zeros(12);
  w.text(name);
  w.u8(0);
  w.close(hdlr);
}

// ctts: runs of equal offsets, given in frames, written in ticks of the media timescale.
void compositionOffsets(BoxWriter& w, const std::vector<std::uint32_t>& offsets,
                        std::uint32_t sampleDuration) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> offsetRuns;
  for (const std::uint32_t offset : offsets) {
    if (!offsetRuns.empty() && offsetRuns.back().second == offset) {
      ++offsetRuns.back().first;
    } else {
      offsetRuns.emplace_back(1, offset);
    }
  }
  const auto ctts = w.openFull("ctts", 0, 0);
  w.u32(offsetRuns.size());
  for (const auto& [count, offset] : offsetRuns) {
    w.u32(count);
    w.u32(std::uint64_t{offset} * sampleDuration);
  }
  w.close(ctts);
}

// stss, left out when every sample is a sync sample.
void syncSamples(BoxWriter& w, const std::vector<bool>& sync, std::uint64_t samples) {
  const auto syncCount = static_cast<std::uint64_t>(std::count(sync.begin(), sync.end(), true));
  if (syncCount == samples) return;
  const auto stss = w.openFull("stss", 0, 0);
  w.u32(syncCount);
  for (std::uint64_t i = 0; i < samples; ++i) {
    if (sync[static_cast<std::size_t>(i)]) w.u32(i + 1);
  }
  w.close(stss);
}

// stsz: one size for every sample, or (constantSize 0) each sample's own.
void sampleSizes(BoxWriter& w, std::uint32_t constantSize, std::uint64_t count,
                 const std::vector<std::uint32_t>& sizes) {
  const auto stsz = w.openFull("stsz", 0, 0);
  w.u32(constantSize);
  w.u32(count);
  for (const std::uint32_t size : sizes) w.u32(size);
  w.close(stsz);
}

// The video's chunks: runs of samples that lie back to back, at most samplesPerChunk each.
struct VideoChunks {
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint32_t> samples;
};

VideoChunks videoChunks(const MovieDescription& d) {
  const auto perChunk = std::max<std::uint32_t>(1, d.samplesPerChunk);
  VideoChunks chunks;
  std::uint64_t position = d.mediaDataOffset;
  std::uint64_t end = 0;
  for (std::size_t i = 0; i < d.sampleSizes.size(); ++i) {
    const std::uint64_t offset = d.sampleOffsets.empty() ? position : d.sampleOffsets[i];
    if (chunks.samples.empty() || offset != end || chunks.samples.back() >= perChunk) {
      chunks.offsets.push_back(offset);
      chunks.samples.push_back(0);
    }
    ++chunks.samples.back();
    end = offset + d.sampleSizes[i];
    position = end;
  }
  return chunks;
}

// How long each track and the whole movie last, known before mvhd, the first box, is written.
struct SoundTiming {
  std::vector<RecoveryEdit> edits;
  std::uint64_t mediaDuration = 0;  // in the sound's timescale
  std::uint64_t shown = 0;          // the presentation, in the movie's timescale
};

struct MovieTiming {
  std::uint32_t movieTimescale = 0;
  std::uint64_t videoMediaDuration = 0;  // in the video's timescale
  std::vector<RecoveryEdit> videoEdits;
  std::uint64_t videoShown = 0;  // the presentation, in the movie's timescale
  std::vector<SoundTiming> sounds;
  std::uint64_t movieDuration = 0;
};

MovieTiming movieTiming(const MovieDescription& d) {
  const RecoveryReferenceVideo& track = *d.track;
  MovieTiming timing;
  timing.movieTimescale = d.movieTimescale != 0 ? d.movieTimescale : track.timescale;
  timing.videoMediaDuration =
      static_cast<std::uint64_t>(d.sampleSizes.size()) * track.sampleDuration;
  // The video's presentation: the reference's empty edits, then the first shown picture on.
  const std::uint64_t videoMovieDuration =
      rescale(timing.videoMediaDuration, track.timescale, timing.movieTimescale);
  if (track.leadingEmptyTime > 0) timing.videoEdits.push_back({track.leadingEmptyTime, -1});
  if (d.delay > 0 || !timing.videoEdits.empty()) {
    // Rounded up: an edit that ends before the last picture's time hides it, and pictures
    // shorter than the movie's tick (a slow-motion phone's) lose more than one to rounding.
    timing.videoEdits.push_back(
        {static_cast<std::int64_t>(
             rescaleUp(timing.videoMediaDuration, track.timescale, timing.movieTimescale)),
         static_cast<std::int64_t>(std::uint64_t{d.delay} * track.sampleDuration)});
  }
  timing.videoShown =
      timing.videoEdits.empty() ? videoMovieDuration : presentation(timing.videoEdits);
  timing.movieDuration = timing.videoShown;
  for (const SoundDescription& s : d.sounds) {
    SoundTiming sound;
    sound.mediaDuration = s.sampleCount * s.sound->sampleDuration;
    sound.edits = soundEdits(*s.sound, sound.mediaDuration, timing.movieTimescale);
    sound.shown = sound.edits.empty()
                      ? rescale(sound.mediaDuration, s.sound->timescale, timing.movieTimescale)
                      : presentation(sound.edits);
    timing.movieDuration = std::max(timing.movieDuration, sound.shown);
    timing.sounds.push_back(std::move(sound));
  }
  return timing;
}

// The bytes the movie box will take, near enough: the tables are most of it, and growing it by
// doubling would hold up to twice their size at the end of a long recording.
std::size_t expectedSize(const MovieDescription& d, const VideoChunks& chunks) {
  std::size_t runs = 0;
  for (std::size_t i = 0; i < d.compositionOffsets.size(); ++i) {
    if (i == 0 || d.compositionOffsets[i] != d.compositionOffsets[i - 1]) ++runs;
  }
  const auto syncs =
      static_cast<std::size_t>(std::count(d.syncSamples.begin(), d.syncSamples.end(), true));
  std::size_t soundTables = 0;
  for (const SoundDescription& s : d.sounds)
    soundTables += s.sampleSizes.size() * 4 + s.chunks.size() * 20;
  return 8192 + d.track->sampleEntry.size() + d.sampleSizes.size() * 4 + runs * 8 + syncs * 4 +
         chunks.offsets.size() * 20 + soundTables;
}

void videoSampleTable(BoxWriter& w, const MovieDescription& d, const VideoChunks& chunks) {
  const RecoveryReferenceVideo& track = *d.track;
  const auto samples = static_cast<std::uint64_t>(d.sampleSizes.size());
  const auto stbl = w.open("stbl");
  sampleDescription(w, track.sampleEntry);
  uniformTiming(w, samples, track.sampleDuration);
  if (!d.compositionOffsets.empty())
    compositionOffsets(w, d.compositionOffsets, track.sampleDuration);
  syncSamples(w, d.syncSamples, samples);
  sampleToChunk(w, chunks.samples);
  sampleSizes(w, 0, samples, d.sampleSizes);
  chunkOffsets(w, chunks.offsets);
  w.close(stbl);
}

// tref: the video's pictures are numbered by the timecode track, where there is one.
void timecodeReference(BoxWriter& w, const MovieDescription& d) {
  for (std::size_t k = 0; k < d.data.size(); ++k) {
    if (d.data[k].track->kind != RecoveryReferenceDataTrack::Kind::timecode) continue;
    const auto tref = w.open("tref");
    const auto tmcd = w.open("tmcd");
    w.u32(2 + d.sounds.size() + k);
    w.close(tmcd);
    w.close(tref);
    return;
  }
}

void videoTrack(BoxWriter& w, const MovieDescription& d, const MovieTiming& timing,
                const VideoChunks& chunks) {
  const RecoveryReferenceVideo& track = *d.track;
  const auto trak = w.open("trak");
  trackHeader(w, {1, timing.videoShown, 3}, track.trackHeader, track.width, track.height, false);
  editBox(w, timing.videoEdits);
  timecodeReference(w, d);
  const auto mdia = w.open("mdia");
  mediaHeader(w, track.timescale, timing.videoMediaDuration, track.language);
  handler(w, "vide", "VideoHandler");
  const auto minf = w.open("minf");
  const auto vmhd = w.openFull("vmhd", 0, 1);
  w.zeros(8);
  w.close(vmhd);
  dataInformation(w);
  videoSampleTable(w, d, chunks);
  w.close(minf);
  w.close(mdia);
  w.close(trak);
}

void soundSampleTable(BoxWriter& w, const SoundDescription& s) {
  const RecoveryReferenceSound& sound = *s.sound;
  const auto stbl = w.open("stbl");
  sampleDescription(w, sound.sampleEntry);
  uniformTiming(w, s.sampleCount, sound.sampleDuration);
  std::vector<std::uint32_t> perChunkSamples;
  std::vector<std::uint64_t> offsets;
  for (const SoundChunk& chunk : s.chunks) {
    perChunkSamples.push_back(chunk.samples);
    offsets.push_back(chunk.offset);
  }
  sampleToChunk(w, perChunkSamples);
  if (s.sampleSizes.empty()) {
    sampleSizes(w, sound.constantSampleSize, s.sampleCount, {});
  } else {
    sampleSizes(w, 0, s.sampleSizes.size(), s.sampleSizes);
  }
  chunkOffsets(w, offsets);
  w.close(stbl);
}

// A sound's track, its header, handler and media header the reference's own where it has them.
void soundTrack(BoxWriter& w, const SoundDescription& s, const SoundTiming& timing,
                std::uint32_t trackId) {
  const RecoveryReferenceSound& sound = *s.sound;
  const auto trak = w.open("trak");
  // The reference's own flags (in movie, in preview), and enabled whatever they say.
  std::uint32_t flags = 3;
  if (const auto header = payloadOf(sound.trackHeader); header.size() >= 4)
    flags = static_cast<std::uint32_t>(bigEndian(header.subspan(1, 3))) | 1;
  trackHeader(w, {trackId, timing.shown, flags}, sound.trackHeader, 0, 0, true);
  editBox(w, timing.edits);
  const auto mdia = w.open("mdia");
  mediaHeader(w, sound.timescale, timing.mediaDuration, sound.language);
  if (!sound.handlerBox.empty()) {
    w.raw(sound.handlerBox);
  } else {
    handler(w, "soun", "SoundHandler");
  }
  const auto minf = w.open("minf");
  if (!sound.mediaHeaderBox.empty()) {
    w.raw(sound.mediaHeaderBox);
  } else {
    const auto smhd = w.openFull("smhd", 0, 0);
    w.zeros(4);
    w.close(smhd);
  }
  dataInformation(w);
  soundSampleTable(w, s);
  w.close(minf);
  w.close(mdia);
  w.close(trak);
}

// A timecode or telemetry track: the reference's header, handler, media header and sample
// entry around the samples found.
void dataTrack(BoxWriter& w, const DataDescription& data, std::uint32_t movieTimescale,
               std::uint32_t trackId) {
  const RecoveryReferenceDataTrack& track = *data.track;
  const std::uint64_t mediaDuration = std::uint64_t{data.sampleDuration} * data.sizes.size();
  const auto trak = w.open("trak");
  std::uint32_t flags = 3;
  if (const auto header = payloadOf(track.trackHeader); header.size() >= 4)
    flags = static_cast<std::uint32_t>(bigEndian(header.subspan(1, 3)));
  trackHeader(w, {trackId, rescale(mediaDuration, track.timescale, movieTimescale), flags},
              track.trackHeader, 0, 0, true);
  const auto mdia = w.open("mdia");
  mediaHeader(w, track.timescale, mediaDuration, track.language);
  w.raw(track.handlerBox);
  const auto minf = w.open("minf");
  if (!track.mediaHeaderBox.empty()) {
    w.raw(track.mediaHeaderBox);
  } else {
    const auto nmhd = w.openFull("nmhd", 0, 0);
    w.close(nmhd);
  }
  dataInformation(w);
  const auto stbl = w.open("stbl");
  sampleDescription(w, track.sampleEntry);
  uniformTiming(w, data.sizes.size(), data.sampleDuration);
  sampleToChunk(w, std::vector<std::uint32_t>(data.sizes.size(), 1));
  sampleSizes(w, 0, data.sizes.size(), data.sizes);
  chunkOffsets(w, data.offsets);
  w.close(stbl);
  w.close(minf);
  w.close(mdia);
  w.close(trak);
}

}  // namespace

Bytes fileTypeBox(const RecoveryReferenceVideo& track) {
  BoxWriter w;
  const auto box = w.open("ftyp");
  w.text("isom");
  w.u32(0x200);
  w.text("isom");
  w.text("iso2");
  w.text(track.codec == RecoveryCodec::h264 ? "avc1" : "hvc1");
  w.text("mp41");
  w.close(box);
  return w.take();
}

Bytes fileTypeBox(const RecoveryReferenceMovie& movie) {
  if (movie.fileType.size() >= 16 && movie.fileType.size() <= 4096) return movie.fileType;
  return fileTypeBox(movie.video);
}

Bytes mediaDataHeader(std::uint64_t payloadSize) {
  BoxWriter w;
  if (payloadSize + 8 <= max32) {
    w.u32(8);
    w.text("free");
    w.u32(payloadSize + 8);
    w.text("mdat");
  } else {
    w.u32(1);
    w.text("mdat");
    w.u64(payloadSize + 16);
  }
  return w.take();
}

Bytes movieBox(const MovieDescription& d) {
  const MovieTiming timing = movieTiming(d);
  const VideoChunks chunks = videoChunks(d);
  BoxWriter w;
  w.reserve(expectedSize(d, chunks));
  const auto moov = w.open("moov");
  movieHeader(w, timing.movieTimescale, timing.movieDuration, 2 + d.sounds.size() + d.data.size());
  videoTrack(w, d, timing, chunks);
  for (std::size_t k = 0; k < d.sounds.size(); ++k)
    soundTrack(w, d.sounds[k], timing.sounds[k], static_cast<std::uint32_t>(2 + k));
  for (std::size_t k = 0; k < d.data.size(); ++k)
    dataTrack(w, d.data[k], timing.movieTimescale,
              static_cast<std::uint32_t>(2 + d.sounds.size() + k));
  w.close(moov);
  return w.take();
}

}  // namespace clipsalve::untrunc
