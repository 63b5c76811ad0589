#include "recovery/telemetry_records.h"

#include <algorithm>
#include <string_view>

#include "recovery/byte_order.h"

namespace clipsalve::RecoveryTelemetryRecords {
namespace {

constexpr std::size_t headerSize = 8;
// A record holds at least one value of four bytes.
constexpr std::size_t smallestRecord = headerSize + 4;

// A key is four characters of upper-case letters and digits, opening with a letter (DEVC,
// STRM, GPS5, ACCL); the camera's own keys keep to them.
bool key(std::span<const std::uint8_t> bytes) {
  const auto letter = [](std::uint8_t c) { return c >= 'A' && c <= 'Z'; };
  const auto digit = [](std::uint8_t c) { return c >= '0' && c <= '9'; };
  if (!letter(bytes[0])) return false;
  for (std::size_t i = 1; i < 4; ++i) {
    if (!letter(bytes[i]) && !digit(bytes[i])) return false;
  }
  return true;
}

// The value types of the layout: 0 nests records, the others are numbers, text, dates,
// identifiers and structures of them ('?').
bool valueType(std::uint8_t type) {
  if (type == 0) return true;
  for (const char known : std::string_view("bBcdfFGhHjJlLqQsSUu?")) {
    if (type == static_cast<std::uint8_t>(known)) return true;
  }
  return false;
}

// The length of the record at the start of `bytes`, header and padding included; 0 when none
// begins there or it does not fit.
std::size_t recordLength(std::span<const std::uint8_t> bytes, int depth) {
  if (bytes.size() < headerSize || !key(bytes)) return 0;
  RecoveryByteCursor header(bytes, 4);
  const std::uint8_t type = header.u8();
  const std::uint8_t structureSize = header.u8();
  const std::uint16_t repeat = header.u16();
  if (!valueType(type)) return 0;
  // At most 255 × 65,535 bytes: no product overflows.
  const std::size_t values = std::size_t{structureSize} * repeat;
  const std::size_t padded = (values + 3) / 4 * 4;
  if (padded > bytes.size() - headerSize) return 0;
  if (type == 0 && !fills(bytes.subspan(headerSize, values), depth + 1)) return 0;
  return headerSize + padded;
}

}  // namespace

bool fills(std::span<const std::uint8_t> bytes, int depth) {
  if (depth > maximumDepth) return false;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t length = recordLength(bytes.subspan(at), depth);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::vector<std::int64_t> ends(std::span<const std::uint8_t> bytes) {
  std::vector<std::int64_t> found;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t length = recordLength(bytes.subspan(at), 0);
    if (length == 0) break;
    at += length;
    found.push_back(static_cast<std::int64_t>(at));
    // Where no record fits in what is left of a sample, the writer fills it with zeros.
    for (std::size_t filler = 4; filler < smallestRecord; filler += 4) {
      if (at + filler > bytes.size()) break;
      const auto zeros = bytes.subspan(at, filler);
      if (std::any_of(zeros.begin(), zeros.end(), [](std::uint8_t b) { return b != 0; })) break;
      found.push_back(static_cast<std::int64_t>(at + filler));
    }
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

}  // namespace clipsalve::RecoveryTelemetryRecords
