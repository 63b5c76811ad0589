// tapup: upsampling of an image onto a grid followed by convolution with a filter (one level up
// an image pyramid), optionally added into an existing matrix.
// result = tapup(IMAGE, FILTER, EDGES, STEP, START, STOP, RES)
#include <cstring>

#include "convolve.h"
#include "grid_arguments.h"
#include "../common/zero_matrix.h"
#include "mex.h"
#include "wrap.h"

using pyramid::kIndexLimit;

// Only where the host's own mex tooling adds no mexVersion of its own: the build defines
// CLIPSALVE_EXPORT_MEX_VERSION for Octave and for the MATLAB releases that lack it, since a
// second definition would not link.
#if defined(CLIPSALVE_EXPORT_MEX_VERSION)
extern "C" const char* mexVersion(void) {
  return "MATLAB 4 compatible";
}
#endif

namespace {

// tapup places IMAGE's samples on a result whose size follows from the grid.
constexpr pyramid::GridRules kRules = {
    pyramid::GridOn::kResult,
    "STEP arg must be double float matrix.",
    "START arg must be double float matrix.",
    "START values must be greater than zero.",
    "STOP values must be greater than START values.",
};

bool is_border_with_odd_filter(const char* edges) {
  return std::strcmp(edges, "reflect1") == 0 || std::strcmp(edges, "extend") == 0 ||
         std::strcmp(edges, "repeat") == 0;
}

}  // namespace

extern "C" void mexFunction(int /*nlhs*/, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const pyramid::GridArguments a = pyramid::read_grid_arguments(nrhs, prhs, kRules);
  const long long IR = a.image_rows, IC = a.image_columns;
  long long FX = a.filter_rows, FY = a.filter_columns;
  const long long sx = a.sx, sy = a.sy, x0 = a.x0, y0 = a.y0, x_stop = a.x_stop, y_stop = a.y_stop;
  const char* edges = a.edges;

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
    if (!pyramid::is_real_matrix(res)) mexErrMsgTxt("RES arg must be double float matrix.");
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
  const double* filter = mxGetPr(a.filter);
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
    pyramid::internal_wrap_expand(mxGetPr(a.image), filter, FX, FY, x0, sx, x_stop, y0, sy, y_stop,
                                  result, XR, YR);
  } else {
    pyramid::internal_expand(mxGetPr(a.image), filter, scratch, FX, FY, x0, sx, x_stop, y0, sy,
                             y_stop, result, XR, YR, edges);
  }
  if (padded != nullptr) mxFree(padded);
  mxFree(scratch);
}
