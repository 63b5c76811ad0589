// The box walk over arbitrary files: what it returns always lies inside the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "fuzz_setup.h"
#include "recovery/media_bounds.h"
#include "recovery/unreadable.h"

using namespace clipsalve;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const auto bounds = RecoveryMediaBounds::find(std::span<const std::uint8_t>(data, size));
    if (bounds && (bounds->lower < 8 || bounds->lower > bounds->upper ||
                   bounds->upper > static_cast<std::int64_t>(size))) {
      std::abort();
    }
  } catch (const RecoveryUnreadable&) {
  }
  return 0;
}
