#include "engine/decode_segments.h"

#include <sched.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "recovery/codec_parameters.h"

namespace clipsalve::RecoveryDecodeSegments {
namespace {

// Each NAL unit of an Annex B stream: where its start code begins (a zero byte before a
// three-byte code included) and its first header byte.
template <typename Visit>
void eachUnit(std::span<const std::uint8_t> stream, Visit visit) {
  const std::uint8_t* data = stream.data();
  const std::size_t size = stream.size();
  std::size_t at = 2;
  while (at < size) {
    const void* found = std::memchr(data + at, 1, size - at);
    if (found == nullptr) return;
    const auto one = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data);
    at = one + 1;
    if (data[one - 1] != 0 || data[one - 2] != 0 || one + 1 >= size) continue;
    const std::size_t start = one >= 3 && data[one - 3] == 0 ? one - 3 : one - 2;
    if (!visit(static_cast<std::int64_t>(start), stream.subspan(one + 1))) return;
  }
}

}  // namespace

std::vector<std::int64_t> independentPoints(std::span<const std::uint8_t> stream,
                                            const std::string& codec) {
  std::vector<std::int64_t> points;
  const bool h264 = codec == "h264";
  if (!h264 && codec != "hevc") return points;
  // The access unit begins with the first unit after the last slice of the one before: its
  // delimiter, parameter sets or SEI, else its first slice.
  bool afterSlice = true;
  std::int64_t unitStart = 0;
  eachUnit(stream, [&](std::int64_t start, std::span<const std::uint8_t> unit) {
    if (unit.size() < 2) return true;
    bool slice = false;
    bool firstSlice = false;
    bool idr = false;
    bool opensUnit = false;
    if (h264) {
      const int type = unit[0] & 0x1F;
      slice = type >= 1 && type <= 5;
      firstSlice = slice && (unit[1] & 0x80) != 0;  // first_mb_in_slice 0
      idr = type == 5;
      opensUnit = type == 6 || (type >= 7 && type <= 9) || (type >= 14 && type <= 18);
    } else {
      if (unit.size() < 3) return true;
      const int type = (unit[0] >> 1) & 0x3F;
      slice = type <= 31;
      firstSlice = slice && (unit[2] & 0x80) != 0;  // first_slice_segment_in_pic_flag
      idr = type == 19 || type == 20;
      opensUnit = (type >= 32 && type <= 35) || type == 39 || (type >= 41 && type <= 44) ||
                  (type >= 48 && type <= 55);
    }
    if (opensUnit && afterSlice) {
      unitStart = start;
      afterSlice = false;
    } else if (firstSlice && afterSlice) {
      unitStart = start;
    }
    if (firstSlice && idr) points.push_back(unitStart);
    if (slice) afterSlice = true;
    return true;
  });
  return points;
}

bool independentSample(std::span<const std::uint8_t> file, const RecoveryDecodePacket& packet,
                       const std::string& codec) {
  const bool h264 = codec == "h264";
  if ((!h264 && codec != "hevc") || packet.pos < 0 || packet.size < 5 ||
      packet.pos > static_cast<std::int64_t>(file.size()) - packet.size) {
    return false;
  }
  const std::span<const std::uint8_t> sample =
      file.subspan(static_cast<std::size_t>(packet.pos), static_cast<std::size_t>(packet.size));
  bool idr = false;
  std::size_t at = 0;
  while (at + 4 <= sample.size()) {
    const std::size_t length = (std::size_t{sample[at]} << 24) | (std::size_t{sample[at + 1]} << 16) |
                               (std::size_t{sample[at + 2]} << 8) | sample[at + 3];
    at += 4;
    if (length < 2 || length > sample.size() - at) return false;
    const std::uint8_t header = sample[at];
    if (h264) {
      idr |= (header & 0x1F) == 5;
    } else {
      const int type = (header >> 1) & 0x3F;
      idr |= type == 19 || type == 20;
    }
    at += length;
  }
  return idr && at == sample.size();
}

std::optional<std::vector<RecoveryDecodeWindow>> windows(
    const std::vector<RecoveryDecodePacket>& packets, const std::vector<std::size_t>& cuts,
    std::int64_t numerator, std::int64_t denominator, std::int64_t startTime) {
  // ffmpeg turns "-ss" back into the stream's time base to the nearest tick: microseconds
  // rounded down name the cut's tick exactly while a tick spans two of them or more.
  if (numerator < 1 || denominator < 1 || denominator > numerator * 500'000) return std::nullopt;
  // `ticks` / `halves` ticks in microseconds, rounded down; whole seconds first, so that no
  // product leaves 64 bits for any length a recording has.
  const auto microseconds = [&](std::int64_t ticks, std::int64_t halves) {
    const std::int64_t per = denominator * halves;
    std::int64_t whole = ticks / per;
    std::int64_t rest = ticks % per;
    if (rest < 0) {
      --whole;
      rest += per;
    }
    return whole * numerator * 1'000'000 + rest * numerator * 1'000'000 / per;
  };
  if (packets.empty()) return std::nullopt;
  std::vector<RecoveryDecodeWindow> made;
  // Where the segment being made starts. A decoder's "-t" counts from the first picture it
  // shows: the file's earliest, then each cut's own.
  std::int64_t opened = microseconds(
      std::min_element(packets.begin(), packets.end(), [](const auto& a, const auto& b) {
        return a.pts < b.pts;
      })->pts,
      1);
  for (std::size_t k = 0; k <= cuts.size(); ++k) {
    RecoveryDecodeWindow window;
    if (k > 0) window.start = opened - startTime;
    if (k < cuts.size()) {
      if (cuts[k] >= packets.size() || (k > 0 && cuts[k] <= cuts[k - 1])) return std::nullopt;
      const std::int64_t cut = packets[cuts[k]].pts;
      // The last picture shown before the cut: every picture before it in decoding order, and
      // none after it, in a stream cut at IDR pictures.
      std::optional<std::int64_t> before;
      for (const RecoveryDecodePacket& packet : packets) {
        if (packet.pts < cut && (!before || packet.pts > *before)) before = packet.pts;
      }
      if (!before) return std::nullopt;
      const std::int64_t end = microseconds(*before + cut, 2);
      if (end <= opened) return std::nullopt;
      window.duration = end - opened;
      opened = microseconds(cut, 1);
    }
    made.push_back(window);
  }
  return made;
}

std::int64_t pictureCount(std::span<const std::uint8_t> stream, const std::string& codec) {
  const bool h264 = codec == "h264";
  if (!h264 && codec != "hevc") return 0;
  std::int64_t count = 0;
  eachUnit(stream, [&](std::int64_t, std::span<const std::uint8_t> unit) {
    if (unit.size() < 2) return true;
    if (h264) {
      const int type = unit[0] & 0x1F;
      count += type >= 1 && type <= 5 && (unit[1] & 0x80) != 0;
    } else if (unit.size() >= 3) {
      count += ((unit[0] >> 1) & 0x3F) <= 31 && (unit[2] & 0x80) != 0;
    }
    return true;
  });
  return count;
}

std::vector<RecoveryDecodeSegment> balanced(const std::vector<std::int64_t>& points,
                                            std::int64_t size, int count) {
  // Points past the stream's opening: where a cut may fall.
  std::vector<std::int64_t> cuts;
  for (const std::int64_t point : points) {
    if (point > 0 && point < size) cuts.push_back(point);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  // The periods each segment holds: the points at or after its start, up to the next cut. A
  // stream that does not open with an IDR picture holds one period fewer before its first.
  const std::int64_t periods = static_cast<std::int64_t>(cuts.size()) + 1;
  const auto segments =
      static_cast<int>(std::clamp<std::int64_t>(periods / minimumPeriods, 1, std::max(count, 1)));
  std::vector<RecoveryDecodeSegment> made;
  std::int64_t begin = 0;
  std::int64_t used = -1;  // the index in `cuts` of the last cut made
  for (int k = 1; k < segments; ++k) {
    const std::int64_t target = size * k / segments;
    // Every segment keeps its periods: this one from the last cut, the ones after it.
    const std::int64_t lowest = used + minimumPeriods;
    const std::int64_t highest =
        static_cast<std::int64_t>(cuts.size()) - minimumPeriods * (segments - k);
    auto nearest = static_cast<std::int64_t>(
        std::lower_bound(cuts.begin(), cuts.end(), target) - cuts.begin());
    if (nearest > 0 && (nearest == static_cast<std::int64_t>(cuts.size()) ||
                        target - cuts[static_cast<std::size_t>(nearest - 1)] <
                            cuts[static_cast<std::size_t>(nearest)] - target)) {
      --nearest;
    }
    nearest = std::clamp(nearest, lowest, highest);
    const std::int64_t at = cuts[static_cast<std::size_t>(nearest)];
    RecoveryDecodeSegment segment;
    segment.begin = begin;
    segment.end = at;
    made.push_back(segment);
    begin = at;
    used = nearest;
  }
  RecoveryDecodeSegment last;
  last.begin = begin;
  last.end = size;
  made.push_back(last);
  return made;
}

int availableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

std::int64_t decoderPeak(std::int64_t pixels) {
  constexpr std::int64_t fourK = 3840 * 2160;
  if (pixels <= 0) pixels = fourK;
  // A base, and 32 bytes a pixel: reference pictures at up to 16 bits a sample.
  return (std::int64_t{64} << 20) + pixels * 32;
}

int decodersWithinMemory(std::int64_t pixels) {
  std::ifstream meminfo("/proc/meminfo");
  std::int64_t available = -1;
  for (std::string line; std::getline(meminfo, line);) {
    std::istringstream fields(line);
    std::string key;
    std::int64_t kilobytes = 0;
    if (fields >> key >> kilobytes && key == "MemAvailable:") {
      available = kilobytes * 1024;
      break;
    }
  }
  if (available < 0) return 1;
  return static_cast<int>(std::max<std::int64_t>(1, available / 2 / decoderPeak(pixels)));
}

std::int64_t picturePixels(std::span<const std::uint8_t> stream, const std::string& codec) {
  if (codec != "h264") return 0;
  std::int64_t pixels = 0;
  std::int64_t spsStart = -1;
  eachUnit(stream, [&](std::int64_t start, std::span<const std::uint8_t> unit) {
    if (spsStart >= 0) {
      // The unit before this one is the sequence parameter set.
      const auto begin = static_cast<std::size_t>(spsStart);
      const auto length = static_cast<std::size_t>(start) - begin;
      try {
        const AvcSequence sequence = readAvcSequence(stream.subspan(begin, length));
        pixels = sequence.picSizeInMbs * 256;
      } catch (const std::exception&) {
        pixels = 0;
      }
      return false;
    }
    if ((unit[0] & 0x1F) == 7) spsStart = unit.data() - stream.data();
    return true;
  });
  return pixels;
}

}  // namespace clipsalve::RecoveryDecodeSegments
