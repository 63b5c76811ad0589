// crossdot: all inner products between the columns of a matrix. R = crossdot(MTX)
#include <cstdio>

#include "arguments.h"
#include "mex.h"

// Only where the host's own mex tooling adds no mexVersion of its own: the build defines
// CLIPSALVE_EXPORT_MEX_VERSION for Octave and for the MATLAB releases that lack it, since a
// second definition would not link.
#if defined(CLIPSALVE_EXPORT_MEX_VERSION)
extern "C" const char* mexVersion(void) {
  return "MATLAB R13 native";
}
#endif

extern "C" void mexFunction(int /*nlhs*/, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // Without a real double matrix there is nothing valid to read.
  if (nrhs < 1) mexErrMsgTxt("requires 1 argument.");
  const mxArray* mtx = prhs[0];
  if (!pyramid::is_real_matrix(mtx)) mexErrMsgTxt("MTX arg must be a real non-sparse matrix.");
  const long long M = static_cast<long long>(mxGetM(mtx)), N = static_cast<long long>(mxGetN(mtx));

  if (M < N) {
    std::printf("crossdot: Warning: width %lld is greater than length %lld.\n", N, M);
    std::fflush(stdout);
  }

  mxArray* result = mxCreateDoubleMatrix(N, N, mxREAL);
  if (result == nullptr) {
    char message[96];
    std::snprintf(message, sizeof message, "Error allocating %lldx%lld result matrix", N, N);
    mexErrMsgTxt(message);
  }
  plhs[0] = result;

  const double* a = mxGetPr(mtx);
  double* r = mxGetPr(result);
  for (long long i = 0; i < N; ++i) {
    const double* column_i = a + M * i;
    for (long long j = i; j < N; ++j) {
      const double* column_j = a + M * j;
      double sum = 0.0;
      for (long long k = 0; k < M; ++k) sum += column_i[k] * column_j[k];
      r[i + N * j] = sum;
      r[j + N * i] = sum;
    }
  }
}
