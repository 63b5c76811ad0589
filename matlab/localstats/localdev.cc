// localdev: block-wise local statistics of two images. Each 4 x 4 block receives the standard
// deviation of P and the mean of Q over the 16 x 16 window anchored at the block's first sample,
// and the smallest 8 x 8 deviation of Q found around it. [S, D, A] = localdev(P, Q)
#include <algorithm>
#include <cmath>

#include "block_outputs.h"
#include "mex.h"

using localstats::fill_block;
using localstats::is_real_matrix;
using localstats::kBlock;

namespace {

double window_sum(const double* image, long long M, long long r, long long c, long long size) {
  double sum = 0.0;
  for (long long j = c; j < c + size; ++j) {
    for (long long i = r; i < r + size; ++i) sum += image[i + M * j];
  }
  return sum;
}

double window_squares(const double* image, long long M, long long r, long long c, long long size,
                      double mean) {
  double sum = 0.0;
  for (long long j = c; j < c + size; ++j) {
    for (long long i = r; i < r + size; ++i) {
      const double d = image[i + M * j] - mean;
      sum += d * d;
    }
  }
  return sum;
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // The statistics read both images as Q's shape, so both must be plain double matrices and P
  // must hold at least as many samples as Q.
  if (nrhs < 2) mexErrMsgTxt("requires 2 arguments.");
  const mxArray* p_arg = prhs[0];
  const mxArray* q_arg = prhs[1];
  if (!is_real_matrix(p_arg)) mexErrMsgTxt("P arg must be a real non-sparse double matrix.");
  if (!is_real_matrix(q_arg)) mexErrMsgTxt("Q arg must be a real non-sparse double matrix.");
  const long long M = static_cast<long long>(mxGetM(q_arg)),
                  N = static_cast<long long>(mxGetN(q_arg));
  if (static_cast<long long>(mxGetM(p_arg) * mxGetN(p_arg)) < M * N) {
    mexErrMsgTxt("P arg must have at least as many elements as Q.");
  }

  mxArray* outputs[3];
  localstats::create_outputs(M, N, outputs);
  double* S = mxGetPr(outputs[0]);
  double* D = mxGetPr(outputs[1]);
  double* A = mxGetPr(outputs[2]);
  double* W = static_cast<double*>(mxCalloc(static_cast<size_t>(M * N), sizeof(double)));
  if (W == nullptr && M * N > 0) mexErrMsgTxt("Cannot allocate necessary temporary space");

  const double* P = mxGetPr(p_arg);
  const double* Q = mxGetPr(q_arg);
  const long long row_end = M - 15, column_end = N - 15;  // blocks start below these

  for (long long c = 0; c < column_end; c += kBlock) {
    for (long long r = 0; r < row_end; r += kBlock) {
      const double a = window_sum(Q, M, r, c, 16) / 256;
      const double m = window_sum(P, M, r, c, 16) / 256;
      fill_block(S, M, r, c, std::sqrt(window_squares(P, M, r, c, 16, m) / 255));
      fill_block(A, M, r, c, a);
      const double m8 = window_sum(Q, M, r, c, 8) / 64;
      const double d = std::sqrt(window_squares(Q, M, r, c, 8, m8) / 63);
      fill_block(W, M, r, c, d);
      fill_block(D, M, r, c, d);
    }
  }
  // The robust deviation: the smallest 8 x 8 deviation at the block and 5 samples down and
  // across, counting only positions that belong to a block.
  for (long long c = 0; c < column_end; c += kBlock) {
    for (long long r = 0; r < row_end; r += kBlock) {
      double d = W[r + M * c];
      if (r + 5 < row_end) d = std::min(d, W[(r + 5) + M * c]);
      if (c + 5 < column_end) d = std::min(d, W[r + M * (c + 5)]);
      if (r + 5 < row_end && c + 5 < column_end) d = std::min(d, W[(r + 5) + M * (c + 5)]);
      fill_block(D, M, r, c, d);
    }
  }
  mxFree(W);

  localstats::hand_out(nlhs, plhs, outputs);
}
