// The elementary index on real encodes cut at many offsets: the frames found are exactly the
// packets ffprobe lists in the complete part of the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "fixtures/fixtures.h"
#include "recovery/dji_index.h"
#include "recovery/elementary_index.h"
#include "recovery/unreadable.h"

namespace clipsalve {
namespace {

using namespace fixtures;

struct Case {
  std::string encoder;
  std::string format;  // "mp4", "mov", "h264", "hevc"
  int slices;
  bool bFrames;
  int width = 320;
  int height = 240;
};

std::string name(const Case& c) {
  return c.encoder + " " + c.format + " " + std::to_string(c.slices) + " slice(s)" +
         (c.bFrames ? " with B-frames " : " ") + std::to_string(c.width) + "x" +
         std::to_string(c.height);
}

struct Unit {
  std::int64_t header;  // file offset of the NAL header
  std::int64_t end;
  bool opensAccessUnit;  // parameter set, delimiter or (prefix) SEI
  bool slice;
};

// The NAL units of one packet, found by walking the packet's own framing (length fields or
// start codes), independently of the readers under test.
std::vector<Unit> unitsOf(const Bytes& file, const ProbedPacket& packet, bool annexB, bool hevc) {
  std::vector<Unit> units;
  const std::int64_t end = packet.position + packet.size;
  std::int64_t pos = packet.position;
  const auto startCodeAt = [&](std::int64_t at) {
    return at + 2 < end && file[at] == 0 && file[at + 1] == 0 && file[at + 2] == 1;
  };
  while (pos < end) {
    std::int64_t header = 0;
    std::int64_t next = 0;
    if (annexB) {
      while (pos < end && !startCodeAt(pos)) ++pos;
      if (pos >= end) break;
      header = pos + 3;
      next = header;
      while (next < end && !startCodeAt(next)) ++next;
    } else {
      const std::int64_t length = (std::int64_t{file[pos]} << 24) | (file[pos + 1] << 16) |
                                  (file[pos + 2] << 8) | file[pos + 3];
      header = pos + 4;
      next = header + length;
    }
    const std::uint8_t h0 = file[header];
    Unit unit{header, next, false, false};
    if (hevc) {
      const int type = (h0 >> 1) & 0x3F;
      unit.slice = type <= 9 || (type >= 16 && type <= 21);
      unit.opensAccessUnit = (type >= 32 && type <= 35) || type == 39;
    } else {
      const int type = h0 & 0x1F;
      unit.slice = type == 1 || type == 5;
      unit.opensAccessUnit = type == 6 || type == 7 || type == 8 || type == 9 || type == 13;
    }
    units.push_back(unit);
    pos = next;
  }
  return units;
}

// Whether the data cut at `at` shows that the picture before this packet has ended: a NAL unit
// that opens an access unit is present (whole, for length fields; any of it, for start codes,
// where the last NAL unit runs to the end of the data), or the head of the first slice is.
bool previousPictureEnded(const std::vector<Unit>& units, std::int64_t at, bool annexB) {
  for (const Unit& unit : units) {
    if (unit.slice) return at >= unit.header + 3;
    if (unit.opensAccessUnit && at >= (annexB ? unit.header + 1 : unit.end)) return true;
  }
  return false;
}

std::int64_t firstSliceOf(const std::vector<Unit>& units) {
  for (const Unit& unit : units) {
    if (unit.slice) return unit.header;
  }
  return -1;
}

// ffmpeg's HEVC parser counts the zero_byte of an access unit's 4-byte start code in the
// packet before it; the standard puts it with the access unit, and so does the index. Moves
// each packet's start back onto its zero_byte.
std::vector<ProbedPacket> withLeadingZeroBytes(const Bytes& file,
                                               std::vector<ProbedPacket> packets) {
  const auto startCode4 = [&](std::int64_t at) {
    return at >= 0 && at + 3 < static_cast<std::int64_t>(file.size()) && file[at] == 0 &&
           file[at + 1] == 0 && file[at + 2] == 0 && file[at + 3] == 1;
  };
  std::vector<std::int64_t> ends;
  for (const ProbedPacket& packet : packets) ends.push_back(packet.position + packet.size);
  for (ProbedPacket& packet : packets) {
    if (!startCode4(packet.position) && startCode4(packet.position - 1)) --packet.position;
  }
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const std::int64_t end = i + 1 < packets.size() ? packets[i + 1].position : ends[i];
    packets[i].size = end - packets[i].position;
  }
  return packets;
}

struct Found {
  std::int64_t position;
  std::int64_t size;
  bool operator==(const Found&) const = default;
  friend std::ostream& operator<<(std::ostream& stream, const Found& f) {
    return stream << f.position << "+" << f.size;
  }
};

std::vector<Found> found(const RecoveryFrameIndex& index) {
  std::vector<Found> result;
  for (const RecoveryFrame& frame : index.frames) {
    result.push_back({frame.nals.front().offset, frame.end() - frame.nals.front().offset});
  }
  return result;
}

std::vector<Found> expected(const std::vector<ProbedPacket>& packets, std::size_t count) {
  std::vector<Found> result;
  for (std::size_t i = 0; i < count; ++i) result.push_back({packets[i].position, packets[i].size});
  return result;
}

TEST(RecoveryElementaryIndexOnRealEncodes, FramesAreTheProbedPacketsOfTheCompletePart) {
  const Case cases[] = {
      {"libx264", "mp4", 1, false},
      {"libx264", "mp4", 4, true, 352, 288},
      {"libx264", "mov", 2, false, 200, 120},
      {"libx264", "h264", 1, true},
      {"libx264", "h264", 3, false, 480, 270},
      {"libx265", "mp4", 1, true},
      {"libx265", "mp4", 2, false, 256, 144},
      {"libx265", "hevc", 2, false},
      {"libx265", "hevc", 1, true, 200, 120},
  };
  TemporaryFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(name(c));
    const bool hevc = c.encoder == "libx265";
    const bool annexB = c.format == "h264" || c.format == "hevc";
    EncodeOptions options;
    options.encoder = c.encoder;
    options.format = c.format;
    options.width = c.width;
    options.height = c.height;
    options.frames = 12;
    options.keyframeInterval = 5;
    options.slices = c.slices;
    options.bFrames = c.bFrames;
    const std::filesystem::path clip = folder / ("clip." + c.format);
    encode(options, clip);
    const Bytes file = readFile(clip);
    std::vector<ProbedPacket> packets = probePackets(clip, annexB ? c.format : "");
    if (annexB) packets = withLeadingZeroBytes(file, packets);
    ASSERT_EQ(packets.size(), 12u);

    // The whole file: a complete MP4 keeps every picture; a raw stream cannot prove its last.
    const RecoveryFrameIndex whole = RecoveryElementaryIndex::scan(file, nullptr);
    EXPECT_EQ(whole.framing, annexB ? RecoveryFraming::annexB : RecoveryFraming::lengthPrefixed);
    EXPECT_EQ(whole.codec, hevc ? RecoveryCodec::hevc : RecoveryCodec::h264);
    EXPECT_EQ(found(whole), expected(packets, annexB ? 11 : 12));
    EXPECT_EQ(whole.truncatedTail, annexB);
    EXPECT_EQ(whole.warnings.size(), annexB ? 1u : 0u);
    EXPECT_EQ(whole.width, c.width);
    EXPECT_EQ(whole.height, c.height);
    EXPECT_EQ(whole.frameRate, 25);
    EXPECT_FALSE(whole.parameterSets.empty());
    // The scan through the DJI reader falls back to the same index.
    const RecoveryFrameIndex viaDJI = RecoveryDJIIndex::scan(file, nullptr);
    EXPECT_EQ(found(viaDJI), found(whole));
    EXPECT_EQ(viaDJI.framing, whole.framing);

    // Cuts inside packets 3 to 11.
    for (std::size_t i = 3; i < packets.size(); ++i) {
      const ProbedPacket& packet = packets[i];
      const std::vector<Unit> units = unitsOf(file, packet, annexB, hevc);
      std::vector<std::int64_t> cuts = {packet.position, packet.position + 2,
                                        packet.position + packet.size / 2,
                                        packet.position + packet.size - 1};
      for (const Unit& unit : units) {
        cuts.push_back(unit.end);
        // Three bytes of a first slice tell it is one; a later slice may need more to hold its
        // whole first_mb_in_slice, and a raw stream that ends before that cannot be read.
        if (unit.slice) cuts.insert(cuts.end(), {unit.header + 3, unit.header + 8});
        if (!annexB) cuts.insert(cuts.end(), {unit.header, unit.header + 1, unit.end - 1});
      }
      for (const std::int64_t at : cuts) {
        if (at >= packet.position + packet.size) continue;
        const bool laterSliceHead = std::any_of(units.begin() + 1, units.end(), [&](const Unit& u) {
          return u.slice && u.header != firstSliceOf(units) && at > u.header && at < u.header + 8;
        });
        if (laterSliceHead) continue;
        SCOPED_TRACE("cut at " + std::to_string(at) + " in packet " + std::to_string(i));
        const bool ended = previousPictureEnded(units, at, annexB);
        const std::size_t kept = ended ? i : i - 1;
        // A raw stream that stops after the parameter sets of the next picture leaves nothing
        // open, so nothing is dropped; every other cut drops the picture it interrupts.
        const auto firstSlice =
            std::find_if(units.begin(), units.end(), [](const Unit& u) { return u.slice; });
        const bool droppedTail = !annexB || !ended || at >= firstSlice->header + 3;
        std::optional<RecoveryFrameIndex> index;
        try {
          index = RecoveryElementaryIndex::scan(cut(file, static_cast<std::size_t>(at)), nullptr);
        } catch (const RecoveryUnreadable& failure) {
          ADD_FAILURE() << failure.what();
          continue;
        }
        EXPECT_EQ(found(*index), expected(packets, kept));
        EXPECT_EQ(index->truncatedTail, droppedTail);
        // Reading the file by offset finds the same index as reading it from memory.
        const std::filesystem::path cutFile = folder / ("cut." + c.format);
        truncatedCopy(clip, cutFile, static_cast<std::uint64_t>(at));
        const RecoveryFrameIndex fromFile = RecoveryDJIIndex::scan(cutFile, nullptr);
        EXPECT_EQ(fromFile.frames, index->frames);
        EXPECT_EQ(fromFile.parameterSets, index->parameterSets);
        EXPECT_EQ(fromFile.truncatedTail, index->truncatedTail);
      }
    }
  }
}

TEST(RecoveryElementaryIndexOnRealEncodes, RefusesWhatItCannotVouchFor) {
  TemporaryFolder folder;
  struct Refusal {
    const char* name;
    EncodeOptions options;
  };
  EncodeOptions headerOnly;  // parameter sets only in the sample description
  headerOnly.inBandParameterSets = false;
  headerOnly.frames = 6;
  EncodeOptions interlaced;
  interlaced.format = "h264";
  interlaced.frames = 6;
  interlaced.extraArguments = {"-flags", "+ildct+ilme", "-x264opts", "interlaced=1"};
  const Refusal refusals[] = {
      {"parameter sets out of band", headerOnly},
      {"field-coded H.264", interlaced},
  };
  for (const Refusal& r : refusals) {
    const std::filesystem::path clip = folder / ("clip." + r.options.format);
    encode(r.options, clip);
    EXPECT_THROW(RecoveryDJIIndex::scan(clip, nullptr), RecoveryUnreadable) << r.name;
  }
  // Sound written between every two pictures, as ffmpeg interleaves it: each picture is proven
  // by the next one after the sound, and all of them are read.
  EncodeOptions withAudio;
  withAudio.audio = true;
  withAudio.frames = 6;
  const std::filesystem::path clip = folder / "interleaved.mp4";
  encode(withAudio, clip);
  const RecoveryFrameIndex index = RecoveryDJIIndex::scan(clip, nullptr);
  EXPECT_EQ(index.frames.size(), 6u);
  EXPECT_FALSE(index.otherStretches.empty());
}

}  // namespace
}  // namespace clipsalve
