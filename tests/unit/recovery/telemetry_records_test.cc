/*
 * Checks RecoveryTelemetryRecords on runs of key-length-value records built by record(). ends
 * lists where each record at the top of a run ends and stops at the first bytes that are not a
 * record. fills holds only when records cover every byte. Nested records, of type 0, must be
 * filled exactly by their own records, and nesting beyond maximumDepth is refused.
 */
#include "recovery/telemetry_records.h"

#include <gtest/gtest.h>

#include <string>

#include "boxes.h"

namespace clipsalve {
namespace {

using testing::Bytes;
using testing::concat;
using testing::put;

// One key-length-value record: key, type, structure size, repeat, then the values padded to
// four bytes (with `padding` as the filler byte).
Bytes record(const std::string& key, std::uint8_t type, std::uint8_t size, std::uint16_t repeat,
             const Bytes& values, std::uint8_t padding = 0) {
  Bytes bytes(key.begin(), key.end());
  bytes.push_back(type);
  bytes.push_back(size);
  // The two-byte repeat count completes an eight-byte header before the values.
  put(bytes, repeat, 2);
  bytes.insert(bytes.end(), values.begin(), values.end());
  while (bytes.size() % 4 != 0) bytes.push_back(padding);
  return bytes;
}

TEST(TelemetryRecords, EndsOfTheRunOfRecords) {
  // 8 header bytes plus 2 structures of 20 make 48, already a multiple of four.
  const Bytes gps = record("GPS5", 'l', 20, 2, Bytes(40, 7));               // 48 bytes
  // 8 + 5 = 13, padded to 16.
  const Bytes name = record("STNM", 'c', 1, 5, {'A', 'c', 'c', 'l', ' '});  // 16 bytes
  // Structure size 1 repeated 64 times covers exactly the two records inside: 8 + 64 = 72.
  const Bytes nested = record("STRM", 0, 1, 64, concat({gps, name}));       // 72 bytes
  const Bytes junk = {0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
  const struct {
    std::string what;
    Bytes bytes;
    std::vector<std::int64_t> ends;
  } cases[] = {
      {"two flat records", concat({gps, name}), {48, 64}},
      {"a nested record, then bytes of no record", concat({nested, junk}), {72}},
      {"zero filler closing a sample", concat({name, Bytes(8, 0), name}), {16, 20, 24}},
      {"a key of lower-case letters", record("gps5", 'l', 4, 1, Bytes(4, 1)), {}},
      {"an unknown value type", record("GPS5", 'x', 4, 1, Bytes(4, 1)), {}},
      {"values past the end", Bytes(gps.begin(), gps.end() - 4), {}},
      {"a nested record its records do not fill",
       record("DEVC", 0, 1, 20, concat({name, Bytes(4, 9)})),
       {}},
      {"nothing", {}, {}},
  };
  // Zero filler yields an end at each four-byte word, 20 and 24, and the record after it is not
  // listed.
  for (const auto& c : cases) {
    EXPECT_EQ(RecoveryTelemetryRecords::ends(c.bytes), c.ends) << c.what;
  }
}

TEST(TelemetryRecords, FillsOnlyWholeRuns) {
  const Bytes name = record("STNM", 'c', 1, 5, {'A', 'c', 'c', 'l', ' '});
  EXPECT_TRUE(RecoveryTelemetryRecords::fills(concat({name, name})));
  EXPECT_FALSE(RecoveryTelemetryRecords::fills(concat({name, Bytes{1, 2, 3, 4}})));
  // Nesting deeper than the layout ever goes is not believed.
  Bytes deep = name;
  // Runs maximumDepth + 2 times, each wrapper's repeat equal to the inner size, so every level is
  // filled exactly and only the depth is wrong.
  for (int level = 0; level <= RecoveryTelemetryRecords::maximumDepth + 1; ++level)
    deep = record("DEVC", 0, 1, static_cast<std::uint16_t>(deep.size()), deep);
  EXPECT_FALSE(RecoveryTelemetryRecords::fills(deep));
}

}  // namespace
}  // namespace clipsalve
