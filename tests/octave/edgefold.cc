// Test probe: T = edgefold(NAME, FILTER, X_CODE, Y_CODE, MODE) returns the fold of FILTER by the
// edge handler NAME at the given position codes (MODE 0 reduce, 1 expand), or [] after the
// handler lookup's message when NAME is not a handler.
#include "../../matlab/pyramid/edges.h"
#include "mex.h"

extern "C" void mexFunction(int /*nlhs*/, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs != 5 || !mxIsChar(prhs[0]) || !mxIsDouble(prhs[1]) || mxIsSparse(prhs[1]) ||
      mxIsComplex(prhs[1])) {
    mexErrMsgTxt("usage: T = edgefold(NAME, FILTER, X_CODE, Y_CODE, MODE)");
  }
  char name[32];
  mxGetString(prhs[0], name, sizeof name);
  const long long rows = static_cast<long long>(mxGetM(prhs[1])),
                  columns = static_cast<long long>(mxGetN(prhs[1]));
  const pyramid::EdgeHandler handler = pyramid::edge_function(name);
  if (handler == nullptr) {
    plhs[0] = mxCreateDoubleMatrix(0, 0, mxREAL);
    return;
  }
  plhs[0] = mxCreateDoubleMatrix(rows, columns, mxREAL);
  handler(mxGetPr(prhs[1]), rows, columns, static_cast<long long>(mxGetScalar(prhs[2])),
          static_cast<long long>(mxGetScalar(prhs[3])), mxGetPr(plhs[0]),
          static_cast<int>(mxGetScalar(prhs[4])));
}
