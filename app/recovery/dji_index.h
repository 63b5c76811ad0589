// The frame index of a damaged file: its complete frames, what is known of the picture, and how
// it was framed. `scan` reads DJI's interleaved layout (length-prefixed NAL units between
// protocol-buffer metadata records) and falls back to the generic elementary scan for any other
// file. The stream rebuild and the automatic recovery work from this index.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "engine/repair_types.h"
#include "recovery/nal.h"

namespace clipsalve {

// Bytes between the video's chunks that the interleaved scan took for another track's (sound,
// timecode, telemetry): [begin, end), after `pictures` complete pictures in decoding order.
// `atEnd`: the stretch runs to where the data stops.
struct RecoveryOtherStretch {
  std::int64_t begin = 0;
  std::int64_t end = 0;
  std::int64_t pictures = 0;
  bool atEnd = false;

  bool operator==(const RecoveryOtherStretch&) const = default;
};

struct RecoveryDJIIndex {
  std::vector<RecoveryFrame> frames;  // complete frames, in file order
  std::int64_t width = 0;             // 0 when unknown
  std::int64_t height = 0;
  double frameRate = 0;  // normalised; 0 when unknown
  bool truncatedTail = false;
  // The recording ended in a run of zero bytes (preallocated space, a file rebuilt by a
  // filesystem check): the end of the file held no data. truncatedTail is then set as well.
  bool zeroFilledTail = false;
  std::int64_t skippedMetadataBytes = 0;
  RecoveryCodec codec = RecoveryCodec::h264;
  std::vector<std::uint8_t> parameterSets;  // each preceded by 00 00 00 01
  RecoveryFraming framing = RecoveryFraming::annexB;
  std::vector<std::string> warnings;  // localised
  // Interleaved scan only: every stretch stepped over, in file order.
  std::vector<RecoveryOtherStretch> otherStretches;

  bool hasTiming() const;
  bool hasSourceDimensions() const { return width > 0 && height > 0; }

  // The failure of every stream reader for data it cannot read with certainty.
  static RepairFailure unsupported();

  // Reads the file by offset (read-only, never copied whole). RecoveryCancelled is passed on as it
  // is; every other failure of the DJI reading gives way to RecoveryElementaryIndex::scan, whose
  // result or failure is returned.
  static RecoveryDJIIndex scan(const std::filesystem::path& url,
                               const RecoveryCancellationCheck& cancelled);
  // The same over bytes already in memory (the fallback scans the same bytes).
  static RecoveryDJIIndex scan(std::span<const std::uint8_t> data,
                               const RecoveryCancellationCheck& cancelled);
  // The DJI reading alone, without the fallback: fails with the unsupported-format failure when
  // the layout is not DJI's or cannot be read with certainty.
  static RecoveryDJIIndex readInterleaved(std::span<const std::uint8_t> data,
                                          const RecoveryCancellationCheck& cancelled);
};

}  // namespace clipsalve
