// The circular-border counterparts of the kernels in convolve.h: the image repeats periodically
// in both directions, so no edge handler is involved.
#ifndef CLIPSALVE_MATLAB_PYRAMID_WRAP_H
#define CLIPSALVE_MATLAB_PYRAMID_WRAP_H

namespace pyramid {

int internal_wrap_reduce(const double* image, long long X, long long Y, const double* filter,
                         long long FX, long long FY, long long x0, long long sx, long long x1,
                         long long y0, long long sy, long long y1, double* result);

int internal_wrap_expand(const double* image, const double* filter, long long FX, long long FY,
                         long long x0, long long sx, long long x1, long long y0, long long sy,
                         long long y1, double* result, long long X, long long Y);

}  // namespace pyramid

#endif
