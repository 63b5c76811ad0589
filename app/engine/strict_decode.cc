#include "engine/strict_decode.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/decode_segments.h"
#include "engine/repair_engine.h"
#include "recovery/mapped_file.h"
#include "support/l10n.h"

namespace clipsalve {

std::vector<std::string> strictDecodeThreading(const std::string& codec) {
  // H.265 reports every damage it sees as an error that it returns or logs from the thread that
  // decodes the picture, and frame threads pass both on unchanged: one picture per core, as
  // many threads as ffmpeg finds cores for. Its slice threads (wavefront rows) decode a damaged
  // row differently from one thread, so they stay off.
  if (codec == "hevc") return {"-threads", "0", "-thread_type", "frame"};
  // H.264 marks a picture whose slices are lost or garbled as corrupt only when its own decode
  // ends, by concealing what is missing; with frame threads the same picture can be handed out
  // by the thread that decodes a later one before that mark is set, so the damage leaves
  // without a word. Slice threads turn the concealment off altogether. One thread, then, as for
  // every codec nobody has shown to be as strict with threads.
  return {"-threads", "1"};
}

namespace {

// The decoder in its strictest mode: any damage it sees ends the run with an error.
const std::vector<std::string> strictness = {"-hide_banner", "-v",          "error",  "-nostdin",
                                             "-xerror",      "-err_detect", "explode"};
// Every decoded picture counted on standard output, and nothing written.
const std::vector<std::string> countedOutput = {"-sn",      "-dn",         "-progress",
                                                "pipe:1",   "-nostats",    "-fps_mode",
                                                "passthrough", "-f",       "null", "-"};

}  // namespace

std::vector<std::string> strictDecodeArguments(const std::filesystem::path& location,
                                               const std::optional<std::string>& format,
                                               const std::string& codec) {
  std::vector<std::string> arguments = strictness;
  const std::vector<std::string> threading = strictDecodeThreading(codec);
  arguments.insert(arguments.end(), threading.begin(), threading.end());
  if (format) arguments.insert(arguments.end(), {"-f", *format});
  arguments.insert(arguments.end(), {"-i", location.string(), "-map", "0:v:0", "-map", "0:a?"});
  arguments.insert(arguments.end(), countedOutput.begin(), countedOutput.end());
  return arguments;
}

namespace {

std::optional<std::int64_t> integer(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
    return std::nullopt;
  return value;
}

std::optional<double> real(std::string_view text) {
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
    return std::nullopt;
  return value;
}

}  // namespace

void RecoveryDecodeState::consume(const std::string& line, std::int64_t expected, double duration,
                                  double base, double span, const ProgressHandler& progress) {
  const auto equals = line.find('=');
  if (equals == std::string::npos || equals == 0 || equals + 1 == line.size()) return;
  const std::string_view key(line.data(), equals);
  const std::string_view value(line.data() + equals + 1, line.size() - equals - 1);

  double share = 0;
  if (key == "frame") {
    const auto count = integer(value);
    if (!count) return;
    {
      std::lock_guard guard(lock_);
      value_ = *count;
    }
    if (expected < 1) return;
    share = static_cast<double>(*count) / static_cast<double>(expected);
  } else if (key == "out_time_us" && expected == 0 && duration > 0) {
    const auto microseconds = real(value);
    if (!microseconds) return;
    share = *microseconds / 1'000'000.0 / duration;
  } else {
    return;
  }
  if (!(share > 0)) share = 0;
  if (share > 1) share = 1;
  if (progress) {
    progress(RepairProgress(base + span * share, L10n::engine("Vérification intégrale"),
                            L10n::engine("Décodage de toutes les images…")));
  }
}

std::int64_t RecoveryDecodeState::value() const {
  std::lock_guard guard(lock_);
  return value_;
}

std::int64_t RepairEngine::strictDecode(const std::filesystem::path& location,
                                        const std::optional<std::string>& format,
                                        const std::string& codec, std::int64_t expected,
                                        double duration, double base, double span,
                                        const ProgressHandler& progress,
                                        const RecoveryDecodePictures* pictures) {
  return strictDecode(runner_, location, format, codec, expected, duration, base, span, progress,
                      0, pictures);
}

namespace {

bool quiet(const RecoveryCommandResult& result) {
  return result.stderr.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
}

RepairFailure decodeFailure(const RecoveryCommandResult& result) {
  return RepairEngine::failure(
      L10n::engine("La vidéo récupérée contient encore des erreurs de décodage ou de chronologie."),
      result);
}

// One process of a segmented decode, on a thread of its own with a runner of its own.
struct DecodeTask {
  std::vector<std::string> arguments;
  std::span<const std::uint8_t> input;  // fed on standard input; empty: none
  bool counts = false;                  // its frames are the video's
  RecoveryDecodeState state;
  RecoveryProcessRunner runner;
  RecoveryCommandResult result;
  std::exception_ptr error;
  std::atomic<bool> done{false};
};

}  // namespace

namespace {

std::string decimalSeconds(std::int64_t microseconds) {
  const bool negative = microseconds < 0;
  const std::int64_t magnitude = negative ? -microseconds : microseconds;
  char text[40];
  std::snprintf(text, sizeof text, "%s%lld.%06lld", negative ? "-" : "",
                static_cast<long long>(magnitude / 1'000'000),
                static_cast<long long>(magnitude % 1'000'000));
  return text;
}

}  // namespace

std::vector<RecoveryDecodeSegment> RepairEngine::decodePlan(
    RecoveryProcessRunner& runner, const std::filesystem::path& location,
    const std::optional<std::string>& format, const std::string& codec, int cores,
    const RecoveryDecodePictures* pictures) {
  namespace Segments = RecoveryDecodeSegments;
  int wanted = decodeSegments_ > 0 ? decodeSegments_ : cores > 0 ? cores : Segments::availableCores();
  if (wanted < 2) return {};
  const RecoveryMappedFile mapped(location);
  const std::span<const std::uint8_t> bytes = mapped.bytes();
  if (format) {
    // A raw stream, cut where its IDR access units begin.
    if (decodeSegments_ <= 0) {
      wanted = std::min(wanted,
                        Segments::decodersWithinMemory(Segments::picturePixels(bytes, codec)));
    }
    std::vector<RecoveryDecodeSegment> segments = Segments::balanced(
        Segments::independentPoints(bytes, codec), static_cast<std::int64_t>(bytes.size()),
        wanted);
    if (segments.size() < 2) return {};
    std::int64_t pictures = 0;
    for (RecoveryDecodeSegment& segment : segments) {
      const auto part = bytes.subspan(static_cast<std::size_t>(segment.begin),
                                      static_cast<std::size_t>(segment.end - segment.begin));
      segment.firstPicture = pictures;
      segment.pictures = Segments::pictureCount(part, codec);
      pictures += segment.pictures;
    }
    return segments;
  }
  // A container, cut at samples of IDR pictures as its own index lists them: the list its
  // probe gave, or one asked for now.
  std::optional<RecoveryMediaInfo> probed;
  if (!pictures) {
    probed = probe(runner, location, std::nullopt);
    if (!probed || !probed->pictures) return {};
    pictures = &*probed->pictures;
  }
  const RecoveryDecodePictures* const listed = pictures;
  if (listed->packets.empty()) return {};
  if (decodeSegments_ <= 0) wanted = std::min(wanted, Segments::decodersWithinMemory(listed->pixels));
  std::vector<std::int64_t> points;
  std::vector<std::size_t> opening;  // the packet of each point
  for (std::size_t k = 0; k < listed->packets.size(); ++k) {
    const RecoveryDecodePacket& packet = listed->packets[k];
    if (!packet.key || !Segments::independentSample(bytes, packet, codec)) continue;
    if (!points.empty() && packet.pos <= points.back()) return {};
    points.push_back(packet.pos);
    opening.push_back(k);
  }
  std::vector<RecoveryDecodeSegment> segments =
      Segments::balanced(points, static_cast<std::int64_t>(bytes.size()), wanted);
  if (segments.size() < 2) return {};
  std::vector<std::size_t> cuts;
  for (std::size_t k = 1; k < segments.size(); ++k) {
    const auto found = std::lower_bound(points.begin(), points.end(), segments[k].begin);
    cuts.push_back(opening[static_cast<std::size_t>(found - points.begin())]);
  }
  const auto stretches = Segments::windows(listed->packets, cuts, listed->numerator,
                                           listed->denominator, listed->startTime);
  if (!stretches) return {};
  const auto total = static_cast<std::int64_t>(listed->packets.size());
  for (std::size_t k = 0; k < segments.size(); ++k) {
    segments[k].firstPicture = k == 0 ? 0 : static_cast<std::int64_t>(cuts[k - 1]);
    segments[k].pictures =
        (k + 1 < segments.size() ? static_cast<std::int64_t>(cuts[k]) : total) -
        segments[k].firstPicture;
    segments[k].window = (*stretches)[k];
  }
  return segments;
}

std::optional<std::int64_t> RepairEngine::segmentedDecode(
    RecoveryProcessRunner& runner, const std::filesystem::path& location,
    const std::optional<std::string>& format, const std::string& codec, std::int64_t expected,
    double base, double span, const ProgressHandler& progress, int cores,
    const RecoveryDecodePictures* pictures) {
  const std::filesystem::path ffmpeg = tool("ffmpeg");
  std::vector<std::string> oneThread = strictness;
  oneThread.insert(oneThread.end(), {"-threads", "1"});
  std::optional<RecoveryMappedFile> mapped;  // a raw stream, fed to its decoders
  // The processes, each on a thread of its own; the list grows while the first already runs.
  std::mutex listing;
  std::vector<std::unique_ptr<DecodeTask>> tasks;
  std::vector<std::thread> threads;
  std::atomic<bool> failed{false};
  const auto stopAll = [&] {
    const std::lock_guard guard(listing);
    for (const auto& task : tasks) task->runner.cancel();
  };
  const auto total = [&] {
    const std::lock_guard guard(listing);
    std::int64_t frames = 0;
    for (const auto& task : tasks) {
      if (task->counts) frames += task->state.value();
    }
    return frames;
  };
  // Each decoder's output is read on a thread of its own: the caller hears from one at a time.
  std::mutex reporting;
  const auto report = [&] {
    if (!progress || expected < 1) return;
    const std::lock_guard guard(reporting);
    double share = static_cast<double>(total()) / static_cast<double>(expected);
    share = std::clamp(share, 0.0, 1.0);
    progress(RepairProgress(base + span * share, L10n::engine("Vérification intégrale"),
                            L10n::engine("Décodage de toutes les images…")));
  };
  const auto launch = [&](std::unique_ptr<DecodeTask> owned) {
    DecodeTask* task = owned.get();
    task->runner.setStallLimit(runner.stallLimit());
    {
      const std::lock_guard guard(listing);
      tasks.push_back(std::move(owned));
    }
    threads.emplace_back([&, task] {
      try {
        const auto line = [&, task](const std::string& text) {
          task->state.consume(text, 0, 0, 0, 0, nullptr);
          if (task->counts && text.starts_with("frame=")) report();
        };
        if (task->input.empty()) {
          task->result = task->runner.run(ffmpeg, task->arguments, std::nullopt, std::nullopt,
                                          line);
        } else {
          const RecoveryProcessRunner::InputWriter feed = [task](int fd) {
            std::size_t written = 0;
            while (written < task->input.size()) {
              const std::size_t chunk = std::min<std::size_t>(task->input.size() - written, 1 << 20);
              const ssize_t n = ::write(fd, task->input.data() + written, chunk);
              if (n < 0 && errno == EINTR) continue;
              if (n <= 0) return;  // the decoder stopped reading
              written += static_cast<std::size_t>(n);
            }
          };
          task->result = task->runner.run(ffmpeg, task->arguments, std::nullopt, feed, line);
        }
        if (task->result.status != 0 || !quiet(task->result)) {
          failed = true;
          stopAll();
        }
      } catch (...) {
        task->error = std::current_exception();
        failed = true;
        stopAll();
      }
      task->done = true;
    });
  };
  // However this ends, no process outlives it.
  struct Settle {
    std::function<void()> stop;
    std::vector<std::thread>& threads;
    ~Settle() {
      if (std::none_of(threads.begin(), threads.end(), [](auto& t) { return t.joinable(); })) return;
      stop();
      for (std::thread& thread : threads) {
        if (thread.joinable()) thread.join();
      }
    }
  } settle{stopAll, threads};

  if (!format) {
    // The sound decoded as strictly as in the whole decode, and the whole container read as it
    // reads it: the pictures copied, so the process has a stream to write whether or not there
    // is sound. It needs no plan, and starts while the plan is made.
    auto sound = std::make_unique<DecodeTask>();
    sound->arguments = oneThread;
    sound->arguments.insert(sound->arguments.end(),
                            {"-i", location.string(), "-map", "0:v:0", "-map", "0:a?", "-c:v",
                             "copy", "-sn", "-dn", "-f", "null", "-"});
    launch(std::move(sound));
  }
  const std::vector<RecoveryDecodeSegment> segments =
      decodePlan(runner, location, format, codec, cores, pictures);
  if (segments.size() < 2) return std::nullopt;  // the whole decode judges, sound and all

  if (format) mapped.emplace(location);
  for (const RecoveryDecodeSegment& segment : segments) {
    if (failed) break;
    auto task = std::make_unique<DecodeTask>();
    task->counts = true;
    if (format) {
      // A raw stream: each decoder fed its segment through a pipe.
      task->arguments = oneThread;
      task->arguments.insert(task->arguments.end(),
                             {"-f", *format, "-i", "pipe:0", "-map", "0:v:0"});
      task->arguments.insert(task->arguments.end(), countedOutput.begin(), countedOutput.end());
      task->input = mapped->bytes().subspan(static_cast<std::size_t>(segment.begin),
                                            static_cast<std::size_t>(segment.end - segment.begin));
    } else {
      // A container: each decoder reads its own stretch of it in place, from the IDR picture
      // that opens it (input seeking lands there exactly) to the last picture shown before the
      // next segment's.
      task->arguments = oneThread;
      if (segment.window.start) {
        task->arguments.insert(task->arguments.end(),
                               {"-ss", decimalSeconds(*segment.window.start)});
      }
      if (segment.window.duration) {
        task->arguments.insert(task->arguments.end(),
                               {"-t", decimalSeconds(*segment.window.duration)});
      }
      task->arguments.insert(task->arguments.end(),
                             {"-i", location.string(), "-map", "0:v:0", "-an"});
      task->arguments.insert(task->arguments.end(), countedOutput.begin(), countedOutput.end());
    }
    launch(std::move(task));
  }

  // The caller's cancellation reaches every decoder.
  const auto running = [&] {
    const std::lock_guard guard(listing);
    return std::any_of(tasks.begin(), tasks.end(), [](const auto& task) { return !task->done; });
  };
  while (running()) {
    if (runner.isCancelled()) stopAll();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (std::thread& thread : threads) thread.join();
  runner.checkCancellation();

  // The decoder that failed speaks for the decode; the others were stopped, and say nothing.
  for (const auto& task : tasks) {
    if (!task->error && (task->result.status != 0 || !quiet(task->result))) {
      throw decodeFailure(task->result);
    }
  }
  for (const auto& task : tasks) {
    if (!task->error) continue;
    try {
      std::rethrow_exception(task->error);
    } catch (const RecoveryCancelled&) {
      // stopped because another failed, or by the user (checked above)
    }
  }
  if (failed) throw decodeFailure(RecoveryCommandResult{});
  const std::int64_t decoded = total();
  if (decoded < 1) throw decodeFailure(RecoveryCommandResult{});
  report();
  return decoded;
}

std::int64_t RepairEngine::strictDecode(RecoveryProcessRunner& runner,
                                        const std::filesystem::path& location,
                                        const std::optional<std::string>& format,
                                        const std::string& codec, std::int64_t expected,
                                        double duration, double base, double span,
                                        const ProgressHandler& progress, int cores,
                                        const RecoveryDecodePictures* pictures) {
  // H.264 keeps one thread a decoder (strictDecodeThreading); its independent segments give it
  // the other cores. H.265 is as strict either way, and one one-thread decoder a segment
  // decodes it faster than frame threads do; frame threads take a stream that cannot be cut.
  if ((codec == "h264" || codec == "hevc") && (!format || *format == codec) &&
      decodeSegments_ != 1) {
    if (const auto decoded = segmentedDecode(runner, location, format, codec, expected, base,
                                             span, progress, cores, pictures)) {
      return *decoded;
    }
  }
  const std::vector<std::string> arguments = strictDecodeArguments(location, format, codec);
  RecoveryDecodeState state;
  const std::filesystem::path ffmpeg = tool("ffmpeg");
  const RecoveryCommandResult result =
      runner.run(ffmpeg, arguments, std::nullopt, std::nullopt, [&](const std::string& line) {
        state.consume(line, expected, duration, base, span, progress);
      });
  const std::int64_t decoded = state.value();
  if (result.status != 0 || decoded < 1 || !quiet(result)) throw decodeFailure(result);
  return decoded;
}

}  // namespace clipsalve
