/*
 * Splits a NAL unit's bytes at start codes found inside it: joinedUnitEnd finds where a piece
 * stops, and startCodeAfterUnit steps over the start code that follows it.
 */
#include "recovery/joined_units.h"

namespace clipsalve {

// Finds the first 00 00 00, 00 00 01 or 00 00 02, or returns size when there is none. For 41 00 00
// 01, i=0 steps one byte and i=1 matches, so the result is 1.
std::size_t joinedUnitEnd(std::span<const std::uint8_t> bytes) {
  const std::size_t size = bytes.size();
  // Looks at every third byte first: where it is above 2, no pattern can cover it.
  std::size_t i = 0;
  while (i + 2 < size) {
    if (bytes[i + 2] > 2) {
      i += 3;
    } else if (bytes[i + 1] != 0) {
      i += 2;
    } else if (bytes[i] != 0) {
      i += 1;
    } else {
      return i;
    }
  }
  return size;
}

// Returns the count of leading zeros plus the 01, with at least two zeros needed; zeros up to the
// end take the rest.
std::optional<std::size_t> startCodeAfterUnit(std::span<const std::uint8_t> bytes) {
  std::size_t zeros = 0;
  while (zeros < bytes.size() && bytes[zeros] == 0) ++zeros;
  if (zeros == bytes.size()) return zeros;
  if (zeros < 2 || bytes[zeros] != 1) return std::nullopt;
  return zeros + 1;
}

std::optional<std::vector<RecoveryJoinedUnit>> joinedUnits(std::span<const std::uint8_t> unit) {
  std::vector<RecoveryJoinedUnit> units;
  std::size_t at = 0;
  while (at < unit.size()) {
    // Too many pieces, an empty piece, or a gap that is not a start code rejects the whole unit.
    if (units.size() == maximumJoinedUnits) return std::nullopt;
    const std::size_t size = joinedUnitEnd(unit.subspan(at));
    if (size == 0) return std::nullopt;  // a NAL unit has at least its header
    units.push_back({at, size});
    at += size;
    if (at == unit.size()) break;
    const auto startCode = startCodeAfterUnit(unit.subspan(at));
    if (!startCode) return std::nullopt;
    at += *startCode;
  }
  if (units.empty()) return std::nullopt;
  return units;
}

}  // namespace clipsalve
