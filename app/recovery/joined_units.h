// NAL units joined by Annex B start codes inside one length-prefixed unit, as some phones write
// every sample: one length around a prefix NAL unit, an SEI and a slice. A decoder ends a NAL
// unit at the first 00 00 00, 00 00 01 or 00 00 02 inside it (emulation prevention keeps those
// out of every NAL unit) and reads what follows, up to the end of the length, as units delimited
// by start codes. These functions read the bytes the same way for the stream walker; the bytes a
// repair writes stay the sample's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace clipsalve {

// Units in one length-prefixed unit: a few (delimiter, parameter sets, SEI, prefix NAL unit,
// slice) where phones write them; more is not read as video.
inline constexpr std::size_t maximumJoinedUnits = 64;

// Where the NAL unit that begins `bytes` ends as a decoder reads it: at the first byte of the
// first 00 00 00, 00 00 01 or 00 00 02, or at the end of the bytes.
std::size_t joinedUnitEnd(std::span<const std::uint8_t> bytes);

// `bytes` begin where a unit ended (joinedUnitEnd): the size of the start code there, zero
// bytes then 01; bytes.size() when zeros run to the end (trailing_zero_8bits); nothing when
// the zeros are followed by anything else (00 00 02), which no start code is.
std::optional<std::size_t> startCodeAfterUnit(std::span<const std::uint8_t> bytes);

// One NAL unit inside a length-prefixed unit: its header's offset in the unit's bytes, and its
// size.
struct RecoveryJoinedUnit {
  std::size_t offset = 0;
  std::size_t size = 0;
  friend bool operator==(const RecoveryJoinedUnit&, const RecoveryJoinedUnit&) = default;
};

// Every NAL unit a decoder reads in the bytes of one length-prefixed unit, in order; a unit
// without an inner start code is one unit of its whole size. Nothing when a unit would be empty,
// when the bytes after a unit's end are no start code, or when there are more than
// maximumJoinedUnits.
std::optional<std::vector<RecoveryJoinedUnit>> joinedUnits(std::span<const std::uint8_t> unit);

}  // namespace clipsalve
