// Argument tests and conversions shared by the pyramid modules' entry files.
#ifndef CLIPSALVE_MATLAB_PYRAMID_ARGUMENTS_H
#define CLIPSALVE_MATLAB_PYRAMID_ARGUMENTS_H

#include <cmath>
#include <cstddef>
#include <cstring>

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

// Reads a two-element [rows value, columns value] argument, each truncated toward zero and
// bounded; the messages are the calling module's own.
inline void read_pair(const mxArray* array, const char* type_message, const char* count_message,
                      long long* x, long long* y) {
  if (!is_double_matrix(array)) mexErrMsgTxt(type_message);
  if (element_count(array) != 2) mexErrMsgTxt(count_message);
  const double* values = mxGetPr(array);
  *x = truncate_index(values[0]);
  *y = truncate_index(values[1]);
}

// Copies the border name of a character array into `name` (15 bytes), keeping at most its first
// 14 characters. The whole text is fetched first: MATLAB's mxGetString truncates a text that
// does not fit, but Octave's copies nothing, and both must see the same name.
inline void read_edge_name(const mxArray* array, char* name, std::size_t size) {
  const std::size_t length = static_cast<std::size_t>(element_count(array));
  char* whole = static_cast<char*>(mxCalloc(length + 1, 1));
  if (whole == nullptr) mexErrMsgTxt("Cannot allocate necessary temporary space");
  mxGetString(array, whole, length + 1);
  std::strncpy(name, whole, size - 1);
  name[size - 1] = '\0';
  mxFree(whole);
}

}  // namespace pyramid

#endif
