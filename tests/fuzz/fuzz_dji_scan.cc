// The DJI reader, with its fallback to the elementary scan, over arbitrary files.
#include <cstddef>
#include <cstdint>

#include "engine/repair_types.h"
#include "fuzz_setup.h"
#include "recovery/dji_index.h"
#include "scan_checks.h"

using namespace clipsalve;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  try {
    const RecoveryDJIIndex index = RecoveryDJIIndex::scan(bytes, nullptr);
    fuzzing::checkIndex(index, bytes);
    if (index.framing == RecoveryFraming::dji &&
        (index.width < 16 || index.width > 65536 || index.height < 16 || index.height > 65536)) {
      std::abort();
    }
  } catch (const RepairFailure&) {
  }
  return 0;
}
