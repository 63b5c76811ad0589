// What the local-statistics modules share: the 4 x 4 blocks their outputs are filled by, the
// argument test, and their three image-sized outputs.
#ifndef CLIPSALVE_MATLAB_LOCALSTATS_BLOCK_OUTPUTS_H
#define CLIPSALVE_MATLAB_LOCALSTATS_BLOCK_OUTPUTS_H

#include "../common/zero_matrix.h"
#include "mex.h"

namespace localstats {

inline constexpr long long kBlock = 4;

inline bool is_real_matrix(const mxArray* a) {
  return mxIsNumeric(a) && mxIsDouble(a) && !mxIsSparse(a) && !mxIsComplex(a);
}

// Sets the 4 x 4 block whose first sample is (r, c) of an M-row image.
inline void fill_block(double* out, long long M, long long r, long long c, double value) {
  for (long long j = c; j < c + kBlock; ++j) {
    for (long long i = r; i < r + kBlock; ++i) out[i + M * j] = value;
  }
}

// Three M x N zero matrices; a failure aborts the call.
inline void create_outputs(long long M, long long N, mxArray* outputs[3]) {
  for (int i = 0; i < 3; ++i) {
    outputs[i] = modules::create_zero_matrix(M, N);
    if (outputs[i] == nullptr) mexErrMsgTxt("Cannot allocate result matrix");
  }
}

// Hands the caller the outputs it asked for (at least one) and releases the others: writing an
// output the caller did not ask for would overrun the host's array.
inline void hand_out(int nlhs, mxArray* plhs[], mxArray* outputs[3]) {
  const int wanted = nlhs < 1 ? 1 : (nlhs > 3 ? 3 : nlhs);
  for (int i = 0; i < 3; ++i) {
    if (i < wanted) {
      plhs[i] = outputs[i];
    } else {
      mxDestroyArray(outputs[i]);
    }
  }
}

}  // namespace localstats

#endif
