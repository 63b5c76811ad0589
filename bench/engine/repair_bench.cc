// A whole reference-free repair of a cut-short 1080p H.264 recording of more than 1 GiB, against
// one strict full decode of the delivered file by the same ffmpeg command, in the same run; and
// the peak memory of the command line, without the mapped recording. Then the strict decode on
// one thread against the threaded one, and the whole repair of a cut-short 1080p H.265
// recording against one strict decode of its result on one thread.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "bench_clock.h"
#include "bench_command.h"
#include "engine/delivery.h"
#include "engine/repair_engine.h"
#include "engine/strict_decode.h"
#include "recovery/dji_index.h"

namespace fs = std::filesystem;
using namespace clipsalve;
using bench::seconds;
using bench::command;

namespace {

// Anonymous resident memory of a process, in KiB: its heap and stacks, not mapped files.
long anonymousKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("RssAnon:", 0) == 0) return std::stol(line.substr(8));
  }
  return 0;
}

// A cut-short recording: `frames` pictures of noisy 1080p encoded with `codec`'s arguments,
// looped by stream copy past `bytes`, and cut at 97 %.
// The piece looped is kept as `piece` when asked for (a healthy clip of the same settings).
fs::path cutShortRecording(const fs::path& ffmpeg, const fs::path& folder, const std::string& name,
                           const std::vector<std::string>& codec, int frames, std::uint64_t bytes,
                           bool keepPiece = false) {
  const fs::path piece = folder / ("piece-" + name + ".mp4");
  const fs::path whole = folder / ("whole-" + name + ".mp4");
  const fs::path damaged = folder / (name + ".MP4");
  if (!fs::exists(piece)) {
  std::vector<std::string> encode = {"-nostdin",
                                     "-v",
                                     "error",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "testsrc2=size=1920x1080:rate=30000/1001",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "nullsrc=size=1920x1080:rate=30000/1001",
                                     "-filter_complex",
                                     "[0:v][1:v]blend=all_mode=addition,noise=alls=40:allf=t+u[v]",
                                     "-map",
                                     "[v]",
                                     "-frames:v",
                                     std::to_string(frames),
                                     "-pix_fmt",
                                     "yuv420p"};
  encode.insert(encode.end(), codec.begin(), codec.end());
  encode.push_back(piece.string());
  command(ffmpeg, encode);
  }
  const auto pieceSize = fs::file_size(piece);
  const auto loops = static_cast<int>(bytes / pieceSize) + 1;
  const std::string tag = codec.back();  // the sample entry: avc3, hev1
  command(ffmpeg, {"-nostdin", "-v", "error", "-stream_loop", std::to_string(loops - 1), "-i",
                   piece.string(), "-c", "copy", "-tag:v", tag, whole.string()});
  const auto wholeSize = fs::file_size(whole);
  {
    std::ifstream in(whole, std::ios::binary);
    std::ofstream out(damaged, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    std::uint64_t left = wholeSize * 97 / 100;
    while (left > 0) {
      in.read(buffer.data(),
              static_cast<std::streamsize>(std::min<std::uint64_t>(left, buffer.size())));
      out.write(buffer.data(), in.gcount());
      left -= static_cast<std::uint64_t>(in.gcount());
    }
  }
  fs::remove(whole);
  if (!keepPiece) fs::remove(piece);
  command("/bin/sh", {"-c", "cat '" + damaged.string() + "' > /dev/null"});
  return damaged;
}

// Bytes held by the files below a folder (what it takes on the disk).
std::int64_t bytesIn(const fs::path& folder) {
  std::int64_t total = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) == 0) total += std::int64_t{info.st_blocks} * 512;
  }
  return total;
}

struct Written {
  double seconds = 0;
  fs::path delivered;
  std::int64_t workPeak = 0;     // most the temporary folder held at once
  std::int64_t outputPeak = 0;   // most the output folder showed at once
  std::int64_t dirtied = 0;      // every byte the run and its tools wrote, wherever
};

// A whole repair with a reference by the command line, with TMPDIR and the output folder of
// their own, watched while it runs.
Written repairWithReference(const fs::path& bundle, const fs::path& damaged,
                            const fs::path& reference, const fs::path& folder) {
  const fs::path work = folder / "tmp";
  const fs::path output = folder / "out-reference";
  for (const fs::path& each : {work, output}) {
    fs::remove_all(each);
    fs::create_directories(each);
  }
  ::sync();
  struct rusage before {};
  getrusage(RUSAGE_CHILDREN, &before);
  Written written;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const int quiet = ::open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    setenv("TMPDIR", work.c_str(), 1);
    const std::string cli = (bundle / "bin/clipsalve-cli").string();
    execl(cli.c_str(), cli.c_str(), "repair", damaged.c_str(), "--reference", reference.c_str(),
          "--output-dir", output.c_str(), "--json", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    written.workPeak = std::max(written.workPeak, bytesIn(work));
    written.outputPeak = std::max(written.outputPeak, bytesIn(output));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  written.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("the repair with a reference failed (status " +
                             std::to_string(status) + ")");
  }
  struct rusage after {};
  getrusage(RUSAGE_CHILDREN, &after);
  written.dirtied = (after.ru_oublock - before.ru_oublock) * 512;
  for (const auto& entry : fs::directory_iterator(output)) {
    if (entry.path().extension() == ".MP4") written.delivered = entry.path();
  }
  written.outputPeak = std::max(written.outputPeak, bytesIn(output));
  return written;
}

// A whole repair by the command line of `bundle`, its anonymous memory sampled while it runs.
// Returns the seconds it took and the delivered file.
std::pair<double, fs::path> repairByCommandLine(const fs::path& bundle, const fs::path& damaged,
                                                const fs::path& output, long& peakKiB) {
  fs::remove_all(output);
  fs::create_directories(output);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const int quiet = ::open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    const std::string cli = (bundle / "bin/clipsalve-cli").string();
    const std::string outDir = output.string();
    execl(cli.c_str(), cli.c_str(), "repair", damaged.c_str(), "--output-dir", outDir.c_str(),
          "--json", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    peakKiB = std::max(peakKiB, anonymousKiB(child));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("the repair of " + damaged.string() + " failed (status " +
                             std::to_string(status) + ")");
  }
  fs::path delivered;
  for (const auto& entry : fs::directory_iterator(output)) {
    if (entry.path().extension() == ".MP4") delivered = entry.path();
  }
  return {took, delivered};
}

// A strict decode of `file` with the product's arguments and another threading in their place.
std::vector<std::string> decodeWith(const fs::path& file,
                                    const std::vector<std::string>& threading) {
  std::vector<std::string> arguments = strictDecodeArguments(file, std::nullopt, "");
  const auto threads = std::find(arguments.begin(), arguments.end(), "-threads");
  arguments.insert(arguments.erase(threads, threads + 2), threading.begin(), threading.end());
  return arguments;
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
  fs::create_directories(folder);
  const fs::path ffmpeg = bundle / "Contents/Helpers/ffmpeg";
  const std::vector<std::string> oneThread = {"-threads", "1"};
  const unsigned cores = std::thread::hardware_concurrency();

  // H.264: 300 pictures of 1080p at a high rate of bits, looped past 1 GiB, then cut.
  const fs::path damaged = cutShortRecording(
      ffmpeg, folder, "DJI_0001",
      {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "10", "-x264-params",
       "keyint=30:min-keyint=30:scenecut=0:bframes=0:repeat-headers=1", "-tag:v", "avc3"},
      300, 1200ull << 20, true);
  long peakKiB = 0;
  const auto repaired = repairByCommandLine(bundle, damaged, folder / "out", peakKiB);
  const double repair = repaired.first;
  const fs::path delivered = repaired.second;

  // The anchor: one strict decode of the delivered file, the engine's own command; and the
  // same decode on frame threads, which H.264 is not given (they can lose a damaged picture's
  // corrupt mark), to show what that costs.
  const double decode =
      seconds([&] { command(ffmpeg, strictDecodeArguments(delivered, std::nullopt, "h264")); });
  const double framed = seconds([&] {
    command(ffmpeg, decodeWith(delivered, {"-threads", "0", "-thread_type", "frame"}));
  });

  // The project's own steps, timed alone.
  RecoveryFrameIndex index;
  const double scan = seconds([&] { index = RecoveryDJIIndex::scan(damaged, nullptr); });
  RepairEngine engine(bundle / "Contents/Helpers");
  // The rebuild as the repair does it: into a pipe, here read by cat into nothing.
  const double rebuild = seconds([&] {
    engine.runner().run("/bin/sh", {"-c", "cat > /dev/null"}, std::nullopt, [&](int pipe) {
      engine.reconstructInto(pipe, damaged, index, index.parameterSets, nullptr);
    });
  });
  const std::size_t h264Pictures = index.frames.size();
  const double h264Size = static_cast<double>(fs::file_size(damaged)) / (1 << 30);
  fs::remove(damaged);
  fs::remove_all(folder / "out");

  // With a reference: the same settings looped past 2 GiB, cut, repaired with the looped piece
  // as the reference; against the two strict decodes the repair must make.
  const fs::path reference = folder / "reference.mp4";
  command(ffmpeg, {"-nostdin", "-v", "error", "-i", (folder / "piece-DJI_0001.mp4").string(), "-c",
                   "copy", "-tag:v", "avc1", reference.string()});
  const fs::path large = cutShortRecording(ffmpeg, folder, "DJI_0001", {"-tag:v", "avc3"}, 300,
                                           2ull << 30);
  const double largeSize = static_cast<double>(fs::file_size(large)) / (1 << 30);
  const Written withReference = repairWithReference(bundle, large, reference, folder);
  const double referenceDecode =
      seconds([&] { command(ffmpeg, strictDecodeArguments(reference, std::nullopt, "h264")); });
  const double resultDecode = seconds([&] {
    command(ffmpeg, strictDecodeArguments(withReference.delivered, std::nullopt, "h264"));
  });
  const double deliveredSize = static_cast<double>(fs::file_size(withReference.delivered));
  fs::remove(large);
  fs::remove_all(folder / "out-reference");

  // H.265: 60 pictures of noisy 1080p looped past 300 MiB, then cut; repaired by today's command
  // line and by the same one with a one-thread decode.
  const fs::path hevc = cutShortRecording(
      ffmpeg, folder, "DJI_0002",
      {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
       "log-level=error:crf=16:keyint=30:min-keyint=30:scenecut=0:bframes=0:repeat-headers=1",
       "-tag:v", "hev1"},
      60, 300ull << 20);
  long ignored = 0;
  const auto hevcRepaired = repairByCommandLine(bundle, hevc, folder / "out-hevc", ignored);
  const double hevcRepair = hevcRepaired.first;
  const fs::path hevcDelivered = hevcRepaired.second;
  const double hevcOneThread =
      seconds([&] { command(ffmpeg, decodeWith(hevcDelivered, oneThread)); });
  const double hevcThreaded =
      seconds([&] { command(ffmpeg, strictDecodeArguments(hevcDelivered, std::nullopt, "hevc")); });
  const double hevcSize = static_cast<double>(fs::file_size(hevc)) / (1 << 30);

  std::printf(
      "reference-free repair of a cut-short 1080p H.264 recording of %.2f GiB (%zu complete "
      "pictures), %u cores\n",
      h264Size, h264Pictures, cores);
  std::printf(
      "  strict decode of the delivered file: %.2f s on one thread (frame threads, not used "
      "for H.264: %.2f s, %.2f×)\n",
      decode, framed, framed / decode);
  std::printf("  whole repair:                       %.2f s   %.2f× the decode (target ≤ 1.2×)\n",
              repair, repair / decode);
  std::printf(
      "  own steps: scan %.2f s + rebuild into a pipe %.2f s = %.1f%% of the decode; delivery "
      "copies nothing\n",
      scan, rebuild, 100 * (scan + rebuild) / decode);
  std::printf("repair with a reference of a cut-short 1080p H.264 recording of %.2f GiB\n",
              largeSize);
  std::printf(
      "  strict decodes: the reference's %.2f s + the result's %.2f s = %.2f s\n"
      "  whole repair:   %.2f s   %.2f× the two decodes (target ≤ 1.15×)\n",
      referenceDecode, resultDecode, referenceDecode + resultDecode, withReference.seconds,
      withReference.seconds / (referenceDecode + resultDecode));
  std::printf(
      "  written: at most %.2f GiB at once in the temporary folder, %.2f GiB shown in the output "
      "folder (the result, %.2f GiB, given its name at the end); %.2f GiB written in all by the "
      "run and its tools = %.2f× the result\n",
      withReference.workPeak / double(1 << 30), withReference.outputPeak / double(1 << 30),
      deliveredSize / (1 << 30), withReference.dirtied / double(1 << 30),
      withReference.dirtied / deliveredSize);
  std::printf("  peak anonymous memory of clipsalve-cli: %.1f MiB (target < 200 MiB)\n",
              peakKiB / 1024.0);
  std::printf("reference-free repair of a cut-short 1080p H.265 recording of %.2f GiB, %u cores\n",
              hevcSize, cores);
  std::printf(
      "  strict decode of the delivered file: %.2f s on one thread, %.2f s on frame threads: "
      "%.2f×\n",
      hevcOneThread, hevcThreaded, hevcThreaded / hevcOneThread);
  std::printf(
      "  whole repair (one one-thread decoder a segment): %.2f s   %.2f× the one-thread decode "
      "(target ≤ 0.75× on 2 cores)\n",
      hevcRepair, hevcRepair / hevcOneThread);
  fs::remove_all(folder);
  return 0;
}
