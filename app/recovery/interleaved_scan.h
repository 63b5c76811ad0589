// The elementary index over a length-prefixed payload in which other tracks' chunks lie between
// the video's, as cameras and phones write them: the walk of stream_walker.h, which proves where
// the video starts again after each of them, turned into the frame index the rest of the
// recovery reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "recovery/byte_source.h"
#include "recovery/codec_parameters.h"
#include "recovery/file_bytes.h"
#include "recovery/frame_index.h"
#include "recovery/nal.h"

namespace clipsalve {
namespace RecoveryElementaryIndex {

// Reads a length-prefixed payload whose video chunks alternate with chunks of other tracks
// (sound, timecode, telemetry): it walks the video unit by unit and steps over every other
// track's chunk by proving where a chain of the stream's NAL units starts again, so no byte of
// another track is taken for video. The parameter sets are the stream's own, found at the head
// of its first picture, or `known` (a learned camera's) when given; then the stream need carry
// none, and the index's parameterSets stay empty. A zero-filled tail ends the recording
// (zeroFilledTail). Fails like scan.
RecoveryFrameIndex scanInterleaved(const std::filesystem::path& url,
                                   const RecoveryCancellationCheck& cancelled,
                                   const RecoveryCodecParameters* known = nullptr);
RecoveryFrameIndex scanInterleaved(std::span<const std::uint8_t> data,
                                   const RecoveryCancellationCheck& cancelled,
                                   const RecoveryCodecParameters* known = nullptr);

// How far into the payload the first picture's parameter sets are looked for.
inline constexpr std::int64_t parameterSearchWindow = 16 * 1024 * 1024;

}  // namespace RecoveryElementaryIndex

namespace detail {

// The scan over either kind of bytes; the public operations, and the elementary scan when it
// finds chunks of other tracks between the video's, call these.
RecoveryFrameIndex interleavedScan(SpanBytes& bytes, const RecoveryCancellationCheck& cancelled,
                                   const RecoveryCodecParameters* known);
RecoveryFrameIndex interleavedScan(RecoveryFileBytes& bytes,
                                   const RecoveryCancellationCheck& cancelled,
                                   const RecoveryCodecParameters* known);

}  // namespace detail
}  // namespace clipsalve
