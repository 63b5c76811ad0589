/*
 * Replaces the program's global operator new and delete so that every allocation goes through
 * malloc and updates three shared atomic counters by the block's usable size plus a header.
 * allocate adds to the current and total counts and raises the peak. release subtracts the same
 * measured size before freeing. A benchmark sets heapPeak to heapNow, runs its work, then reads
 * the peak.
 */
#include "heap_counter.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace clipsalve::bench {

std::atomic<std::int64_t> heapNow{0};
std::atomic<std::int64_t> heapPeak{0};
std::atomic<std::int64_t> heapAllocated{0};

namespace {

// glibc keeps an 8-byte header before each block.
std::int64_t realSize(void* p) { return static_cast<std::int64_t>(malloc_usable_size(p) + 8); }

void* allocate(std::size_t size) {
  // A zero-byte request asks malloc for 1 byte, because malloc(0) may return null, which would be
  // thrown as bad_alloc.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  const std::int64_t real = realSize(p);
  const std::int64_t now = heapNow += real;
  heapAllocated += real;
  std::int64_t peak = heapPeak.load();
  // On failure compare_exchange_weak reloads peak, so the loop ends once the stored peak is at
  // least now, even when another thread raised it first.
  while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void release(void* p) {
  if (p == nullptr) return;
  // The size is measured again before free, matching what allocate added, so heapNow returns to
  // its earlier value.
  heapNow -= realSize(p);
  std::free(p);
}

}  // namespace
}  // namespace clipsalve::bench

void* operator new(std::size_t size) { return clipsalve::bench::allocate(size); }
void* operator new[](std::size_t size) { return clipsalve::bench::allocate(size); }
void operator delete(void* p) noexcept { clipsalve::bench::release(p); }
void operator delete[](void* p) noexcept { clipsalve::bench::release(p); }
void operator delete(void* p, std::size_t) noexcept { clipsalve::bench::release(p); }
void operator delete[](void* p, std::size_t) noexcept { clipsalve::bench::release(p); }
