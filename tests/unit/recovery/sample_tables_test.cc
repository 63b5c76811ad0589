// A track's sample tables: the one size every sample has, whether the sample size table states
// it once or lists it for each sample, as a camera lists its one timecode sample.
#include <gtest/gtest.h>

#include "boxes.h"
#include "recovery/sample_tables.h"

namespace clipsalve::testing {
namespace {

Bytes fullBox(const std::string& type, const Bytes& payload) {
  return box(type, concat({{0, 0, 0, 0}, payload}));
}

// One chunk of every sample, the sample sizes as given: a stated size, or a list.
Bytes tables(std::uint32_t sample_size, const std::vector<std::uint32_t>& entry_sizes) {
  const std::size_t samples = sample_size > 0 ? 3 : entry_sizes.size();
  Bytes stsz;
  put(stsz, sample_size, 4);
  put(stsz, samples, 4);
  for (const std::uint32_t size : entry_sizes) put(stsz, size, 4);
  Bytes stco;
  put(stco, 1, 4);
  put(stco, 1000, 4);
  Bytes stsc;
  put(stsc, 1, 4);
  put(stsc, 1, 4);
  put(stsc, samples, 4);
  put(stsc, 1, 4);
  Bytes stts;
  put(stts, 1, 4);
  put(stts, samples, 4);
  put(stts, 1001, 4);
  return box("stbl", concat({fullBox("stts", stts), fullBox("stsc", stsc), fullBox("stsz", stsz),
                             fullBox("stco", stco)}));
}

TEST(SampleTables, TellTheOneSizeEverySampleHas) {
  struct Case {
    std::string name;
    std::uint32_t sample_size;
    std::vector<std::uint32_t> entries;
    std::uint32_t constant;
    std::uint32_t shared;
  };
  const Case cases[] = {
      {"stated once", 4, {}, 4, 4},
      {"one sample listed", 0, {4}, 0, 4},
      {"every sample listed alike", 0, {16, 16, 16}, 0, 16},
      {"sizes that differ", 0, {16, 620, 16}, 0, 0},
  };
  for (const Case& c : cases) {
    const Bytes bytes = tables(c.sample_size, c.entries);
    int budget = 100;
    const RecoverySampleTables read = RecoverySampleTables::read(
        RecoveryMp4Box{"stbl", bytes, std::span<const std::uint8_t>(bytes).subspan(8)}, budget);
    EXPECT_EQ(read.constantSampleSize, c.constant) << c.name;
    EXPECT_EQ(read.sharedSampleSize, c.shared) << c.name;
  }
}

// A list that claims more entries than its box holds is cut off, not read past its end.
TEST(SampleTables, RefuseASizeListCutShort) {
  Bytes bytes = tables(0, {16, 16});
  // sample_count of stsz, after its header, version and flags, and sample_size: 9 where 2
  // are written.
  bytes[findBox(bytes, "stsz") + 8 + 4 + 4 + 3] = 9;
  int budget = 100;
  EXPECT_ANY_THROW(RecoverySampleTables::read(
      RecoveryMp4Box{"stbl", bytes, std::span<const std::uint8_t>(bytes).subspan(8)}, budget));
}

}  // namespace
}  // namespace clipsalve::testing
