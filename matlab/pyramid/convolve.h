// Correlation with subsampling (`tapdown`) and its transpose, upsampling with convolution
// (`tapup`), with the borders folded by an edge handler (edges.h).
#ifndef CLIPSALVE_MATLAB_PYRAMID_CONVOLVE_H
#define CLIPSALVE_MATLAB_PYRAMID_CONVOLVE_H

namespace pyramid {

// Sampling positions along one dimension: start, start + step, ... below stop (0-based, stop
// exclusive); their number is (step + stop - start - 1) div step.
long long sample_count(long long start, long long step, long long stop);

// Correlates the X x Y image with the FX x FY filter at every sampling position and writes the
// RX x RY samples to `result`. `scratch` holds FX * FY values for the folded filter. Returns -1,
// writing nothing, when `edges` names no handler.
int internal_reduce(const double* image, long long X, long long Y, const double* filter,
                    double* scratch, long long FX, long long FY, long long x0, long long sx,
                    long long x1, long long y0, long long sy, long long y1, double* result,
                    const char* edges);

// Places each of the RX x RY input samples at its sampling position of the X x Y result and adds
// the (folded) filter around it. The result is added to, never cleared.
int internal_expand(const double* image, const double* filter, double* scratch, long long FX,
                    long long FY, long long x0, long long sx, long long x1, long long y0,
                    long long sy, long long y1, double* result, long long X, long long Y,
                    const char* edges);

}  // namespace pyramid

#endif
