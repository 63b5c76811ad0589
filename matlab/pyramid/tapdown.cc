// tapdown: correlation of an image with a filter, sampled on a grid (one level down an image
// pyramid). result = tapdown(IMAGE, FILTER, EDGES, STEP, START, STOP)
#include <cstring>

#include "convolve.h"
#include "grid_arguments.h"
#include "../common/zero_matrix.h"
#include "mex.h"
#include "wrap.h"

// Only where the host's own mex tooling adds no mexVersion of its own: the build defines
// CLIPSALVE_EXPORT_MEX_VERSION for Octave and for the MATLAB releases that lack it, since a
// second definition would not link.
#if defined(CLIPSALVE_EXPORT_MEX_VERSION)
extern "C" const char* mexVersion(void) {
  return "MATLAB 4 compatible";
}
#endif

namespace {

// tapdown samples IMAGE itself, so START and STOP lie within it.
constexpr pyramid::GridRules kRules = {
    pyramid::GridOn::kImage,
    "STEP arg must be a double float matrix.",
    "START arg must be a double float matrix.",
    "START values must lie between 1 and the image dimensions.",
    "STOP values must lie between START and the image dimensions.",
};

}  // namespace

extern "C" void mexFunction(int /*nlhs*/, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const pyramid::GridArguments a = pyramid::read_grid_arguments(nrhs, prhs, kRules);
  const long long X = a.image_rows, Y = a.image_columns;
  const long long FX = a.filter_rows, FY = a.filter_columns;
  const long long sx = a.sx, sy = a.sy, x0 = a.x0, y0 = a.y0, x_stop = a.x_stop, y_stop = a.y_stop;
  const char* edges = a.edges;

  const long long RX = pyramid::sample_count(x0, sx, x_stop);
  const long long RY = pyramid::sample_count(y0, sy, y_stop);
  mxArray* result = modules::create_zero_matrix(RX, RY);
  if (result == nullptr) mexErrMsgTxt("Cannot allocate result matrix");
  plhs[0] = result;

  double* scratch = static_cast<double*>(mxCalloc(FX * FY, sizeof(double)));
  if (scratch == nullptr) mexErrMsgTxt("Cannot allocate necessary temporary space");

  // An unknown border name is reported by the handler lookup; the result then stays zero.
  if (std::strcmp(edges, "circular") == 0) {
    pyramid::internal_wrap_reduce(mxGetPr(a.image), X, Y, mxGetPr(a.filter), FX, FY, x0, sx, x_stop,
                                  y0, sy, y_stop, mxGetPr(result));
  } else {
    pyramid::internal_reduce(mxGetPr(a.image), X, Y, mxGetPr(a.filter), scratch, FX, FY, x0, sx,
                             x_stop, y0, sy, y_stop, mxGetPr(result), edges);
  }
  mxFree(scratch);
}
