// The elementary index's walk over other tracks' chunks, over arbitrary payloads: read from
// memory and read from a file by offset (with the long stretches from a mapping), which must
// agree; every frame it gives lies inside the file, in order.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/repair_types.h"
#include "fuzz_setup.h"
#include "recovery/elementary_index.h"
#include "scan_checks.h"

using namespace clipsalve;

namespace {

std::optional<RecoveryDJIIndex> scanMemory(std::span<const std::uint8_t> bytes) {
  try {
    return RecoveryElementaryIndex::scanInterleaved(bytes, nullptr);
  } catch (const RepairFailure&) {
    return std::nullopt;
  }
}

std::optional<RecoveryDJIIndex> scanFile(std::span<const std::uint8_t> bytes) {
  static const std::string path =
      "/dev/shm/clipsalve-fuzz-interleaved-" + std::to_string(::getpid());
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
    std::abort();
  std::fclose(file);
  try {
    return RecoveryElementaryIndex::scanInterleaved(std::filesystem::path(path), nullptr);
  } catch (const RepairFailure&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::optional<RecoveryDJIIndex> fromMemory = scanMemory(bytes);
  if (fromMemory) fuzzing::checkIndex(*fromMemory, bytes);
  const std::optional<RecoveryDJIIndex> fromFile = scanFile(bytes);
  if (fromMemory.has_value() != fromFile.has_value()) std::abort();
  if (fromMemory && (fromMemory->frames != fromFile->frames ||
                     fromMemory->parameterSets != fromFile->parameterSets ||
                     fromMemory->truncatedTail != fromFile->truncatedTail ||
                     fromMemory->zeroFilledTail != fromFile->zeroFilledTail)) {
    std::abort();
  }
  return 0;
}
