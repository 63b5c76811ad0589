// The stream rebuild and the delivery's staging copy against `cp` of the same bytes, measured
// in the same run: both must keep up with the kernel's own copy.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <vector>

#include "bench_clock.h"
#include "engine/delivery.h"
#include "engine/repair_engine.h"
#include "recovery/dji_index.h"

namespace fs = std::filesystem;
using namespace clipsalve;
using bench::seconds;

namespace {

// Runs arguments' first entry with the rest as its arguments. The list must not be empty. A
// nonzero exit throws with the tool's stderr, so a failed cp or sync stops the bench instead of
// timing a failure.
void command(const std::vector<std::string>& arguments) {
  RecoveryProcessRunner runner;
  const auto result = runner.run(arguments.front(), std::vector<std::string>(arguments.begin() + 1, arguments.end()));
  if (result.status != 0) throw std::runtime_error(arguments.front() + " failed: " + result.stderr);
}

// The best of three runs, each on a fresh destination.
double best(const std::function<void()>& work, const std::function<void()>& reset) {
  double fastest = 1e9;
  for (int i = 0; i < 3; ++i) {
    // The reset runs outside the timed region. Each run writes to a destination that no longer
    // exists.
    reset();
    fastest = std::min(fastest, seconds(work));
  }
  return fastest;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "clipsalve-bench";
  fs::create_directories(folder);
  const fs::path source = folder / "rebuild-source.bin";
  constexpr std::int64_t kSize = 1ll << 30;

  // A length-prefixed payload of pictures from 20 to 60 KB, two NAL units each.
  RecoveryFrameIndex index;
  {
    // The fixed seed gives the same bytes and the same unit sizes on every run, so results compare
    // across machines.
    std::mt19937_64 random(7);
    std::vector<char> block(1 << 20);
    for (char& c : block) c = static_cast<char>(random());
    std::ofstream out(source, std::ios::binary | std::ios::trunc);
    // The 1 MiB block is written 1024 times, giving the 1 GiB file.
    for (std::int64_t written = 0; written < kSize; written += static_cast<std::int64_t>(block.size())) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    std::int64_t offset = 0;
    while (true) {
      RecoveryFrame frame;
      // Each picture holds a 20-byte unit, then one of 20 000 to 59 999 bytes. Both units have a
      // 4-byte prefix and follow each other with no gap.
      for (std::int64_t size : {std::int64_t(20), std::int64_t(20'000 + static_cast<std::int64_t>(random() % 40'000))}) {
        RecoveryNAL nal;
        nal.offset = offset;
        nal.size = size;
        nal.prefixSize = 4;
        // Once a unit would pass 1 GiB, this leaves only the inner loop. The frame then holds
        // fewer than two units, and the check below ends the outer loop.
        if (nal.end() > kSize) break;
        frame.nals.push_back(nal);
        offset = nal.end();
      }
      if (frame.nals.size() < 2) break;
      index.frames.push_back(frame);
    }
  }
  // Reads the source once so every timed copy reads from memory and measures the writing, not the
  // disk.
  command({"/bin/sh", "-c", "cat '" + source.string() + "' > /dev/null"});  // into the page cache

  const fs::path copied = folder / "cp.bin";
  const fs::path rebuilt = folder / "rebuilt.h264";
  const fs::path staged = folder / "staged.MP4";
  const auto removeAll = [&] {
    for (const fs::path& p : {copied, rebuilt, staged}) fs::remove(p);
    // The sync flushes the last run's dirty pages before the next timed run, so they do not count
    // against it.
    command({"/bin/sync"});
  };
  const double cp = best([&] { command({"/bin/cp", source.string(), copied.string()}); }, removeAll);
  // cp followed by a sync of the copy, to compare against a rebuild that syncs its output.
  const double cpSynced =
      best([&] { command({"/bin/cp", source.string(), copied.string()}); command({"/bin/sync", copied.string()}); }, removeAll);
  RepairEngine engine("/nonexistent");
  const double rebuild = best([&] { engine.reconstruct(source, index, {}, rebuilt, std::nullopt, nullptr); }, removeAll);
  const double staging = best([&] { copyNewFile(source, staged); }, removeAll);
  removeAll();

  std::printf("stream rebuild of 1 GiB (%zu pictures), page cache\n", index.frames.size());
  std::printf("  cp:                 %.3f s\n", cp);
  std::printf("  cp + fsync:         %.3f s\n", cpSynced);
  // A ratio above 1 means faster than cp. For example, cp at 0.50 s against a rebuild at 0.60 s
  // gives 0.83×. The targets are only printed, never checked.
  std::printf("  rebuild (fsync):    %.3f s   speed vs cp %.2f×, vs cp + fsync %.2f× (target ≥ 0.8×)\n",
              rebuild, cp / rebuild, cpSynced / rebuild);
  std::printf("  delivery staging:   %.3f s   speed vs cp %.2f× (target ≥ 1.0×)\n", staging, cp / staging);
  return 0;
}
