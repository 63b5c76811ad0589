// Sorting out a card: `clipsalve-cli repair FOLDER` on a folder of 300 clips of 50 MB each, one
// in ten cut short, timed from its start until its first repair begins: every file before the
// first damaged one told apart by its headers, and the healthy clips of the folder weighed for
// that clip's reference. Against 1 s plus 10 ms a clip. CLIPSALVE_BENCH_CLIPS and
// CLIPSALVE_BENCH_CLIP_MIB change the count and the size. The clips are dropped from the page
// cache first, as far as the kernel lets a process drop its own clean pages.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_command.h"
#include "support/process_runner.h"

namespace fs = std::filesystem;
using namespace clipsalve;
using bench::command;

namespace {

int setting(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

void dropFromCache(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// Seconds from the command line's start until the engine reports its first step.
double untilFirstRepair(const fs::path& cli, const fs::path& card, const fs::path& output) {
  RecoveryProcessRunner runner;
  const auto start = std::chrono::steady_clock::now();
  double seconds = -1;
  try {
    runner.run(cli, {"repair", card.string(), "--output-dir", output.string(), "--lang", "en"},
               std::nullopt, std::nullopt, nullptr, [&](const std::string& line) {
                 // "(k/N) name" introduces each file; the engine's own lines follow.
                 if (seconds >= 0 || line.empty() || line.front() == '(') return;
                 seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                               .count();
                 runner.cancel();
               });
  } catch (const RecoveryCancelled&) {
  }
  if (seconds < 0) throw std::runtime_error("no repair started");
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: card_bench BUNDLE FOLDER\n");
    return 2;
  }
  const fs::path bundle = argv[1];
  const fs::path folder = fs::path(argv[2]) / "card";
  fs::remove_all(folder);
  fs::create_directories(folder / "DCIM");
  fs::create_directories(folder / "out");
  const fs::path ffmpeg = bundle / "Contents/Helpers/ffmpeg";
  const int clips = setting("CLIPSALVE_BENCH_CLIPS", 300);
  const int mebibytes = setting("CLIPSALVE_BENCH_CLIP_MIB", 50);

  // A camera's clip: 1080p H.264 with its parameter sets before each key frame and AAC sound,
  // looped to the size wanted; and the same cut short at 70 %.
  const fs::path piece = folder / "piece.mp4";
  command(ffmpeg, {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
                   "testsrc2=size=1920x1080:rate=30", "-f", "lavfi", "-i",
                   "sine=frequency=440:sample_rate=48000", "-t", "4", "-pix_fmt", "yuv420p",
                   "-c:v", "libx264", "-preset", "ultrafast", "-qp", "4", "-x264-params",
                   "keyint=30:min-keyint=30:scenecut=0:bframes=0:repeat-headers=1", "-tag:v",
                   "avc3", "-c:a", "aac", "-shortest", piece.string()});
  const fs::path healthy = folder / "healthy.mp4";
  command(ffmpeg, {"-nostdin", "-v", "error", "-stream_loop", "-1", "-i", piece.string(), "-c",
                   "copy", "-fs", std::to_string(std::int64_t{mebibytes} << 20), "-tag:v", "avc3",
                   healthy.string()});
  const fs::path damaged = folder / "damaged.mp4";
  fs::copy_file(healthy, damaged);
  fs::resize_file(damaged, fs::file_size(healthy) * 7 / 10);

  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (int k = 1; k <= clips; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "DJI_%04d.MP4", k);
    const fs::path clip = folder / "DCIM" / name;
    fs::copy_file(k % 10 == 5 ? damaged : healthy, clip);
    fs::last_write_time(clip, base + std::chrono::minutes(2 * k));
  }
  for (const auto& entry : fs::directory_iterator(folder / "DCIM")) dropFromCache(entry.path());

  const fs::path cli = bundle / "bin/clipsalve-cli";
  const double cold = untilFirstRepair(cli, folder / "DCIM", folder / "out");
  const double warm = untilFirstRepair(cli, folder / "DCIM", folder / "out");
  const double limit = 1.0 + 0.010 * clips;
  const double size = static_cast<double>(fs::file_size(healthy)) / (1 << 20);
  std::printf("sorting out a card: %d clips of %.0f MiB (one in ten cut short), until the first "
              "repair starts\n",
              clips, size);
  std::printf("  page cache dropped: %.2f s; warm: %.2f s; limit %.2f s (1 s + 10 ms a clip)  %s\n",
              cold, warm, limit, cold <= limit ? "ok" : "MISSED");
  if (std::getenv("CLIPSALVE_BENCH_KEEP") == nullptr) fs::remove_all(folder);
  return 0;
}
