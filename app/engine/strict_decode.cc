#include "engine/strict_decode.h"

#include <charconv>

#include "engine/repair_engine.h"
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

std::vector<std::string> strictDecodeArguments(const std::filesystem::path& location,
                                               const std::optional<std::string>& format,
                                               const std::string& codec) {
  std::vector<std::string> arguments = {"-hide_banner", "-v",          "error",  "-nostdin",
                                        "-xerror",      "-err_detect", "explode"};
  const std::vector<std::string> threading = strictDecodeThreading(codec);
  arguments.insert(arguments.end(), threading.begin(), threading.end());
  if (format) arguments.insert(arguments.end(), {"-f", *format});
  arguments.insert(arguments.end(), {"-i", location.string(), "-map", "0:v:0", "-map", "0:a?",
                                     "-sn", "-dn", "-progress", "pipe:1", "-nostats", "-fps_mode",
                                     "passthrough", "-f", "null", "-"});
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
                                        const ProgressHandler& progress) {
  return strictDecode(runner_, location, format, codec, expected, duration, base, span, progress);
}

std::int64_t RepairEngine::strictDecode(RecoveryProcessRunner& runner,
                                        const std::filesystem::path& location,
                                        const std::optional<std::string>& format,
                                        const std::string& codec, std::int64_t expected,
                                        double duration, double base, double span,
                                        const ProgressHandler& progress) {
  const std::vector<std::string> arguments = strictDecodeArguments(location, format, codec);
  RecoveryDecodeState state;
  const std::filesystem::path ffmpeg = tool("ffmpeg");
  const RecoveryCommandResult result =
      runner.run(ffmpeg, arguments, std::nullopt, std::nullopt, [&](const std::string& line) {
        state.consume(line, expected, duration, base, span, progress);
      });
  const std::int64_t decoded = state.value();
  const bool quiet = result.stderr.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
  if (result.status != 0 || decoded < 1 || !quiet) {
    throw failure(
        L10n::engine(
            "La vidéo récupérée contient encore des erreurs de décodage ou de chronologie."),
        result);
  }
  return decoded;
}

}  // namespace clipsalve
