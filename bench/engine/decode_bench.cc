// The strict decode on every core: a reference-free repair of a cut-short 60 s 1080p H.264
// recording (an IDR picture every second) against one whole one-thread strict decode of the
// delivered file; the engine's strict decode held to one core and then to two; and the repair
// of the same recording with a healthy clip as reference against the two one-thread decodes it
// must make; and two whole decodes side by side, what this machine gives two decoders. Every
// ratio is taken in the same run, each measure the best of three rounds. The segments are
// printed.
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench_clock.h"
#include "bench_command.h"
#include "engine/decode_segments.h"
#include "engine/repair_engine.h"
#include "engine/strict_decode.h"

namespace fs = std::filesystem;
using namespace clipsalve;
using bench::seconds;
using bench::command;

namespace {

fs::path repair(const fs::path& bundle, const std::vector<std::string>& arguments) {
  const RecoveryCommandResult run = command(bundle / "bin/clipsalve-cli", arguments);
  const nlohmann::json answer = nlohmann::json::parse(run.stdout, nullptr, false);
  if (!answer.is_object() || answer.value("status", "") != "repaired") {
    throw std::runtime_error("the repair failed: " + run.stdout);
  }
  return answer["output"].get<std::string>();
}

void holdTo(int cores) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int k = 0; k < cores; ++k) CPU_SET(k, &set);
  if (::sched_setaffinity(0, sizeof set, &set) != 0) throw std::runtime_error("sched_setaffinity");
}

bool report(const std::string& what, double value, double limit, bool atMost) {
  const bool ok = atMost ? value <= limit : value >= limit;
  std::printf("  %-62s %7.2f  (%s %.2f)  %s\n", what.c_str(), value, atMost ? "at most" : "at least",
              limit, ok ? "ok" : "MISSED");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: decode_bench BUNDLE FOLDER\n");
    return 2;
  }
  const fs::path bundle = argv[1];
  const fs::path folder = fs::path(argv[2]) / "decode";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path ffmpeg = bundle / "Contents/Helpers/ffmpeg";
  ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
  const int cores = RecoveryDecodeSegments::availableCores();

  // Ten seconds of noisy 1080p30 with sound, an IDR picture every second and the parameter sets
  // before each (as cameras write them), made a minute long, then cut at 97 %.
  const fs::path piece = folder / "piece.mp4";
  command(ffmpeg, {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
                   "testsrc2=size=1920x1080:rate=30", "-f", "lavfi", "-i",
                   "nullsrc=size=1920x1080:rate=30", "-f", "lavfi", "-i",
                   "sine=frequency=440:sample_rate=48000", "-filter_complex",
                   "[0:v][1:v]blend=all_mode=addition,noise=alls=30:allf=t+u[v]", "-map", "[v]",
                   "-map", "2:a", "-frames:v", "300", "-pix_fmt", "yuv420p", "-c:v", "libx264",
                   "-preset", "ultrafast", "-b:v", "20M", "-maxrate", "20M", "-bufsize", "40M", "-x264-params",
                   "keyint=30:min-keyint=30:scenecut=0:bframes=0:repeat-headers=1", "-tag:v",
                   "avc3", "-c:a", "aac", "-shortest", piece.string()});
  const fs::path whole = folder / "whole.mp4";
  // The pictures looped by stream copy, the sound encoded anew for the whole length: a looped
  // sound would step ahead of the pictures at every seam, as no camera's does.
  command(ffmpeg, {"-nostdin", "-v", "error", "-stream_loop", "5", "-i", piece.string(), "-f",
                   "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-map", "0:v", "-map",
                   "1:a", "-c:v", "copy", "-c:a", "aac", "-shortest", "-tag:v", "avc3",
                   whole.string()});
  const fs::path damaged = folder / "recording.mp4";
  fs::copy_file(whole, damaged);
  fs::resize_file(damaged, fs::file_size(whole) * 97 / 100);

  // The camera's settings learned from the healthy clip, as a user does once.
  command(bundle / "bin/clipsalve-cli", {"profiles", "learn", piece.string(), "--json"});
  RepairEngine engine(bundle / "Contents/Helpers");

  // The machine is shared with others: every measure is taken in each of three rounds, the
  // measures of a round one after the other, and each measure's best round kept.
  constexpr int rounds = 3;
  double repaired = 1e9, decode = 1e9, oneCore = 1e9, twoCores = 1e9, single = 1e9,
         sideBySide = 1e9, referenced = 1e9, referenceDecode = 1e9, resultDecode = 1e9;
  const auto best = [](double& kept, double measured) { kept = std::min(kept, measured); };
  fs::path delivered;
  std::int64_t frames = 0;
  for (int round = 0; round < rounds; ++round) {
    // The reference-free repair, and one whole one-thread strict decode of what it delivered.
    const fs::path out = folder / ("out-" + std::to_string(round));
    fs::create_directories(out);
    best(repaired, seconds([&] {
           delivered = repair(bundle, {"repair", damaged.string(), "--output-dir", out.string(),
                                       "--json", "--quiet"});
         }));
    const std::vector<std::string> alone = strictDecodeArguments(delivered, std::nullopt, "h264");
    best(decode, seconds([&] { command(ffmpeg, alone); }));

    // The engine's strict decode held to one core, then to two.
    holdTo(1);
    best(oneCore, seconds([&] {
           frames = engine.strictDecode(delivered, std::nullopt, "h264", 0, 0, 0, 0, nullptr);
         }));
    holdTo(std::min(2, cores));
    best(twoCores, seconds([&] {
           engine.strictDecode(delivered, std::nullopt, "h264", 0, 0, 0, 0, nullptr);
         }));
    // What this machine gives two decoders at once: two whole one-thread decodes side by
    // side. No cutting of the stream scales further than that.
    best(sideBySide, seconds([&] {
           std::thread other([&] { command(ffmpeg, alone); });
           command(ffmpeg, alone);
           other.join();
         }));
    holdTo(cores);
    best(single, seconds([&] { command(ffmpeg, alone); }));

    // With the healthy clip as reference: against its decode and the result's.
    const fs::path referenceOut = folder / ("out-reference-" + std::to_string(round));
    fs::create_directories(referenceOut);
    fs::path withReference;
    best(referenced, seconds([&] {
           withReference =
               repair(bundle, {"repair", damaged.string(), "--reference", piece.string(),
                               "--output-dir", referenceOut.string(), "--json", "--quiet"});
         }));
    best(referenceDecode, seconds([&] {
           command(ffmpeg, strictDecodeArguments(piece, std::nullopt, "h264"));
         }));
    best(resultDecode, seconds([&] {
           command(ffmpeg, strictDecodeArguments(withReference, std::nullopt, "h264"));
         }));
  }
  decode = std::min(decode, single);
  // What starting one of the tools costs here, before it does any work: each step of a repair
  // that runs one pays it.
  double start = 1e9;
  for (int round = 0; round < 5; ++round) {
    best(start, seconds([&] { command(ffmpeg, {"-hide_banner", "-version"}); }));
  }

  // H.265: frame threads (what the strict decode uses on a stream it cannot cut) against the
  // engine's strict decode, one one-thread decoder a segment, on 15 s of noisy 1080p30 with an
  // IDR picture every second.
  const fs::path hevc = folder / "hevc.mp4";
  command(ffmpeg, {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
                   "testsrc2=size=1920x1080:rate=30", "-f", "lavfi", "-i",
                   "nullsrc=size=1920x1080:rate=30", "-filter_complex",
                   "[0:v][1:v]blend=all_mode=addition,noise=alls=30:allf=t+u[v]", "-map", "[v]",
                   "-frames:v", "450", "-pix_fmt", "yuv420p", "-c:v", "libx265", "-preset",
                   "ultrafast", "-b:v", "15M", "-x265-params",
                   "keyint=30:min-keyint=30:scenecut=0:open-gop=0:repeat-headers=1:log-level=error",
                   "-tag:v", "hvc1", hevc.string()});
  const std::vector<RecoveryDecodeSegment> hevcSegments =
      engine.decodePlan(engine.runner(), hevc, std::nullopt, "hevc");
  double frameThreads = 1e9, hevcSegmented = 1e9;
  for (int round = 0; round < rounds && hevcSegments.size() >= 2; ++round) {
    best(frameThreads, seconds([&] {
           command(ffmpeg, strictDecodeArguments(hevc, std::nullopt, "hevc"));
         }));
    best(hevcSegmented, seconds([&] {
           engine.strictDecode(hevc, std::nullopt, "hevc", 0, 0, 0, 0, nullptr);
         }));
  }
  const double machineScaling = 2 * decode / sideBySide;

  // The segments the delivered file is cut into on this machine.
  const std::vector<RecoveryDecodeSegment> segments =
      engine.decodePlan(engine.runner(), delivered, std::nullopt, "h264");

  std::printf("strict decode on every core: a 60 s 1080p H.264 recording with sound, %d cores\n",
              cores);
  std::printf("  %zu segments of the delivered file (%lld pictures):\n", segments.size(),
              static_cast<long long>(frames));
  for (const RecoveryDecodeSegment& segment : segments) {
    std::printf("    pictures %lld to %lld (%lld), bytes %lld to %lld (%.1f MiB)\n",
                static_cast<long long>(segment.firstPicture),
                static_cast<long long>(segment.firstPicture + segment.pictures - 1),
                static_cast<long long>(segment.pictures), static_cast<long long>(segment.begin),
                static_cast<long long>(segment.end),
                static_cast<double>(segment.end - segment.begin) / (1 << 20));
  }
  std::printf("  best of %d rounds each\n", rounds);
  std::printf("  one whole one-thread strict decode: %.2f s; whole repair: %.2f s\n", decode,
              repaired);
  std::printf("  the engine's strict decode: %.2f s on one core, %.2f s on two\n", oneCore,
              twoCores);
  std::printf("  with a reference: repair %.2f s; its decodes %.2f s + %.2f s\n", referenced,
              referenceDecode, resultDecode);
  std::printf("  the repair less its strict decode on two cores: %.2f s (%.2f of the one-thread "
              "decode)\n",
              repaired - twoCores, (repaired - twoCores) / decode);
  std::printf("  this machine: starting the tool takes %.2f s (%.3f of the one-thread decode)\n",
              start, start / decode);
  std::printf("  this machine: two whole decodes side by side take %.2f s, one alone %.2f s: "
              "two cores give two decoders %.2fx one\n",
              sideBySide, decode, machineScaling);
  bool ok = report("whole reference-free repair / one-thread strict decode", repaired / decode,
                   0.75, true);
  ok &= report("strict decode: one core / two cores", oneCore / twoCores, 1.8, false);
  std::printf("    %.2f of what this machine gives two decoders\n",
              oneCore / twoCores / machineScaling);
  ok &= report("repair with a reference / its two one-thread decodes",
               referenced / (referenceDecode + resultDecode), 0.75, true);
  if (hevcSegments.size() >= 2) {
    std::printf("  H.265, 15 s of 1080p: frame threads %.2f s; the engine's %zu one-thread "
                "segments %.2f s (%s)\n",
                frameThreads, hevcSegments.size(), hevcSegmented,
                frameThreads < hevcSegmented * 0.9 ? "frame threads faster by more than a tenth"
                : hevcSegmented < frameThreads * 0.9 ? "segments faster by more than a tenth"
                                                     : "a tie within the noise");
  } else {
    std::printf("  H.265: no segments found in the clip\n");
  }
  std::printf("\n%s\n", ok ? "All targets met." : "Some targets were missed.");
  if (std::getenv("CLIPSALVE_BENCH_KEEP") == nullptr) fs::remove_all(folder);
  return 0;
}
