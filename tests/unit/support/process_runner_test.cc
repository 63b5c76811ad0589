/*
 * Tests the process runner against a probe child, whose first argument picks a behaviour, and
 * against /bin/sh, /bin/cat and touch. The tests cover exact arguments without a shell, the
 * environment and descriptors a child gets, the working directory and input, capped output with
 * per-line handlers, status, cancellation, the stall watchdog, start errors, death with the
 * parent, and lossy UTF-8 decoding. Each test builds its own runner; a runner is reused only to
 * show it still works after a failure or a reset.
 */
#include "support/process_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/wait.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "fixtures/fixtures.h"

namespace clipsalve {
namespace {

const std::filesystem::path probe = PROCESS_PROBE;

// Splits on newlines, and a final newline adds no empty element, so "a\n" gives {"a"}.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) result.push_back(line);
  return result;
}

TEST(ProcessRunner, PassesTheArgumentVectorExactlyWithoutAShell) {
  // A shell would split, drop, expand, glob or separate each of these; seeing every one bracketed
  // and unchanged shows the vector reaches the child exactly as given.
  const std::vector<std::string> arguments = {"two words", "",      "$HOME", "*",
                                              "a;b|c",     "'q'\"", "-n",    "é ü"};
  std::vector<std::string> all = {"args"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  RecoveryProcessRunner runner;
  const RecoveryCommandResult result = runner.run(probe, all);
  EXPECT_EQ(result.status, 0);
  std::vector<std::string> expected;
  for (const std::string& argument : arguments) expected.push_back("[" + argument + "]");
  EXPECT_EQ(lines(result.stdout), expected);
}

TEST(ProcessRunner, ChildGetsLcAllCAndEveryOtherVariable) {
  // LC_ALL is set to something else so the test can tell a replacement from mere presence; entries
  // are counted before both variables are unset again.
  setenv("LC_ALL", "fr_FR.UTF-8", 1);
  setenv("CLIPSALVE_RUNNER_PROBE", "kept as is", 1);
  RecoveryProcessRunner runner;
  const std::vector<std::string> seen = lines(runner.run(probe, {"env"}).stdout);
  std::size_t ours = 0;
  for (char** e = environ; *e; ++e) ++ours;
  unsetenv("LC_ALL");
  unsetenv("CLIPSALVE_RUNNER_PROBE");

  // Exactly one LC_ALL entry exists, and it is C.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "LC_ALL=C"), 1);
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                          [](const std::string& v) { return v.rfind("LC_ALL=", 0) == 0; }),
            1);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "CLIPSALVE_RUNNER_PROBE=kept as is"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "PATH=" + std::string(getenv("PATH"))), seen.end());
  EXPECT_EQ(seen.size(), ours);  // LC_ALL replaced, nothing added or removed
}

TEST(ProcessRunner, ChildHasOnlyTheStandardDescriptorsAndNullInput) {
  // A descriptor left open without close-on-exec, as another thread might leave one.
  const int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  RecoveryProcessRunner runner;
  const RecoveryCommandResult result = runner.run(probe, {"fds"});
  close(leaked);
  // Descriptors from 3 up are gone in the child even without close-on-exec, and with no input
  // given, stdin is /dev/null rather than the test's own.
  EXPECT_EQ(lines(result.stdout), (std::vector<std::string>{"0", "1", "2", "stdin=/dev/null"}));
}

TEST(ProcessRunner, RunsInTheGivenDirectoryAndFeedsInput) {
  fixtures::TemporaryFolder folder;
  RecoveryProcessRunner runner;
  // canonical is needed because getcwd in the child reports the resolved path, while the temporary
  // folder's path may pass through symbolic links.
  EXPECT_EQ(runner.run(probe, {"cwd"}, folder.path()).stdout,
            std::filesystem::canonical(folder.path()).string() + "\n");
  // Given input is written to the child's stdin and the pipe is closed, so cat sees end of file
  // and exits.
  EXPECT_EQ(runner.run("/bin/cat", {}, std::nullopt, std::string("fed through a pipe")).stdout,
            "fed through a pipe");
}

TEST(ProcessRunner, KeepsExactlyTheLastBytesOfALargeOutput) {
  RecoveryProcessRunner runner;
  const RecoveryCommandResult result = runner.run(probe, {"stderr-mib"});
  EXPECT_EQ(result.status, 1);
  std::string block(1 << 20, '\0');
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  // The probe writes 1,048,576 bytes, and only the last 262,144 are kept. The result must
  // therefore equal the block from offset 786,432 on, rebuilt here with the probe's formula so
  // that order is checked as well as size.
  ASSERT_EQ(result.stderr.size(), 262'144u);
  EXPECT_EQ(result.stderr, block.substr(block.size() - 262'144));
  EXPECT_EQ(result.stdout, "");
}

TEST(ProcessRunner, DeliversCompleteLinesInOrder) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  // Handlers get only lines ended by a newline, joined across chunk boundaries. The unterminated
  // "c" reaches no handler but stays in the captured text, as the comparison with all chunks below
  // shows.
  const Case cases[] = {
      {{"a\nb\nc"}, {"a", "b"}},         // a final line without feed stays out
      {{"one\ntwo\n"}, {"one", "two"}},  // two lines in one chunk
      {{"spl", "it ac", "ross\n", "next\n"},
       {"split across", "next"}},  // one line over three chunks
      {{"\n\n"}, {"", ""}},
  };
  // Each output's lines reach its own handler, and only its own; the bytes are kept all the same.
  for (const std::string stream : {"stdout", "stderr"}) {
    for (const Case& c : cases) {
      std::vector<std::string> arguments = {stream == "stdout" ? "chunks" : "stderr-chunks"};
      arguments.insert(arguments.end(), c.chunks.begin(), c.chunks.end());
      std::vector<std::string> outLines, errLines;
      RecoveryProcessRunner runner;
      const RecoveryCommandResult result = runner.run(
          probe, arguments, std::nullopt, std::nullopt,
          [&](const std::string& line) { outLines.push_back(line); },
          [&](const std::string& line) { errLines.push_back(line); });
      EXPECT_EQ(stream == "stdout" ? outLines : errLines, c.lines) << stream;
      EXPECT_TRUE((stream == "stdout" ? errLines : outLines).empty()) << stream;
      std::string all;
      for (const std::string& chunk : c.chunks) all += chunk;
      EXPECT_EQ(stream == "stdout" ? result.stdout : result.stderr, all) << stream;
      EXPECT_EQ(stream == "stdout" ? result.stderr : result.stdout, "") << stream;
    }
  }
}

TEST(ProcessRunner, ASignalledChildReturnsTheSignalNumber) {
  RecoveryProcessRunner runner;
  // A child killed by a signal reports the signal number as its status, 9 for SIGKILL.
  EXPECT_EQ(runner.run(probe, {"kill-self"}).status, 9);
  EXPECT_EQ(runner.run(probe, {"exit", "3"}).status, 3);
}

// The probe installs its SIGTERM ignore before printing "ready", so cancel reaches a child that
// will survive the first signal. At least 0.9 s elapsed shows the runner waits about a second
// before forcing the kill; 10 s bounds that wait.
TEST(ProcessRunner, CancelKillsAChildThatIgnoresTerminationAboutASecondLater) {
  RecoveryProcessRunner runner;
  std::promise<void> ready;
  auto run = std::async(std::launch::async, [&] {
    return runner.run(probe, {"stubborn"}, std::nullopt, std::nullopt,
                      [&](const std::string& line) {
                        if (line == "ready") ready.set_value();
                      });
  });
  ready.get_future().wait();
  const auto cancelledAt = std::chrono::steady_clock::now();
  runner.cancel();
  EXPECT_THROW(run.get(), RecoveryCancelled);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - cancelledAt).count();
  EXPECT_GE(seconds, 0.9);
  EXPECT_LT(seconds, 10.0);
}

// A child that neither writes nor computes for the stall limit is killed and the run fails
// as stopped responding; one that keeps writing, or keeps computing in silence, runs on.
TEST(ProcessRunner, AChildThatStopsRespondingIsEndedByTheWatchdog) {
  struct Case {
    std::string name;
    std::string script;
    bool stalls;
  };
  // kill -STOP halts the shell itself, so it neither writes nor uses processor time, and sleep 30
  // writes nothing. The echo loop writes every 0.2 s, inside the 700 ms limit, and the busy loop
  // keeps using processor time.
  const Case cases[] = {
      {"stopped by a signal", "kill -STOP $$", true},
      {"asleep in silence", "sleep 30", true},
      {"writing now and then", "for i in 1 2 3 4 5 6 7 8; do echo $i; sleep 0.2; done", false},
      {"computing in silence", "i=0; while [ $i -lt 400000 ]; do i=$((i+1)); done", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecoveryProcessRunner runner;
    runner.setStallLimit(std::chrono::milliseconds(700));
    const auto started = std::chrono::steady_clock::now();
    if (c.stalls) {
      try {
        runner.run("/bin/sh", {"-c", c.script});
        ADD_FAILURE() << "the run ended without the watchdog";
      } catch (const RecoveryToolStalled& stalled) {
        // The reported tool is the program's file name, sh for /bin/sh.
        EXPECT_EQ(stalled.tool(), "sh");
      }
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    } else {
      EXPECT_EQ(runner.run("/bin/sh", {"-c", c.script}).status, 0);
    }
  }
}

TEST(ProcessRunner, ACancelledRunnerStartsNothingUntilReset) {
  fixtures::TemporaryFolder folder;
  const auto marker = folder / "started";
  RecoveryProcessRunner runner;
  runner.cancel();  // with no child: only the flag
  EXPECT_TRUE(runner.isCancelled());
  EXPECT_THROW(runner.checkCancellation(), RecoveryCancelled);
  // Cancel with no child only sets the flag, and run then throws before starting anything, so
  // touch never creates the marker; reset clears the flag.
  EXPECT_THROW(runner.run("/usr/bin/touch", {marker.string()}), RecoveryCancelled);
  EXPECT_FALSE(std::filesystem::exists(marker));

  runner.reset();
  EXPECT_NO_THROW(runner.checkCancellation());
  EXPECT_EQ(runner.run("/usr/bin/touch", {marker.string()}).status, 0);
  EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST(ProcessRunner, AMissingProgramFailsWithThePlatformError) {
  RecoveryProcessRunner runner;
  try {
    runner.run("/nonexistent/tool", {});
    FAIL() << "a missing program must fail";
  } catch (const std::system_error& error) {
    // A program that cannot be started surfaces as system_error carrying the platform's errno.
    EXPECT_EQ(error.code().value(), ENOENT);
  }
  EXPECT_EQ(runner.run(probe, {"exit", "0"}).status, 0);  // the runner is still usable
}

// A tool never outlives Clipsalve: when the program that started it is killed (SIGKILL, no
// clean-up possible), the tool is killed with it.
TEST(ProcessRunner, AToolEndsWithItsParent) {
  fixtures::TemporaryFolder folder;
  const std::filesystem::path tool = folder / "tool";
  const std::filesystem::path started = folder / "started";
  // The tool writes its PID to a .part file and renames it, so the test never reads a half-written
  // number; exec keeps that PID for the sleep.
  fixtures::writeScript(tool, "echo $$ > '" + started.string() + ".part' && mv '" +
                                  started.string() + ".part' '" + started.string() +
                                  "'\nexec sleep 30");
  // The forked child plays the program that owns the runner; SIGKILL later leaves it no chance to
  // run clean-up code.
  const pid_t parent = fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    RecoveryProcessRunner runner;
    runner.run(tool, {});
    // _exit skips the atexit handlers and static destructors this forked copy inherited from the
    // test process.
    _exit(0);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(started) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(std::filesystem::exists(started));
  const auto bytes = fixtures::readFile(started);
  const pid_t child = std::stoi(std::string(bytes.begin(), bytes.end()));
  kill(parent, SIGKILL);
  waitpid(parent, nullptr, 0);
  // Gone, or a zombie waiting for whoever adopted it: either way it runs no more.
  const auto running = [child] {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string pid, name, state;
    // The third field of /proc/<pid>/stat is the state; a missing entry or Z counts as not
    // running. The name "(sleep)" holds no space, so splitting on whitespace finds the state.
    return static_cast<bool>(stat >> pid >> name >> state) && state != "Z";
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (running() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(running());
  // A surviving sleep is killed so it cannot outlive the test.
  if (running()) kill(child, SIGKILL);
}

TEST(ProcessRunner, DecodesInvalidUtf8WithReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  // "\xEF\xBF\xBD" is U+FFFD in UTF-8. A lone continuation byte, or a sequence cut off at the end,
  // gives one replacement. An overlong form and a surrogate give one per byte. Valid sequences
  // pass unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xA9tail", r + "tail"},     // a tail cut inside a character
      {"\xC3", r},                  // truncated two-byte sequence
      {"\xE2\x82", r},              // truncated three-byte sequence
      {"\xC0\xAF", r + r},          // overlong form
      {"\xED\xA0\x80", r + r + r},  // surrogate
      {"\xF0\x9F\x8E\xAC ok", "\xF0\x9F\x8E\xAC ok"},
      {"\xFF", r},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(decodeUTF8Lossy(input), expected) << input;
}

}  // namespace
}  // namespace clipsalve
