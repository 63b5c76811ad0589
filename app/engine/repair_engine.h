// The repair engine: one repair at a time, from a request to a delivered, verified file.
// It runs the pipeline on its own worker thread, reports progress through a callback and
// hands back its outcome through a completion callback, so neither front end ever blocks on
// it. The engine knows nothing of any window toolkit.
#pragma once

#include <sys/stat.h>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/decode_segments.h"
#include "engine/reference_path.h"
#include "engine/repair_types.h"
#include "support/process_runner.h"
#include "support/tool_locations.h"
#include "support/unnamed_file.h"

namespace clipsalve {

struct RecoveryFrameIndex;

// How a repair ended: a result, or the error that ended it (RepairFailure, RecoveryCancelled,
// std::system_error for the platform's file errors).
struct RepairOutcome {
  std::optional<RepairResult> result;
  std::exception_ptr error;
};

// What the opening of the pipeline read of the damaged file, compared again before delivery.
struct RecoverySourceAttributes {
  std::int64_t size = 0;
  // The bytes the file really holds: fewer than its size where it has holes.
  std::int64_t allocated = 0;
  struct timespec modified {};
};

class RepairEngine {
 public:
  using ProgressHandler = std::function<void(const RepairProgress&)>;
  using Completion = std::function<void(RepairOutcome)>;

  explicit RepairEngine(std::filesystem::path toolsDirectory,
                        std::optional<std::filesystem::path> profilesDirectory = std::nullopt);
  ~RepairEngine();
  RepairEngine(const RepairEngine&) = delete;
  RepairEngine& operator=(const RepairEngine&) = delete;

  const std::filesystem::path& toolsDirectory() const { return toolsDirectory_; }
  const std::filesystem::path& profilesDirectory() const { return profilesDirectory_; }
  // The user's learned camera settings, tried after the bundle's catalog; by default the
  // folder RecoveryUserCatalog::defaultDirectory names.
  const std::filesystem::path& userProfilesDirectory() const { return userProfilesDirectory_; }
  void setUserProfilesDirectory(std::filesystem::path directory) {
    userProfilesDirectory_ = std::move(directory);
  }

  // Starts the pipeline on the engine's worker and returns at once. `progress` is called on
  // the worker and on the runner's reader threads; `completion` once, on the worker, after the
  // engine is ready for another repair. A repair started while one runs completes at once
  // with "Une réparation est déjà en cours.". With `chooseReference`, a request that names no
  // reference is first repaired with the healthy clips of its own camera mode found beside
  // the damaged file, the best first, and only then without one.
  void repair(RepairRequest request, ProgressHandler progress, Completion completion,
              bool chooseReference = false);
  // Any thread, any time: stops the running tool; the run ends with RecoveryCancelled.
  void cancel();
  // How long a tool may neither write nor compute before the run ends as stopped responding.
  void setStallLimit(std::chrono::milliseconds limit) {
    runner_.setStallLimit(limit);
    besideRunner_.setStallLimit(limit);
  }
  // Waits for the worker of the last repair to finish (the command line's exit path).
  void wait();

  // ---- Steps of the pipeline, each usable and testable on its own. ----

  // The executable `name` in the tools folder, or the "introuvable" failure.
  std::filesystem::path tool(const std::string& name) const;
  // A failed tool run's message: the step's sentence, a blank line, the tail of its errors.
  static RepairFailure failure(const std::string& message, const RecoveryCommandResult& result);
  // The tail of a tool run's error output as a failure shows it: its last 1,800 characters,
  // trimmed; empty when the tool said nothing.
  static std::string toolTail(const RecoveryCommandResult& result);
  static bool sameFile(const std::filesystem::path& first, const std::filesystem::path& second);
  // The folder that holds the work folders: TMPDIR made absolute, else /tmp.
  static std::filesystem::path temporaryDirectory();

  // Checks the request in order, probes write access, and names the work folder.
  std::filesystem::path open(const RepairRequest& request, RecoverySourceAttributes& source);
  // The run's work files are unnamed files in the temporary folder, so a run that is killed
  // leaves nothing there. Only where its file system has none is the work folder made (on the
  // first call), locked, and given named files, removed with it at the end of the run.
  std::filesystem::path workFolder(const std::filesystem::path& session);
  RecoveryUnnamedFile workFile(const std::filesystem::path& session, const std::string& name);
  // The whole run after the opening.
  RepairResult pipeline(const RepairRequest& request, const std::filesystem::path& session,
                        const RecoverySourceAttributes& source, const ProgressHandler& progress);

  // The first video stream with its pictures, and every sound stream, in one pass over the
  // file; no value when the tool fails or finds no usable video stream.
  std::optional<RecoveryMediaInfo> probe(const std::filesystem::path& location,
                                         const std::optional<std::string>& format = std::nullopt);
  // The same with another runner, for a probe that runs beside the step on the engine's own.
  std::optional<RecoveryMediaInfo> probe(RecoveryProcessRunner& runner,
                                         const std::filesystem::path& location,
                                         const std::optional<std::string>& format);
  // `codec` names the first video stream's codec as the probe found it; it only chooses how
  // many threads decode it (strictDecodeThreading). `pictures`: the container's pictures as
  // its probe listed them, which spares the decode a listing of its own.
  std::int64_t strictDecode(const std::filesystem::path& location,
                            const std::optional<std::string>& format, const std::string& codec,
                            std::int64_t expected, double duration, double base, double span,
                            const ProgressHandler& progress,
                            const RecoveryDecodePictures* pictures = nullptr);
  // The same with another runner, for a decode that runs beside the step on the engine's own;
  // `cores`: the processors it may take (0: all this process may use).
  std::int64_t strictDecode(RecoveryProcessRunner& runner, const std::filesystem::path& location,
                            const std::optional<std::string>& format, const std::string& codec,
                            std::int64_t expected, double duration, double base, double span,
                            const ProgressHandler& progress, int cores = 0,
                            const RecoveryDecodePictures* pictures = nullptr);
  // How a strict decode cuts a file (a raw stream when `format` is given) into independent
  // segments, each with its own decoder: `cores` of them at most (0: one a core this process
  // may use), within the memory the decoders may take. Empty when it decodes whole.
  std::vector<RecoveryDecodeSegment> decodePlan(RecoveryProcessRunner& runner,
                                                const std::filesystem::path& location,
                                                const std::optional<std::string>& format,
                                                const std::string& codec, int cores = 0,
                                                const RecoveryDecodePictures* pictures = nullptr);
  // How many independent segments a strict decode cuts a stream into: 0 (the default)
  // for one a core, within the memory the decoders may take; another count for every decode.
  void setDecodeSegments(int count) { decodeSegments_ = count; }

  // The reference-free path: rebuilds the damaged file's video from what it holds into
  // `destination`.
  RecoveryAutomaticResult automaticRecovery(const RepairRequest& request,
                                            const std::filesystem::path& session,
                                            const std::filesystem::path& destination,
                                            const ProgressHandler& progress);
  // The reference path: the untrunc helper rebuilds the damaged file from the reference, both
  // read in place, and ffmpeg remuxes its output into `destination`.
  RecoveryAutomaticResult referenceReconstruction(const RepairRequest& request,
                                                  const std::filesystem::path& session,
                                                  const std::filesystem::path& destination,
                                                  const ProgressHandler& progress);
  void remux(const std::filesystem::path& source, const std::filesystem::path& output,
             std::optional<double> rate, const std::string& codec, double sourceRate,
             const RecoveryRemuxOptions& options = {});

  // Writes the frames of an index as a raw Annex B stream: `parameters` first, then every NAL
  // unit with a four-byte start code, copied byte for byte from `source`.
  void reconstruct(const std::filesystem::path& source, const RecoveryFrameIndex& index,
                   std::span<const std::uint8_t> parameters,
                   const std::filesystem::path& destination, std::optional<std::int64_t> frameLimit,
                   const ProgressHandler& progress);
  // The same stream, all frames, into the write end of a pipe a tool reads from; returns early
  // when the tool stops reading.
  void reconstructInto(int pipe, const std::filesystem::path& source,
                       const RecoveryFrameIndex& index, std::span<const std::uint8_t> parameters,
                       const ProgressHandler& progress);

  // The nominal frame rate declared in a raw stream's timing headers, as ffmpeg traces them;
  // no value when the headers do not say. Fails only when ffmpeg cannot be run.
  std::optional<double> headerFrameRate(const std::filesystem::path& url,
                                        const std::string& format);

  RecoveryProcessRunner& runner() { return runner_; }

 private:
  RepairResult perform(const RepairRequest& request, const ProgressHandler& progress);
  // perform(), with every error it ends with told as the engine tells it.
  RepairOutcome outcomeOf(const RepairRequest& request, const ProgressHandler& progress);
  void writeStream(int in, int out, bool intoPipe, const std::filesystem::path& source,
                   const std::filesystem::path& destination, const RecoveryFrameIndex& index,
                   std::span<const std::uint8_t> parameters, std::optional<std::int64_t> frameLimit,
                   const ProgressHandler& progress);

  // The strict decode of an H.264 or H.265 stream cut at IDR pictures, one one-thread decoder
  // a segment (reading a container in place, a raw stream through a pipe) beside a decode of
  // the sound and the container; no value when the stream offers fewer than two segments.
  std::optional<std::int64_t> segmentedDecode(RecoveryProcessRunner& runner,
                                              const std::filesystem::path& location,
                                              const std::optional<std::string>& format,
                                              const std::string& codec, std::int64_t expected,
                                              double base, double span,
                                              const ProgressHandler& progress, int cores,
                                              const RecoveryDecodePictures* pictures);

  int decodeSegments_ = 0;
  std::filesystem::path toolsDirectory_;
  std::filesystem::path profilesDirectory_;
  std::filesystem::path userProfilesDirectory_;
  RecoveryProcessRunner runner_;
  // Runs the reference's decode while the helper rebuilds; cancelled and reset with runner_.
  RecoveryProcessRunner besideRunner_;
  std::mutex lock_;
  bool active_ = false;
  // The run's work folder, held locked (flock) while the run lives, so a later run can tell a
  // folder abandoned by a killed run from one in use.
  int sessionLock_ = -1;
  std::thread worker_;
};

// Whether a result probed at `probed` frames per second plays at the `wanted` manual rate:
// within 0.1 % of it, and never closer than 0.02.
bool rateApplied(double wanted, double probed);

// Removes, from `folder`, what killed runs of this user left behind: work folders named
// "Clipsalve-<UUID>" and staging files ".Clipsalve-<UUID>.MP4" untouched for ten minutes that no
// living run holds locked. Anything else stays. Returns how many.
int removeAbandonedRuns(const std::filesystem::path& folder);

// The count-mismatch failure shared by every step that requires an exact frame count.
RepairFailure frameCountMismatch(std::int64_t decoded, std::int64_t expected);

// A fresh random identifier: 36 upper-case hexadecimal characters in groups 8-4-4-4-12.
std::string makeUUID();

// Numbers handed to tools: point as decimal separator whatever the language.
std::string formatPosix(double value, int decimals);

}  // namespace clipsalve
