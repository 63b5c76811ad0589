// The NAL describer over arbitrary data and arbitrary NAL records, including ones that point
// outside the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "fuzz_setup.h"
#include "recovery/elementary_index.h"
#include "recovery/unreadable.h"

using namespace clipsalve;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 18) return 0;
  // 8 bytes of offset, 8 of size, 1 of prefix size, 1 of codec; the rest is the file.
  std::int64_t offset = 0;
  std::int64_t length = 0;
  std::memcpy(&offset, data, 8);
  std::memcpy(&length, data + 8, 8);
  const auto prefixSize = static_cast<std::int32_t>(static_cast<std::int8_t>(data[16]));
  const RecoveryCodec codec = (data[17] & 1) ? RecoveryCodec::hevc : RecoveryCodec::h264;
  const std::span<const std::uint8_t> file(data + 18, size - 18);
  for (const std::int64_t chosenOffset : {offset, offset & 0xFF}) {
    for (const std::int64_t chosenSize : {length, length & 0x3FF}) {
      const RecoveryNAL nal{chosenOffset, chosenSize, 0, prefixSize};
      try {
        const RecoveryNALDescription description =
            RecoveryElementaryIndex::describe(nal, file, codec);
        if (description.nal.offset != nal.offset || description.nal.size != nal.size) std::abort();
        if (description.isVCL != description.firstSlice.has_value()) std::abort();
        if (description.sliceAddress &&
            (*description.sliceAddress < 0 || *description.sliceAddress > 0xFFFFFF)) {
          std::abort();
        }
      } catch (const RecoveryUnreadable&) {
      }
    }
  }
  return 0;
}
