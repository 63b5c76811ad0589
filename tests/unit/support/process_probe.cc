// Child program for the runner tests: each mode shows one thing the runner must get right.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

extern char** environ;

static void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const std::string mode = argv[1];
  if (mode == "args") {  // each argument as "[text]" on its own line
    for (int i = 2; i < argc; ++i) writeAll(1, "[" + std::string(argv[i]) + "]\n");
    return 0;
  }
  if (mode == "env") {
    for (char** e = environ; *e; ++e) writeAll(1, std::string(*e) + "\n");
    return 0;
  }
  if (mode == "fds") {  // open descriptors, without the one used to list them
    DIR* dir = opendir("/proc/self/fd");
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      if (std::atoi(entry->d_name) == own) continue;
      writeAll(1, std::string(entry->d_name) + "\n");
    }
    closedir(dir);
    char target[256] = {};
    const ssize_t n = readlink("/proc/self/fd/0", target, sizeof target - 1);
    if (n > 0) writeAll(1, "stdin=" + std::string(target, static_cast<std::size_t>(n)) + "\n");
    return 0;
  }
  if (mode == "cwd") {
    char buffer[4096];
    writeAll(1, std::string(getcwd(buffer, sizeof buffer)) + "\n");
    return 0;
  }
  if (mode == "stderr-mib") {  // 1 MiB of numbered bytes on standard error, then status 1
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i)
      block[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    writeAll(2, block);
    return 1;
  }
  if (mode == "chunks" || mode == "stderr-chunks") {
    // Pieces written with pauses so each arrives as its own chunk, on one output or the other.
    const int fd = mode == "chunks" ? 1 : 2;
    for (int i = 2; i < argc; ++i) {
      writeAll(fd, argv[i]);
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    return 0;
  }
  if (mode == "kill-self") {
    raise(SIGKILL);
    return 0;
  }
  if (mode == "stubborn") {  // ignores SIGTERM and would run for a minute
    signal(SIGTERM, SIG_IGN);
    writeAll(1, "ready\n");
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
  }
  if (mode == "sleep") {
    writeAll(1, "ready\n");
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
  }
  if (mode == "exit") return std::atoi(argv[2]);
  return 64;
}
