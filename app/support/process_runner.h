// Runs one helper tool at a time as a child process: exact argument vector, LC_ALL=C,
// standard input on /dev/null or fed by the caller, both outputs drained into bounded buffers,
// complete lines of either output handed to a callback of its own, and cancellation (SIGTERM,
// then SIGKILL a second later).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace clipsalve {

// The one error that means "the user stopped the repair". Every caller lets it pass unchanged.
class RecoveryCancelled : public std::runtime_error {
 public:
  RecoveryCancelled() : std::runtime_error("The operation was cancelled.") {}
};

// A tool that neither wrote anything nor used any processor time for the runner's stall limit:
// it was killed, and the run ends with this.
class RecoveryToolStalled : public std::runtime_error {
 public:
  explicit RecoveryToolStalled(std::string tool)
      : std::runtime_error(tool + " stopped responding"), tool_(std::move(tool)) {}
  const std::string& tool() const { return tool_; }

 private:
  std::string tool_;
};

struct RecoveryCommandResult {
  // The exit code, or the number of the signal that ended the child.
  std::int32_t status = 0;
  // The last 262,144 bytes of each stream, as UTF-8 with invalid sequences replaced.
  std::string stdout;
  std::string stderr;
};

// Keeps the tail of one output stream and, given a line handler, splits it into lines.
class RecoveryPipeCollector {
 public:
  static constexpr std::size_t maximum = 262'144;
  using LineHandler = std::function<void(const std::string&)>;

  explicit RecoveryPipeCollector(LineHandler line = nullptr) : line_(std::move(line)) {}

  // Handles one chunk read from the pipe; calls the line handler outside the lock.
  void append(const char* data, std::size_t size);
  std::string text() const;
  // Every byte received so far, kept or not.
  std::uint64_t received() const { return received_.load(); }

 private:
  mutable std::mutex lock_;
  std::string bytes_;
  std::string partialLine_;
  LineHandler line_;
  std::atomic<std::uint64_t> received_{0};
};

// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string decodeUTF8Lossy(std::string_view bytes);

class RecoveryProcessRunner {
 public:
  using LineHandler = RecoveryPipeCollector::LineHandler;
  // Feeds the child's standard input while it runs, on the calling thread, through the write
  // end of a pipe; returns when everything is written or the tool stopped reading (EPIPE).
  // An exception from it ends the child and is passed on once the child is gone.
  using InputWriter = std::function<void(int fd)>;

  RecoveryProcessRunner() = default;
  RecoveryProcessRunner(const RecoveryProcessRunner&) = delete;
  RecoveryProcessRunner& operator=(const RecoveryProcessRunner&) = delete;

  // Blocks until the child has ended and both outputs reached end of file. Fails with
  // std::system_error when the program cannot be started, and with RecoveryCancelled after
  // cancel(). A non-zero status is not a failure.
  RecoveryCommandResult run(const std::filesystem::path& program,
                            const std::vector<std::string>& arguments,
                            const std::optional<std::filesystem::path>& directory = std::nullopt,
                            const std::optional<std::string>& input = std::nullopt,
                            LineHandler stdoutLine = nullptr, LineHandler stderrLine = nullptr);
  RecoveryCommandResult run(const std::filesystem::path& program,
                            const std::vector<std::string>& arguments,
                            const std::optional<std::filesystem::path>& directory,
                            const InputWriter& input, LineHandler stdoutLine = nullptr,
                            LineHandler stderrLine = nullptr);

  // A child that writes nothing and uses no processor time for this long has stopped
  // responding (a frozen tool, a stopped process): it is killed and run() fails with
  // RecoveryToolStalled. Two minutes by default.
  void setStallLimit(std::chrono::milliseconds limit) { stallLimit_ = limit; }
  std::chrono::milliseconds stallLimit() const { return stallLimit_; }

  // Any thread, any time; never waits for the child.
  void cancel();
  void reset();
  void checkCancellation() const;
  bool isCancelled() const;

  struct Child;

 private:
  mutable std::mutex lock_;
  std::shared_ptr<Child> process_;
  bool cancelled_ = false;
  std::chrono::milliseconds stallLimit_{std::chrono::minutes(2)};
};

}  // namespace clipsalve
