// Counts every heap allocation of a benchmark program with its real size in the allocator, so
// a benchmark can tell how much memory a step keeps and how high it peaks. Linking this unit
// replaces the program's operator new and delete.
#pragma once

#include <atomic>
#include <cstdint>

namespace clipsalve::bench {

extern std::atomic<std::int64_t> heapNow;        // bytes held right now
extern std::atomic<std::int64_t> heapPeak;       // highest heapNow since it was last set
extern std::atomic<std::int64_t> heapAllocated;  // bytes ever allocated

}  // namespace clipsalve::bench
