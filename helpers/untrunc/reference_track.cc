#include "untrunc/reference_track.h"

#include <algorithm>
#include <map>
#include <optional>

#include "untrunc/failure.h"

namespace clipsalve::untrunc {
namespace {

// A reference's movie box holds a few hundred boxes; a file that claims millions is not one.
constexpr int maximumBoxes = 1'000'000;

[[noreturn]] void unreadable(const std::string& why) {
  throw UntruncFailure("the reference is not a readable MP4/MOV file (" + why + ")");
}

std::uint64_t be(std::span<const std::uint8_t> data, std::size_t offset, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | data[offset + static_cast<std::size_t>(i)];
  return value;
}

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
  BoxList(std::span<const std::uint8_t> data, int& budget, bool lenientTail = false) {
    std::size_t position = 0;
    while (position < data.size()) {
      const std::size_t left = data.size() - position;
      if (left < 8) {
        if (lenientTail) break;
        unreadable("a box header is cut off");
      }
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

Box child(const Box& parent, const std::string& type, int& budget) {
  const auto found = BoxList(parent.payload, budget).first(type);
  if (!found) unreadable("the " + parent.type + " box has no " + type + " box");
  return *found;
}

std::string handlerType(const Box& mdia, int& budget) {
  const auto hdlr = BoxList(mdia.payload, budget).first("hdlr");
  if (!hdlr || hdlr->payload.size() < 12) return {};
  return std::string(reinterpret_cast<const char*>(hdlr->payload.data() + 8), 4);
}

std::uint32_t mediaTimescale(const Box& mdhd) {
  const auto& p = mdhd.payload;
  if (p.empty()) unreadable("the media header is empty");
  const bool wide = p[0] == 1;
  const std::size_t at = wide ? 20 : 12;
  if (p.size() < at + 4) unreadable("the media header is cut off");
  return static_cast<std::uint32_t>(be(p, at, 4));
}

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
  if (entries > (p.size() - 8) / 8) unreadable("the time-to-sample table is cut off");
  std::map<std::uint32_t, std::uint64_t> samples;
  for (std::uint64_t i = 0; i < entries; ++i) {
    const auto count = be(p, static_cast<std::size_t>(8 + i * 8), 4);
    const auto delta = static_cast<std::uint32_t>(be(p, static_cast<std::size_t>(12 + i * 8), 4));
    if (delta > 0) samples[delta] += count;
  }
  std::uint32_t best = 0;
  std::uint64_t most = 0;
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
  explicit RecordReader(std::span<const std::uint8_t> data) : data_(data) {}
  std::uint64_t read(int count) {
    if (position_ + static_cast<std::size_t>(count) > data_.size()) {
      throw UntruncFailure("the reference's decoder configuration is cut off");
    }
    const std::uint64_t value = be(data_, position_, count);
    position_ += static_cast<std::size_t>(count);
    return value;
  }
  Bytes take(std::size_t count) {
    if (position_ + count > data_.size()) {
      throw UntruncFailure("the reference's decoder configuration is cut off");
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

void setLengthSize(int lengthSizeMinusOne, ReferenceTrack& track) {
  if (lengthSizeMinusOne == 2) {
    throw UntruncFailure("the reference's decoder configuration has an invalid NAL length size");
  }
  track.nalLengthSize = lengthSizeMinusOne + 1;
}

}  // namespace

void readAvcConfiguration(std::span<const std::uint8_t> record, ReferenceTrack& track) {
  RecordReader reader(record);
  if (reader.read(1) != 1)
    throw UntruncFailure("the reference's avcC record has an unknown version");
  reader.read(3);  // profile, compatibility, level
  setLengthSize(static_cast<int>(reader.read(1) & 3), track);
  track.parameterSets.clear();
  const auto sequenceSets = reader.read(1) & 0x1F;
  for (std::uint64_t i = 0; i < sequenceSets; ++i) {
    track.parameterSets.push_back(reader.take(static_cast<std::size_t>(reader.read(2))));
  }
  const auto pictureSets = reader.read(1);
  for (std::uint64_t i = 0; i < pictureSets; ++i) {
    track.parameterSets.push_back(reader.take(static_cast<std::size_t>(reader.read(2))));
  }
  if (sequenceSets == 0 || pictureSets == 0) {
    throw UntruncFailure("the reference's avcC record holds no parameter sets");
  }
}

void readHevcConfiguration(std::span<const std::uint8_t> record, ReferenceTrack& track) {
  RecordReader reader(record);
  if (reader.read(1) != 1)
    throw UntruncFailure("the reference's hvcC record has an unknown version");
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
      if (type >= 32 && type <= 34 && !nal.empty()) seen[type - 32] = true;
      track.parameterSets.push_back(std::move(nal));
    }
  }
  if (!seen[0] || !seen[1] || !seen[2]) {
    throw UntruncFailure("the reference's hvcC record lacks a VPS, SPS or PPS");
  }
}

ReferenceTrack readReference(std::span<const std::uint8_t> file) {
  int budget = maximumBoxes;
  const BoxList top(file, budget, true);
  if (top.all().empty()) unreadable("no box found");
  const auto moov = top.first("moov");
  if (!moov) unreadable("no movie box");

  std::optional<Box> video;
  const BoxList tracks(moov->payload, budget);
  for (const Box& trak : tracks.all()) {
    if (trak.type != "trak") continue;
    const auto mdia = BoxList(trak.payload, budget).first("mdia");
    if (mdia && handlerType(*mdia, budget) == "vide") {
      video = trak;
      break;
    }
  }
  if (!video) throw UntruncFailure("the reference has no video track");

  ReferenceTrack track;
  trackSize(child(*video, "tkhd", budget), track);
  const Box mdia = child(*video, "mdia", budget);
  track.timescale = mediaTimescale(child(mdia, "mdhd", budget));
  const Box stbl = child(child(mdia, "minf", budget), "stbl", budget);
  track.sampleDuration = commonDuration(child(stbl, "stts", budget));
  if (track.timescale == 0 || track.sampleDuration == 0) {
    throw UntruncFailure("the reference's video track has no usable timing");
  }

  const Box stsd = child(stbl, "stsd", budget);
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
    for (const char c : entry.type) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
    throw UntruncFailure("the reference's video is '" + shown +
                         "', not H.264 (avc1, avc3) or H.265 (hvc1, hev1)");
  }
  // A visual sample entry has 78 bytes of fixed fields before its child boxes.
  if (entry.payload.size() < 78) unreadable("the video sample entry is cut off");
  const BoxList inside(entry.payload.subspan(78), budget);
  const char* configuration = track.codec == RecoveryCodec::h264 ? "avcC" : "hvcC";
  const auto record = inside.first(configuration);
  if (!record) {
    throw UntruncFailure(std::string("the reference's video sample entry has no ") + configuration +
                         " record");
  }
  if (track.codec == RecoveryCodec::h264) {
    readAvcConfiguration(record->payload, track);
  } else {
    readHevcConfiguration(record->payload, track);
  }
  track.sampleEntry.assign(entry.whole.begin(), entry.whole.end());
  return track;
}

}  // namespace clipsalve::untrunc
