#include "cli/repair_command.h"

#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <atomic>
#include <future>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "cli/json_text.h"
#include "engine/card_survey.h"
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
  repair->add_option("INPUT", options->inputs,
                     "the damaged recordings, or folders holding them")
      ->required();
  repair->add_flag("--recursive", options->recursive, "look into the folders' folders too");
  CLI::Option* reference = repair->add_option(
      "--reference", options->reference,
      "a healthy clip recorded by the same camera with the same settings");
  CLI::Option* references = repair->add_option(
      "--references", options->references,
      "a folder of healthy clips to choose references from, beside the damaged files' own");
  repair->add_flag("--no-reference", options->noReference, "never use a reference")
      ->excludes(reference)
      ->excludes(references);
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
                            {"codec", sound.displayName},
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
                           {"rotation", result.rotation},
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
                              result.displayWidth(), result.displayHeight(), result.frameRate,
                              result.duration) +
                     "\n" + L10n::ui("Méthode : %@", result.method) + "\n";
  for (const std::string& note : result.notes) text += "• " + note + "\n";
  print(text);
}

}  // namespace

namespace {

// Ctrl-C and SIGTERM stop the repair cleanly: they are taken by one thread that cancels the
// engine, and every other thread, tools included, never sees them.
sigset_t blockStopSignals() {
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
  return stopSignals;
}

RepairRequest requestFor(const std::string& given, const RepairOptions& options) {
  RepairRequest request;
  const fs::path input = absolute(given);
  std::error_code error;
  // The engine takes the file itself; a link given on the command line stands for its target.
  request.input = fs::is_symlink(input, error) ? fs::canonical(input, error) : input;
  if (request.input.empty()) request.input = input;
  if (options.reference) request.reference = absolute(*options.reference);
  request.outputDirectory =
      options.outputDirectory ? absolute(*options.outputDirectory) : input.parent_path();
  request.frameRateOverride = options.frameRate;
  return request;
}

// One repair by the engine, stopped by a stop signal (which `stopped` then remembers).
RepairOutcome runEngine(const RepairRequest& request, const RepairOptions& options,
                        ProgressPrinter& printer, const sigset_t& stopSignals,
                        std::atomic<bool>& stopped) {
  RepairEngine engine(ToolLocations::bundled().toolsDirectory,
                      ToolLocations::bundled().profilesDirectory);
  std::promise<RepairOutcome> done;
  std::future<RepairOutcome> outcome = done.get_future();
  std::error_code error;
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

  std::thread signals([&engine, &outcome, &stopped, stopSignals] {
    // Polls for a stop signal until the repair is over.
    const struct timespec tick = {0, 100'000'000};
    while (outcome.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      if (sigtimedwait(&stopSignals, nullptr, &tick) > 0) {
        stopped = true;
        engine.cancel();
      }
    }
  });
  outcome.wait();
  signals.join();
  engine.wait();
  printer.finish();
  return outcome.get();
}

// How a repair that delivered nothing ended, as the answer tells it.
struct Ending {
  std::string status = "failed";
  std::string message;
  std::string details;  // a tool's own words: for whoever looks into the cause, never the message
  int code = ExitCode::failed;
};

Ending endingOf(const RepairOutcome& result, const RepairRequest& request) {
  Ending ending;
  try {
    std::rethrow_exception(result.error);
  } catch (const RepairFailure& failure) {
    ending.message = failure.description();
    ending.details = failure.details();
    if (failure.isAlreadyReadable()) {
      ending.status = "alreadyReadable";
      ending.code = ExitCode::alreadyReadable;
    }
  } catch (const RecoveryCancelled&) {
    ending.status = "cancelled";
    ending.message = L10n::ui("Réparation arrêtée. Votre fichier d’origine est intact.");
    ending.code = ExitCode::cancelled;
  } catch (const std::system_error& failure) {
    // The engine tells its file errors in its own words already; this is what comes before it.
    const RepairFailure told = fileFailure(
        failure, {{RecoveryFileRole::damaged, request.input},
                  {RecoveryFileRole::outputFolder, request.outputDirectory},
                  {RecoveryFileRole::temporaryFolder, RepairEngine::temporaryDirectory()}});
    ending.message = told.description();
    ending.details = told.details();
  } catch (const std::exception& failure) {
    ending.message = L10n::lossyUTF8(failure.what());
  }
  return ending;
}

// One file of a batch, as the summary and the JSON answer tell it.
struct BatchEntry {
  fs::path input;
  std::string status;  // repaired, alreadyReadable, notVideo, failed, cancelled, notReached
  std::string message;
  std::string details;
  std::optional<RepairResult> result;
  std::optional<fs::path> reference;
  std::string referenceReason;
};

// Repairs one damaged file into `entry`: with the reference given; else with each reference
// chosen for it in turn, until a repair passes its proof; then without one.
void repairDamaged(BatchEntry& entry, const RepairOptions& options,
                   RecoveryReferenceCandidates& candidates, ProgressPrinter& printer,
                   const sigset_t& stopSignals, std::atomic<bool>& stopped) {
  const RecoveryCardAttempt attempt = repairWithCandidates(
      requestFor(entry.input.string(), options), !options.noReference, candidates,
      [&](const RepairRequest& request) {
        return runEngine(request, options, printer, stopSignals, stopped);
      });
  entry.reference = attempt.request.reference;
  entry.referenceReason = attempt.request.referenceReason;
  if (attempt.outcome.result) {
    entry.status = "repaired";
    entry.result = attempt.outcome.result;
    return;
  }
  const Ending ending = endingOf(attempt.outcome, attempt.request);
  entry.status = ending.status;
  entry.message = ending.message;
  entry.details = ending.details;
  if (ending.code == ExitCode::cancelled) stopped = true;
}

int runOne(const RepairOptions& options, const sigset_t& stopSignals) {
  ProgressPrinter printer(options.quiet || options.json);
  std::atomic<bool> stopped{false};
  RecoveryReferenceCandidates candidates(
      options.references ? std::optional(absolute(*options.references)) : std::nullopt);
  BatchEntry entry;
  entry.input = absolute(options.inputs.front());
  repairDamaged(entry, options, candidates, printer, stopSignals, stopped);
  if (entry.result) {
    if (options.json) {
      nlohmann::json object = resultObject(*entry.result);
      if (!entry.referenceReason.empty()) {
        putPath(object, "reference", "referenceBytes", *entry.reference);
        object["referenceReason"] = entry.referenceReason;
      }
      answer(object);
    } else {
      printResult(*entry.result);
    }
    return ExitCode::repaired;
  }
  const int code = entry.status == "alreadyReadable" ? ExitCode::alreadyReadable
                   : entry.status == "cancelled"     ? ExitCode::cancelled
                                                     : ExitCode::failed;
  if (options.json) {
    nlohmann::json object = {{"status", entry.status}, {"message", entry.message}};
    if (!entry.details.empty()) object["details"] = entry.details;
    answer(object);
  } else if (code == ExitCode::alreadyReadable) {
    print(entry.message + "\n");
  } else {
    std::cerr << entry.message << std::endl;
    if (!entry.details.empty())
      std::cerr << L10n::ui("Détails techniques : %@", entry.details) << std::endl;
  }
  return code;
}

// The width of a text in a terminal's columns: a character each, two for the wide ones of
// Chinese, Japanese and Korean.
std::size_t columns(const std::string& text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::uint32_t code = lead;
    std::size_t length = 1;
    if (lead >= 0xF0) {
      length = 4;
      code = lead & 0x07;
    } else if (lead >= 0xE0) {
      length = 3;
      code = lead & 0x0F;
    } else if (lead >= 0xC0) {
      length = 2;
      code = lead & 0x1F;
    }
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    const bool wide = (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
                      (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
                      (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
                      (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x20000 && code <= 0x3FFFD);
    width += wide ? 2 : 1;
    i += length;
  }
  return width;
}

std::string statusText(const std::string& status) {
  if (status == "repaired") return L10n::ui("réparé");
  if (status == "alreadyReadable") return L10n::ui("déjà lisible");
  if (status == "notVideo") return L10n::ui("pas une vidéo");
  if (status == "cancelled") return L10n::ui("arrêté");
  if (status == "notReached") return L10n::ui("non traité");
  return L10n::ui("échec");
}

std::string soundText(const RepairResult& result) {
  std::string text;
  for (const RepairSound& sound : result.sounds) {
    if (sound.status != RepairSound::Status::recovered &&
        sound.status != RepairSound::Status::truncated)
      continue;
    if (!text.empty()) text += ", ";
    text += sound.displayName.empty() ? sound.codecName : sound.displayName;
  }
  return text.empty() ? "—" : text;
}

void printSummary(const std::vector<BatchEntry>& entries) {
  std::vector<std::vector<std::string>> rows = {
      {L10n::ui("Fichier"), L10n::ui("Issue"), L10n::ui("Images"), L10n::ui("Durée"),
       L10n::ui("Son"), L10n::ui("Méthode"), L10n::ui("Référence")}};
  for (const BatchEntry& entry : entries) {
    std::vector<std::string> row = {L10n::lossyUTF8(entry.input.filename().string()),
                                    statusText(entry.status)};
    if (entry.result) {
      row.push_back(std::to_string(entry.result->frames));
      row.push_back(formatPosix(entry.result->duration, 1) + " s");
      row.push_back(soundText(*entry.result));
      row.push_back(entry.result->method);
      row.push_back(entry.reference ? L10n::lossyUTF8(entry.reference->filename().string())
                                    : "—");
    } else {
      row.insert(row.end(), {"—", "—", "—", "—", "—"});
    }
    rows.push_back(std::move(row));
  }
  std::vector<std::size_t> widths(rows.front().size(), 0);
  for (const auto& row : rows) {
    for (std::size_t k = 0; k < row.size(); ++k) widths[k] = std::max(widths[k], columns(row[k]));
  }
  std::string text;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t k = 0; k < row.size(); ++k) {
      line += row[k];
      if (k + 1 < row.size()) line += std::string(widths[k] - columns(row[k]) + 2, ' ');
    }
    text += line + "\n";
  }
  // Why each reference was chosen, and why each file that was not repaired was not, in the
  // order of the table.
  bool first = true;
  for (const BatchEntry& entry : entries) {
    if (entry.status == "repaired" && !entry.referenceReason.empty()) {
      if (std::exchange(first, false)) text += "\n";
      text += L10n::lossyUTF8(entry.input.filename().string()) + " — " + entry.referenceReason +
              "\n";
      continue;
    }
    if (entry.status == "repaired" || entry.message.empty()) continue;
    if (std::exchange(first, false)) text += "\n";
    text += L10n::lossyUTF8(entry.input.filename().string()) + " — " + entry.message + "\n";
  }
  text += "\n";
  print(text);
}

std::map<std::string, int> totalsOf(const std::vector<BatchEntry>& entries) {
  std::map<std::string, int> totals = {{"repaired", 0}, {"alreadyReadable", 0}, {"notVideo", 0},
                                       {"failed", 0},   {"cancelled", 0},       {"notReached", 0}};
  for (const BatchEntry& entry : entries) ++totals[entry.status];
  return totals;
}

int runBatch(const RepairOptions& options, const sigset_t& stopSignals) {
  std::vector<fs::path> paths;
  for (const std::string& given : options.inputs) paths.push_back(absolute(given));
  const std::vector<RecoverySurveyedFile> files = surveyFiles(paths, options.recursive);
  ProgressPrinter printer(options.quiet || options.json);
  std::atomic<bool> stopped{false};
  std::vector<BatchEntry> entries;
  RecoveryReferenceCandidates candidates(
      options.references ? std::optional(absolute(*options.references)) : std::nullopt);
  bool namedNotVideo = false;
  for (std::size_t k = 0; k < files.size(); ++k) {
    const RecoverySurveyedFile& file = files[k];
    BatchEntry entry;
    entry.input = file.path;
    // A stop asked for between two repairs ends the batch there.
    const struct timespec now = {0, 0};
    if (sigtimedwait(&stopSignals, nullptr, &now) > 0) stopped = true;
    if (stopped) {
      entry.status = "notReached";
      entries.push_back(std::move(entry));
      continue;
    }
    if (!options.quiet && !options.json) {
      std::fprintf(stderr, "(%zu/%zu) %s\n", k + 1, files.size(),
                   L10n::lossyUTF8(file.path.string()).c_str());
    }
    const RecoverySurveyState state = candidates.surveyed(file.path);
    if (state == RecoverySurveyState::notVideo) {
      entry.status = "notVideo";
      entry.message = L10n::ui(
          "Ce fichier n’est pas une vidéo : il ne contient rien d’un MP4 ou d’un MOV, ni d’un "
          "flux H.264 ou H.265.");
      namedNotVideo = namedNotVideo || file.named;
    } else if (state == RecoverySurveyState::readable) {
      entry.status = "alreadyReadable";
      entry.message = RepairFailure::alreadyReadable().description();
    } else {
      repairDamaged(entry, options, candidates, printer, stopSignals, stopped);
    }
    entries.push_back(std::move(entry));
  }

  const std::map<std::string, int> totals = totalsOf(entries);
  if (options.json) {
    nlohmann::json list = nlohmann::json::array();
    for (const BatchEntry& entry : entries) {
      nlohmann::json object = entry.result ? resultObject(*entry.result)
                                           : nlohmann::json{{"status", entry.status}};
      putPath(object, "input", "inputBytes", entry.input);
      if (!entry.message.empty()) object["message"] = entry.message;
      if (!entry.details.empty()) object["details"] = entry.details;
      if (entry.reference) putPath(object, "reference", "referenceBytes", *entry.reference);
      if (!entry.referenceReason.empty()) object["referenceReason"] = entry.referenceReason;
      list.push_back(std::move(object));
    }
    nlohmann::json counted = {{"files", entries.size()}};
    for (const auto& [status, count] : totals) counted[status] = count;
    answer({{"status", "batch"}, {"files", list}, {"totals", counted}});
  } else if (entries.empty()) {
    std::cerr << L10n::ui("Aucun fichier à examiner.") << std::endl;
  } else {
    printSummary(entries);
    print(L10n::ui("Réparés : %d · Déjà lisibles : %d · Échecs : %d · Pas des vidéos : %d · "
                   "Non traités : %d",
                   totals.at("repaired"), totals.at("alreadyReadable"), totals.at("failed"),
                   totals.at("notVideo"), totals.at("cancelled") + totals.at("notReached")) +
          "\n");
  }
  if (stopped) return ExitCode::cancelled;
  if (entries.empty() || totals.at("failed") > 0 || namedNotVideo) return ExitCode::failed;
  return ExitCode::repaired;
}

}  // namespace

int runRepair(const RepairOptions& options) {
  const sigset_t stopSignals = blockStopSignals();
  std::error_code error;
  if (options.inputs.size() == 1 && !fs::is_directory(absolute(options.inputs.front()), error)) {
    return runOne(options, stopSignals);
  }
  return runBatch(options, stopSignals);
}

}  // namespace clipsalve::cli
