// Any bytes as the healthy clip that camera learning reads: its header reading answers with
// settings it can stand behind or with its one failure, never from outside the data. Settings
// read hold a rate from 1 to 240 and parameter sets in Annex B.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/camera_header.h"
#include "engine/repair_types.h"
#include "fuzz_setup.h"
#include "recovery/unreadable.h"

using namespace clipsalve;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RecoveryCameraHeader header;
  try {
    header = readCameraHeader(std::span<const std::uint8_t>(data, size));
  } catch (const RepairFailure&) {
    return 0;
  } catch (const RecoveryUnreadable&) {
    return 0;
  }
  const RecoveryLearnedSettings& settings = header.settings;
  if (!(settings.nominalFrameRate >= 1 && settings.nominalFrameRate <= 240)) std::abort();
  if (settings.frameRateNumerator < 1 || settings.frameRateDenominator < 1) std::abort();
  // A start code, then a set of at least one byte.
  const std::vector<std::uint8_t>& bytes = settings.parameters;
  const std::vector<std::uint8_t> startCode = {0, 0, 0, 1};
  if (bytes.size() < 5 || !std::equal(startCode.begin(), startCode.end(), bytes.begin()))
    std::abort();
  return 0;
}
