// The DJI reader, with its fallback to the elementary scan, over arbitrary files: read from
// memory and read from a file by offset, which must agree.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_setup.h"
#include "recovery/dji_index.h"
#include "recovery/unreadable.h"
#include "scan_checks.h"

using namespace clipsalve;

namespace {

// Reads the bytes in memory; a RecoveryUnreadable becomes an empty result, so a refusal is an
// outcome compared below rather than a crash.
std::optional<RecoveryFrameIndex> scanMemory(std::span<const std::uint8_t> bytes) {
  try {
    return RecoveryDJIIndex::scan(bytes, nullptr);
  } catch (const RecoveryUnreadable&) {
    return std::nullopt;
  }
}

std::optional<RecoveryFrameIndex> scanFile(std::span<const std::uint8_t> bytes) {
  // The path is built once per process, and the pid keeps parallel fuzzing processes apart; each
  // input reopens it with "wb", which truncates the previous input.
  static const std::string path = "/dev/shm/clipsalve-fuzz-dji-" + std::to_string(::getpid());
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  // An empty input still leaves a zero-length file, so both reads see the same empty case.
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
    std::abort();
  // Closing before the scan flushes every byte, so the file reader sees the whole input.
  std::fclose(file);
  try {
    return RecoveryDJIIndex::scan(std::filesystem::path(path), nullptr);
  } catch (const RecoveryUnreadable&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::optional<RecoveryFrameIndex> fromMemory = scanMemory(bytes);
  if (fromMemory) {
    fuzzing::checkIndex(*fromMemory, bytes);
    // The size bounds hold only when DJI framing was chosen; an elementary fallback answers to
    // checkIndex alone.
    if (fromMemory->framing == RecoveryFraming::dji &&
        (fromMemory->width < 16 || fromMemory->width > 65536 || fromMemory->height < 16 ||
         fromMemory->height > 65536)) {
      std::abort();
    }
  }
  const std::optional<RecoveryFrameIndex> fromFile = scanFile(bytes);
  // Both reads must refuse the same inputs.
  if (fromMemory.has_value() != fromFile.has_value()) std::abort();
  // fromFile is dereferenced only once the check above has shown that both are present.
  if (fromMemory && (fromMemory->frames != fromFile->frames ||
                     fromMemory->parameterSets != fromFile->parameterSets ||
                     fromMemory->skippedMetadataBytes != fromFile->skippedMetadataBytes ||
                     fromMemory->framing != fromFile->framing)) {
    std::abort();
  }
  return 0;
}
