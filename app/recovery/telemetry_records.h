// The structure of an action camera's telemetry sample (GoPro's "gpmd", the GPMF layout): a run
// of key-length-value records, each a four-character key, a one-byte value type, a one-byte
// structure size and a two-byte repeat count, then size × repeat bytes of values padded to a
// multiple of four; a record of type 0 holds records itself. A run of such records whose
// lengths add up exactly to a stretch of bytes is what proves those bytes a telemetry sample.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace clipsalve::RecoveryTelemetryRecords {

// Records nest at most this deep in the samples cameras write (device, stream, values).
inline constexpr int maximumDepth = 8;

// Where each record of the run that begins at the start of `bytes` ends, counted from that
// start, in order, as long as records follow one another and fit in `bytes`; empty when no
// record begins there. A nested record counts only when its own records fill it exactly. A
// sample may close with fewer zero bytes than a record takes, where none fits: the ends
// after such filler are given too.
std::vector<std::int64_t> ends(std::span<const std::uint8_t> bytes);

// Whether `bytes` is exactly a run of whole records.
bool fills(std::span<const std::uint8_t> bytes, int depth = 0);

}  // namespace clipsalve::RecoveryTelemetryRecords
