// How fast and how lean the untrunc helper rebuilds a damaged recording of 2 GiB, against `cp`
// of the same file measured in the same run (both from the page cache, both writing a copy).
// The recording repeats the pictures of one real 720p x264 group of pictures with B-frames, cut
// short without its movie box; the reference is that encode itself. Memory is the heap growth
// per picture between a 256 MiB and a 2 GiB recording, counted by the allocator hooks below.
// Then the same with sound, as a camera writes it: one-second chunks of a 50 Mbit/s picture
// and of AAC that goes on for the whole recording, against cp again, and the AAC proof alone
// against real time on one core.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "fixtures/camera_layout.h"
#include "fixtures/fixtures.h"
#include "heap_counter.h"
#include "recovery/audio_proof.h"
#include "untrunc/reconstruction.h"

namespace fs = std::filesystem;
using namespace clipsalve;
using bench::seconds;
using namespace clipsalve::fixtures;

using bench::heapAllocated;
using bench::heapNow;
using bench::heapPeak;

namespace {

void bigEndian(std::ofstream& out, std::uint64_t value, int count) {
  for (int i = count - 1; i >= 0; --i) out.put(static_cast<char>(value >> (8 * i)));
}

// ftyp, then the header of an mdat that claims twice the `size` the file will hold: a recording
// whose movie box was never written.
void startCutRecording(std::ofstream& out, std::uint64_t size) {
  const char ftyp[] = "ftypisom\0\0\2\0isomiso2";
  bigEndian(out, 24, 4);
  out.write(ftyp, 20);
  bigEndian(out, 1, 4);
  out.write("mdat", 4);
  bigEndian(out, size * 2, 8);
}

// ftyp, then an mdat that claims more than the file holds, filled with the reference's samples
// over and over until `size` bytes, the last picture cut in half.
void makeRecording(const fs::path& reference, const fs::path& file, std::uint64_t size) {
  if (fs::exists(file) && fs::file_size(file) == size) return;
  const Bytes bytes = readFile(reference);
  const auto packets = probePackets(reference);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  startCutRecording(out, size);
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

// A packet of a file: where it lies, and when it is decoded.
struct TimedPacket {
  std::int64_t position = 0;
  std::int64_t size = 0;
  double time = 0;
};

std::vector<TimedPacket> timedPackets(const fs::path& file, const std::string& stream) {
  // Through a file: the listing of a long recording is larger than what a tool run keeps of
  // its standard output.
  const fs::path listing = file.string() + "." + stream.substr(0, 1) + ".csv";
  const auto listed =
      fixtures::run(fixtures::ffprobe(), {"-v", "error", "-select_streams", stream, "-show_entries",
                                          "packet=dts_time,size,pos", "-of", "csv=p=0", "-o",
                                          listing.string(), file.string()});
  if (listed.status != 0) throw std::runtime_error(listed.stderr);
  const Bytes text = readFile(listing);
  fs::remove(listing);
  std::vector<TimedPacket> packets;
  std::istringstream lines(std::string(text.begin(), text.end()));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string time, size, position;
    std::getline(fields, time, ',');
    std::getline(fields, size, ',');
    std::getline(fields, position, ',');
    if (position.empty() || time == "N/A") continue;
    packets.push_back({std::stoll(position), std::stoll(size), std::stod(time)});
  }
  return packets;
}

// A recording with sound of `size` bytes whose movie box was never written: each second, the
// one-second group of pictures of `pictures`, then the sound of that second from `sound`.
void makeSoundRecording(const fs::path& pictures, const fs::path& sound, const fs::path& file,
                        std::uint64_t size) {
  if (fs::exists(file) && fs::file_size(file) == size) return;
  const Bytes video = readFile(pictures);
  const Bytes audio = readFile(sound);
  const auto videoPackets = timedPackets(pictures, "v:0");
  const auto audioPackets = timedPackets(sound, "a:0");
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  startCutRecording(out, size);
  std::uint64_t written = 40;
  std::size_t next = 0;
  const auto put = [&](const Bytes& from, const TimedPacket& packet) {
    const std::uint64_t take = std::min(static_cast<std::uint64_t>(packet.size), size - written);
    out.write(reinterpret_cast<const char*>(from.data() + packet.position),
              static_cast<std::streamsize>(take));
    written += take;
  };
  for (int second = 0; written < size; ++second) {
    for (const TimedPacket& packet : videoPackets) {
      if (written < size) put(video, packet);
    }
    for (; next < audioPackets.size() && audioPackets[next].time < second + 1 && written < size;
         ++next) {
      put(audio, audioPackets[next]);
    }
    if (next >= audioPackets.size()) throw std::runtime_error("the bench's sound is too short");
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
    untrunc::ReconstructionOptions options;
    options.stepOver = true;
    const auto result = untrunc::reconstruct(reference, file, output, options);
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

  // ---- With sound ----
  // One second of 720p at some 50 Mbit/s, one group of pictures; the reference has the same
  // settings, laid out in one-second chunks; the sound is a long AAC encode.
  const fs::path gop = data / "gop.mp4";
  const fs::path longSound = data / "sound.m4a";
  const fs::path soundReference = data / "sound-reference.mp4";
  const fs::path soundLarge = data / "sound-large.mp4";
  EncodeOptions camera;
  camera.width = 1280;
  camera.height = 720;
  camera.frames = 25;
  camera.keyframeInterval = 25;
  camera.inBandParameterSets = false;
  camera.extraArguments = {"-vf", "noise=alls=12:allf=t", "-qp", "22"};
  if (!fs::exists(gop)) encode(camera, gop);
  if (!fs::exists(soundReference)) {
    EncodeOptions withSound = camera;
    withSound.frames = 75;
    withSound.audio = true;
    withSound.extraArguments.insert(withSound.extraArguments.end(), {"-ac", "2", "-b:a", "128k"});
    encode(withSound, data / "sound-reference-encoded.mp4");
    fixtures::cameraLayout(data / "sound-reference-encoded.mp4", soundReference, {});
  }
  if (!fs::exists(longSound)) {
    const auto made = fixtures::run(
        fixtures::ffmpeg(),
        {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
         "-t", "900", "-ac", "2", "-c:a", "aac", "-b:a", "128k", longSound.string()});
    if (made.status != 0) throw std::runtime_error(made.stderr);
  }
  makeSoundRecording(gop, longSound, soundLarge, 2ull << 30);
  warm(soundReference);
  warm(soundLarge);
  std::vector<double> soundTimes;
  copyTimes.clear();
  std::string summary;
  for (int round = 0; round < 3; ++round) {
    ::sync();
    soundTimes.push_back(seconds([&] {
      const auto run = fixtures::run(
          fixtures::bundleTools() / "untrunc",
          {"-n", "-s", "-dst", output.string(), soundReference.string(), soundLarge.string()});
      if (run.status != 0) throw std::runtime_error(run.stderr);
      summary = run.stdout.substr(run.stdout.rfind("untrunc: summary"));
    }));
    fs::remove(output / "sound-large_fixed.mp4");
    ::sync();
    copyTimes.push_back(seconds([&] {
      const auto run =
          fixtures::run("/bin/cp", {soundLarge.string(), (output / "copy.mp4").string()});
      if (run.status != 0) throw std::runtime_error(run.stderr);
    }));
    fs::remove(output / "copy.mp4");
  }
  const double soundHelper = median(soundTimes);
  const double soundCopy = median(copyTimes);
  const double soundRatio = soundHelper / soundCopy;
  std::cout << "untrunc with AAC on 2 GiB: median " << soundHelper << " s; cp: median " << soundCopy
            << " s; ratio " << soundRatio << " (at most 1.5)\n  " << summary;

  // The proof alone: every AAC frame of the long encode, one run per second of sound.
  const auto soundPackets = timedPackets(longSound, "a:0");
  const Bytes soundBytes = readFile(longSound);
  RecoveryAACProof proof(Bytes{0x11, 0x90});
  std::size_t proven = 0;
  const double proofTime = seconds([&] {
    for (std::size_t first = 0; first < soundPackets.size();) {
      std::size_t last = first;
      while (last < soundPackets.size() &&
             soundPackets[last].time < std::floor(soundPackets[first].time) + 1)
        ++last;
      const std::int64_t begin = soundPackets[first].position;
      const std::int64_t end = soundPackets[last - 1].position + soundPackets[last - 1].size;
      proven += proof
                    .frames(std::span<const std::uint8_t>(soundBytes.data() + begin,
                                                          static_cast<std::size_t>(end - begin)),
                            100000)
                    .size();
      first = last;
    }
  });
  const double realTime = soundPackets.back().time / proofTime;
  std::cout << "AAC proof: " << proven << " of " << soundPackets.size() << " frames, "
            << soundPackets.back().time << " s of sound in " << proofTime << " s: " << realTime
            << "x real time (at least 50)\n";
  std::cout << "heap peak: " << smallHeap << " B for " << smallPictures << " pictures, "
            << largeHeap << " B for " << largePictures << " pictures: " << perPicture
            << " B per picture (at most 64)\n";
  fs::remove_all(output);
  return ratio <= 1.5 && perPicture <= 64 && soundRatio <= 1.5 && realTime >= 50 ? 0 : 1;
}
