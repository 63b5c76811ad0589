// tapup: upsampling of an image onto a grid followed by convolution with a filter (one level up
// an image pyramid), optionally added into an existing matrix.
// result = tapup(IMAGE, FILTER, EDGES, STEP, START, STOP, RES)
#include <cstring>

#include "arguments.h"
#include "convolve.h"
#include "../common/zero_matrix.h"
#include "mex.h"
#include "wrap.h"

using pyramid::element_count;
using pyramid::is_double_matrix;
using pyramid::is_real_matrix;
using pyramid::read_pair;
using pyramid::kIndexLimit;
using pyramid::truncate_index;

// Only where the host's own mex tooling adds no mexVersion of its own: the build defines
// CLIPSALVE_EXPORT_MEX_VERSION for Octave and for the MATLAB releases that lack it, since a
// second definition would not link.
#if defined(CLIPSALVE_EXPORT_MEX_VERSION)
extern "C" const char* mexVersion(void) {
  return "MATLAB 4 compatible";
}
#endif

namespace {

// The default stop, (start div step + samples) * step, capped so that it stays representable;
// a capped stop is far beyond any matrix that can be allocated.
long long default_stop(long long start, long long step, long long samples) {
  const long long positions = start / step + samples;  // both at most 2^52: no overflow
  return positions > kIndexLimit / step ? kIndexLimit : positions * step;
}

bool is_border_with_odd_filter(const char* edges) {
  return std::strcmp(edges, "reflect1") == 0 || std::strcmp(edges, "extend") == 0 ||
         std::strcmp(edges, "repeat") == 0;
}

}  // namespace

extern "C" void mexFunction(int /*nlhs*/, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs < 2) mexErrMsgTxt("requres at least 2 args.");

  const mxArray* image = prhs[0];
  if (!is_real_matrix(image)) mexErrMsgTxt("IMAGE arg must be a non-sparse double float matrix.");
  const long long IR = static_cast<long long>(mxGetM(image)),
                  IC = static_cast<long long>(mxGetN(image));

  const mxArray* filter_arg = prhs[1];
  if (!is_real_matrix(filter_arg)) {
    mexErrMsgTxt("FILTER arg must be non-sparse double float matrix.");
  }
  long long FX = static_cast<long long>(mxGetM(filter_arg)),
            FY = static_cast<long long>(mxGetN(filter_arg));
  if (FX == 0 || FY == 0) mexErrMsgTxt("FILTER arg must not be empty.");

  char edges[15] = "reflect1";
  if (nrhs >= 3) {
    if (!mxIsChar(prhs[2])) mexErrMsgTxt("EDGES arg must be a string.");
    pyramid::read_edge_name(prhs[2], edges, sizeof edges);
  }

  long long sx = 1, sy = 1;
  if (nrhs >= 4) {
    read_pair(prhs[3], "STEP arg must be double float matrix.",
              "STEP arg must contain two elements.", &sx, &sy);
    if (sx < 1 || sy < 1) mexErrMsgTxt("STEP values must be greater than zero.");
  }

  long long x_start = 1, y_start = 1;
  if (nrhs >= 5) {
    read_pair(prhs[4], "START arg must be double float matrix.",
              "START arg must contain two elements.", &x_start, &y_start);
    if (x_start < 1 || y_start < 1) mexErrMsgTxt("START values must be greater than zero.");
  }
  const long long x0 = x_start - 1, y0 = y_start - 1;

  long long x_stop, y_stop;
  if (nrhs < 6) {
    x_stop = default_stop(x0, sx, IR);
    y_stop = default_stop(y0, sy, IC);
  } else {
    read_pair(prhs[5], "STOP arg must be double float matrix.",
              "STOP arg must contain two elements.", &x_stop, &y_stop);
    if (x_stop < x0 || y_stop < y0) mexErrMsgTxt("STOP values must be greater than START values.");
  }

  long long XR, YR;
  double* result;
  if (nrhs < 7) {
    // Sizes this large cannot be allocated; saying so here keeps them away from size arithmetic.
    if (y_stop > 0 && x_stop > kIndexLimit / y_stop) {
      mexErrMsgTxt("Cannot allocate result matrix");
    }
    mxArray* created = modules::create_zero_matrix(x_stop, y_stop);
    if (created == nullptr) mexErrMsgTxt("Cannot allocate result matrix");
    plhs[0] = created;
    XR = x_stop;
    YR = y_stop;
    result = mxGetPr(created);
  } else {
    // The sums go into RES's own storage. Sparse storage is shorter than RES's size, and the
    // real part of a complex RES may be a copy, so both are refused.
    const mxArray* res = prhs[6];
    if (!is_real_matrix(res)) mexErrMsgTxt("RES arg must be double float matrix.");
    XR = static_cast<long long>(mxGetM(res));
    YR = static_cast<long long>(mxGetN(res));
    if (XR < x_stop || YR < y_stop) mexErrMsgTxt("STOP values must within image dimensions.");
    result = mxGetPr(res);
  }

  if (pyramid::sample_count(x0, sx, x_stop) != IR || pyramid::sample_count(y0, sy, y_stop) != IC) {
    mexPrintf("Im dims: [%lld %lld]\n", IR, IC);
    mexPrintf("Start:   [%lld %lld]\n", x0, y0);
    mexPrintf("Step:    [%lld %lld]\n", sx, sy);
    mexPrintf("Stop:    [%lld %lld]\n", x_stop, y_stop);
    mexPrintf("Res dims: [%lld %lld]\n", XR, YR);
    mexErrMsgTxt("Image sizes and upsampling args are incompatible!");
  }

  // These borders fold about a centre tap, so an even filter gets a zero row or column after it.
  const double* filter = mxGetPr(filter_arg);
  double* padded = nullptr;
  if (is_border_with_odd_filter(edges) && (FX % 2 == 0 || FY % 2 == 0)) {
    const long long PX = FX | 1, PY = FY | 1;
    padded = static_cast<double*>(mxCalloc(PX * PY, sizeof(double)));
    if (padded == nullptr) mexErrMsgTxt("Cannot allocate necessary temporary space");
    for (long long c = 0; c < FY; ++c) {
      for (long long r = 0; r < FX; ++r) padded[r + PX * c] = filter[r + FX * c];
    }
    filter = padded;
    FX = PX;
    FY = PY;
  }

  if (XR < FX || YR < FY) {
    mexPrintf("Filter: [%lld %lld], ", FX, FY);
    mexPrintf("Result: [%lld %lld]\n", XR, YR);
    mexErrMsgTxt("FILTER dimensions larger than RESULT dimensions.");
  }

  double* scratch = static_cast<double*>(mxCalloc(FX * FY, sizeof(double)));
  if (scratch == nullptr) mexErrMsgTxt("Cannot allocate necessary temporary space");

  if (std::strcmp(edges, "circular") == 0) {
    pyramid::internal_wrap_expand(mxGetPr(image), filter, FX, FY, x0, sx, x_stop, y0, sy, y_stop,
                                  result, XR, YR);
  } else {
    pyramid::internal_expand(mxGetPr(image), filter, scratch, FX, FY, x0, sx, x_stop, y0, sy,
                             y_stop, result, XR, YR, edges);
  }
  if (padded != nullptr) mxFree(padded);
  mxFree(scratch);
}
