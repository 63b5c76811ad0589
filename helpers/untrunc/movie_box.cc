#include "untrunc/movie_box.h"

#include <algorithm>
#include <limits>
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

}  // namespace

Bytes fileTypeBox(const ReferenceTrack& track) {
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
  const ReferenceTrack& track = *d.track;
  const auto samples = static_cast<std::uint64_t>(d.sampleSizes.size());
  const std::uint64_t duration = samples * track.sampleDuration;
  const int timeVersion = duration > max32 ? 1 : 0;
  const auto perChunk = std::max<std::uint32_t>(1, d.samplesPerChunk);

  // Chunk offsets: the samples lie back to back from mediaDataOffset.
  std::vector<std::uint64_t> chunkOffsets;
  std::uint64_t position = d.mediaDataOffset;
  for (std::uint64_t i = 0; i < samples; ++i) {
    if (i % perChunk == 0) chunkOffsets.push_back(position);
    position += d.sampleSizes[static_cast<std::size_t>(i)];
  }
  const bool wideOffsets = !chunkOffsets.empty() && chunkOffsets.back() > max32;

  // Sized once: the tables are most of the box, and growing it by doubling would hold up to
  // twice their size at the end of a long recording.
  std::size_t runs = 0;
  for (std::size_t i = 0; i < d.compositionOffsets.size(); ++i) {
    if (i == 0 || d.compositionOffsets[i] != d.compositionOffsets[i - 1]) ++runs;
  }
  const auto syncs =
      static_cast<std::size_t>(std::count(d.syncSamples.begin(), d.syncSamples.end(), true));
  BoxWriter w;
  w.reserve(4096 + track.sampleEntry.size() + static_cast<std::size_t>(samples) * 4 + runs * 8 +
            syncs * 4 + chunkOffsets.size() * 8);
  const auto moov = w.open("moov");
  // creation_time, modification_time, timescale and duration, as mvhd and mdhd both begin.
  const auto writeTimes = [&] {
    if (timeVersion == 1) {
      w.u64(0);
      w.u64(0);
      w.u32(track.timescale);
      w.u64(duration);
    } else {
      w.u32(0);
      w.u32(0);
      w.u32(track.timescale);
      w.u32(duration);
    }
  };

  const auto mvhd = w.openFull("mvhd", timeVersion, 0);
  writeTimes();
  w.u32(0x00010000);  // rate 1.0
  w.u16(0x0100);      // volume 1.0
  w.zeros(10);
  w.matrix();
  w.zeros(24);
  w.u32(2);  // next_track_ID
  w.close(mvhd);

  const auto trak = w.open("trak");
  const auto tkhd = w.openFull("tkhd", timeVersion, 3);  // enabled, in movie
  if (timeVersion == 1) {
    w.u64(0);
    w.u64(0);
    w.u32(1);
    w.u32(0);
    w.u64(duration);
  } else {
    w.u32(0);
    w.u32(0);
    w.u32(1);
    w.u32(0);
    w.u32(duration);
  }
  w.zeros(8);
  w.u16(0);  // layer
  w.u16(0);  // alternate_group
  w.u16(0);  // volume
  w.u16(0);
  w.matrix();
  w.u32(static_cast<std::uint64_t>(track.width) << 16);
  w.u32(static_cast<std::uint64_t>(track.height) << 16);
  w.close(tkhd);

  if (d.delay > 0) {
    // Presentation starts at the first shown picture, not at the first decoded one.
    const std::uint64_t mediaTime = std::uint64_t{d.delay} * track.sampleDuration;
    const int editVersion = (duration > max32 || mediaTime > 0x7FFFFFFF) ? 1 : 0;
    const auto edts = w.open("edts");
    const auto elst = w.openFull("elst", editVersion, 0);
    w.u32(1);
    if (editVersion == 1) {
      w.u64(duration);
      w.u64(mediaTime);
    } else {
      w.u32(duration);
      w.u32(mediaTime);
    }
    w.u32(0x00010000);
    w.close(elst);
    w.close(edts);
  }

  const auto mdia = w.open("mdia");
  const auto mdhd = w.openFull("mdhd", timeVersion, 0);
  writeTimes();
  w.u16(0x55C4);  // language "und"
  w.u16(0);
  w.close(mdhd);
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
  const auto dinf = w.open("dinf");
  const auto dref = w.openFull("dref", 0, 0);
  w.u32(1);
  const auto url = w.openFull("url ", 0, 1);  // media in this file
  w.close(url);
  w.close(dref);
  w.close(dinf);

  const auto stbl = w.open("stbl");
  const auto stsd = w.openFull("stsd", 0, 0);
  w.u32(1);
  w.raw(track.sampleEntry);
  w.close(stsd);

  const auto stts = w.openFull("stts", 0, 0);
  w.u32(samples > 0 ? 1 : 0);
  if (samples > 0) {
    w.u32(samples);
    w.u32(track.sampleDuration);
  }
  w.close(stts);

  if (!d.compositionOffsets.empty()) {
    // Runs of equal offsets, in ticks of the media timescale.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
    for (const std::uint32_t offset : d.compositionOffsets) {
      if (!runs.empty() && runs.back().second == offset) {
        ++runs.back().first;
      } else {
        runs.emplace_back(1, offset);
      }
    }
    const auto ctts = w.openFull("ctts", 0, 0);
    w.u32(runs.size());
    for (const auto& [count, offset] : runs) {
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

  const auto stsc = w.openFull("stsc", 0, 0);
  const std::uint64_t fullChunks = samples / perChunk;
  const std::uint64_t rest = samples % perChunk;
  w.u32((fullChunks > 0 ? 1 : 0) + (rest > 0 ? 1 : 0));
  if (fullChunks > 0) {
    w.u32(1);
    w.u32(perChunk);
    w.u32(1);
  }
  if (rest > 0) {
    w.u32(fullChunks + 1);
    w.u32(rest);
    w.u32(1);
  }
  w.close(stsc);

  const auto stsz = w.openFull("stsz", 0, 0);
  w.u32(0);
  w.u32(samples);
  for (const std::uint32_t size : d.sampleSizes) w.u32(size);
  w.close(stsz);

  const auto stco = w.openFull(wideOffsets ? "co64" : "stco", 0, 0);
  w.u32(chunkOffsets.size());
  for (const std::uint64_t offset : chunkOffsets) {
    if (wideOffsets) {
      w.u64(offset);
    } else {
      w.u32(offset);
    }
  }
  w.close(stco);

  w.close(stbl);
  w.close(minf);
  w.close(mdia);
  w.close(trak);
  w.close(moov);
  return w.take();
}

}  // namespace clipsalve::untrunc
