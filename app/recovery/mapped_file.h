// A whole file mapped read-only into memory (MAP_PRIVATE), for code that wants a file as one
// span of bytes without copying it (the readers' span entry points accept it). The damaged file
// is never opened for writing. The scans themselves read by offset (RecoveryFileBytes): on
// virtual machines every page first touched through a mapping costs a trap. A file that shrinks
// while it is mapped ends the process with SIGBUS on the next access beyond its new end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace clipsalve {

class RecoveryMappedFile {
 public:
  // Fails with std::system_error when the file cannot be opened, examined or mapped.
  explicit RecoveryMappedFile(const std::filesystem::path& file);
  ~RecoveryMappedFile();
  RecoveryMappedFile(const RecoveryMappedFile&) = delete;
  RecoveryMappedFile& operator=(const RecoveryMappedFile&) = delete;
  RecoveryMappedFile(RecoveryMappedFile&& other) noexcept;
  RecoveryMappedFile& operator=(RecoveryMappedFile&& other) noexcept;

  // The file's bytes; empty for an empty file.
  std::span<const std::uint8_t> bytes() const { return {address_, size_}; }
  std::size_t size() const { return size_; }

 private:
  void release() noexcept;
  const std::uint8_t* address_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace clipsalve
