// extrema: minimum and maximum of a matrix in one pass. [MN, MX] = extrema(MTX)
#include "arguments.h"
#include "mex.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Only where the host's own mex tooling adds no mexVersion of its own: the build defines
// CLIPSALVE_EXPORT_MEX_VERSION for Octave and for the MATLAB releases that lack it, since a
// second definition would not link.
#if defined(CLIPSALVE_EXPORT_MEX_VERSION)
extern "C" const char* mexVersion(void) {
  return "MATLAB 4 compatible";
}
#endif

namespace {

// The zero that comes first in MTX, or `fallback` when there is none.
double first_zero(const double* values, long long n, double fallback) {
  for (long long i = 0; i < n; ++i) {
    if (values[i] == 0.0) return values[i];
  }
  return fallback;
}

// Both extremes start at the first element; a value replaces the minimum only when smaller and
// the maximum only when larger, so a NaN never replaces anything and a NaN first element stays.
// Since the minimum never exceeds the maximum unless both are that NaN, testing the two
// independently gives the same result as testing the maximum only when the minimum did not
// change, and lets the pass run two lanes at a time.
//
// Equal values never replace each other, so each extreme is the first element, in MTX's order,
// equal to it. Lanes only know their own first one, and equal values differ only when they are
// zeros of opposite sign: a zero extreme found by the lanes is therefore taken again from the
// first zero in order.
void extremes(const double* values, long long n, double* min_out, double* max_out) {
  double mn = values[0], mx = values[0];
  long long i = 1;
#if defined(__SSE2__)
  if (n >= 9) {
    // _mm_min_pd(v, m) is exactly (v < m ? v : m), and _mm_max_pd(v, m) is (v > m ? v : m).
    __m128d mn0 = _mm_set1_pd(mn), mn1 = mn0, mn2 = mn0, mn3 = mn0;
    __m128d mx0 = mn0, mx1 = mn0, mx2 = mn0, mx3 = mn0;
    for (; i + 8 <= n; i += 8) {
      const __m128d v0 = _mm_loadu_pd(values + i), v1 = _mm_loadu_pd(values + i + 2);
      const __m128d v2 = _mm_loadu_pd(values + i + 4), v3 = _mm_loadu_pd(values + i + 6);
      mn0 = _mm_min_pd(v0, mn0);
      mn1 = _mm_min_pd(v1, mn1);
      mn2 = _mm_min_pd(v2, mn2);
      mn3 = _mm_min_pd(v3, mn3);
      mx0 = _mm_max_pd(v0, mx0);
      mx1 = _mm_max_pd(v1, mx1);
      mx2 = _mm_max_pd(v2, mx2);
      mx3 = _mm_max_pd(v3, mx3);
    }
    const __m128d mn_all = _mm_min_pd(_mm_min_pd(mn3, mn2), _mm_min_pd(mn1, mn0));
    const __m128d mx_all = _mm_max_pd(_mm_max_pd(mx3, mx2), _mm_max_pd(mx1, mx0));
    double lanes[2];
    _mm_storeu_pd(lanes, mn_all);
    mn = lanes[1] < lanes[0] ? lanes[1] : lanes[0];
    _mm_storeu_pd(lanes, mx_all);
    mx = lanes[1] > lanes[0] ? lanes[1] : lanes[0];
    // Up to here only the first i values were read; a zero among the rest cannot be an earlier
    // zero than one found here, and the scalar pass below keeps the first of equal values.
    if (mn == 0.0) mn = first_zero(values, i, mn);
    if (mx == 0.0) mx = first_zero(values, i, mx);
  }
#endif
  for (; i < n; ++i) {
    const double v = values[i];
    if (v < mn) {
      mn = v;
    } else if (v > mx) {
      mx = v;
    }
  }
  *min_out = mn;
  *max_out = mx;
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs != 1) mexErrMsgTxt("requires 1 argument.");
  const mxArray* mtx = prhs[0];
  if (!pyramid::is_real_matrix(mtx)) mexErrMsgTxt("MTX arg must be a real non-sparse matrix.");
  const long long n = pyramid::element_count(mtx);
  // An empty matrix has no first element to start from.
  if (n == 0) mexErrMsgTxt("MTX arg must not be empty.");

  double mn, mx;
  extremes(mxGetPr(mtx), n, &mn, &mx);

  mxArray* min_result = mxCreateDoubleMatrix(1, 1, mxREAL);
  mxArray* max_result = mxCreateDoubleMatrix(1, 1, mxREAL);
  if (min_result == nullptr || max_result == nullptr) {
    mexErrMsgTxt("Error allocating result matrix");
  }
  *mxGetPr(min_result) = mn;
  *mxGetPr(max_result) = mx;
  plhs[0] = min_result;
  // The host provides a slot for the second result only when the caller asks for it.
  if (nlhs >= 2) {
    plhs[1] = max_result;
  } else {
    mxDestroyArray(max_result);
  }
}
