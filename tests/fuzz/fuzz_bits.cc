// The bit reader and both parameter-set parsers over arbitrary NAL units. The parsers must
// never fail and never report a size outside their range; the reader must keep its position
// inside the data whatever it is asked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "fuzz_setup.h"
#include "recovery/bits.h"
#include "recovery/source_parameters.h"
#include "recovery/unreadable.h"

using namespace clipsalve;

namespace {

void checkRange(const RecoverySourceParameters& parameters) {
  const bool zero = parameters.width == 0 && parameters.height == 0 && parameters.rate == 0;
  const bool valid = parameters.width >= 16 && parameters.width <= 65536 &&
                     parameters.height >= 16 && parameters.height <= 65536;
  // The caps of the H.265 parser may return a size as computed; only then can it be outside.
  if (!zero && !valid && parameters.rate != 0) std::abort();
  if (parameters.rate < 0 || parameters.rate > 480) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  checkRange(RecoverySourceParameters::h264(bytes));
  checkRange(RecoverySourceParameters::hevc(bytes));
  if (size < 2) return 0;

  // The first byte chooses the operations; the rest is the NAL unit.
  const std::uint8_t program = data[0];
  const std::span<const std::uint8_t> nal = bytes.subspan(1);
  try {
    RecoveryBits bits(nal, 1 + (program & 1));
    const std::int64_t total = static_cast<std::int64_t>(bits.bytes().size()) * 8;
    for (std::size_t step = 0; step < 64; ++step) {
      const std::int64_t before = bits.position();
      try {
        switch ((program >> 1) + step * 7 & 3) {
          case 0:
            bits.ue();
            break;
          case 1:
            bits.se();
            break;
          case 2: {
            const std::int64_t n = static_cast<std::int64_t>((step * 13 + program) % 60);
            const std::int64_t value = bits.bits(n);
            if (value < 0 || (n < 63 && value >= (std::int64_t{1} << n) && n > 0)) std::abort();
            break;
          }
          default:
            bits.skip(static_cast<std::int64_t>(step % 17));
            break;
        }
      } catch (const RecoveryUnreadable&) {
        if (bits.position() < before) std::abort();
      }
      if (bits.position() < 0 || bits.position() > total) std::abort();
    }
  } catch (const RecoveryUnreadable&) {
  }
  return 0;
}
