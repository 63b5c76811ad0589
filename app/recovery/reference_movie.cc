#include "recovery/reference_movie.h"

#include <algorithm>
#include <utility>

#include "recovery/byte_order.h"
#include "recovery/decoder_configuration.h"
#include "recovery/mp4_boxes.h"
#include "recovery/reference_interleave.h"
#include "recovery/sample_tables.h"
#include "recovery/unreadable.h"

namespace clipsalve {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Boxes = RecoveryMp4Boxes;

// At most this many entries of an edit list are read.
constexpr std::uint64_t maximumEdits = 1000;

Bytes copy(std::span<const std::uint8_t> bytes) {
  return Bytes(bytes.begin(), bytes.end());
}

// A failure stated in its own words, not as a box that does not fit.
[[noreturn]] void unusable(RecoveryUnreadable::Reason reason, const std::string& why) {
  throw RecoveryUnreadable(reason, why);
}

// ---- The fields of a track's boxes ----

std::string handlerType(const RecoveryMp4Box& mdia, int& budget) {
  const auto hdlr = Boxes(mdia.payload, budget).first("hdlr");
  if (!hdlr || hdlr->payload.size() < 12) return {};
  return std::string(reinterpret_cast<const char*>(hdlr->payload.data() + 8), 4);
}

// The timescale of a media header (mdhd), or of the movie header (mvhd), which places it alike:
// after the creation and modification times, 64-bit in version 1.
std::uint32_t mediaTimescale(const RecoveryMp4Box& mdhd) {
  const auto& p = mdhd.payload;
  if (p.empty()) Boxes::unreadable("the media header is empty");
  const std::size_t at = p[0] == 1 ? 20 : 12;
  if (p.size() < at + 4) Boxes::unreadable("the media header is cut off");
  return static_cast<std::uint32_t>(bigEndian(p, at, 4));
}

std::uint16_t mediaLanguage(const RecoveryMp4Box& mdhd) {
  const auto& p = mdhd.payload;
  if (p.empty()) Boxes::unreadable("the media header is empty");
  const std::size_t at = p[0] == 1 ? 32 : 20;
  if (p.size() < at + 2) Boxes::unreadable("the media header is cut off");
  return static_cast<std::uint16_t>(bigEndian(p, at, 2));
}

// The track's edit list; empty when it has none.
std::vector<RecoveryEdit> editList(const RecoveryMp4Box& trak, int& budget) {
  std::vector<RecoveryEdit> edits;
  const auto edts = Boxes(trak.payload, budget).first("edts");
  if (!edts) return edits;
  const auto elst = Boxes(edts->payload, budget).first("elst");
  if (!elst || elst->payload.size() < 8) return edits;
  const auto& p = elst->payload;
  const bool wide = p[0] == 1;
  const std::size_t size = wide ? 20 : 12;
  const std::uint64_t entry_count = std::min<std::uint64_t>(bigEndian(p, 4, 4), maximumEdits);
  RecoveryByteCursor entry(p, 8);
  for (std::uint64_t i = 0; i < entry_count && 8 + (i + 1) * size <= p.size(); ++i) {
    RecoveryEdit edit;
    if (wide) {
      edit.segmentDuration = static_cast<std::int64_t>(entry.u64() & 0x7FFFFFFFFFFFFFFF);
      edit.mediaTime = static_cast<std::int64_t>(entry.u64());
    } else {
      edit.segmentDuration = static_cast<std::int64_t>(entry.u32());
      edit.mediaTime = static_cast<std::int32_t>(entry.u32());
    }
    entry.skip(4);  // media_rate_integer, media_rate_fraction
    edits.push_back(edit);
  }
  return edits;
}

void trackSize(const RecoveryMp4Box& tkhd, RecoveryReferenceVideo& video) {
  const auto& p = tkhd.payload;
  if (p.empty()) Boxes::unreadable("the track header is empty");
  const std::size_t at = p[0] == 1 ? 88 : 76;
  if (p.size() < at + 8) Boxes::unreadable("the track header is cut off");
  video.width = static_cast<std::uint32_t>(bigEndian(p, at, 4) >> 16);
  video.height = static_cast<std::uint32_t>(bigEndian(p, at + 4, 4) >> 16);
}

// track_ID follows the creation and modification times, 64-bit in version 1.
std::uint32_t trackId(const RecoveryMp4Box& tkhd) {
  const auto& p = tkhd.payload;
  if (p.empty()) Boxes::unreadable("a track header is empty");
  const std::size_t at = p[0] == 1 ? 20 : 12;
  if (p.size() < at + 4) Boxes::unreadable("a track header is cut off");
  return static_cast<std::uint32_t>(bigEndian(p, at, 4));
}

// The first sample entry of the sample description (stsd) of `stbl`.
RecoveryMp4Box firstSampleEntry(const RecoveryMp4Box& stbl, int& budget) {
  const RecoveryMp4Box stsd = Boxes::child(stbl, "stsd", budget);
  if (stsd.payload.size() < 8) Boxes::unreadable("the sample description is cut off");
  const Boxes entries(stsd.payload.subspan(8), budget);
  if (entries.all().empty()) Boxes::unreadable("the sample description is empty");
  return entries.all().front();
}

// ---- The movie and its video ----

// The movie box among the top-level boxes, which may be followed by bytes of no box.
RecoveryMp4Box movieBox(const Boxes& top) {
  if (top.all().empty()) Boxes::unreadable("no box found");
  const auto moov = top.first("moov");
  if (!moov) Boxes::unreadable("no movie box");
  return *moov;
}

// The first track of the movie box whose handler is "vide".
RecoveryMp4Box videoTrack(const Boxes& tracks, int& budget) {
  for (const RecoveryMp4Box& trak : tracks.all()) {
    if (trak.type != "trak") continue;
    const auto mdia = Boxes(trak.payload, budget).first("mdia");
    if (mdia && handlerType(*mdia, budget) == "vide") return trak;
  }
  unusable(RecoveryUnreadable::Reason::movie, "the reference has no video track");
}

RecoveryCodec videoCodec(const std::string& sampleEntryType) {
  if (sampleEntryType == "avc1" || sampleEntryType == "avc3") return RecoveryCodec::h264;
  if (sampleEntryType == "hvc1" || sampleEntryType == "hev1") return RecoveryCodec::hevc;
  std::string shown;
  for (const char c : sampleEntryType) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
  unusable(
      RecoveryUnreadable::Reason::movieCodec,
      "the reference's video is '" + shown + "', not H.264 (avc1, avc3) or H.265 (hvc1, hev1)");
}

// The video's sample entry: its codec and the configuration record inside it.
void readVideoEntry(const RecoveryMp4Box& entry, int& budget, RecoveryReferenceVideo& video) {
  video.sampleEntryType = entry.type;
  video.codec = videoCodec(entry.type);
  // A visual sample entry has 78 bytes of fixed fields before its child boxes.
  if (entry.payload.size() < 78) Boxes::unreadable("the video sample entry is cut off");
  const Boxes inside(entry.payload.subspan(78), budget);
  const char* name = video.codec == RecoveryCodec::h264 ? "avcC" : "hvcC";
  const auto record = inside.first(name);
  if (!record) {
    unusable(RecoveryUnreadable::Reason::movie,
             std::string("the reference's video sample entry has no ") + name + " record");
  }
  RecoveryDecoderConfiguration configuration =
      video.codec == RecoveryCodec::h264 ? RecoveryDecoderConfiguration::avc(record->payload)
                                         : RecoveryDecoderConfiguration::hevc(record->payload);
  video.nalLengthSize = configuration.nalLengthSize;
  video.parameterSets = std::move(configuration.parameterSets);
  video.sampleEntry = copy(entry.whole);
}

RecoveryReferenceVideo readVideo(const RecoveryMp4Box& trak, int& budget) {
  RecoveryReferenceVideo video;
  const RecoveryMp4Box tkhd = Boxes::child(trak, "tkhd", budget);
  trackSize(tkhd, video);
  video.trackHeader = copy(tkhd.whole);
  const RecoveryMp4Box mdia = Boxes::child(trak, "mdia", budget);
  const RecoveryMp4Box mdhd = Boxes::child(mdia, "mdhd", budget);
  video.timescale = mediaTimescale(mdhd);
  video.language = mediaLanguage(mdhd);
  const RecoveryMp4Box stbl = Boxes::child(Boxes::child(mdia, "minf", budget), "stbl", budget);
  video.sampleDuration = RecoverySampleTables::commonDuration(Boxes::child(stbl, "stts", budget));
  // Reordered pictures are timed by the step they are shown at: a phone's slow motion decodes
  // them at uneven steps (12000, 9, 9, 9 ticks) while showing them every 3000.
  if (const std::uint32_t shown = RecoverySampleTables::commonPresentationStep(stbl, budget))
    video.sampleDuration = shown;
  if (video.timescale == 0 || video.sampleDuration == 0)
    unusable(RecoveryUnreadable::Reason::movie, "the reference's video track has no usable timing");
  for (const RecoveryEdit& edit : editList(trak, budget)) {
    if (edit.mediaTime != -1) break;
    video.leadingEmptyTime += edit.segmentDuration;
  }
  readVideoEntry(firstSampleEntry(stbl, budget), budget, video);
  return video;
}

// The video's chunk tables, for the interleave; no value when they cannot be read, and the
// interleave is then learned from the other tracks alone.
std::optional<RecoverySampleTables> readVideoTables(const RecoveryMp4Box& trak, int& budget) {
  try {
    const RecoveryMp4Box mdia = Boxes::child(trak, "mdia", budget);
    return RecoverySampleTables::read(
        Boxes::child(Boxes::child(mdia, "minf", budget), "stbl", budget), budget);
  } catch (const RecoveryUnreadable&) {
    return std::nullopt;
  }
}

// ---- The other tracks ----

// The boxes of a track beside the video that its reading goes through.
struct TrackBoxes {
  RecoveryMp4Box trak;
  RecoveryMp4Box tkhd;
  RecoveryMp4Box mdia;
  RecoveryMp4Box minf;
  RecoveryMp4Box stbl;
  RecoveryMp4Box sampleEntry;
};

// A track beside the video as read: the track, its tables (empty when they cannot be read) and,
// for a sound track, its sound.
struct OtherTrack {
  RecoveryReferenceOtherTrack track;
  RecoverySampleTables tables;
  std::optional<RecoveryReferenceSound> sound;
};

RecoveryReferenceSound readSound(const TrackBoxes& boxes, const OtherTrack& read, int index,
                                 int& budget) {
  RecoveryReferenceSound sound;
  sound.track = index;
  sound.trackId = read.track.trackId;
  sound.sampleEntry = copy(boxes.sampleEntry.whole);
  sound.trackHeader = copy(boxes.tkhd.whole);
  sound.handlerBox = copy(Boxes::child(boxes.mdia, "hdlr", budget).whole);
  const Boxes headers(boxes.minf.payload, budget);
  for (const RecoveryMp4Box& header : headers.all()) {
    if (header.type == "smhd" || header.type == "nmhd") {
      sound.mediaHeaderBox = copy(header.whole);
      break;
    }
  }
  const RecoveryMp4Box mdhd = Boxes::child(boxes.mdia, "mdhd", budget);
  sound.timescale = mediaTimescale(mdhd);
  sound.language = mediaLanguage(mdhd);
  sound.sampleDuration =
      RecoverySampleTables::commonDuration(Boxes::child(boxes.stbl, "stts", budget));
  sound.constantSampleSize = read.tables.constantSampleSize;
  sound.edits = editList(boxes.trak, budget);
  sound.format = RecoveryAudioFormats::read(sound.sampleEntry);
  if (sound.timescale == 0 || sound.sampleDuration == 0) sound.format.reset();
  return sound;
}

// The track at `index` among the movie's tracks. A track that cannot be read is kept without
// tables: its bytes are other bytes, and a sound of it is reported as not recovered.
OtherTrack readOtherTrack(const RecoveryMp4Box& trak, int index, int& budget) {
  OtherTrack read;
  try {
    TrackBoxes boxes;
    boxes.trak = trak;
    // The handler first: a sound track whose header is cut short is still told as a sound.
    boxes.mdia = Boxes::child(trak, "mdia", budget);
    read.track.handler = handlerType(boxes.mdia, budget);
    boxes.tkhd = Boxes::child(trak, "tkhd", budget);
    read.track.trackId = trackId(boxes.tkhd);
    boxes.minf = Boxes::child(boxes.mdia, "minf", budget);
    boxes.stbl = Boxes::child(boxes.minf, "stbl", budget);
    boxes.sampleEntry = firstSampleEntry(boxes.stbl, budget);
    read.track.sampleEntryType = boxes.sampleEntry.type;
    read.track.djiMetadata = boxes.sampleEntry.type == "djmd" || boxes.sampleEntry.type == "dbgi";
    read.tables = RecoverySampleTables::read(boxes.stbl, budget);
    read.track.pattern = RecoveryChunkPattern::of(read.tables);
    if (read.track.handler == "soun") read.sound = readSound(boxes, read, index, budget);
  } catch (const RecoveryUnreadable&) {
    if (read.track.handler == "soun" && !read.sound) {
      RecoveryReferenceSound sound;
      sound.track = index;
      sound.trackId = read.track.trackId;
      read.sound = std::move(sound);
    }
    read.tables = {};
    read.track.pattern = {};
  }
  return read;
}

// Whether the track's bytes can be recognised in a payload: sound of a provable coding, or
// samples of one constant size.
bool provable(const OtherTrack& read) {
  if (read.sound)
    return read.sound->format && read.sound->format->coding != RecoveryAudioCoding::other;
  return read.track.pattern.constantSampleSize > 0;
}

}  // namespace

RecoveryReferenceVideo RecoveryReferenceVideo::read(std::span<const std::uint8_t> file) {
  int budget = Boxes::maximumBoxes;
  const Boxes top(file, budget, true);
  const RecoveryMp4Box moov = movieBox(top);
  const Boxes tracks(moov.payload, budget);
  return readVideo(videoTrack(tracks, budget), budget);
}

RecoveryCodecParameters RecoveryReferenceVideo::codecParameters() const {
  try {
    return readCodecParameters(codec, parameterSets);
  } catch (const RecoveryParameterSetsUnreadable& failure) {
    unusable(RecoveryUnreadable::Reason::movie, failure.what());
  }
}

RecoveryReferenceMovie RecoveryReferenceMovie::read(std::span<const std::uint8_t> file) {
  int budget = Boxes::maximumBoxes;
  const Boxes top(file, budget, true);
  const RecoveryMp4Box moov = movieBox(top);
  RecoveryReferenceMovie movie;
  if (const auto ftyp = top.first("ftyp")) movie.fileType = copy(ftyp->whole);
  const Boxes tracks(moov.payload, budget);
  if (const auto mvhd = tracks.first("mvhd")) {
    const std::uint32_t timescale = mediaTimescale(*mvhd);
    if (timescale > 0) movie.movieTimescale = timescale;
  }
  const RecoveryMp4Box video = videoTrack(tracks, budget);
  movie.video = readVideo(video, budget);
  const std::optional<RecoverySampleTables> videoTables = readVideoTables(video, budget);
  if (videoTables) movie.videoPattern = RecoveryChunkPattern::of(*videoTables);

  std::vector<RecoverySampleTables> otherTables;
  for (const RecoveryMp4Box& trak : tracks.all()) {
    if (trak.type != "trak" || trak.whole.data() == video.whole.data()) continue;
    OtherTrack read = readOtherTrack(trak, static_cast<int>(movie.tracks.size()), budget);
    if (!provable(read)) movie.everyTrackProvable = false;
    movie.djiMetadata |= read.track.djiMetadata;
    otherTables.push_back(std::move(read.tables));
    movie.tracks.push_back(std::move(read.track));
    if (read.sound) movie.sounds.push_back(std::move(*read.sound));
  }

  RecoveryReferenceInterleave::learn(movie, videoTables ? &*videoTables : nullptr, otherTables);
  return movie;
}

int RecoveryReferenceVideo::rotation() const {
  // The box header (a size of 1 has a 64-bit size after the type), then version and flags.
  std::size_t at = 8;
  if (trackHeader.size() >= 8 && trackHeader[0] == 0 && trackHeader[1] == 0 &&
      trackHeader[2] == 0 && trackHeader[3] == 1) {
    at = 16;
  }
  if (trackHeader.size() < at + 4) return 0;
  const bool wide = trackHeader[at] == 1;
  // Creation, modification, track id, reserved, duration, reserved, layer, group, volume,
  // reserved.
  at += 4 + (wide ? 8 + 8 + 4 + 4 + 8 : 4 + 4 + 4 + 4 + 4) + 8 + 2 + 2 + 2 + 2;
  if (trackHeader.size() < at + 36) return 0;
  const auto value = [&](int k) {
    const std::size_t from = at + 4 * static_cast<std::size_t>(k);
    return static_cast<std::int32_t>(bigEndian(trackHeader, from, 4));
  };
  constexpr std::int32_t one = 0x10000;
  const std::int32_t a = value(0), b = value(1), c = value(3), d = value(4);
  if (a == 0 && d == 0 && b == one && c == -one) return 90;
  if (a == 0 && d == 0 && b == -one && c == one) return 270;
  if (a == -one && d == -one && b == 0 && c == 0) return 180;
  return 0;
}

}  // namespace clipsalve
