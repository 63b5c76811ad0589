// The elementary scan (Annex B or length-prefixed, both codecs) over arbitrary files.
#include <cstddef>
#include <cstdint>

#include "fuzz_setup.h"
#include "recovery/elementary_index.h"
#include "recovery/unreadable.h"
#include "scan_checks.h"

using namespace clipsalve;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  try {
    fuzzing::checkIndex(RecoveryElementaryIndex::scan(bytes, nullptr), bytes);
  } catch (const RecoveryUnreadable&) {
  }
  return 0;
}
