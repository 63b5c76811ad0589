// lutwarp: point operation through a lookup table with linear interpolation between its
// entries. R = lutwarp(IMAGE, LUT, ORIGIN, INCREMENT, WARNINGS)
#include <cmath>

#include "arguments.h"
#include "../common/zero_matrix.h"
#include "mex.h"

// Only where the host's own mex tooling adds no mexVersion of its own: the build defines
// CLIPSALVE_EXPORT_MEX_VERSION for Octave and for the MATLAB releases that lack it, since a
// second definition would not link.
#if defined(CLIPSALVE_EXPORT_MEX_VERSION)
extern "C" const char* mexVersion(void) {
  return "MATLAB 4 compatible";
}
#endif

namespace {

double real_scalar(const mxArray* array, const char* message) {
  if (!pyramid::is_real_matrix(array) || pyramid::element_count(array) != 1) mexErrMsgTxt(message);
  return *mxGetPr(array);
}

}  // namespace

extern "C" void mexFunction(int /*nlhs*/, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs < 4) mexErrMsgTxt("requres  at least 4 args.");

  const mxArray* image = prhs[0];
  if (!pyramid::is_real_matrix(image)) mexErrMsgTxt("IMAGE arg must be a real non-sparse matrix.");

  const mxArray* lut_arg = prhs[1];
  if (!pyramid::is_real_matrix(lut_arg)) mexErrMsgTxt("LUT arg must be a real non-sparse matrix.");
  if (mxGetM(lut_arg) > 1 && mxGetN(lut_arg) > 1) {
    mexErrMsgTxt("Lookup table must be a row or column vector.");
  }
  const long long L = pyramid::element_count(lut_arg);
  if (L == 0) mexErrMsgTxt("Lookup table must not be empty.");

  const double origin = real_scalar(prhs[2], "ORIGIN arg must be a real scalar.");
  const double increment = real_scalar(prhs[3], "INCREMENT arg must be a real scalar.");

  bool warnings = true;
  if (nrhs >= 5) {
    if (!pyramid::is_real_matrix(prhs[4])) mexErrMsgTxt("WARINGS arg must be a real scalar.");
    if (pyramid::element_count(prhs[4]) != 1) mexErrMsgTxt("WARNINGS arg must be a real scalar.");
    warnings = std::trunc(*mxGetPr(prhs[4])) != 0;
  }

  const long long rows = static_cast<long long>(mxGetM(image)),
                  columns = static_cast<long long>(mxGetN(image));
  mxArray* result = modules::create_zero_matrix(rows, columns);
  if (result == nullptr) mexErrMsgTxt("Cannot allocate result matrix");
  plhs[0] = result;

  const double* lut = mxGetPr(lut_arg);
  const double* pixels = mxGetPr(image);
  double* out = mxGetPr(result);
  const long long n = rows * columns;

  if (!(increment > 0)) {
    for (long long i = 0; i < n; ++i) out[i] = lut[0];
    return;
  }
  // Interpolation needs a segment: a single entry has no slope to extrapolate with.
  if (L < 2) mexErrMsgTxt("Lookup table must have at least two entries.");

  bool warned_left = false, warned_right = false;
  const double last = static_cast<double>(L - 2);
  for (long long i = 0; i < n; ++i) {
    const double p = (pixels[i] - origin) / increment;
    if (std::isnan(p)) {  // no table position: the value stays undefined
      out[i] = p;
      continue;
    }
    double k = std::trunc(p);
    if (k < 0) {
      k = 0;
      if (!warned_left && warnings)
        mexPrintf("Warning: Extrapolating to left of lookup table...\n");
      warned_left = true;
    } else if (k > last) {
      k = last;
      if (!warned_right && warnings) {
        mexPrintf("Warning: Extrapolating to right of lookup table...\n");
      }
      warned_right = true;
    }
    const long long j = static_cast<long long>(k);
    out[i] = lut[j] + (p - k) * (lut[j + 1] - lut[j]);
  }
}
