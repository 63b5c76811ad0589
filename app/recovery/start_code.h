// The search for Annex B start codes, the inner loop of indexing a raw stream. Two zero bytes in
// a row are rare in coded video (only start codes and emulation prevention make them), so many
// positions are tested at once for a zero byte followed by another, and only those few are looked
// at. The widest search the processor supports is chosen once.
#pragma once

#include <cstdint>
#include <vector>

namespace clipsalve::detail {

// The first byte of the next 00 00 01 in [from, end), or end.
const std::uint8_t* findStartCode(const std::uint8_t* from, const std::uint8_t* end);

// Every variant this processor can run, simplest first; findStartCode uses the last. For tests.
using StartCodeSearch = const std::uint8_t* (*)(const std::uint8_t*, const std::uint8_t*);
std::vector<StartCodeSearch> startCodeSearches();

}  // namespace clipsalve::detail
