#include "untrunc/movie_box.h"

#include <algorithm>
#include <limits>
#include <span>
#include <string>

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

// The tail of a track header, from layer to height (52 bytes): the reference's when it has a
// readable one, so rotation, layer, alternate group and volume survive.
// The bytes of a reference's box after its header, which is 16 bytes long when the box gives
// a 64-bit size.
std::span<const std::uint8_t> payloadOf(const Bytes& box) {
  if (box.size() < 8) return {};
  const bool large = box[0] == 0 && box[1] == 0 && box[2] == 0 && box[3] == 1;
  const std::size_t header = large ? 16 : 8;
  if (box.size() < header) return {};
  return std::span<const std::uint8_t>(box).subspan(header);
}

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

void mediaHeader(BoxWriter& w, std::uint32_t timescale, std::uint64_t duration,
                 std::uint16_t language) {
  const int version = duration > max32 ? 1 : 0;
  const auto mdhd = w.openFull("mdhd", version, 0);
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
  const RecoveryReferenceVideo& track = *d.track;
  const std::uint32_t movieTimescale = d.movieTimescale != 0 ? d.movieTimescale : track.timescale;
  const auto samples = static_cast<std::uint64_t>(d.sampleSizes.size());
  const std::uint64_t duration = samples * track.sampleDuration;
  const auto perChunk = std::max<std::uint32_t>(1, d.samplesPerChunk);

  // Video chunks: runs of samples that lie back to back, at most perChunk each.
  std::vector<std::uint64_t> chunkOffsetList;
  std::vector<std::uint32_t> chunkSamples;
  {
    std::uint64_t position = d.mediaDataOffset;
    std::uint64_t end = 0;
    for (std::uint64_t i = 0; i < samples; ++i) {
      const std::uint64_t offset =
          d.sampleOffsets.empty() ? position : d.sampleOffsets[static_cast<std::size_t>(i)];
      if (chunkSamples.empty() || offset != end || chunkSamples.back() >= perChunk) {
        chunkOffsetList.push_back(offset);
        chunkSamples.push_back(0);
      }
      ++chunkSamples.back();
      end = offset + d.sampleSizes[static_cast<std::size_t>(i)];
      position = end;
    }
  }

  // The video's presentation: the reference's empty edits, then the first shown picture on.
  std::vector<RecoveryEdit> videoEdits;
  if (track.leadingEmptyTime > 0) videoEdits.push_back({track.leadingEmptyTime, -1});
  const std::uint64_t videoMovieDuration = rescale(duration, track.timescale, movieTimescale);
  if (d.delay > 0 || !videoEdits.empty()) {
    videoEdits.push_back(
        {static_cast<std::int64_t>(videoMovieDuration),
         static_cast<std::int64_t>(std::uint64_t{d.delay} * track.sampleDuration)});
  }

  std::size_t runs = 0;
  for (std::size_t i = 0; i < d.compositionOffsets.size(); ++i) {
    if (i == 0 || d.compositionOffsets[i] != d.compositionOffsets[i - 1]) ++runs;
  }
  const auto syncs =
      static_cast<std::size_t>(std::count(d.syncSamples.begin(), d.syncSamples.end(), true));
  std::size_t soundTables = 0;
  for (const SoundDescription& s : d.sounds)
    soundTables += s.sampleSizes.size() * 4 + s.chunks.size() * 20;
  BoxWriter w;
  // Sized once: the tables are most of the box, and growing it by doubling would hold up to
  // twice their size at the end of a long recording.
  w.reserve(8192 + track.sampleEntry.size() + static_cast<std::size_t>(samples) * 4 + runs * 8 +
            syncs * 4 + chunkOffsetList.size() * 20 + soundTables);

  // Every track's presentation in the movie's timescale, for mvhd.
  std::uint64_t movieDuration = presentation(videoEdits);
  if (videoEdits.empty()) movieDuration = videoMovieDuration;
  std::vector<std::vector<RecoveryEdit>> soundEditLists;
  std::vector<std::uint64_t> soundMediaDurations;
  for (const SoundDescription& s : d.sounds) {
    const std::uint64_t media = s.sampleCount * s.sound->sampleDuration;
    soundMediaDurations.push_back(media);
    soundEditLists.push_back(soundEdits(*s.sound, media, movieTimescale));
    const std::uint64_t shown = soundEditLists.back().empty()
                                    ? rescale(media, s.sound->timescale, movieTimescale)
                                    : presentation(soundEditLists.back());
    movieDuration = std::max(movieDuration, shown);
  }

  const auto moov = w.open("moov");
  const int movieVersion = movieDuration > max32 ? 1 : 0;
  const auto mvhd = w.openFull("mvhd", movieVersion, 0);
  if (movieVersion == 1) {
    w.u64(0);
    w.u64(0);
    w.u32(movieTimescale);
    w.u64(movieDuration);
  } else {
    w.u32(0);
    w.u32(0);
    w.u32(movieTimescale);
    w.u32(movieDuration);
  }
  w.u32(0x00010000);  // rate 1.0
  w.u16(0x0100);      // volume 1.0
  w.zeros(10);
  w.matrix();
  w.zeros(24);
  w.u32(2 + d.sounds.size());  // next_track_ID
  w.close(mvhd);

  // ---- The video track ----
  const auto trak = w.open("trak");
  trackHeader(w, {1, videoEdits.empty() ? videoMovieDuration : presentation(videoEdits), 3},
              track.trackHeader, track.width, track.height, false);
  editBox(w, videoEdits);

  const auto mdia = w.open("mdia");
  mediaHeader(w, track.timescale, duration, track.language);
  const auto hdlr = w.openFull("hdlr", 0, 0);
  w.u32(0);
  w.text("vide");
  w.zeros(12);
  w.text("VideoHandler");
  w.u8(0);
  w.close(hdlr);

  const auto minf = w.open("minf");
  const auto vmhd = w.openFull("vmhd", 0, 1);
  w.zeros(8);
  w.close(vmhd);
  dataInformation(w);

  const auto stbl = w.open("stbl");
  sampleDescription(w, track.sampleEntry);
  uniformTiming(w, samples, track.sampleDuration);

  if (!d.compositionOffsets.empty()) {
    // Runs of equal offsets, in ticks of the media timescale.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> offsetRuns;
    for (const std::uint32_t offset : d.compositionOffsets) {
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
      w.u32(std::uint64_t{offset} * track.sampleDuration);
    }
    w.close(ctts);
  }

  const auto syncCount =
      static_cast<std::uint64_t>(std::count(d.syncSamples.begin(), d.syncSamples.end(), true));
  if (syncCount != samples) {
    const auto stss = w.openFull("stss", 0, 0);
    w.u32(syncCount);
    for (std::uint64_t i = 0; i < samples; ++i) {
      if (d.syncSamples[static_cast<std::size_t>(i)]) w.u32(i + 1);
    }
    w.close(stss);
  }

  sampleToChunk(w, chunkSamples);

  const auto stsz = w.openFull("stsz", 0, 0);
  w.u32(0);
  w.u32(samples);
  for (const std::uint32_t size : d.sampleSizes) w.u32(size);
  w.close(stsz);

  chunkOffsets(w, chunkOffsetList);

  w.close(stbl);
  w.close(minf);
  w.close(mdia);
  w.close(trak);

  // ---- One track per sound ----
  for (std::size_t k = 0; k < d.sounds.size(); ++k) {
    const SoundDescription& s = d.sounds[k];
    const RecoveryReferenceSound& sound = *s.sound;
    const std::vector<RecoveryEdit>& edits = soundEditLists[k];
    const std::uint64_t media = soundMediaDurations[k];
    const auto strak = w.open("trak");
    const std::uint64_t shown =
        edits.empty() ? rescale(media, sound.timescale, movieTimescale) : presentation(edits);
    std::uint32_t flags = 3;
    if (const auto header = payloadOf(sound.trackHeader); header.size() >= 4) {
      flags = (std::uint32_t{header[1]} << 16 | std::uint32_t{header[2]} << 8 | header[3]) | 1;
    }
    trackHeader(w, {static_cast<std::uint32_t>(2 + k), shown, flags}, sound.trackHeader, 0, 0,
                true);
    editBox(w, edits);
    const auto smdia = w.open("mdia");
    mediaHeader(w, sound.timescale, media, sound.language);
    if (!sound.handlerBox.empty()) {
      w.raw(sound.handlerBox);
    } else {
      const auto shdlr = w.openFull("hdlr", 0, 0);
      w.u32(0);
      w.text("soun");
      w.zeros(12);
      w.text("SoundHandler");
      w.u8(0);
      w.close(shdlr);
    }
    const auto sminf = w.open("minf");
    if (!sound.mediaHeaderBox.empty()) {
      w.raw(sound.mediaHeaderBox);
    } else {
      const auto smhd = w.openFull("smhd", 0, 0);
      w.zeros(4);
      w.close(smhd);
    }
    dataInformation(w);
    const auto sstbl = w.open("stbl");
    sampleDescription(w, sound.sampleEntry);
    uniformTiming(w, s.sampleCount, sound.sampleDuration);
    std::vector<std::uint32_t> perChunkSamples;
    std::vector<std::uint64_t> offsets;
    for (const SoundChunk& chunk : s.chunks) {
      perChunkSamples.push_back(chunk.samples);
      offsets.push_back(chunk.offset);
    }
    sampleToChunk(w, perChunkSamples);
    const auto sstsz = w.openFull("stsz", 0, 0);
    if (s.sampleSizes.empty()) {
      w.u32(sound.constantSampleSize);
      w.u32(s.sampleCount);
    } else {
      w.u32(0);
      w.u32(s.sampleSizes.size());
      for (const std::uint32_t size : s.sampleSizes) w.u32(size);
    }
    w.close(sstsz);
    chunkOffsets(w, offsets);
    w.close(sstbl);
    w.close(sminf);
    w.close(smdia);
    w.close(strak);
  }

  w.close(moov);
  return w.take();
}

}  // namespace clipsalve::untrunc
