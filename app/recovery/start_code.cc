/*
 * Finds the next 00 00 01 in a byte range in one of three ways: a byte-by-byte loop, an SSE2 loop
 * testing 16 positions a step and an AVX2 loop testing 64. The vector loops build a bit mask of
 * the positions where a byte and the one after it are both zero. Only those positions get their
 * third byte checked, and whatever tail the vector loop cannot cover goes to the byte loop.
 * startCodeSearches lists the variants this processor can run, and findStartCode keeps the last
 * one.
 */
#include "recovery/start_code.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace clipsalve::detail {

namespace {

const std::uint8_t* findStartCodePortable(const std::uint8_t* p, const std::uint8_t* end) {
  // Needs three bytes at p. A 00 00 at the very end of the range is not reported, and end is
  // returned.
  for (; end - p >= 3; ++p) {
    if (p[0] == 0 && p[1] == 0 && p[2] == 1) return p;
  }
  return end;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// One bit for each of the 32 bytes at `at` that is zero.
__attribute__((target("avx2"))) inline std::uint64_t zeroBytes32(const std::uint8_t* at) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  return static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_setzero_si256())));
}

// 64 positions an iteration; most processors of the last ten years have these instructions.
__attribute__((target("avx2"))) const std::uint8_t* findStartCodeAVX2(const std::uint8_t* p,
                                                                      const std::uint8_t* end) {
  // 66 bytes: the second pair of loads reaches p+64, and a candidate at k=63 reads p[65].
  while (end - p >= 66) {
    // Bit k is set when p[k] and p[k+1] are both zero. For example, 00 00 01 at p+5 sets bit 5.
    std::uint64_t pairs = (zeroBytes32(p) | zeroBytes32(p + 32) << 32) &
                          (zeroBytes32(p + 1) | zeroBytes32(p + 33) << 32);
    while (pairs != 0) {
      const int k = __builtin_ctzll(pairs);
      if (p[k + 2] == 1) return p + k;
      // Clears the lowest set bit, so candidates are tried in address order and the first match is
      // the earliest.
      pairs &= pairs - 1;
    }
    p += 64;
  }
  return findStartCodePortable(p, end);
}
#endif

const std::uint8_t* findStartCodeSSE2(const std::uint8_t* p, const std::uint8_t* end) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // 18 bytes: the load at p+1 reaches p+16, and a candidate at k=15 reads p[17].
  while (end - p >= 18) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    auto pairs = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, zero), _mm_cmpeq_epi8(next, zero))));
    while (pairs != 0) {
      const int k = __builtin_ctz(pairs);
      if (p[k + 2] == 1) return p + k;
      pairs &= pairs - 1;
    }
    p += 16;
  }
#endif
  return findStartCodePortable(p, end);
}

}  // namespace

std::vector<StartCodeSearch> startCodeSearches() {
  std::vector<StartCodeSearch> searches = {findStartCodePortable, findStartCodeSSE2};
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (__builtin_cpu_supports("avx2")) searches.push_back(findStartCodeAVX2);
#endif
  return searches;
}

const std::uint8_t* findStartCode(const std::uint8_t* from, const std::uint8_t* end) {
  // Chosen once, on the first call; the last entry is the widest variant the processor supports.
  static const StartCodeSearch search = startCodeSearches().back();
  return search(from, end);
}

}  // namespace clipsalve::detail
