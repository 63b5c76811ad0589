#include "cli/repair_command.h"

#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli/json_text.h"
#include "engine/file_failure.h"
#include "engine/repair_engine.h"
#include "support/l10n.h"
#include "support/tool_locations.h"

namespace clipsalve::cli {

namespace fs = std::filesystem;

void addRepairCommand(CLI::App& app, std::function<int()>& action) {
  auto options = std::make_shared<RepairOptions>();
  CLI::App* repair =
      app.add_subcommand("repair", "Repair a damaged recording into a new MP4 file.");
  repair->add_option("INPUT", options->input, "the damaged recording")->required();
  repair->add_option("--reference", options->reference,
                     "a healthy clip recorded by the same camera with the same settings");
  repair->add_option(
      "--output-dir", options->outputDirectory,
      "the folder for the repaired video and its report (default: the input's folder)");
  // Whether the rate is a number in the engine's range is checked with the rest of the command
  // line (command_line_check.h), before any parsing.
  repair->add_option("--fps", options->frameRateText, "the frame rate to use, from 1 to 240");
  repair->add_flag("--json", options->json, "print one JSON object on standard output");
  repair->add_flag("--quiet", options->quiet, "print no progress");
  repair->callback([options, &action] {
    if (options->frameRateText) {
      try {
        options->frameRate = std::stod(*options->frameRateText);
      } catch (const std::exception&) {
        throw CLI::ValidationError(
            L10n::ui("La cadence doit être un nombre, par exemple 25 ou 29.97."));
      }
    }
    action = [options] { return runRepair(*options); };
  });
}

namespace {

// Progress on standard error: one redrawn line on a terminal, else one line per stage.
class ProgressPrinter {
 public:
  explicit ProgressPrinter(bool quiet) : quiet_(quiet), terminal_(isatty(STDERR_FILENO) == 1) {}

  void report(const RepairProgress& progress) {
    if (quiet_) return;
    std::lock_guard guard(lock_);
    if (!terminal_) {
      if (progress.stage == lastStage_) return;
      lastStage_ = progress.stage;
      std::fprintf(stderr, "%s%s%s\n", progress.stage.c_str(), progress.detail.empty() ? "" : " — ",
                   progress.detail.c_str());
      return;
    }
    const double fraction = std::clamp(progress.fraction.value_or(0.0), 0.0, 1.0);
    constexpr int width = 24;
    const int filled = static_cast<int>(std::lround(fraction * width));
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), '.');
    std::string line = progress.stage + (progress.detail.empty() ? "" : " — " + progress.detail);
    // Cut by characters, never inside one: a half character is not text a terminal can show.
    if (L10n::firstCharacters(line, 61).size() > L10n::firstCharacters(line, 60).size()) {
      line = L10n::firstCharacters(line, 57) + "...";
    }
    std::fprintf(stderr, "\r\033[K%s [%s] %3d %%", line.c_str(), bar.c_str(),
                 static_cast<int>(std::lround(fraction * 100)));
    std::fflush(stderr);
    drawn_ = true;
  }

  void finish() {
    std::lock_guard guard(lock_);
    if (drawn_) std::fprintf(stderr, "\r\033[K");
    drawn_ = false;
  }

 private:
  std::mutex lock_;
  bool quiet_;
  bool terminal_;
  bool drawn_ = false;
  std::string lastStage_;
};

fs::path absolute(const std::string& path) {
  std::error_code error;
  const fs::path full = fs::absolute(path, error);
  return (error ? fs::path(path) : full).lexically_normal();
}

// Says on standard error that the answer could not be written. The outcome it was to tell
// stands: the exit status still says it, and a delivered file stays delivered.
void answerLost(int number) {
  std::cerr << L10n::ui(
                   "La réponse n’a pas pu être écrite sur la sortie standard ; l’issue de la "
                   "réparation reste celle qu’indique le code de sortie.")
            << '\n'
            << L10n::ui("Détails techniques : %@", L10n::lossyUTF8(std::strerror(number)))
            << std::endl;
}

// One JSON answer on standard output. A reader that went away (a closed pipe) has taken what it
// wanted; any other failure to write is told on standard error.
void answer(const nlohmann::json& object) {
  const std::string text = jsonText(object) + "\n";
  std::cout.flush();
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (errno != EPIPE) answerLost(errno);
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

// The text printed on standard output, flushed; a failure to write is told on standard error.
void print(const std::string& text) {
  std::cout << text << std::flush;
  if (std::cout) return;
  const int number = errno;
  std::cout.clear();
  if (number != EPIPE) answerLost(number != 0 ? number : EIO);
}

// Base64 (RFC 4648, with padding) of a file name's bytes, for names that are not UTF-8.
std::string base64(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 2]);
    text += alphabet[(group >> 18) & 63];
    text += alphabet[(group >> 12) & 63];
    text += i + 1 < bytes.size() ? alphabet[(group >> 6) & 63] : '=';
    text += i + 2 < bytes.size() ? alphabet[group & 63] : '=';
  }
  return text;
}

// A path in an answer: as text, which JSON needs in UTF-8 (bytes that are not become U+FFFD),
// and, when the name is not UTF-8, its exact bytes in base64 under `bytesKey` too, so a script
// can still open the file.
void putPath(nlohmann::json& object, const std::string& key, const std::string& bytesKey,
             const fs::path& path) {
  const std::string& raw = path.native();
  const std::string shown = L10n::lossyUTF8(raw);
  object[key] = shown;
  if (shown != raw) object[bytesKey] = base64(raw);
}

nlohmann::json resultObject(const RepairResult& result) {
  nlohmann::json kinds = nlohmann::json::array();
  for (RepairNoteKind kind : result.noteKinds) kinds.push_back(std::string(rawValue(kind)));
  nlohmann::json sounds = nlohmann::json::array();
  for (const RepairSound& sound : result.sounds) {
    nlohmann::json entry = {{"status", std::string(rawValue(sound.status))},
                            {"codec", sound.codec},
                            {"codecName", sound.codecName},
                            {"sampleRate", sound.sampleRate},
                            {"channels", sound.channels},
                            {"duration", sound.duration}};
    if (sound.reason != RecoverySoundReason::none)
      entry["reason"] = std::string(rawValue(sound.reason));
    if (sound.stoppedAt) entry["stoppedAt"] = *sound.stoppedAt;
    if (!sound.gaps.empty()) {
      entry["gaps"] = nlohmann::json::array();
      for (const RepairSound::Gap& gap : sound.gaps)
        entry["gaps"].push_back({{"at", gap.at}, {"duration", gap.duration}});
    }
    sounds.push_back(std::move(entry));
  }
  nlohmann::json object = {{"sound", sounds},
                           {"status", "repaired"},
                           {"frames", result.frames},
                           {"width", result.width},
                           {"height", result.height},
                           {"frameRate", result.frameRate},
                           {"duration", result.duration},
                           {"method", result.method},
                           {"notes", result.notes},
                           {"noteKinds", kinds}};
  putPath(object, "output", "outputBytes", result.outputURL);
  putPath(object, "report", "reportBytes", result.reportURL);
  return object;
}

void printResult(const RepairResult& result) {
  std::string text = L10n::ui("Vidéo réparée : %@", result.outputURL.string()) + "\n" +
                     L10n::ui("Rapport : %@", result.reportURL.string()) + "\n" +
                     L10n::ui("%d images · %d × %d · %.3f images/s · %.1f s", result.frames,
                              result.width, result.height, result.frameRate, result.duration) +
                     "\n" + L10n::ui("Méthode : %@", result.method) + "\n";
  for (const std::string& note : result.notes) text += "• " + note + "\n";
  print(text);
}

}  // namespace

int runRepair(const RepairOptions& options) {
  // Ctrl-C and SIGTERM stop the repair cleanly: they are taken by one thread that cancels the
  // engine, and every other thread, tools included, never sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // A closed terminal, a quit key or a user signal ends the program as Ctrl-C does: the tool
  // is stopped and the work folder removed, never left behind.
  sigaddset(&stopSignals, SIGHUP);
  sigaddset(&stopSignals, SIGQUIT);
  sigaddset(&stopSignals, SIGUSR1);
  sigaddset(&stopSignals, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A reader that closes the pipe early ends nothing: the write fails and is dealt with.
  ::signal(SIGPIPE, SIG_IGN);

  RepairRequest request;
  const fs::path input = absolute(options.input);
  std::error_code error;
  // The engine takes the file itself; a link given on the command line stands for its target.
  request.input = fs::is_symlink(input, error) ? fs::canonical(input, error) : input;
  if (request.input.empty()) request.input = input;
  if (options.reference) request.reference = absolute(*options.reference);
  request.outputDirectory =
      options.outputDirectory ? absolute(*options.outputDirectory) : input.parent_path();
  request.frameRateOverride = options.frameRate;

  RepairEngine engine(ToolLocations::bundled().toolsDirectory,
                      ToolLocations::bundled().profilesDirectory);
  ProgressPrinter printer(options.quiet || options.json);
  std::promise<RepairOutcome> done;
  std::future<RepairOutcome> outcome = done.get_future();
  if (options.outputDirectory && !fs::is_directory(request.outputDirectory, error)) {
    // A folder typed on the command line is named back, which the window's chooser never needs.
    done.set_value(RepairOutcome{
        std::nullopt, std::make_exception_ptr(RepairFailure::message(L10n::engine(
                          "Le dossier de destination « %@ » n’existe pas ou n’est pas un dossier. "
                          "Choisissez un dossier existant.",
                          L10n::lossyUTF8(request.outputDirectory.string()))))});
  } else {
    engine.repair(
        request, [&printer](const RepairProgress& progress) { printer.report(progress); },
        [&done](RepairOutcome result) { done.set_value(std::move(result)); });
  }

  std::thread signals([&engine, &outcome, stopSignals] {
    // Polls for a stop signal until the repair is over.
    const struct timespec tick = {0, 100'000'000};
    while (outcome.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      if (sigtimedwait(&stopSignals, nullptr, &tick) > 0) engine.cancel();
    }
  });
  outcome.wait();
  signals.join();
  engine.wait();
  printer.finish();

  RepairOutcome result = outcome.get();
  if (result.result) {
    if (options.json) {
      answer(resultObject(*result.result));
    } else {
      printResult(*result.result);
    }
    return ExitCode::repaired;
  }
  std::string status = "failed";
  std::string message;
  std::string details;  // a tool's own words: for whoever looks into the cause, never the message
  int code = ExitCode::failed;
  try {
    std::rethrow_exception(result.error);
  } catch (const RepairFailure& failure) {
    message = failure.description();
    details = failure.details();
    if (failure.isAlreadyReadable()) {
      status = "alreadyReadable";
      code = ExitCode::alreadyReadable;
    }
  } catch (const RecoveryCancelled&) {
    status = "cancelled";
    message = L10n::ui("Réparation arrêtée. Votre fichier d’origine est intact.");
    code = ExitCode::cancelled;
  } catch (const std::system_error& failure) {
    // The engine tells its file errors in its own words already; this is what comes before it.
    const RepairFailure told = fileFailure(
        failure, {{RecoveryFileRole::damaged, request.input},
                  {RecoveryFileRole::outputFolder, request.outputDirectory},
                  {RecoveryFileRole::temporaryFolder, RepairEngine::temporaryDirectory()}});
    message = told.description();
    details = told.details();
  } catch (const std::exception& failure) {
    message = L10n::lossyUTF8(failure.what());
  }
  if (options.json) {
    nlohmann::json object = {{"status", status}, {"message", message}};
    if (!details.empty()) object["details"] = details;
    answer(object);
  } else if (code == ExitCode::alreadyReadable) {
    print(message + "\n");
  } else {
    std::cerr << message << std::endl;
    if (!details.empty()) std::cerr << L10n::ui("Détails techniques : %@", details) << std::endl;
  }
  return code;
}

}  // namespace clipsalve::cli
