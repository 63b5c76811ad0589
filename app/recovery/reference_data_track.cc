/*
 * Reads the timecode and telemetry tracks of a reference file. read() walks the top-level boxes to
 * moov and passes each trak to readTrack. readTrack follows mdia, minf and stbl down to the first
 * sample entry and keeps only tmcd and gpmd tracks. It copies their boxes verbatim and takes
 * timing and sample sizes through mediaHeader and sampleSizes. One box budget is shared by
 * reference across the whole walk, and a track that raises RecoveryUnreadable is dropped without
 * ending the others.
 */
#include "recovery/reference_data_track.h"

#include <algorithm>
#include <optional>

#include "recovery/byte_order.h"
#include "recovery/mp4_boxes.h"
#include "recovery/sample_tables.h"
#include "recovery/unreadable.h"

namespace clipsalve {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Boxes = RecoveryMp4Boxes;

Bytes copy(std::span<const std::uint8_t> bytes) {
  return Bytes(bytes.begin(), bytes.end());
}

// The smallest and largest sample of an "stsz" box: its one size, or the sizes it lists, as
// many as its bytes hold.
void sampleSizes(const RecoveryMp4Box& stsz, RecoveryReferenceDataTrack& track) {
  const auto& p = stsz.payload;
  // The stsz payload holds version and flags, then sample_size at 4, sample_count at 8, and the
  // per-sample table from 12.
  if (p.size() < 12) Boxes::unreadable("a sample size table is cut off");
  const auto sample_size = static_cast<std::uint32_t>(bigEndian(p, 4, 4));
  const std::uint64_t sample_count = bigEndian(p, 8, 4);
  if (sample_size != 0) {
    // A nonzero sample_size means every sample has that size; with no samples both stay 0, which
    // readTrack rejects.
    track.smallestSample = track.largestSample = sample_count > 0 ? sample_size : 0;
    return;
  }
  // The count is capped by the entries the payload holds: a 20-byte payload listing 5 samples
  // yields (20-12)/4 = 2 sizes.
  const std::uint64_t listed = std::min<std::uint64_t>(sample_count, (p.size() - 12) / 4);
  for (std::uint64_t i = 0; i < listed; ++i) {
    const auto entry_size = static_cast<std::uint32_t>(bigEndian(p, 12 + 4 * i, 4));
    // The first entry seeds the minimum, since smallestSample starts at 0 and min would otherwise
    // stay 0.
    track.smallestSample = i == 0 ? entry_size : std::min(track.smallestSample, entry_size);
    track.largestSample = std::max(track.largestSample, entry_size);
  }
}

// The fields of mdhd after its times: timescale and language, 64-bit times in version 1.
void mediaHeader(const RecoveryMp4Box& mdhd, RecoveryReferenceDataTrack& track) {
  const auto& p = mdhd.payload;
  if (p.empty()) Boxes::unreadable("the media header is empty");
  const bool wide = p[0] == 1;
  // Version 0 stores two 4-byte times before the timescale, at 12, then a 4-byte duration, putting
  // language at 20; version 1 uses 8-byte times and duration, moving them to 20 and 32.
  const std::size_t at = wide ? 20 : 12;
  const std::size_t languageAt = wide ? 32 : 20;
  if (p.size() < languageAt + 2) Boxes::unreadable("the media header is cut off");
  track.timescale = static_cast<std::uint32_t>(bigEndian(p, at, 4));
  track.language = static_cast<std::uint16_t>(bigEndian(p, languageAt, 2));
}

std::optional<RecoveryReferenceDataTrack> readTrack(const RecoveryMp4Box& trak, int& budget) {
  RecoveryReferenceDataTrack track;
  const RecoveryMp4Box mdia = Boxes::child(trak, "mdia", budget);
  const RecoveryMp4Box minf = Boxes::child(mdia, "minf", budget);
  const RecoveryMp4Box stbl = Boxes::child(minf, "stbl", budget);
  const RecoveryMp4Box stsd = Boxes::child(stbl, "stsd", budget);
  // stsd begins with version, flags and a 4-byte entry count; the entries follow at 8, and only
  // the first is examined.
  if (stsd.payload.size() < 8) return std::nullopt;
  const Boxes entries(stsd.payload.subspan(8), budget);
  if (entries.all().empty()) return std::nullopt;
  const RecoveryMp4Box& entry = entries.all().front();
  if (entry.type == "tmcd") {
    track.kind = RecoveryReferenceDataTrack::Kind::timecode;
  } else if (entry.type == "gpmd") {
    track.kind = RecoveryReferenceDataTrack::Kind::telemetry;
  } else {
    return std::nullopt;
  }
  track.sampleEntryType = entry.type;
  track.sampleEntry = copy(entry.whole);
  const RecoveryMp4Box tkhd = Boxes::child(trak, "tkhd", budget);
  track.trackHeader = copy(tkhd.whole);
  const auto& header = tkhd.payload;
  // tkhd version 1 has 8-byte creation and modification times, moving track_ID from 12 to 20.
  const std::size_t idAt = !header.empty() && header[0] == 1 ? 20 : 12;
  if (header.size() < idAt + 4) Boxes::unreadable("a track header is cut off");
  track.trackId = static_cast<std::uint32_t>(bigEndian(header, idAt, 4));
  track.handlerBox = copy(Boxes::child(mdia, "hdlr", budget).whole);
  const Boxes headers(minf.payload, budget);
  for (const RecoveryMp4Box& box : headers.all()) {
    // The first of these in minf wins; without any, mediaHeaderBox stays empty.
    if (box.type == "nmhd" || box.type == "gmhd" || box.type == "sthd") {
      track.mediaHeaderBox = copy(box.whole);
      break;
    }
  }
  mediaHeader(Boxes::child(mdia, "mdhd", budget), track);
  track.sampleDuration = RecoverySampleTables::commonDuration(Boxes::child(stbl, "stts", budget));
  sampleSizes(Boxes::child(stbl, "stsz", budget), track);
  const RecoverySampleTables tables = RecoverySampleTables::read(stbl, budget);
  for (const std::uint32_t samples : tables.chunkSamples)
    track.largestChunkSamples = std::max(track.largestChunkSamples, samples);
  // Any of these being zero means the samples could not be located by size or timed when written
  // again.
  if (track.timescale == 0 || track.sampleDuration == 0 || track.largestSample == 0 ||
      track.largestChunkSamples == 0) {
    return std::nullopt;
  }
  return track;
}

}  // namespace

std::vector<RecoveryReferenceDataTrack> RecoveryReferenceDataTrack::read(
    std::span<const std::uint8_t> file) {
  std::vector<RecoveryReferenceDataTrack> tracks;
  try {
    int budget = Boxes::maximumBoxes;
    const Boxes top(file, budget, true);
    const auto moov = top.first("moov");
    // A file without moov has no tracks to offer.
    if (!moov) return tracks;
    const Boxes movie(moov->payload, budget);
    for (const RecoveryMp4Box& trak : movie.all()) {
      if (trak.type != "trak") continue;
      try {
        if (auto track = readTrack(trak, budget)) tracks.push_back(std::move(*track));
      } catch (const RecoveryUnreadable&) {
        // This track is left out; the others are still read.
      }
    }
  } catch (const RecoveryUnreadable&) {
  }
  // Also reached after an error in the top-level or movie boxes, returning whatever tracks were
  // read before it, possibly none.
  return tracks;
}

}  // namespace clipsalve
