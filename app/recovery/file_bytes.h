// The bytes of a damaged file read by offset with pread, through a small window, for the scans
// of recordings of many gigabytes: they touch a few bytes per NAL unit, or stream through the
// payload once, and on virtual machines where every page first touched through a mapping costs
// a trap, reading only what is needed is several times faster than mapping the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace clipsalve {

class RecoveryFileBytes {
 public:
  // Opens the file read-only; fails with std::system_error.
  explicit RecoveryFileBytes(const std::filesystem::path& file);
  ~RecoveryFileBytes();
  RecoveryFileBytes(const RecoveryFileBytes&) = delete;
  RecoveryFileBytes& operator=(const RecoveryFileBytes&) = delete;

  std::int64_t size() const { return size_; }

  // Exactly `count` bytes at `offset`, which the caller keeps inside the file. The span stays
  // valid until the next call. Fails with std::system_error when the file cannot be read or has
  // become shorter since it was opened.
  std::span<const std::uint8_t> read(std::int64_t offset, std::int64_t count);
  // Up to `count` bytes at `offset` for a search moving forward: at least min(count, 4 KiB,
  // the rest of the file), more when the window already holds them.
  std::span<const std::uint8_t> chunk(std::int64_t offset, std::int64_t count);
  std::uint8_t at(std::int64_t offset) { return read(offset, 1)[0]; }
  // Keeps up to `count` bytes at `offset` at hand for later small reads, when the search has
  // them in memory now: a NAL unit's head, read again once the search has found its end.
  void retain(std::int64_t offset, std::int64_t count);

  // The whole file mapped read-only, for a walk that reads by offset through `descriptor()` and
  // takes only long stretches from the mapping. Mapped on first use; fails with
  // std::system_error.
  std::span<const std::uint8_t> mapped();
  int descriptor() const { return descriptor_; }

 private:
  // Bytes of the file held in memory, read with one or more preads.
  struct Window {
    std::vector<std::uint8_t> buffer;
    std::int64_t offset = 0;
    std::int64_t size = 0;

    bool holds(std::int64_t at, std::int64_t count) const {
      return at >= offset && at - offset <= size - count;
    }
  };

  void fill(Window& window, std::int64_t offset, std::int64_t length);

  std::filesystem::path file_;  // named in read errors
  int descriptor_ = -1;
  std::int64_t size_ = 0;
  // Searches move through `chunks_`; reads by offset (a NAL unit's header behind the search,
  // say) go through `reads_`, so that they never make the search read its chunk again.
  Window chunks_;
  Window reads_;
  void* mapping_ = nullptr;
};

}  // namespace clipsalve
