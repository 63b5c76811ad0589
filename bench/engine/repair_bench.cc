// A whole reference-free repair of a cut-short 1080p recording of more than 1 GiB, against one
// strict full decode of the delivered file by the same ffmpeg command, in the same run; and the
// peak memory of the command line, without the mapped recording.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "engine/delivery.h"
#include "engine/repair_engine.h"
#include "engine/strict_decode.h"
#include "recovery/dji_index.h"

namespace fs = std::filesystem;
using namespace clipsalve;

namespace {

double seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

RecoveryCommandResult command(const fs::path& program, const std::vector<std::string>& arguments) {
  RecoveryProcessRunner runner;
  RecoveryCommandResult result = runner.run(program, arguments);
  if (result.status != 0) throw std::runtime_error(program.string() + " failed: " + result.stderr);
  return result;
}

// Anonymous resident memory of a process, in KiB: its heap and stacks, not mapped files.
long anonymousKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("RssAnon:", 0) == 0) return std::stol(line.substr(8));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: repair_bench BUNDLE FOLDER\n");
    return 2;
  }
  const fs::path bundle = argv[1];
  const fs::path folder = fs::path(argv[2]) / "repair";
  fs::remove_all(folder);
  fs::create_directories(folder / "out");
  const fs::path ffmpeg = bundle / "Contents/Helpers/ffmpeg";

  // 300 pictures of 1080p at a high rate of bits, looped by stream copy past 1 GiB, then cut.
  const fs::path piece = folder / "piece.mp4";
  const fs::path whole = folder / "whole.mp4";
  const fs::path damaged = folder / "DJI_0001.MP4";
  command(ffmpeg, {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30000/1001",
                   "-f", "lavfi", "-i", "nullsrc=size=1920x1080:rate=30000/1001",
                   "-filter_complex", "[0:v][1:v]blend=all_mode=addition,noise=alls=40:allf=t+u[v]", "-map", "[v]",
                   "-frames:v", "300", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast",
                   "-crf", "10", "-x264-params", "keyint=30:min-keyint=30:scenecut=0:bframes=0:repeat-headers=1",
                   "-tag:v", "avc3", piece.string()});
  const auto pieceSize = fs::file_size(piece);
  const int loops = static_cast<int>((1200ull << 20) / pieceSize) + 1;
  command(ffmpeg, {"-nostdin", "-v", "error", "-stream_loop", std::to_string(loops - 1), "-i", piece.string(),
                   "-c", "copy", "-tag:v", "avc3", whole.string()});
  const auto wholeSize = fs::file_size(whole);
  {
    std::ifstream in(whole, std::ios::binary);
    std::ofstream out(damaged, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    std::uint64_t left = wholeSize * 97 / 100;
    while (left > 0) {
      in.read(buffer.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(left, buffer.size())));
      out.write(buffer.data(), in.gcount());
      left -= static_cast<std::uint64_t>(in.gcount());
    }
  }
  fs::remove(whole);
  fs::remove(piece);
  command("/bin/sh", {"-c", "cat '" + damaged.string() + "' > /dev/null"});

  // The whole repair by the command line, with its anonymous memory sampled while it runs.
  long peakKiB = 0;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const int quiet = ::open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    const std::string cli = (bundle / "bin/clipsalve-cli").string();
    const std::string outDir = (folder / "out").string();
    execl(cli.c_str(), cli.c_str(), "repair", damaged.c_str(), "--output-dir", outDir.c_str(), "--json",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    peakKiB = std::max(peakKiB, anonymousKiB(child));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double repair = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the repair failed (status %d)\n", status);
    return 1;
  }
  fs::path delivered;
  for (const auto& entry : fs::directory_iterator(folder / "out")) {
    if (entry.path().extension() == ".MP4") delivered = entry.path();
  }

  // The anchor: one strict decode of the delivered file, the engine's own command.
  const double decode = seconds([&] { command(ffmpeg, strictDecodeArguments(delivered, std::nullopt)); });

  // The project's own steps, timed alone.
  RecoveryDJIIndex index;
  const double scan = seconds([&] { index = RecoveryDJIIndex::scan(damaged, nullptr); });
  RepairEngine engine(bundle / "Contents/Helpers");
  const double rebuild = seconds([&] {
    engine.reconstruct(damaged, index, index.parameterSets, folder / "images.h264", std::nullopt, nullptr);
  });
  const double copy = seconds([&] { copyNewFile(delivered, folder / "staged.MP4"); });

  std::printf("reference-free repair of a cut-short 1080p recording of %.2f GiB (%zu complete pictures)\n",
              static_cast<double>(fs::file_size(damaged)) / (1 << 30), index.frames.size());
  std::printf("  strict decode of the delivered file: %.2f s\n", decode);
  std::printf("  whole repair:                       %.2f s   %.2f× the decode (target ≤ 1.6×)\n", repair,
              repair / decode);
  std::printf("  own steps: scan %.2f s + rebuild %.2f s + delivery copy %.2f s = %.1f%% of the decode "
              "(target ≤ 10%%)\n",
              scan, rebuild, copy, 100 * (scan + rebuild + copy) / decode);
  std::printf("  peak anonymous memory of clipsalve-cli: %.1f MiB (target < 200 MiB)\n", peakKiB / 1024.0);
  fs::remove_all(folder);
  return 0;
}
