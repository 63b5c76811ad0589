// Argument tests and conversions shared by the pyramid modules' entry files.
#ifndef CLIPSALVE_MATLAB_PYRAMID_ARGUMENTS_H
#define CLIPSALVE_MATLAB_PYRAMID_ARGUMENTS_H

#include <cmath>

#include "mex.h"

namespace pyramid {

// Integers given as doubles are truncated toward zero. A value beyond +-2^52 is capped there, so
// that sums of a few such values cannot overflow; NaN, which has no integer value, becomes the
// lowest value and so fails every lower bound.
inline constexpr long long kIndexLimit = 1LL << 52;

inline long long truncate_index(double value) {
  if (std::isnan(value) || value <= -static_cast<double>(kIndexLimit)) return -kIndexLimit;
  if (value >= static_cast<double>(kIndexLimit)) return kIndexLimit;
  return static_cast<long long>(value);
}

inline long long element_count(const mxArray* array) {
  return static_cast<long long>(mxGetM(array) * mxGetN(array));
}

// Numeric and double, and stored as a plain column-ordered array of doubles (not sparse, whose
// value array is shorter than its element count).
inline bool is_double_matrix(const mxArray* array) {
  return mxIsNumeric(array) && mxIsDouble(array) && !mxIsSparse(array);
}

// What the modules call a real matrix: numeric, double, not sparse and not complex.
inline bool is_real_matrix(const mxArray* array) {
  return is_double_matrix(array) && !mxIsComplex(array);
}

}  // namespace pyramid

#endif
