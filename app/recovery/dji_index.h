// DJI's interleaved layout: length-prefixed NAL units between protocol-buffer metadata records.
// `scan` reads it and falls back to the generic elementary scan for any other file, so it is
// where every scan of a damaged file starts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "recovery/frame_index.h"
#include "recovery/nal.h"

namespace clipsalve {

struct RecoveryDJIIndex {
  // Reads the file by offset (read-only, never copied whole). RecoveryCancelled is passed on as it
  // is; every other failure of the DJI reading gives way to RecoveryElementaryIndex::scan, whose
  // result or failure is returned.
  static RecoveryFrameIndex scan(const std::filesystem::path& url,
                                 const RecoveryCancellationCheck& cancelled);
  // The same over bytes already in memory (the fallback scans the same bytes).
  static RecoveryFrameIndex scan(std::span<const std::uint8_t> data,
                                 const RecoveryCancellationCheck& cancelled);
  // The DJI reading alone, without the fallback: fails with the unsupported-format failure when
  // the layout is not DJI's or cannot be read with certainty.
  static RecoveryFrameIndex readInterleaved(std::span<const std::uint8_t> data,
                                            const RecoveryCancellationCheck& cancelled);
};

}  // namespace clipsalve
