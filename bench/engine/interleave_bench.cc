// A reference-free repair of a cut-short recording as ffmpeg interleaves it (one 1080p H.264
// picture, then one or two AAC frames), its settings learned from a healthy clip: the scan
// that finds the pictures and the sound against the whole repair, and against `cat` of the
// file, in the same run; and how much the heap grows per picture and per sound frame during
// that scan. The recording is 1 GiB unless CLIPSALVE_BENCH_MIB says otherwise (a smaller run
// for a machine shared with other work).
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "bench_command.h"
#include "engine/camera_learning.h"
#include "engine/repair_engine.h"
#include "heap_counter.h"
#include "recovery/codec_parameters.h"
#include "recovery/elementary_index.h"
#include "recovery/interleaved_scan.h"
#include "recovery/mapped_file.h"
#include "recovery/sound_search.h"
#include "support/user_catalog.h"

namespace fs = std::filesystem;
using namespace clipsalve;
using bench::seconds;
using bench::command;
using bench::heapNow;
using bench::heapPeak;

namespace {

double catSeconds(const fs::path& file) {
  const std::vector<std::string> cat = {"-c", "cat '" + file.string() + "' > /dev/null"};
  command("/bin/sh", cat);  // into the page cache
  double best = 1e9;
  for (int k = 0; k < 3; ++k) best = std::min(best, seconds([&] { command("/bin/sh", cat); }));
  return best;
}

// The NAL units of an Annex B run of parameter sets.
std::vector<std::vector<std::uint8_t>> units(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::vector<std::uint8_t>> found;
  std::vector<std::size_t> starts;
  for (std::size_t k = 0; k + 3 <= bytes.size(); ++k) {
    if (bytes[k] == 0 && bytes[k + 1] == 0 && bytes[k + 2] == 1) starts.push_back(k + 3);
  }
  for (std::size_t s = 0; s < starts.size(); ++s) {
    std::size_t end = s + 1 < starts.size() ? starts[s + 1] - 3 : bytes.size();
    while (end > starts[s] && bytes[end - 1] == 0) --end;
    found.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(starts[s]),
                       bytes.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return found;
}

bool report(const std::string& what, double value, double limit) {
  const bool ok = value <= limit;
  std::printf("  %-58s %9.3f  (at most %.2f)  %s\n", what.c_str(), value, limit,
              ok ? "ok" : "MISSED");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: interleave_bench BUNDLE FOLDER\n");
    return 2;
  }
  const fs::path bundle = argv[1];
  const fs::path folder = fs::path(argv[2]) / "interleave";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const char* mib = std::getenv("CLIPSALVE_BENCH_MIB");
  const std::uint64_t bytes = (mib != nullptr ? std::strtoull(mib, nullptr, 10) : 1024) << 20;
  const fs::path ffmpeg = bundle / "Contents/Helpers/ffmpeg";
  ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);

  // Ten seconds of 1080p30 at about 20 Mbit/s with AAC, as ffmpeg interleaves them: the
  // pictures looped by stream copy past the size asked, the sound encoded anew beside them for
  // the whole length (looping the ten seconds' sound would step it ahead of the pictures at
  // every seam), then cut at 97 %. The ten seconds teach the settings.
  const fs::path piece = folder / "piece.mp4";
  command(ffmpeg, {"-nostdin",
                   "-v",
                   "error",
                   "-f",
                   "lavfi",
                   "-i",
                   "testsrc2=size=1920x1080:rate=30",
                   "-f",
                   "lavfi",
                   "-i",
                   "sine=frequency=440:sample_rate=48000",
                   "-frames:v",
                   "300",
                   "-pix_fmt",
                   "yuv420p",
                   "-c:v",
                   "libx264",
                   "-preset",
                   "ultrafast",
                   "-b:v",
                   "20M",
                   "-maxrate",
                   "20M",
                   "-bufsize",
                   "40M",
                   "-x264-params",
                   "keyint=30:min-keyint=30:scenecut=0:bframes=0",
                   "-c:a",
                   "aac",
                   "-b:a",
                   "128k",
                   "-ac",
                   "2",
                   "-shortest",
                   piece.string()});
  const fs::path whole = folder / "whole.mp4";
  const auto loops = static_cast<int>(bytes / fs::file_size(piece)) + 1;
  command(ffmpeg, {"-nostdin", "-v", "error", "-stream_loop", std::to_string(loops - 1), "-i",
                   piece.string(), "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                   "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", "aac", "-b:a", "128k",
                   "-ac", "2", "-shortest", whole.string()});
  const fs::path damaged = folder / "recording.mp4";
  fs::resize_file(whole, fs::file_size(whole) * 97 / 100);
  fs::rename(whole, damaged);

  RepairEngine engine(bundle / "Contents/Helpers");
  RecoveryUserCatalog catalog(folder / "data/clipsalve/Profiles");
  fs::create_directories(catalog.directory());
  const RecoveryLearnedSettings settings = readCameraSettings(engine, piece);
  learnCamera(engine, piece, catalog, "bench");

  // The whole repair, by the command line.
  const fs::path output = folder / "out";
  fs::create_directories(output);
  std::string answer;
  const double repair = seconds([&] {
    answer = command(bundle / "bin/clipsalve-cli", {"repair", damaged.string(), "--output-dir",
                                                    output.string(), "--json", "--quiet"})
                 .stdout;
  });
  const nlohmann::json repaired = nlohmann::json::parse(answer, nullptr, false);

  // The scan alone: the pictures, then the sound in what lies between them.
  const RecoveryCodecParameters parameters =
      readCodecParameters(RecoveryCodec::h264, units(settings.parameters));
  const std::int64_t before = heapNow.load();
  heapPeak = before;
  RecoveryFrameIndex index;
  RecoveryFoundSound sound;
  const double scan = seconds([&] {
    index = RecoveryElementaryIndex::scanInterleaved(damaged, nullptr, &parameters);
    const RecoveryMappedFile file(damaged);
    sound = RecoverySoundSearch::find(file.bytes(), index.otherStretches, 30,
                                      static_cast<std::int64_t>(index.frames.size()));
  });
  const auto pictures = static_cast<double>(index.frames.size());
  const auto frames = static_cast<double>(sound.sizes.size());
  const double grown = static_cast<double>(heapPeak.load() - before);
  // What the pictures hold (their units' places) and the sound (an offset and a size a frame).
  double pictureBytes = 0;
  for (const RecoveryFrame& frame : index.frames) {
    pictureBytes +=
        static_cast<double>(sizeof(RecoveryFrame) + frame.nals.capacity() * sizeof(RecoveryNAL));
  }
  const double soundBytes = static_cast<double>(sound.offsets.capacity() * sizeof(std::int64_t) +
                                                sound.sizes.capacity() * 4);
  const double cat = catSeconds(damaged);

  std::printf(
      "reference-free repair of an ffmpeg-interleaved 1080p H.264 + AAC recording of "
      "%.2f GiB%s\n",
      static_cast<double>(fs::file_size(damaged)) / (1 << 30),
      mib != nullptr ? " (size set by CLIPSALVE_BENCH_MIB)" : "");
  std::printf("  repaired: %s, %s pictures, sound %s\n", repaired.value("status", "?").c_str(),
              std::to_string(repaired.value("frames", 0)).c_str(),
              repaired.contains("sound") && !repaired["sound"].empty()
                  ? repaired["sound"][0].value("status", "?").c_str()
                  : "none");
  std::printf("  whole repair %.2f s; scan %.3f s (%.0f pictures, %.0f sound frames); cat %.3f s\n",
              repair, scan, pictures, frames, cat);
  std::printf("  scan against cat: %.2f x (the floor: one read a sample)\n", scan / cat);
  std::printf("  peak heap growth during the scan: %.0f B\n", grown);
  // Without the sound found, the scan measured would not be the one a recording with sound takes.
  bool ok = frames > 0;
  if (!ok) std::printf("  the scan found no sound: MISSED\n");
  ok &= report("scan time / whole repair time (%)", 100 * scan / repair, 5);
  ok &= report("heap per picture (bytes)", pictureBytes / std::max(1.0, pictures), 64);
  ok &= report("heap per sound frame (bytes)", soundBytes / std::max(1.0, frames), 16);
  std::printf("\n%s\n", ok ? "All targets met." : "Some targets were missed.");
  fs::remove_all(folder);
  return 0;
}
