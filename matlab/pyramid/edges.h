// Edge handlers of the pyramid modules. A handler rewrites a filter that hangs over an image
// border into a folded filter of the same size that reads (reduce mode) or writes (expand mode)
// only the filter-sized window inside the image. `tapdown` and `tapup` reach them through the
// kernels of convolve.h; the circular border is not a handler (see wrap.h).
#ifndef CLIPSALVE_MATLAB_PYRAMID_EDGES_H
#define CLIPSALVE_MATLAB_PYRAMID_EDGES_H

#include <cstddef>

namespace pyramid {

// Matrices are column-ordered: tap (fx, fy) of an FX x FY filter is filter[fx + FX * fy].
// x_code and y_code are the position codes of the kernels: 0 interior, negative at the low
// border (the first tap lies -(code + 1) samples before the window), positive at the high
// border (the first tap lies code - 1 samples after the window's first sample).
// mode 0 folds for correlation (reduce), mode 1 for upsampled convolution (expand).
// The handler overwrites all FX * FY entries of `folded` and returns 0.
using EdgeHandler = int (*)(const double* filter, long long fx_rows, long long fy_cols,
                            long long x_code, long long y_code, double* folded, int mode);

struct EdgeEntry {
  const char* name;
  EdgeHandler handler;
};

inline constexpr std::size_t kEdgeHandlerCount = 8;
extern const EdgeEntry edge_foos[kEdgeHandlerCount];

// The handler named exactly `name`; when there is none, prints the list of valid names on
// standard output and returns nullptr.
EdgeHandler edge_function(const char* name);

int nocompute(const double* filter, long long fx_rows, long long fy_cols, long long x_code,
              long long y_code, double* folded, int mode);
int zero(const double* filter, long long fx_rows, long long fy_cols, long long x_code,
         long long y_code, double* folded, int mode);
int repeat(const double* filter, long long fx_rows, long long fy_cols, long long x_code,
           long long y_code, double* folded, int mode);
int reflect1(const double* filter, long long fx_rows, long long fy_cols, long long x_code,
             long long y_code, double* folded, int mode);
int reflect2(const double* filter, long long fx_rows, long long fy_cols, long long x_code,
             long long y_code, double* folded, int mode);
int qreflect2(const double* filter, long long fx_rows, long long fy_cols, long long x_code,
              long long y_code, double* folded, int mode);
int Extend(const double* filter, long long fx_rows, long long fy_cols, long long x_code,
           long long y_code, double* folded, int mode);
int ereflect(const double* filter, long long fx_rows, long long fy_cols, long long x_code,
             long long y_code, double* folded, int mode);

}  // namespace pyramid

#endif
