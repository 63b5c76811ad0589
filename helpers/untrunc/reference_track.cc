/*
 * Parses an MP4/MOV file held in memory into what a damaged clip needs to be rebuilt: the first
 * video track's sample entry, codec configuration, timing and picture size, and, through
 * readMovie, each other track's chunk layout and sound details. BoxList splits a byte span into
 * its child boxes, and the small readers descend from moov through trak, mdia, minf and stbl to
 * the tables they need. One box budget, passed by reference into every BoxList, caps the boxes
 * parsed by a single call. Errors are thrown as UntruncFailure; readMovie catches them per
 * non-video track so one unreadable track does not stop the video. It then sorts every chunk by
 * file offset to learn the interleave, chunk byte sizes and how far sound runs ahead of the video.
 */
#include "untrunc/reference_track.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "untrunc/failure.h"

namespace clipsalve::untrunc {
namespace {

// A reference's movie box holds a few hundred boxes; a file that claims millions is not one.
constexpr int maximumBoxes = 1'000'000;
// A track whose chunks take more distinct sizes than this is described by their range alone.
constexpr std::size_t maximumDistinctChunkSizes = 16;

// Every parse error in this file ends here or in an equal throw, so callers see a single reason,
// referenceUnreadable, with the detail in parentheses.
[[noreturn]] void unreadable(const std::string& why) {
  throw UntruncFailure(Reason::referenceUnreadable,
                       "the reference is not a readable MP4/MOV file (" + why + ")");
}

// Reads `count` bytes from `offset` as a big-endian unsigned number; bytes 00 00 01 0A with count
// 4 give 266. Bounds are checked by each caller before the call, and counts above 8 would shift
// leading bytes out.
std::uint64_t be(std::span<const std::uint8_t> data, std::size_t offset, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | data[offset + static_cast<std::size_t>(i)];
  return value;
}

// The spans point into the caller's buffer, so that buffer must outlive every Box taken from it.
struct Box {
  std::string type;
  std::span<const std::uint8_t> whole;    // header included
  std::span<const std::uint8_t> payload;  // after the header
};

// The boxes directly inside `data`, in order. A box that does not fit its parent is an error
// unless `lenientTail`, which the top level uses so a reference with trailing junk after its
// boxes is still read.
class BoxList {
 public:
  // Each box starts with a 4-byte size and a 4-byte type. Size 1 means a 64-bit size follows and
  // the header is 16 bytes; size 0 means the box runs to the end of `data`, so with 100 bytes left
  // it takes all 100.
  BoxList(std::span<const std::uint8_t> data, int& budget, bool lenientTail = false) {
    std::size_t position = 0;
    while (position < data.size()) {
      const std::size_t left = data.size() - position;
      if (left < 8) {
        if (lenientTail) break;
        unreadable("a box header is cut off");
      }
      // The budget is shared by every BoxList of one read, so it bounds the total boxes parsed,
      // counting repeated parses of the same parent, not the boxes per parent.
      if (--budget < 0) unreadable("too many boxes");
      std::uint64_t size = be(data, position, 4);
      std::size_t header = 8;
      if (size == 1) {
        if (left < 16) unreadable("a 64-bit box size is cut off");
        size = be(data, position + 8, 8);
        header = 16;
      } else if (size == 0) {
        size = left;
      }
      // A size smaller than its own header or past the parent's end fails; with lenientTail a bad
      // box after at least one good box just ends the list, while a bad first box still fails.
      if (size < header || size > left) {
        if (lenientTail && !boxes_.empty()) break;
        unreadable("a box size does not fit");
      }
      Box box;
      box.type.assign(reinterpret_cast<const char*>(data.data() + position + 4), 4);
      box.whole = data.subspan(position, static_cast<std::size_t>(size));
      box.payload = box.whole.subspan(header);
      boxes_.push_back(box);
      position += static_cast<std::size_t>(size);
    }
  }

  // Returns a copy of the first box of that type; later boxes of the same type are ignored.
  std::optional<Box> first(const std::string& type) const {
    for (const Box& box : boxes_) {
      if (box.type == type) return box;
    }
    return std::nullopt;
  }
  const std::vector<Box>& all() const { return boxes_; }

 private:
  std::vector<Box> boxes_;
};

// Parses the parent's payload again on each call, so each lookup spends budget anew.
Box child(const Box& parent, const std::string& type, int& budget) {
  const auto found = BoxList(parent.payload, budget).first(type);
  if (!found) unreadable("the " + parent.type + " box has no " + type + " box");
  return *found;
}

// The hdlr payload holds version and flags (4 bytes) and pre_defined (4) before the four-character
// handler type at offset 8. A missing or short hdlr yields an empty string, which simply matches
// no handler.
std::string handlerType(const Box& mdia, int& budget) {
  const auto hdlr = BoxList(mdia.payload, budget).first("hdlr");
  if (!hdlr || hdlr->payload.size() < 12) return {};
  return std::string(reinterpret_cast<const char*>(hdlr->payload.data() + 8), 4);
}

// Version 1 of the header has 64-bit creation and modification times, so the timescale sits at 4 +
// 8 + 8 = 20 instead of 4 + 4 + 4 = 12.
std::uint32_t mediaTimescale(const Box& mdhd) {
  const auto& p = mdhd.payload;
  if (p.empty()) unreadable("the media header is empty");
  const bool wide = p[0] == 1;
  const std::size_t at = wide ? 20 : 12;
  if (p.size() < at + 4) unreadable("the media header is cut off");
  return static_cast<std::uint32_t>(be(p, at, 4));
}

// The language field follows timescale and duration: 12 + 4 + 4 = 20 in version 0 and 20 + 4 + 8 =
// 32 in version 1. The raw 16 bits are returned, pad bit included.
std::uint16_t mediaLanguage(const Box& mdhd) {
  const auto& p = mdhd.payload;
  if (p.empty()) unreadable("the media header is empty");
  const std::size_t at = p[0] == 1 ? 32 : 20;
  if (p.size() < at + 2) unreadable("the media header is cut off");
  return static_cast<std::uint16_t>(be(p, at, 2));
}

// The track's edit list; empty when it has none. At most a thousand entries are read.
std::vector<EditEntry> editList(const Box& trak, int& budget) {
  // A missing edts or elst, or an elst shorter than its version, flags and count, gives an empty
  // list rather than an error.
  std::vector<EditEntry> edits;
  const auto edts = BoxList(trak.payload, budget).first("edts");
  if (!edts) return edits;
  const auto elst = BoxList(edts->payload, budget).first("elst");
  if (!elst || elst->payload.size() < 8) return edits;
  const auto& p = elst->payload;
  const bool wide = p[0] == 1;
  const std::size_t size = wide ? 20 : 12;
  // Entries take 12 bytes in version 0 (32-bit duration, 32-bit time, rate) and 20 in version 1.
  // The loop stops at the cap or at the last whole entry: a version 0 payload of 32 bytes claiming
  // 5 entries yields 2, since 8 + 2 * 12 = 32.
  const std::uint64_t count = std::min<std::uint64_t>(be(p, 4, 4), 1000);
  for (std::uint64_t i = 0; i < count && 8 + (i + 1) * size <= p.size(); ++i) {
    const auto at = static_cast<std::size_t>(8 + i * size);
    EditEntry edit;
    if (wide) {
      // The top bit is masked so the 64-bit duration stays non-negative once held in a signed
      // value.
      edit.segmentDuration = static_cast<std::int64_t>(be(p, at, 8) & 0x7FFFFFFFFFFFFFFF);
      edit.mediaTime = static_cast<std::int64_t>(be(p, at + 8, 8));
    } else {
      edit.segmentDuration = static_cast<std::int64_t>(be(p, at, 4));
      // Going through int32 sign-extends, so 0xFFFFFFFF becomes -1, the empty-edit marker.
      edit.mediaTime = static_cast<std::int32_t>(be(p, at + 4, 4));
    }
    edits.push_back(edit);
  }
  return edits;
}

// Width and height are 16.16 fixed-point values at the end of tkhd, at 76 (version 0) or 88
// (version 1); shifting right by 16 keeps the integer part, so 0x07800000 gives 1920.
void trackSize(const Box& tkhd, ReferenceTrack& track) {
  const auto& p = tkhd.payload;
  if (p.empty()) unreadable("the track header is empty");
  const std::size_t at = p[0] == 1 ? 88 : 76;
  if (p.size() < at + 8) unreadable("the track header is cut off");
  track.width = static_cast<std::uint32_t>(be(p, at, 4) >> 16);
  track.height = static_cast<std::uint32_t>(be(p, at + 4, 4) >> 16);
}

// The duration that most samples have: a last sample cut short by the encoder does not decide.
std::uint32_t commonDuration(const Box& stts) {
  const auto& p = stts.payload;
  if (p.size() < 8) unreadable("the time-to-sample table is cut off");
  const std::uint64_t entries = be(p, 4, 4);
  // The entry count must fit in the bytes after it, so every read in the loop below stays inside
  // the payload.
  if (entries > (p.size() - 8) / 8) unreadable("the time-to-sample table is cut off");
  std::map<std::uint32_t, std::uint64_t> samples;
  for (std::uint64_t i = 0; i < entries; ++i) {
    const auto count = be(p, static_cast<std::size_t>(8 + i * 8), 4);
    const auto delta = static_cast<std::uint32_t>(be(p, static_cast<std::size_t>(12 + i * 8), 4));
    // Zero deltas are skipped, and counts for the same delta are summed across entries, so a delta
    // split over several runs is weighed as a whole.
    if (delta > 0) samples[delta] += count;
  }
  std::uint32_t best = 0;
  std::uint64_t most = 0;
  // The map iterates deltas in ascending order and only a strictly larger count replaces the best,
  // so a tie goes to the smaller delta. Runs of 1000 samples at 512 and 1 at 300 give 512; an
  // empty table or all-zero deltas give 0.
  for (const auto& [delta, count] : samples) {
    if (count > most) {
      best = delta;
      most = count;
    }
  }
  return best;
}

// Bytes a configuration record is read from, each read checked against its end.
class RecordReader {
 public:
  // The position only advances when a read or take succeeds; a failed one throws and leaves it
  // unchanged.
  explicit RecordReader(std::span<const std::uint8_t> data) : data_(data) {}
  std::uint64_t read(int count) {
    if (position_ + static_cast<std::size_t>(count) > data_.size()) {
      throw UntruncFailure(Reason::referenceUnreadable,
                           "the reference's decoder configuration is cut off");
    }
    const std::uint64_t value = be(data_, position_, count);
    position_ += static_cast<std::size_t>(count);
    return value;
  }
  // Copies `count` bytes out of the record into a new vector and moves past them.
  Bytes take(std::size_t count) {
    if (position_ + count > data_.size()) {
      throw UntruncFailure(Reason::referenceUnreadable,
                           "the reference's decoder configuration is cut off");
    }
    Bytes bytes(data_.begin() + static_cast<std::ptrdiff_t>(position_),
                data_.begin() + static_cast<std::ptrdiff_t>(position_ + count));
    position_ += count;
    return bytes;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t position_ = 0;
};

// The field holds the length size minus one in two bits: 0, 1 and 3 give 1, 2 and 4 bytes, while 2
// (three-byte lengths) is refused.
void setLengthSize(int lengthSizeMinusOne, ReferenceTrack& track) {
  if (lengthSizeMinusOne == 2) {
    throw UntruncFailure(Reason::referenceUnreadable,
                         "the reference's decoder configuration has an invalid NAL length size");
  }
  track.nalLengthSize = lengthSizeMinusOne + 1;
}

}  // namespace

// avcC layout: version 1, three bytes of profile, compatibility and level, a byte whose low two
// bits give the NAL length size, then the sequence sets and the picture sets, each unit as a
// 16-bit length and its bytes.
void readAvcConfiguration(std::span<const std::uint8_t> record, ReferenceTrack& track) {
  RecordReader reader(record);
  if (reader.read(1) != 1)
    throw UntruncFailure(Reason::referenceUnreadable,
                         "the reference's avcC record has an unknown version");
  reader.read(3);  // profile, compatibility, level
  setLengthSize(static_cast<int>(reader.read(1) & 3), track);
  // The old sets are cleared first, so a throw part way through leaves only the units read so far
  // in the track.
  track.parameterSets.clear();
  // A unit of length zero is no parameter set: some muxers leave one; it is passed over.
  const auto keep = [&](std::uint64_t& kept) {
    Bytes nal = reader.take(static_cast<std::size_t>(reader.read(2)));
    if (nal.empty()) return;
    track.parameterSets.push_back(std::move(nal));
    ++kept;
  };
  std::uint64_t sequenceSets = 0;
  // Only the low five bits of this byte count sequence sets; the picture set count that follows
  // uses the whole byte.
  for (std::uint64_t i = 0, count = reader.read(1) & 0x1F; i < count; ++i) keep(sequenceSets);
  std::uint64_t pictureSets = 0;
  for (std::uint64_t i = 0, count = reader.read(1); i < count; ++i) keep(pictureSets);
  // Both kinds must remain after zero-length units were passed over, or the record is refused.
  if (sequenceSets == 0 || pictureSets == 0) {
    throw UntruncFailure(Reason::referenceUnreadable,
                         "the reference's avcC record holds no parameter sets");
  }
}

// hvcC layout: version 1, 20 bytes of fixed fields, a byte whose low two bits give the NAL length
// size, then an array count; each array has a byte with the NAL type in its low six bits, a 16-bit
// unit count and units with 16-bit lengths.
void readHevcConfiguration(std::span<const std::uint8_t> record, ReferenceTrack& track) {
  RecordReader reader(record);
  if (reader.read(1) != 1)
    throw UntruncFailure(Reason::referenceUnreadable,
                         "the reference's hvcC record has an unknown version");
  reader.take(20);  // profile, tier, level, segmentation, chroma and bit depth, frame rate
  setLengthSize(static_cast<int>(reader.read(1) & 3), track);
  track.parameterSets.clear();
  bool seen[3] = {false, false, false};
  const auto arrays = reader.read(1);
  for (std::uint64_t i = 0; i < arrays; ++i) {
    const int type = static_cast<int>(reader.read(1) & 0x3F);
    const auto count = reader.read(2);
    for (std::uint64_t j = 0; j < count; ++j) {
      Bytes nal = reader.take(static_cast<std::size_t>(reader.read(2)));
      if (nal.empty()) continue;
      // Types 32, 33 and 34 are the HEVC VPS, SPS and PPS and map to seen[0..2]; units of other
      // types are kept too but prove nothing.
      if (type >= 32 && type <= 34) seen[type - 32] = true;
      track.parameterSets.push_back(std::move(nal));
    }
  }
  if (!seen[0] || !seen[1] || !seen[2]) {
    throw UntruncFailure(Reason::referenceUnreadable,
                         "the reference's hvcC record lacks a VPS, SPS or PPS");
  }
}

namespace {

// The video track's own reading: the first "vide" track of the movie box.
ReferenceTrack readVideo(const Box& video, int& budget) {
  // Reads in a fixed order: tkhd for size and its whole bytes, mdhd for timescale and language,
  // stts for the frame duration, the edit list, then the first sample entry and its configuration
  // record.
  ReferenceTrack track;
  const Box tkhd = child(video, "tkhd", budget);
  trackSize(tkhd, track);
  track.trackHeader.assign(tkhd.whole.begin(), tkhd.whole.end());
  const Box mdia = child(video, "mdia", budget);
  const Box mdhd = child(mdia, "mdhd", budget);
  track.timescale = mediaTimescale(mdhd);
  track.language = mediaLanguage(mdhd);
  const Box stbl = child(child(mdia, "minf", budget), "stbl", budget);
  track.sampleDuration = commonDuration(child(stbl, "stts", budget));
  // readMovie divides by both values when placing sound against the video, so a zero in either is
  // refused here.
  if (track.timescale == 0 || track.sampleDuration == 0) {
    throw UntruncFailure(Reason::referenceUnreadable,
                         "the reference's video track has no usable timing");
  }
  // Empty edits are summed only until the first edit that shows media: (-1, 500), (-1, 200), (0,
  // 9000) give 700 in the movie timescale.
  for (const EditEntry& edit : editList(video, budget)) {
    if (edit.mediaTime != -1) break;
    track.leadingEmptyTime += edit.segmentDuration;
  }

  const Box stsd = child(stbl, "stsd", budget);
  // The stsd payload has version, flags and an entry count (8 bytes) before its entries; only the
  // first entry is used.
  if (stsd.payload.size() < 8) unreadable("the sample description is cut off");
  const BoxList entries(stsd.payload.subspan(8), budget);
  if (entries.all().empty()) unreadable("the sample description is empty");
  const Box& entry = entries.all().front();
  track.sampleEntryType = entry.type;
  if (entry.type == "avc1" || entry.type == "avc3") {
    track.codec = RecoveryCodec::h264;
  } else if (entry.type == "hvc1" || entry.type == "hev1") {
    track.codec = RecoveryCodec::hevc;
  } else {
    std::string shown;
    // Bytes outside printable ASCII are shown as '?' so the message stays readable.
    for (const char c : entry.type) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
    throw UntruncFailure(
        Reason::referenceCodec,
        "the reference's video is '" + shown + "', not H.264 (avc1, avc3) or H.265 (hvc1, hev1)");
  }
  // A visual sample entry has 78 bytes of fixed fields before its child boxes.
  if (entry.payload.size() < 78) unreadable("the video sample entry is cut off");
  const BoxList inside(entry.payload.subspan(78), budget);
  const char* configuration = track.codec == RecoveryCodec::h264 ? "avcC" : "hvcC";
  // The record box is looked up by the codec chosen from the entry type, so an avc1 entry holding
  // only hvcC fails.
  const auto record = inside.first(configuration);
  if (!record) {
    throw UntruncFailure(
        Reason::referenceUnreadable,
        std::string("the reference's video sample entry has no ") + configuration + " record");
  }
  if (track.codec == RecoveryCodec::h264) {
    readAvcConfiguration(record->payload, track);
  } else {
    readHevcConfiguration(record->payload, track);
  }
  // The sample entry is copied only after its record was read, so a returned track always carries
  // both.
  track.sampleEntry.assign(entry.whole.begin(), entry.whole.end());
  return track;
}

// Non-trak children of moov are skipped, and a trak without mdia or a "vide" handler is passed
// over rather than failing. The returned Box still points into the file buffer, which readMovie
// relies on to tell the video apart from the other tracks.
std::optional<Box> firstVideo(const BoxList& tracks, int& budget) {
  for (const Box& trak : tracks.all()) {
    if (trak.type != "trak") continue;
    const auto mdia = BoxList(trak.payload, budget).first("mdia");
    if (mdia && handlerType(*mdia, budget) == "vide") return trak;
  }
  return std::nullopt;
}

// A track's sample tables as far as chunks go: where each chunk lies, how many samples it
// holds, and the time of each sample. Fails with UntruncFailure when they do not agree.
struct ChunkTables {
  // Absolute file offsets of each chunk, taken from stco or co64.
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint32_t> samples;  // per chunk
  // Stays 0 when the track has no stsz or its sizes vary.
  std::uint32_t constantSampleSize = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> timing;  // stts: count, delta
};

// A count read from a table, capped by the bytes that must hold its entries.
std::uint64_t entryCount(std::span<const std::uint8_t> p, std::size_t at, std::size_t entrySize) {
  if (p.size() < at + 4) unreadable("a sample table is cut off");
  const std::uint64_t count = be(p, at, 4);
  // The claimed count must fit the bytes after the count field: a 20-byte payload with the count
  // at 4 and 4-byte entries allows at most 3.
  if (count > (p.size() - at - 4) / entrySize) unreadable("a sample table is cut off");
  return count;
}

ChunkTables chunkTables(const Box& stbl, int& budget) {
  const BoxList tables(stbl.payload, budget);
  ChunkTables t;
  const auto stco = tables.first("stco");
  const auto co64 = tables.first("co64");
  // When both tables exist, the 32-bit stco is the one read.
  if (stco) {
    const std::uint64_t count = entryCount(stco->payload, 4, 4);
    for (std::uint64_t i = 0; i < count; ++i)
      t.offsets.push_back(be(stco->payload, static_cast<std::size_t>(8 + 4 * i), 4));
  } else if (co64) {
    const std::uint64_t count = entryCount(co64->payload, 4, 8);
    for (std::uint64_t i = 0; i < count; ++i)
      t.offsets.push_back(be(co64->payload, static_cast<std::size_t>(8 + 8 * i), 8));
  } else {
    unreadable("a track has no chunk offsets");
  }
  const auto stsc = tables.first("stsc");
  if (!stsc) unreadable("a track has no sample-to-chunk table");
  // Each stsc run holds a 1-based first chunk, samples per chunk and a description index, and
  // covers chunks up to the next run's first; the last run reaches the final chunk. Runs (1, 5)
  // and (3, 2) over 4 chunks give 5, 5, 2, 2.
  const std::uint64_t runs = entryCount(stsc->payload, 4, 12);
  t.samples.assign(t.offsets.size(), 0);
  for (std::uint64_t r = 0; r < runs; ++r) {
    const auto at = static_cast<std::size_t>(8 + 12 * r);
    const std::uint64_t first = be(stsc->payload, at, 4);
    const std::uint64_t next = r + 1 < runs ? be(stsc->payload, at + 12, 4) : t.offsets.size() + 1;
    // First chunks must start at 1 or above and strictly increase; chunks past the offset count
    // are ignored by the loop below, and chunks no run covers stay 0.
    if (first < 1 || next <= first) unreadable("the sample-to-chunk table is out of order");
    const auto perChunk = static_cast<std::uint32_t>(be(stsc->payload, at + 4, 4));
    for (std::uint64_t c = first; c < next && c <= t.offsets.size(); ++c) {
      t.samples[static_cast<std::size_t>(c - 1)] = perChunk;
    }
  }
  const auto stsz = tables.first("stsz");
  if (stsz) {
    // The stsz payload holds version and flags, sample_size and sample_count; only sample_size is
    // read.
    if (stsz->payload.size() < 12) unreadable("the sample size table is cut off");
    t.constantSampleSize = static_cast<std::uint32_t>(be(stsz->payload, 4, 4));
  }
  const auto stts = tables.first("stts");
  if (!stts) unreadable("a track has no time-to-sample table");
  const std::uint64_t entries = entryCount(stts->payload, 4, 8);
  for (std::uint64_t i = 0; i < entries; ++i) {
    const auto at = static_cast<std::size_t>(8 + 8 * i);
    t.timing.emplace_back(static_cast<std::uint32_t>(be(stts->payload, at, 4)),
                          static_cast<std::uint32_t>(be(stts->payload, at + 4, 4)));
  }
  return t;
}

// The decoding time, in ticks, of every chunk's first sample.
std::vector<std::uint64_t> chunkTimes(const ChunkTables& t) {
  std::vector<std::uint64_t> times;
  times.reserve(t.samples.size());
  std::uint64_t time = 0;
  // The stts run index and the samples used in it carry across chunks. With runs (3, 1024) and
  // (10, 1000) and 2 samples per chunk, the chunks start at 0, 2048 and 2048 + 1024 + 1000 = 4072.
  std::size_t run = 0;
  std::uint64_t usedInRun = 0;
  for (const std::uint32_t count : t.samples) {
    times.push_back(time);
    for (std::uint64_t left = count; left > 0;) {
      // Once stts runs out, remaining samples add no time, so later chunks share the last time. A
      // run of count 0 gives a step of 0 and is passed over by the check below.
      if (run >= t.timing.size()) break;
      const std::uint64_t available = t.timing[run].first - usedInRun;
      const std::uint64_t step = std::min(left, available);
      time += step * t.timing[run].second;
      usedInRun += step;
      left -= step;
      if (usedInRun == t.timing[run].first) {
        ++run;
        usedInRun = 0;
      }
    }
  }
  return times;
}

// std::set keeps the nonzero sample counts unique and ascending; at most 256 distinct values are
// kept.
ChunkPattern patternOf(const ChunkTables& t) {
  ChunkPattern pattern;
  std::set<std::uint32_t> distinct;
  for (const std::uint32_t n : t.samples) {
    if (n > 0 && distinct.size() < 256) distinct.insert(n);
  }
  pattern.samplesPerChunk.assign(distinct.begin(), distinct.end());
  pattern.constantSampleSize = t.constantSampleSize;
  return pattern;
}

}  // namespace

// The top level is read leniently so trailing bytes after the boxes do not fail; only the first
// moov and its first video track are read.
ReferenceTrack readReference(std::span<const std::uint8_t> file) {
  int budget = maximumBoxes;
  const BoxList top(file, budget, true);
  if (top.all().empty()) unreadable("no box found");
  const auto moov = top.first("moov");
  if (!moov) unreadable("no movie box");
  const BoxList tracks(moov->payload, budget);
  const auto video = firstVideo(tracks, budget);
  if (!video) throw UntruncFailure(Reason::referenceUnreadable, "the reference has no video track");
  return readVideo(*video, budget);
}

// Reads the top level and the video exactly as readReference does, then goes on through every
// other trak of moov.
ReferenceMovie readMovie(std::span<const std::uint8_t> file) {
  int budget = maximumBoxes;
  const BoxList top(file, budget, true);
  if (top.all().empty()) unreadable("no box found");
  const auto moov = top.first("moov");
  if (!moov) unreadable("no movie box");
  ReferenceMovie movie;
  if (const auto ftyp = top.first("ftyp"))
    movie.fileType.assign(ftyp->whole.begin(), ftyp->whole.end());
  const BoxList tracks(moov->payload, budget);
  if (const auto mvhd = tracks.first("mvhd")) {
    // mvhd has the same version, time and timescale layout as mdhd up to the timescale, so the
    // same reader serves; a missing mvhd or a zero keeps the default 1000.
    const std::uint32_t timescale = mediaTimescale(*mvhd);
    if (timescale > 0) movie.movieTimescale = timescale;
  }
  const auto video = firstVideo(tracks, budget);
  if (!video) throw UntruncFailure(Reason::referenceUnreadable, "the reference has no video track");
  movie.video = readVideo(*video, budget);

  // Every chunk of every track, to learn the interleave.
  struct Chunk {
    std::uint64_t offset;
    int track;
    std::size_t index;
  };
  std::vector<Chunk> chunks;
  std::optional<ChunkTables> videoTables;
  // If the video's chunk tables cannot be read, videoTables stays empty and no video chunk enters
  // the interleave, so the video dereference in the loop below is never reached; the video track
  // itself was already read.
  try {
    videoTables = chunkTables(
        child(child(child(*video, "mdia", budget), "minf", budget), "stbl", budget), budget);
    movie.videoPattern = patternOf(*videoTables);
    for (std::size_t i = 0; i < videoTables->offsets.size(); ++i)
      chunks.push_back({videoTables->offsets[i], videoIndex, i});
  } catch (const UntruncFailure&) {
    videoTables.reset();
  }

  std::vector<ChunkTables> otherTables;
  for (const Box& trak : tracks.all()) {
    // Boxes from one BoxList point into the same buffer, so equal data pointers mean the video
    // trak.
    if (trak.type != "trak" || trak.whole.data() == video->whole.data()) continue;
    ReferenceOtherTrack other;
    ChunkTables tables;
    std::optional<ReferenceSound> sound;
    // Each iteration pushes exactly one entry to movie.tracks, failed tracks included, so this
    // index stays the track's position there.
    const int index = static_cast<int>(movie.tracks.size());
    try {
      // The handler first: a sound track whose header is cut short is still told as a sound.
      const Box mdia = child(trak, "mdia", budget);
      other.handler = handlerType(mdia, budget);
      const Box tkhd = child(trak, "tkhd", budget);
      // track_ID follows the creation and modification times, 64-bit in version 1.
      if (tkhd.payload.empty()) unreadable("a track header is empty");
      // track_ID follows version and flags and both times: 4 + 4 + 4 = 12, or 4 + 8 + 8 = 20 in
      // version 1.
      const std::size_t trackIdAt = tkhd.payload[0] == 1 ? 20 : 12;
      if (tkhd.payload.size() < trackIdAt + 4) unreadable("a track header is cut off");
      other.trackId = static_cast<std::uint32_t>(be(tkhd.payload, trackIdAt, 4));
      const Box minf = child(mdia, "minf", budget);
      const Box stbl = child(minf, "stbl", budget);
      const Box stsd = child(stbl, "stsd", budget);
      if (stsd.payload.size() < 8) unreadable("the sample description is cut off");
      const BoxList entries(stsd.payload.subspan(8), budget);
      if (entries.all().empty()) unreadable("the sample description is empty");
      const Box& entry = entries.all().front();
      other.sampleEntryType = entry.type;
      // The entry types "djmd" and "dbgi" set this flag.
      other.djiMetadata = entry.type == "djmd" || entry.type == "dbgi";
      tables = chunkTables(stbl, budget);
      other.pattern = patternOf(tables);
      if (other.handler == "soun") {
        ReferenceSound s;
        s.track = index;
        s.trackId = other.trackId;
        s.sampleEntry.assign(entry.whole.begin(), entry.whole.end());
        s.trackHeader.assign(tkhd.whole.begin(), tkhd.whole.end());
        const Box hdlr = child(mdia, "hdlr", budget);
        s.handlerBox.assign(hdlr.whole.begin(), hdlr.whole.end());
        // The first smhd or nmhd inside minf is kept; neither leaves the box empty.
        const BoxList headers(minf.payload, budget);
        for (const Box& header : headers.all()) {
          if (header.type == "smhd" || header.type == "nmhd") {
            s.mediaHeaderBox.assign(header.whole.begin(), header.whole.end());
            break;
          }
        }
        const Box mdhd = child(mdia, "mdhd", budget);
        s.timescale = mediaTimescale(mdhd);
        s.language = mediaLanguage(mdhd);
        s.sampleDuration = commonDuration(child(stbl, "stts", budget));
        s.constantSampleSize = tables.constantSampleSize;
        s.edits = editList(trak, budget);
        s.format = RecoveryAudioFormats::read(s.sampleEntry);
        // Without a usable timescale and duration the format is dropped, so the sound counts as
        // not provable.
        if (s.timescale == 0 || s.sampleDuration == 0) s.format.reset();
        sound = std::move(s);
      }
    } catch (const UntruncFailure&) {
      // A track that cannot be read: its bytes are other bytes, and a sound of it is reported
      // as not recovered.
      if (other.handler == "soun" && !sound) {
        ReferenceSound s;
        s.track = index;
        s.trackId = other.trackId;
        sound = std::move(s);
      }
      tables = {};
      other.pattern = {};
    }
    // A sound is provable when its format was read with a known coding; any other track when its
    // samples have one constant size. A failed track has a cleared pattern and so is never
    // provable.
    const bool provable =
        sound ? (sound->format && sound->format->coding != RecoveryAudioCoding::other)
              : other.pattern.constantSampleSize > 0;
    if (!provable) movie.everyTrackProvable = false;
    // The movie flag is raised when any track's entry type set the track's flag.
    if (other.djiMetadata || other.handler == "meta") movie.djiMetadata |= other.djiMetadata;
    // A failed track has empty tables, so it adds no chunks to the interleave.
    for (std::size_t i = 0; i < tables.offsets.size(); ++i)
      chunks.push_back({tables.offsets[i], index, i});
    otherTables.push_back(std::move(tables));
    movie.tracks.push_back(std::move(other));
    if (sound) movie.sounds.push_back(std::move(*sound));
  }

  // Which track's chunk comes before each track's chunks, and where sound lies against the
  // video's decoding time.
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const Chunk& a, const Chunk& b) { return a.offset < b.offset; });
  // before[t] collects the track of the chunk lying just before each chunk of t; -1 stands for the
  // first chunk of the file.
  std::vector<std::set<int>> before(movie.tracks.size());
  std::set<int> beforeVideo;
  std::vector<std::vector<std::uint64_t>> times(otherTables.size());
  for (std::size_t t = 0; t < otherTables.size(); ++t) times[t] = chunkTimes(otherTables[t]);
  std::vector<std::vector<double>> leads(movie.tracks.size());
  std::vector<std::vector<double>> durations(movie.tracks.size());
  std::uint64_t videoSamples = 0;
  int previous = -1;
  for (const Chunk& chunk : chunks) {
    if (chunk.track == videoIndex) {
      beforeVideo.insert(previous);
      // videoSamples counts the video samples in chunks already passed, so it times the next video
      // sample at a constant frame duration.
      videoSamples += videoTables->samples[chunk.index];
    } else {
      const auto t = static_cast<std::size_t>(chunk.track);
      before[t].insert(previous);
      // times and otherTables are parallel to movie.tracks, so chunk.index addresses this track's
      // own chunks. With 30 video samples passed at 1001 in 30000 (1.001 s), an audio chunk at
      // 48000 ticks in 48000 leads by 1.0 - 1.001 = -0.001 s.
      for (const ReferenceSound& sound : movie.sounds) {
        if (sound.track != chunk.track || sound.timescale == 0) continue;
        const double audio = static_cast<double>(times[t][chunk.index]) / sound.timescale;
        const double picture =
            static_cast<double>(videoSamples) * movie.video.sampleDuration / movie.video.timescale;
        leads[t].push_back(audio - picture);
        // A chunk's duration is its sample count times the sound's common sample duration over its
        // timescale.
        durations[t].push_back(static_cast<double>(otherTables[t].samples[chunk.index]) *
                               sound.sampleDuration / sound.timescale);
      }
    }
    previous = chunk.track;
  }
  // The bytes each chunk takes, up to the next chunk of any track; the last one's end is not
  // known.
  std::vector<std::set<std::uint64_t>> sizes(movie.tracks.size());
  std::vector<std::size_t> measured(movie.tracks.size(), 0);
  // A chunk's size is the gap to the next chunk of any track in file order; the last chunk has
  // none and is not measured. Chunks sharing an offset are counted as measured but add no size.
  for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
    if (chunks[i].track == videoIndex) continue;
    ++measured[static_cast<std::size_t>(chunks[i].track)];
    const std::uint64_t size = chunks[i + 1].offset - chunks[i].offset;
    if (size == 0) continue;
    ChunkPattern& pattern = movie.tracks[static_cast<std::size_t>(chunks[i].track)].pattern;
    pattern.smallestChunk =
        pattern.smallestChunk == 0 ? size : std::min(pattern.smallestChunk, size);
    pattern.largestChunk = std::max(pattern.largestChunk, size);
    std::set<std::uint64_t>& distinct = sizes[static_cast<std::size_t>(chunks[i].track)];
    // The set may grow to 17 entries so that more than 16 distinct sizes can be detected; such a
    // track then keeps only its range, as the next loop leaves chunkSizes empty.
    if (distinct.size() <= maximumDistinctChunkSizes) distinct.insert(size);
  }
  for (std::size_t t = 0; t < movie.tracks.size(); ++t) {
    ChunkPattern& pattern = movie.tracks[t].pattern;
    if (sizes[t].size() <= maximumDistinctChunkSizes)
      pattern.chunkSizes.assign(sizes[t].begin(), sizes[t].end());
    // Each distinct size must be backed by four measured chunks on average: 3 sizes need at least
    // 12.
    pattern.repeatingSizes = !pattern.chunkSizes.empty() && measured[t] >= 4 * sizes[t].size();
  }
  movie.videoPattern.predecessors.assign(beforeVideo.begin(), beforeVideo.end());
  for (std::size_t t = 0; t < movie.tracks.size(); ++t) {
    movie.tracks[t].pattern.predecessors.assign(before[t].begin(), before[t].end());
  }
  for (ReferenceSound& sound : movie.sounds) {
    const auto t = static_cast<std::size_t>(sound.track);
    // A sound with no chunk in the interleave keeps its lead and duration at 0.
    if (leads[t].empty()) continue;
    sound.leadLow = *std::min_element(leads[t].begin(), leads[t].end());
    sound.leadHigh = *std::max_element(leads[t].begin(), leads[t].end());
    std::vector<double> sorted = durations[t];
    // nth_element puts the upper median at size / 2: durations 0.02, 0.5, 0.021, 0.02 give 0.021.
    std::nth_element(sorted.begin(),
                     sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    sound.typicalChunkDuration = sorted[sorted.size() / 2];
  }
  return movie;
}

// Parameter set errors are turned into UntruncFailure with the same message, so callers handle one
// failure type.
RecoveryCodecParameters readCodecParameters(const ReferenceTrack& track) {
  try {
    return clipsalve::readCodecParameters(track.codec, track.parameterSets);
  } catch (const RecoveryParameterSetsUnreadable& failure) {
    throw UntruncFailure(Reason::referenceUnreadable, failure.what());
  }
}

}  // namespace clipsalve::untrunc
