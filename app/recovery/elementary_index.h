// Turns a damaged file into a list of complete frames without the container's index: finds the
// NAL units of an Annex B or length-prefixed payload, classifies each one, groups them into
// access units with strict rules, collects the parameter sets and decides whether the last frame
// can be trusted. Whatever deviates from a well-formed stream is refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "recovery/byte_source.h"
#include "recovery/codec_parameters.h"
#include "recovery/file_bytes.h"
#include "recovery/frame_index.h"
#include "recovery/nal.h"

namespace clipsalve {

struct RecoveryStreamAnalysis {
  std::vector<RecoveryFrame> frames;
  RecoveryCodec codec = RecoveryCodec::h264;
  std::vector<std::uint8_t> parameters;  // start code + bytes per distinct set; empty if incomplete
  std::int64_t width = 0;
  std::int64_t height = 0;
  double rate = 0;
  bool droppedTail = false;
  std::vector<std::string> warnings;
};

namespace RecoveryElementaryIndex {

// Caps on what a hostile file can make the readers hold or walk.
inline constexpr std::int64_t maximumNALUnits = 2'000'000;
inline constexpr std::int64_t maximumNALSize = 67'108'864;
inline constexpr std::int64_t maximumParameterSetSize = 1'048'576;
inline constexpr std::int64_t maximumParameterSets = 256;
inline constexpr std::int64_t maximumParameterBytes = 4'194'304;

// Classifies one NAL unit lying in `data`; fails with the unsupported-format failure for bytes
// that are not a NAL unit of `codec` it can classify. Reads at most 64 bytes of a slice.
RecoveryNALDescription describe(const RecoveryNAL& nal, std::span<const std::uint8_t> data,
                                RecoveryCodec codec);

// Scans the file (read by offset, read-only) as Annex B or length-prefixed and analyses it for both
// codecs, requiring the parameter sets. Fails with the unsupported-format failure,
// std::system_error when the file cannot be read, or RecoveryCancelled.
RecoveryFrameIndex scan(const std::filesystem::path& url,
                        const RecoveryCancellationCheck& cancelled);
RecoveryFrameIndex scan(std::span<const std::uint8_t> data,
                        const RecoveryCancellationCheck& cancelled);

// Analyses the scanned NAL units as H.264 and as H.265; exactly one must succeed.
RecoveryStreamAnalysis choose(std::span<const RecoveryScannedNAL> nals,
                              const RecoveryTerminalNAL& terminal,
                              std::span<const std::uint8_t> data, bool requireParameters,
                              const RecoveryCancellationCheck& cancelled);

// Groups the scanned NAL units into frames assuming one codec.
RecoveryStreamAnalysis analyse(std::span<const RecoveryScannedNAL> nals,
                               const RecoveryTerminalNAL& terminal,
                               std::span<const std::uint8_t> data, RecoveryCodec codec,
                               bool requireParameters, const RecoveryCancellationCheck& cancelled);

}  // namespace RecoveryElementaryIndex
}  // namespace clipsalve

namespace clipsalve::detail {

// The scans over either kind of bytes; the public operations call these.
RecoveryFrameIndex elementaryScan(SpanBytes& bytes, const RecoveryCancellationCheck& cancelled);
RecoveryFrameIndex elementaryScan(RecoveryFileBytes& bytes,
                                  const RecoveryCancellationCheck& cancelled);

}  // namespace clipsalve::detail
