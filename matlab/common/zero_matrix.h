// Result matrices of the modules.
#ifndef CLIPSALVE_MATLAB_COMMON_ZERO_MATRIX_H
#define CLIPSALVE_MATLAB_COMMON_ZERO_MATRIX_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "mex.h"

namespace modules {

// A new rows x columns real matrix of zeros, or null when memory is short. A large result is
// fresh memory from the system, and on Linux filling it page by page costs far more than the
// filtering itself (each first touch of a 4 KiB page is a fault, very slow on virtual machines);
// asking for transparent huge pages first makes that a few faults per megabyte's worth.
inline mxArray* create_zero_matrix(long long rows, long long columns) {
  mxArray* array = mxCreateUninitNumericMatrix(
      static_cast<std::size_t>(rows), static_cast<std::size_t>(columns), mxDOUBLE_CLASS, mxREAL);
  if (array == nullptr) return nullptr;
  double* values = mxGetPr(array);
  const std::size_t bytes =
      static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns) * sizeof(double);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(values);
  const std::uintptr_t begin = (first + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (first + bytes) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
  if (bytes > 0) std::memset(values, 0, bytes);
  return array;
}

}  // namespace modules

#endif
