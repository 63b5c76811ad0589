// localmoments: block-wise local standard deviation, skewness and kurtosis of an image. Each
// 4 x 4 block receives the moments of the 16 x 16 window anchored at its first sample.
// [S, K3, K4] = localmoments(P)
#include <cmath>

#include "block_outputs.h"
#include "mex.h"

using localstats::fill_block;
using localstats::is_real_matrix;
using localstats::kBlock;

namespace {

constexpr long long kWindow = 16;

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs < 1) mexErrMsgTxt("requires 1 argument.");
  const mxArray* p_arg = prhs[0];
  if (!is_real_matrix(p_arg)) mexErrMsgTxt("P arg must be a real non-sparse double matrix.");
  const long long M = static_cast<long long>(mxGetM(p_arg)),
                  N = static_cast<long long>(mxGetN(p_arg));

  mxArray* outputs[3];
  localstats::create_outputs(M, N, outputs);
  double* S = mxGetPr(outputs[0]);
  double* K3 = mxGetPr(outputs[1]);
  double* K4 = mxGetPr(outputs[2]);
  const double* P = mxGetPr(p_arg);
  const long long row_end = M - 15, column_end = N - 15;

  if (row_end > 0 && column_end > 0) {
    // Windows are made of 4 x 4 blocks, so every window's mean is the sum of 16 block sums taken
    // once from the image; each window's samples are then read in one pass for the moments.
    const long long BR = M / kBlock, BC = N / kBlock;
    double* block_sums =
        static_cast<double*>(mxCalloc(static_cast<size_t>(BR * BC), sizeof(double)));
    if (block_sums == nullptr) mexErrMsgTxt("Cannot allocate necessary temporary space");
    for (long long bj = 0; bj < BC; ++bj) {
      for (long long bi = 0; bi < BR; ++bi) {
        double sum = 0.0;
        for (long long j = bj * kBlock; j < (bj + 1) * kBlock; ++j) {
          for (long long i = bi * kBlock; i < (bi + 1) * kBlock; ++i) sum += P[i + M * j];
        }
        block_sums[bi + BR * bj] = sum;
      }
    }

    for (long long c = 0; c < column_end; c += kBlock) {
      for (long long r = 0; r < row_end; r += kBlock) {
        double sum = 0.0;
        for (long long bj = c / kBlock; bj < c / kBlock + 4; ++bj) {
          for (long long bi = r / kBlock; bi < r / kBlock + 4; ++bi)
            sum += block_sums[bi + BR * bj];
        }
        const double m = sum / 256;
        // Per-row partial sums keep the 16 rows independent, so the pass runs in vector lanes.
        double p2[kWindow] = {}, p3[kWindow] = {}, p4[kWindow] = {};
        for (long long j = c; j < c + kWindow; ++j) {
          const double* column = P + r + M * j;
          for (long long i = 0; i < kWindow; ++i) {
            const double d = column[i] - m;
            const double d2 = d * d;
            p2[i] += d2;
            p3[i] += d2 * d;
            p4[i] += d2 * d2;
          }
        }
        double s2 = 0.0, s3 = 0.0, s4 = 0.0;
        for (long long i = 0; i < kWindow; ++i) {
          s2 += p2[i];
          s3 += p3[i];
          s4 += p4[i];
        }
        const double sigma = std::sqrt(s2 / 256);
        double k3 = 0.0, k4 = 0.0;
        if (sigma != 0) {
          k3 = (s3 / 256) / (sigma * sigma * sigma);
          k4 = (s4 / 256) / (sigma * sigma * sigma * sigma);
        }
        fill_block(S, M, r, c, std::sqrt(s2 / 255));
        fill_block(K3, M, r, c, k3);
        fill_block(K4, M, r, c, k4);
      }
    }
    mxFree(block_sums);
  }

  localstats::hand_out(nlhs, plhs, outputs);
}
