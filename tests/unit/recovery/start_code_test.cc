#include "recovery/start_code.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace clipsalve::detail {
namespace {

// Every search must find the same start code as the simplest one, from every starting point,
// whatever lies around the block boundaries of the wide ones: zero runs, 00 00 00 01, 00 00 02,
// start codes straddling a boundary or ending right at the end of the data.
TEST(StartCodeSearch, EveryVariantAgreesWithTheSimplestOne) {
  std::mt19937 random(7);
  std::vector<std::uint8_t> data(1000);
  for (auto& byte : data) byte = static_cast<std::uint8_t>(1 + random() % 255);
  const auto plant = [&](std::size_t at, std::vector<std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size() && at + i < data.size(); ++i) data[at + i] = bytes[i];
  };
  plant(10, {0, 0, 2});
  plant(31, {0, 0, 0, 1});  // across the 32-byte half of a 64-byte block
  plant(62, {0, 0, 1});     // its last two bytes in the next block
  plant(100, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  plant(190, {0, 0, 3, 0, 0, 1});
  plant(255, {0, 0, 1});
  plant(640, {0, 0});     // a pair with no 01 after it
  plant(997, {0, 0, 1});  // ends exactly at the end

  const std::vector<StartCodeSearch> searches = startCodeSearches();
  ASSERT_GE(searches.size(), 2u);
  const std::uint8_t* end = data.data() + data.size();
  for (std::size_t from = 0; from <= data.size(); ++from) {
    const std::uint8_t* expected = searches.front()(data.data() + from, end);
    for (std::size_t k = 1; k < searches.size(); ++k) {
      ASSERT_EQ(searches[k](data.data() + from, end), expected)
          << "variant " << k << " from " << from;
    }
    // A shorter range ending inside the next start code must not find it.
    if (expected != end && expected + 2 <= end) {
      for (std::size_t k = 0; k < searches.size(); ++k) {
        EXPECT_EQ(searches[k](data.data() + from, expected + 2), expected + 2) << k;
      }
    }
  }
  std::vector<std::ptrdiff_t> found;
  for (const std::uint8_t* p = findStartCode(data.data(), end); p != end;
       p = findStartCode(p + 1, end)) {
    found.push_back(p - data.data());
  }
  EXPECT_EQ(found, (std::vector<std::ptrdiff_t>{32, 62, 117, 193, 255, 997}));
}

}  // namespace
}  // namespace clipsalve::detail
