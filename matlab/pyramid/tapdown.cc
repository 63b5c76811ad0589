// tapdown: correlation of an image with a filter, sampled on a grid (one level down an image
// pyramid). result = tapdown(IMAGE, FILTER, EDGES, STEP, START, STOP)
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
using pyramid::truncate_index;

// Only where the host's own mex tooling adds no mexVersion of its own: the build defines
// CLIPSALVE_EXPORT_MEX_VERSION for Octave and for the MATLAB releases that lack it, since a
// second definition would not link.
#if defined(CLIPSALVE_EXPORT_MEX_VERSION)
extern "C" const char* mexVersion(void) {
  return "MATLAB 4 compatible";
}
#endif

extern "C" void mexFunction(int /*nlhs*/, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs < 2) mexErrMsgTxt("requres at least 2 args.");

  const mxArray* image = prhs[0];
  if (!is_real_matrix(image)) mexErrMsgTxt("IMAGE arg must be a non-sparse double float matrix.");
  const long long X = static_cast<long long>(mxGetM(image)),
                  Y = static_cast<long long>(mxGetN(image));

  const mxArray* filter = prhs[1];
  if (!is_real_matrix(filter)) mexErrMsgTxt("FILTER arg must be non-sparse double float matrix.");
  const long long FX = static_cast<long long>(mxGetM(filter)),
                  FY = static_cast<long long>(mxGetN(filter));
  if (FX == 0 || FY == 0) mexErrMsgTxt("FILTER arg must not be empty.");

  if (X < FX || Y < FY) {
    mexPrintf("Filter: [%lld %lld], Image: [%lld %lld]\n", FX, FY, X, Y);
    mexErrMsgTxt("FILTER dimensions larger than IMAGE dimensions.");
  }

  char edges[15] = "reflect1";
  if (nrhs >= 3) {
    if (!mxIsChar(prhs[2])) mexErrMsgTxt("EDGES arg must be a string.");
    pyramid::read_edge_name(prhs[2], edges, sizeof edges);
  }

  long long sx = 1, sy = 1;
  if (nrhs >= 4) {
    read_pair(prhs[3], "STEP arg must be a double float matrix.",
              "STEP arg must contain two elements.", &sx, &sy);
    if (sx < 1 || sy < 1) mexErrMsgTxt("STEP values must be greater than zero.");
  }

  long long x_start = 1, y_start = 1;
  if (nrhs >= 5) {
    read_pair(prhs[4], "START arg must be a double float matrix.",
              "START arg must contain two elements.", &x_start, &y_start);
    if (x_start < 1 || x_start > X || y_start < 1 || y_start > Y) {
      mexErrMsgTxt("START values must lie between 1 and the image dimensions.");
    }
  }
  const long long x0 = x_start - 1, y0 = y_start - 1;

  long long x_stop = X, y_stop = Y;
  if (nrhs >= 6) {
    read_pair(prhs[5], "STOP arg must be double float matrix.",
              "STOP arg must contain two elements.", &x_stop, &y_stop);
    if (x_stop < x0 || x_stop > X || y_stop < y0 || y_stop > Y) {
      mexErrMsgTxt("STOP values must lie between START and the image dimensions.");
    }
  }

  const long long RX = pyramid::sample_count(x0, sx, x_stop);
  const long long RY = pyramid::sample_count(y0, sy, y_stop);
  mxArray* result = modules::create_zero_matrix(RX, RY);
  if (result == nullptr) mexErrMsgTxt("Cannot allocate result matrix");
  plhs[0] = result;

  double* scratch = static_cast<double*>(mxCalloc(FX * FY, sizeof(double)));
  if (scratch == nullptr) mexErrMsgTxt("Cannot allocate necessary temporary space");

  // An unknown border name is reported by the handler lookup; the result then stays zero.
  if (std::strcmp(edges, "circular") == 0) {
    pyramid::internal_wrap_reduce(mxGetPr(image), X, Y, mxGetPr(filter), FX, FY, x0, sx, x_stop, y0,
                                  sy, y_stop, mxGetPr(result));
  } else {
    pyramid::internal_reduce(mxGetPr(image), X, Y, mxGetPr(filter), scratch, FX, FY, x0, sx, x_stop,
                             y0, sy, y_stop, mxGetPr(result), edges);
  }
  mxFree(scratch);
}
