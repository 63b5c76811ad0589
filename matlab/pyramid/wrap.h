// The circular-border counterparts of the kernels in convolve.h: the image repeats periodically
// in both directions, so no edge handler is involved.
#ifndef CLIPSALVE_MATLAB_PYRAMID_WRAP_H
#define CLIPSALVE_MATLAB_PYRAMID_WRAP_H

namespace pyramid {

int internal_wrap_reduce(const double* image, long X, long Y, const double* filter, long FX,
                         long FY, long x0, long sx, long x1, long y0, long sy, long y1,
                         double* result);

int internal_wrap_expand(const double* image, const double* filter, long FX, long FY, long x0,
                         long sx, long x1, long y0, long sy, long y1, double* result, long X,
                         long Y);

}  // namespace pyramid

#endif
