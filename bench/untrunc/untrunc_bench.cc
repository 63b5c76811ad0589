// How fast and how lean the untrunc helper rebuilds a damaged recording of 2 GiB, against `cp`
// of the same file measured in the same run (both from the page cache, both writing a copy).
// The recording repeats the pictures of one real 720p x264 group of pictures with B-frames, cut
// short without its movie box; the reference is that encode itself. Memory is the heap growth
// per picture between a 256 MiB and a 2 GiB recording, counted by the allocator hooks below.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "fixtures/fixtures.h"
#include "heap_counter.h"
#include "untrunc/reconstruction.h"

namespace fs = std::filesystem;
using namespace clipsalve;
using namespace clipsalve::fixtures;

using bench::heapAllocated;
using bench::heapNow;
using bench::heapPeak;

namespace {

double seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void bigEndian(std::ofstream& out, std::uint64_t value, int count) {
  for (int i = count - 1; i >= 0; --i) out.put(static_cast<char>(value >> (8 * i)));
}

// ftyp, then an mdat that claims more than the file holds, filled with the reference's samples
// over and over until `size` bytes, the last picture cut in half.
void makeRecording(const fs::path& reference, const fs::path& file, std::uint64_t size) {
  if (fs::exists(file) && fs::file_size(file) == size) return;
  const Bytes bytes = readFile(reference);
  const auto packets = probePackets(reference);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  const char ftyp[] = "ftypisom\0\0\2\0isomiso2";
  bigEndian(out, 24, 4);
  out.write(ftyp, 20);
  bigEndian(out, 1, 4);
  out.write("mdat", 4);
  bigEndian(out, size * 2, 8);
  std::uint64_t written = 40;
  while (written < size) {
    for (const ProbedPacket& packet : packets) {
      const auto length = static_cast<std::uint64_t>(packet.size);
      const std::uint64_t take = std::min(length, size - written);
      out.write(reinterpret_cast<const char*>(bytes.data() + packet.position),
                static_cast<std::streamsize>(take));
      written += take;
      if (written >= size) break;
    }
  }
}

void warm(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> buffer(1 << 22);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path data = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "untrunc-bench";
  fs::create_directories(data);
  const fs::path reference = data / "reference.mp4";
  if (!fs::exists(reference)) {
    EncodeOptions options;
    options.width = 1280;
    options.height = 720;
    options.frames = 50;
    options.keyframeInterval = 50;
    options.bFrames = true;
    options.inBandParameterSets = false;
    encode(options, reference);
  }
  const fs::path small = data / "small.mp4";
  const fs::path large = data / "large.mp4";
  makeRecording(reference, small, 256ull << 20);
  makeRecording(reference, large, 2ull << 30);
  const fs::path output = data / "out";
  fs::remove_all(output);
  fs::create_directories(output);
  warm(reference);
  warm(large);

  // Speed: the helper program against cp, interleaved, five rounds each; the medians are
  // compared, so one lucky or unlucky round of a shared machine's disk does not decide.
  std::vector<double> helperTimes;
  std::vector<double> copyTimes;
  // Each run starts with no dirty pages left by the one before (sync, untimed), and the two
  // alternate which goes first.
  const auto timeCopy = [&] {
    ::sync();
    copyTimes.push_back(seconds([&] {
      const auto run = fixtures::run("/bin/cp", {large.string(), (output / "copy.mp4").string()});
      if (run.status != 0) throw std::runtime_error(run.stderr);
    }));
    fs::remove(output / "copy.mp4");
  };
  const auto timeHelper = [&] {
    ::sync();
    helperTimes.push_back(seconds([&] {
      const auto run =
          fixtures::run(fixtures::bundleTools() / "untrunc",
                        {"-n", "-s", "-dst", output.string(), reference.string(), large.string()});
      if (run.status != 0) throw std::runtime_error(run.stderr);
    }));
    fs::remove(output / "large_fixed.mp4");
  };
  for (int round = 0; round < 5; ++round) {
    if (round % 2 == 0) {
      timeCopy();
      timeHelper();
    } else {
      timeHelper();
      timeCopy();
    }
  }
  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  const double helper = median(helperTimes);
  const double copy = median(copyTimes);

  // Memory: heap peak of the same work in this process, for two sizes.
  const auto measure = [&](const fs::path& file) {
    heapPeak = heapNow.load();
    const std::int64_t before = heapNow.load();
    const auto result = untrunc::reconstruct(reference, file, output, {true, {}});
    fs::remove(result.output);
    return std::pair<std::int64_t, std::int64_t>{heapPeak.load() - before, result.pictures};
  };
  const auto [smallHeap, smallPictures] = measure(small);
  const auto [largeHeap, largePictures] = measure(large);
  const double perPicture = static_cast<double>(largeHeap - smallHeap) /
                            static_cast<double>(largePictures - smallPictures);

  const double ratio = helper / copy;
  std::cout << "untrunc on 2 GiB: median " << helper << " s; cp: median " << copy << " s; ratio "
            << ratio << " (at most 1.5)\n";
  std::cout << "heap peak: " << smallHeap << " B for " << smallPictures << " pictures, "
            << largeHeap << " B for " << largePictures << " pictures: " << perPicture
            << " B per picture (at most 64)\n";
  fs::remove_all(output);
  return ratio <= 1.5 && perPicture <= 64 ? 0 : 1;
}
