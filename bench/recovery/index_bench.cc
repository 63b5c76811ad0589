// How fast and how lean the readers index a recording of 1 GiB through the entry point the
// product uses for every file, the DJI reading with its fallback to the elementary scan (read by
// offset, as the product does; the same scans over a memory mapping are shown for comparison),
// against anchors measured in the same run on the same files: `cat FILE > /dev/null` (reading the
// file from the page cache) and `ffmpeg -f h264 -i FILE -c copy -f null -` (ffmpeg's own parser).
// The inputs repeat the pictures of a real x264 encode; they are made once in the build tree.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "fixtures/fixtures.h"
#include "heap_counter.h"
#include "recovery/dji_index.h"
#include "recovery/elementary_index.h"
#include "recovery/mapped_file.h"

namespace fs = std::filesystem;
using namespace clipsalve;
using namespace clipsalve::fixtures;

using bench::heapAllocated;
using bench::heapNow;
using bench::heapPeak;

namespace {

constexpr std::uint64_t target = 1ull << 30;

double seconds(const std::function<void()>& work, int repeats = 3) {
  double best = 1e30;
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::cerr << "failed: " << command << "\n";
    std::exit(2);
  }
}

double catSeconds(const fs::path& file) {
  shell("cat '" + file.string() + "' > /dev/null");  // into the page cache
  return seconds([&] { shell("cat '" + file.string() + "' > /dev/null"); }, 5);
}

// Appends pictures until the payload reaches 1 GiB.
template <typename Append>
void fill(std::ofstream& out, const std::vector<EncodedAccessUnit>& units, std::uint64_t already,
          Append append) {
  std::uint64_t written = already;
  while (written < target) {
    for (const EncodedAccessUnit& unit : units) {
      Bytes bytes;
      append(bytes, unit);
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
      written += bytes.size();
    }
  }
}

void appendLength(Bytes& bytes, std::size_t length) {
  for (int shift = 24; shift >= 0; shift -= 8)
    bytes.push_back(static_cast<std::uint8_t>(length >> shift));
}

Bytes mediaHeader() {
  // ftyp, then an mdat whose size field says "to the end of the file".
  Bytes header = {0,   0,   0,   24,  'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0,   0,   2,   0,
                  'i', 's', 'o', 'm', 'm', 'p', '4', '1', 0,   0,   0,   0,   'm', 'd', 'a', 't'};
  return header;
}

void makeInputs(const fs::path& folder, const EncodeOptions& options, fs::path& annexB,
                fs::path& lengthPrefixed, fs::path& dji, fs::path& interleaved) {
  fs::create_directories(folder);
  annexB = folder / "stream.h264";
  lengthPrefixed = folder / "length-prefixed.mp4";
  dji = folder / "dji.mp4";
  interleaved = folder / "interleaved.mp4";
  if (fs::exists(annexB) && fs::exists(lengthPrefixed) && fs::exists(dji) &&
      fs::exists(interleaved) && fs::file_size(dji) >= target) {
    return;
  }
  std::cout << "Making the 1 GiB inputs in " << folder << " ..." << std::endl;
  const std::vector<EncodedAccessUnit> units = encodeAccessUnits(options);

  {
    std::ofstream out(annexB, std::ios::binary | std::ios::trunc);
    fill(out, units, 0, [](Bytes& bytes, const EncodedAccessUnit& unit) {
      for (std::size_t i = 0; i < unit.nals.size(); ++i) {
        if (i == 0) bytes.push_back(0);
        bytes.insert(bytes.end(), {0, 0, 1});
        bytes.insert(bytes.end(), unit.nals[i].begin(), unit.nals[i].end());
      }
    });
  }
  {
    std::ofstream out(lengthPrefixed, std::ios::binary | std::ios::trunc);
    const Bytes header = mediaHeader();
    out.write(reinterpret_cast<const char*>(header.data()),
              static_cast<std::streamsize>(header.size()));
    fill(out, units, header.size(), [](Bytes& bytes, const EncodedAccessUnit& unit) {
      for (const Bytes& nal : unit.nals) {
        appendLength(bytes, nal.size());
        bytes.insert(bytes.end(), nal.begin(), nal.end());
      }
    });
  }
  {
    // A camera's MP4: a chunk of one second of AAC at 192 kbit/s (24 kB of bytes that are not
    // video) after every 30 pictures.
    std::ofstream out(interleaved, std::ios::binary | std::ios::trunc);
    const Bytes header = mediaHeader();
    out.write(reinterpret_cast<const char*>(header.data()),
              static_cast<std::streamsize>(header.size()));
    std::size_t pictures = 0;
    std::uint32_t seed = 7;
    fill(out, units, header.size(), [&](Bytes& bytes, const EncodedAccessUnit& unit) {
      for (const Bytes& nal : unit.nals) {
        appendLength(bytes, nal.size());
        bytes.insert(bytes.end(), nal.begin(), nal.end());
      }
      if (++pictures % 30 != 0) return;
      for (int i = 0; i < 24'000; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes.push_back(static_cast<std::uint8_t>(seed >> 16));
      }
      bytes[bytes.size() - 24'000] = 0x21;  // as an AAC frame's first element opens
    });
  }
  {
    std::ofstream out(dji, std::ios::binary | std::ios::trunc);
    Bytes header = mediaHeader();
    PayloadBuilder records;
    records.schemaRecord().videoRecord(static_cast<std::uint64_t>(options.width),
                                       static_cast<std::uint64_t>(options.height), 29.97f);
    header.insert(header.end(), records.bytes().begin(), records.bytes().end());
    out.write(reinterpret_cast<const char*>(header.data()),
              static_cast<std::streamsize>(header.size()));
    fill(out, units, header.size(), [](Bytes& bytes, const EncodedAccessUnit& unit) {
      PayloadBuilder picture;
      picture.lengthPrefixed(unit).telemetryRecord(120);
      bytes = picture.bytes();
    });
  }
}

struct Measured {
  double seconds = 0;
  std::size_t frames = 0;
  std::size_t nals = 0;
  double peakPerNAL = 0;
  double retainedPerNAL = 0;
  double allocatedPerNAL = 0;
};

Measured index(const std::function<RecoveryFrameIndex()>& scan) {
  Measured measured;
  {
    const std::int64_t before = heapNow.load();
    const std::int64_t allocatedBefore = heapAllocated.load();
    heapPeak = before;
    const RecoveryFrameIndex result = scan();
    for (const RecoveryFrame& frame : result.frames) measured.nals += frame.nals.size();
    measured.frames = result.frames.size();
    const auto nals = static_cast<double>(measured.nals);
    measured.peakPerNAL = static_cast<double>(heapPeak.load() - before) / nals;
    measured.retainedPerNAL = static_cast<double>(heapNow.load() - before) / nals;
    measured.allocatedPerNAL = static_cast<double>(heapAllocated.load() - allocatedBefore) / nals;
  }
  measured.seconds = seconds([&] { scan(); });
  return measured;
}

bool report(const std::string& what, double ratio, double limit, bool atMost);

// A copy of the first 64 MiB of `file`, beside it: the same stream with far fewer NAL units.
fs::path prefixCopy(const fs::path& file) {
  const fs::path copy = file.parent_path() / ("prefix-" + file.filename().string());
  if (!fs::exists(copy)) {
    shell("head -c 67108864 '" + file.string() + "' > '" + copy.string() + "'");
  }
  return copy;
}

// How much the peak heap grows for each further NAL unit, between the prefix and the whole
// file: the buffers a scan needs whatever the file's length cancel out.
double peakGrowthPerNAL(const Measured& whole, const Measured& prefix, std::size_t wholeNALs,
                        std::size_t prefixNALs) {
  return (whole.peakPerNAL * static_cast<double>(wholeNALs) -
          prefix.peakPerNAL * static_cast<double>(prefixNALs)) /
         static_cast<double>(wholeNALs - prefixNALs);
}

bool reportHeap(const std::function<RecoveryFrameIndex(const fs::path&)>& scan, const fs::path& file,
                const Measured& whole) {
  const Measured prefix = index([&] { return scan(prefixCopy(file)); });
  const double growth = peakGrowthPerNAL(whole, prefix, whole.nals, prefix.nals);
  std::printf("  peak heap growth per further NAL unit (64 MiB prefix: %zu NAL units): %.1f B\n",
              prefix.nals, growth);
  bool ok = report("peak heap growth per NAL unit (bytes)", growth, 64, true);
  ok &= report("retained heap per NAL unit (bytes)", whole.retainedPerNAL, 64, true);
  return ok;
}

bool report(const std::string& what, double ratio, double limit, bool atMost) {
  const bool ok = atMost ? ratio <= limit : ratio >= limit;
  std::printf("  %-58s %8.3f  (%s %.2f)  %s\n", what.c_str(), ratio,
              atMost ? "at most" : "at least", limit, ok ? "PASS" : "FAIL");
  return ok;
}

void describe(const char* name, const Measured& m, double anchor) {
  std::printf("%s: %zu frames, %zu NAL units, %.3f s (%.0f MB/s); cat %.3f s\n", name, m.frames,
              m.nals, m.seconds, static_cast<double>(target) / m.seconds / 1e6, anchor);
  std::printf("  heap per NAL unit: peak %.1f B, retained %.1f B, allocated in all %.1f B\n",
              m.peakPerNAL, m.retainedPerNAL, m.allocatedPerNAL);
}

// One set of three inputs made from one encode; returns whether every target was met.
bool measure(const std::string& title, const fs::path& folder, const EncodeOptions& options) {
  fs::path annexB, lengthPrefixed, dji, interleaved;
  makeInputs(folder, options, annexB, lengthPrefixed, dji, interleaved);
  std::printf("\n== %s\n", title.c_str());
  bool ok = true;

  const double catAnnexB = catSeconds(annexB);
  const Measured annexBIndex = index([&] { return RecoveryDJIIndex::scan(annexB, nullptr); });
  const double ffmpegSeconds = seconds(
      [&] {
        shell("ffmpeg -nostdin -v error -f h264 -i '" + annexB.string() +
              "' -c copy -f null - > /dev/null");
      },
      1);
  describe("Annex B H.264", annexBIndex, catAnnexB);
  const double annexBMapped = seconds([&] {
    const RecoveryMappedFile mapped(annexB);
    RecoveryDJIIndex::scan(mapped.bytes(), nullptr);
  });
  std::printf("  the same over a memory mapping: %.3f s (%.2f x cat)\n", annexBMapped,
              annexBMapped / catAnnexB);
  // An index reads every byte of a raw stream once, so it cannot take less than `cat`: the
  // ffmpeg ratio can reach 10 only where ffmpeg takes at least ten times as long as `cat`.
  std::printf("  ffmpeg -c copy -f null: %.3f s (%.0f MB/s, %.1f x cat)\n", ffmpegSeconds,
              static_cast<double>(target) / ffmpegSeconds / 1e6, ffmpegSeconds / catAnnexB);
  ok &= report("index time / cat time", annexBIndex.seconds / catAnnexB, 2.0, true);
  ok &= report("ffmpeg time / index time", ffmpegSeconds / annexBIndex.seconds, 10.0, false);
  ok &= reportHeap([](const fs::path& file) { return RecoveryDJIIndex::scan(file, nullptr); },
                   annexB, annexBIndex);

  const double catLength = catSeconds(lengthPrefixed);
  const Measured lengthIndex =
      index([&] { return RecoveryDJIIndex::scan(lengthPrefixed, nullptr); });
  describe("Length-prefixed H.264 in an mdat box", lengthIndex, catLength);
  const double lengthMapped = seconds([&] {
    const RecoveryMappedFile mapped(lengthPrefixed);
    RecoveryDJIIndex::scan(mapped.bytes(), nullptr);
  });
  std::printf("  the same over a memory mapping: %.3f s (%.2f x cat)\n", lengthMapped,
              lengthMapped / catLength);
  ok &= report("index time / cat time", lengthIndex.seconds / catLength, 0.3, true);
  ok &= reportHeap([](const fs::path& file) { return RecoveryDJIIndex::scan(file, nullptr); },
                   lengthPrefixed, lengthIndex);

  const double catDJI = catSeconds(dji);
  const Measured djiIndex = index([&] { return RecoveryDJIIndex::scan(dji, nullptr); });
  describe("DJI-style payload", djiIndex, catDJI);
  const double djiMapped = seconds([&] {
    const RecoveryMappedFile mapped(dji);
    RecoveryDJIIndex::scan(mapped.bytes(), nullptr);
  });
  std::printf("  the same over a memory mapping: %.3f s (%.2f x cat)\n", djiMapped,
              djiMapped / catDJI);
  ok &= report("index time / cat time", djiIndex.seconds / catDJI, 0.3, true);
  ok &= reportHeap([](const fs::path& file) { return RecoveryDJIIndex::scan(file, nullptr); }, dji,
                   djiIndex);

  const double catInterleaved = catSeconds(interleaved);
  const Measured interleavedIndex =
      index([&] { return RecoveryDJIIndex::scan(interleaved, nullptr); });
  describe("Length-prefixed H.264 with an AAC chunk every second", interleavedIndex,
           catInterleaved);
  ok &= report("index time / cat time", interleavedIndex.seconds / catInterleaved, 0.3, true);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder =
      argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "clipsalve-bench";

  // A camera recording: 1080p at 60 Mbit/s, pictures of about 250 kB.
  EncodeOptions camera;
  camera.width = 1920;
  camera.height = 1080;
  camera.rate = "30000/1001";
  camera.frames = 60;
  camera.keyframeInterval = 30;
  camera.extraArguments = {"-preset",  "veryfast", "-b:v",     "60M",
                           "-maxrate", "60M",      "-bufsize", "30M"};
  // A low-rate stream: 720p at 8 Mbit/s, pictures of about 33 kB, eight times as many NAL units.
  EncodeOptions low;
  low.width = 1280;
  low.height = 720;
  low.rate = "30000/1001";
  low.frames = 300;
  low.keyframeInterval = 30;
  low.extraArguments = {"-preset", "veryfast", "-b:v", "8M"};

  bool ok = measure("1080p at 60 Mbit/s (camera bitrate)", folder / "camera", camera);
  ok &= measure("720p at 8 Mbit/s (many small NAL units)", folder / "low", low);
  std::printf("\n%s\n", ok ? "All targets met." : "Some targets were missed.");
  return ok ? 0 : 1;
}
