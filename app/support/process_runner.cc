#include "support/process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include "support/posix_file.h"

extern char** environ;

namespace clipsalve {

// A started child. `reaped` is set, under `lock`, before the process identifier is released
// by waitpid, so the delayed kill can never signal a recycled identifier.
struct RecoveryProcessRunner::Child {
  pid_t pid = -1;
  std::mutex lock;
  bool reaped = false;

  bool signal(int number) {
    std::lock_guard guard(lock);
    if (reaped) return false;
    return ::kill(pid, number) == 0;
  }
  // The child and whatever it started: they share the process group it made for itself.
  void signalGroup(int number) {
    std::lock_guard guard(lock);
    if (!reaped) ::kill(-pid, number);
  }
};

std::string decodeUTF8Lossy(std::string_view bytes) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    const unsigned char lead = data[i];
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
      length = 2;
    else if (lead == 0xE0)
      length = 3, low = 0xA0;
    else if (lead >= 0xE1 && lead <= 0xEC)
      length = 3;
    else if (lead == 0xED)
      length = 3, high = 0x9F;
    else if (lead >= 0xEE && lead <= 0xEF)
      length = 3;
    else if (lead == 0xF0)
      length = 4, low = 0x90;
    else if (lead >= 0xF1 && lead <= 0xF3)
      length = 4;
    else if (lead == 0xF4)
      length = 4, high = 0x8F;
    if (length == 0) {
      out += replacement;
      ++i;
      continue;
    }
    // A maximal valid prefix of a sequence becomes one replacement character.
    std::size_t j = 1;
    while (j < length && i + j < size) {
      const unsigned char next = data[i + j];
      const unsigned char lo = j == 1 ? low : 0x80, hi = j == 1 ? high : 0xBF;
      if (next < lo || next > hi) break;
      ++j;
    }
    if (j == length) {
      out.append(bytes.substr(i, length));
    } else {
      out += replacement;
    }
    i += j;
  }
  return out;
}

void RecoveryPipeCollector::append(const char* data, std::size_t size) {
  received_ += size;
  std::vector<std::string> lines;
  {
    std::lock_guard guard(lock_);
    if (size >= maximum) {
      bytes_.assign(data + (size - maximum), maximum);
    } else {
      bytes_.append(data, size);
      if (bytes_.size() > maximum) bytes_.erase(0, bytes_.size() - maximum);
    }
    if (line_) {
      partialLine_ += decodeUTF8Lossy(std::string_view(data, size));
      std::size_t start = 0;
      for (std::size_t feed; (feed = partialLine_.find('\n', start)) != std::string::npos;
           start = feed + 1) {
        lines.emplace_back(partialLine_, start, feed - start);
      }
      partialLine_.erase(0, start);
      if (partialLine_.size() > maximum) partialLine_.erase(0, partialLine_.size() - maximum);
    }
  }
  for (const std::string& line : lines) line_(line);
}

std::string RecoveryPipeCollector::text() const {
  std::lock_guard guard(lock_);
  return decodeUTF8Lossy(bytes_);
}

namespace {

struct Pipe {
  RecoveryDescriptor read, write;
};

Pipe makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  return Pipe{RecoveryDescriptor(fds[0]), RecoveryDescriptor(fds[1])};
}

std::vector<std::string> childEnvironment() {
  std::vector<std::string> variables;
  for (char** entry = environ; entry && *entry; ++entry) {
    if (std::strncmp(*entry, "LC_ALL=", 7) == 0) continue;
    variables.emplace_back(*entry);
  }
  variables.emplace_back("LC_ALL=C");
  return variables;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  result.reserve(texts.size() + 1);
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

void drain(int fd, RecoveryPipeCollector& collector) {
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    collector.append(buffer, static_cast<std::size_t>(count));
  }
}

// The processor time a child and the children it waited for have used, in clock ticks; 0 when
// it cannot be read.
std::uint64_t processorTime(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold spaces; the fields after it are numbers.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  std::uint64_t total = 0;
  // state, ppid, pgrp, session, tty_nr, tpgid, flags, minflt, cminflt, majflt, cmajflt, then
  // utime, stime, cutime, cstime.
  for (int index = 3; index <= 17 && fields >> field; ++index) {
    if (index >= 14) total += std::strtoull(field.c_str(), nullptr, 10);
  }
  return total;
}

// The status as the platform reports it: the exit code, or the signal's number.
std::int32_t terminationStatus(const siginfo_t& info) {
  return info.si_status;
}

}  // namespace

RecoveryCommandResult RecoveryProcessRunner::run(
    const std::filesystem::path& program, const std::vector<std::string>& arguments,
    const std::optional<std::filesystem::path>& directory, const std::optional<std::string>& input,
    LineHandler stdoutLine, LineHandler stderrLine) {
  if (!input) {
    return run(program, arguments, directory, InputWriter(), std::move(stdoutLine),
               std::move(stderrLine));
  }
  const std::string& bytes = *input;
  return run(
      program, arguments, directory,
      [&bytes](int fd) {
        std::size_t written = 0;
        while (written < bytes.size()) {
          const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
          if (count < 0 && errno == EINTR) continue;
          if (count <= 0) break;
          written += static_cast<std::size_t>(count);
        }
      },
      std::move(stdoutLine), std::move(stderrLine));
}

RecoveryCommandResult RecoveryProcessRunner::run(
    const std::filesystem::path& program, const std::vector<std::string>& arguments,
    const std::optional<std::filesystem::path>& directory, const InputWriter& input,
    LineHandler stdoutLine, LineHandler stderrLine) {
  checkCancellation();

  Pipe out = makePipe();
  Pipe err = makePipe();
  std::optional<Pipe> in;
  if (input) in.emplace(makePipe());

  std::vector<std::string> argumentTexts;
  argumentTexts.push_back(program.string());
  argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = pointers(argumentTexts);
  std::vector<std::string> environmentTexts = childEnvironment();
  std::vector<char*> envp = pointers(environmentTexts);

  // Everything the child needs is prepared here: between fork and exec only calls that are
  // safe in a copy of a threaded process are made.
  const int devNull = in ? -1 : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (!in && devNull < 0) throw std::system_error(errno, std::generic_category(), "/dev/null");
  const int inputFd = in ? in->read.fd : devNull;
  // Reports an exec that failed: the child writes its errno, and a successful exec closes it.
  Pipe report = makePipe();
  sigset_t none;
  sigemptyset(&none);
  const pid_t parent = ::getpid();
  const char* directoryText = directory ? directory->c_str() : nullptr;

  const pid_t pid = ::fork();
  if (pid == 0) {
    // The tool ends with us: if Clipsalve is killed, nothing of its work runs on unseen.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    // A process group of its own: a Ctrl-C meant for us reaches the tool only through cancel(),
    // so a stopped run always ends as a cancellation, never as a tool failure.
    ::setpgid(0, 0);
    for (const int number : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2}) {
      ::signal(number, SIG_DFL);
    }
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int error = 0;
    if (::dup2(inputFd, STDIN_FILENO) < 0 || ::dup2(out.write.fd, STDOUT_FILENO) < 0 ||
        ::dup2(err.write.fd, STDERR_FILENO) < 0) {
      error = errno;
    }
    if (error == 0 && directoryText && ::chdir(directoryText) != 0) error = errno;
    if (error == 0) {
      // Nothing of ours beyond the three standard streams reaches the tool, even descriptors
      // that another thread opened without close-on-exec; the report pipe closes on exec.
      const int keep = report.write.fd;
      if (keep > 3) ::close_range(3, static_cast<unsigned>(keep - 1), 0);
      ::close_range(static_cast<unsigned>(keep + 1), ~0U, 0);
      ::execve(program.c_str(), argv.data(), envp.data());
      error = errno;
    }
    ssize_t ignored = ::write(report.write.fd, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
  }
  const int forkError = pid < 0 ? errno : 0;
  if (devNull >= 0) ::close(devNull);
  report.write.reset();
  if (forkError != 0) throw std::system_error(forkError, std::generic_category(), program.string());
  int spawnError = 0;
  ssize_t got = 0;
  do {
    got = ::read(report.read.fd, &spawnError, sizeof spawnError);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof spawnError)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    throw std::system_error(spawnError, std::generic_category(), program.string());
  }

  // The parent keeps no child-side end, or end of file would never come.
  out.write.reset();
  err.write.reset();
  if (in) in->read.reset();

  auto child = std::make_shared<Child>();
  child->pid = pid;
  bool cancelledBeforeRecording = false;
  {
    std::lock_guard guard(lock_);
    process_ = child;
    cancelledBeforeRecording = cancelled_;
  }

  RecoveryPipeCollector outCollector(std::move(stdoutLine));
  RecoveryPipeCollector errCollector(std::move(stderrLine));
  std::thread outReader([&] { drain(out.read.fd, outCollector); });
  std::thread errReader([&] { drain(err.read.fd, errCollector); });

  // The watchdog: a child that neither writes nor computes for the stall limit is killed.
  std::mutex watchLock;
  std::condition_variable childEnded;
  bool ended = false;
  std::atomic<bool> stalled = false;
  std::thread watchdog([&, limit = stallLimit_] {
    const auto interval = std::clamp<std::chrono::milliseconds>(
        limit / 4, std::chrono::milliseconds(50), std::chrono::milliseconds(1000));
    std::uint64_t lastTime = processorTime(pid);
    std::uint64_t lastBytes = outCollector.received() + errCollector.received();
    auto quietSince = std::chrono::steady_clock::now();
    std::unique_lock guard(watchLock);
    while (!childEnded.wait_for(guard, interval, [&] { return ended; })) {
      const std::uint64_t time = processorTime(pid);
      const std::uint64_t bytes = outCollector.received() + errCollector.received();
      const auto now = std::chrono::steady_clock::now();
      if (time != lastTime || bytes != lastBytes) {
        lastTime = time;
        lastBytes = bytes;
        quietSince = now;
      } else if (now - quietSince >= limit) {
        // A program it started may hold the output pipes open: the whole group goes.
        stalled = true;
        child->signalGroup(SIGKILL);
        return;
      }
    }
  });
  struct StopWatchdog {
    std::mutex& lock;
    std::condition_variable& ended;
    bool& flag;
    std::thread& thread;
    void stop() {
      if (!thread.joinable()) return;
      {
        std::lock_guard guard(lock);
        flag = true;
      }
      ended.notify_all();
      thread.join();
    }
    ~StopWatchdog() { stop(); }
  } stopWatchdog{watchLock, childEnded, ended, watchdog};

  std::exception_ptr writerFailure;
  if (in) {
    // A tool that stops reading early just ends the write; SIGPIPE must not end us.
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    if (!cancelledBeforeRecording) {
      try {
        input(in->write.fd);
      } catch (...) {
        writerFailure = std::current_exception();
      }
    }
    in->write.reset();
    struct timespec zero {};
    while (sigtimedwait(&pipeSignal, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  if (cancelledBeforeRecording) cancel();
  // What was fed is incomplete: the tool must not finish its work on it.
  if (writerFailure) child->signal(SIGKILL);

  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  stopWatchdog.stop();
  {
    std::lock_guard guard(child->lock);
    child->reaped = true;
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
  }
  outReader.join();
  errReader.join();
  out.read.reset();
  err.read.reset();

  bool cancelled = false;
  {
    std::lock_guard guard(lock_);
    if (process_ == child) process_.reset();
    cancelled = cancelled_;
  }
  if (cancelled) throw RecoveryCancelled();
  if (stalled) throw RecoveryToolStalled(program.filename().string());
  if (writerFailure) std::rethrow_exception(writerFailure);

  return RecoveryCommandResult{terminationStatus(info), outCollector.text(), errCollector.text()};
}

void RecoveryProcessRunner::cancel() {
  std::shared_ptr<Child> child;
  {
    std::lock_guard guard(lock_);
    cancelled_ = true;
    child = process_;
  }
  if (!child) return;
  if (!child->signal(SIGTERM)) return;
  std::thread([child] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    child->signal(SIGKILL);
  }).detach();
}

void RecoveryProcessRunner::reset() {
  std::lock_guard guard(lock_);
  cancelled_ = false;
}

bool RecoveryProcessRunner::isCancelled() const {
  std::lock_guard guard(lock_);
  return cancelled_;
}

void RecoveryProcessRunner::checkCancellation() const {
  if (isCancelled()) throw RecoveryCancelled();
}

}  // namespace clipsalve
