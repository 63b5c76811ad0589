/*
 * Circular-border reduce and expand: every window starts half a filter before its grid position,
 * and any tap past an edge is taken modulo the image size. Reduce writes one correlation sum per
 * grid point into an RX by RY result. Expand adds each image sample times the filter into the
 * result. Both first build a table of column pointers, free it before returning, and return -1 on
 * an empty matrix or a failed allocation.
 */
#include "wrap.h"

#include <cstdio>
#include <cstdlib>

#include "convolve.h"

namespace pyramid {

namespace {

// C++ % keeps the sign of i, so a negative remainder is shifted up: i = -1, size 5 gives r = -1,
// then 4. size must be positive.
long long wrap_index(long long i, long long size) {
  const long long r = i % size;
  return r < 0 ? r + size : r;
}

// Column start pointers, so that a wrapped column is one table look-up away.
template <typename T>
T** column_table(T* matrix, long long rows, long long columns) {
  T** table = static_cast<T**>(std::malloc(sizeof(T*) * static_cast<std::size_t>(columns)));
  if (table == nullptr) {
    std::printf("INTERNAL_WRAP: Failed to allocate temp array!");
    std::fflush(stdout);
    return nullptr;
  }
  for (long long c = 0; c < columns; ++c) table[c] = matrix + rows * c;
  return table;
}

}  // namespace

int internal_wrap_reduce(const double* image, long long X, long long Y, const double* filter,
                         long long FX, long long FY, long long x0, long long sx, long long x1,
                         long long y0, long long sy, long long y1, double* result) {
  // Checked first because wrap_index divides by X and Y.
  if (X < 1 || Y < 1) return -1;
  const long long RX = sample_count(x0, sx, x1), RY = sample_count(y0, sy, y1);
  const double** columns = column_table(image, X, Y);
  if (columns == nullptr) return -1;
  // With FX = 5, hx = 2, so the window at x0 = 0 starts at px = -2 and its first taps read rows
  // X-2 and X-1.
  const long long hx = FX / 2, hy = FY / 2;
  for (long long iy = 0; iy < RY; ++iy) {
    const long long py = y0 - hy + iy * sy;
    for (long long ix = 0; ix < RX; ++ix) {
      const long long px = x0 - hx + ix * sx;
      // A window that fits in the rows skips the modulo per tap; columns are still wrapped tap by
      // tap.
      const bool inside = px >= 0 && px + FX <= X;
      double sum = 0.0;
      for (long long fy = 0; fy < FY; ++fy) {
        const double* column = columns[wrap_index(py + fy, Y)];
        const double* tap = filter + FX * fy;
        if (inside) {
          for (long long fx = 0; fx < FX; ++fx) sum += tap[fx] * column[px + fx];
        } else {
          for (long long fx = 0; fx < FX; ++fx) sum += tap[fx] * column[wrap_index(px + fx, X)];
        }
      }
      result[ix + RX * iy] = sum;
    }
  }
  std::free(columns);
  return 0;
}

int internal_wrap_expand(const double* image, const double* filter, long long FX, long long FY,
                         long long x0, long long sx, long long x1, long long y0, long long sy,
                         long long y1, double* result, long long X, long long Y) {
  if (X < 1 || Y < 1) return -1;
  const long long RX = sample_count(x0, sx, x1), RY = sample_count(y0, sy, y1);
  double** columns = column_table(result, X, Y);
  if (columns == nullptr) return -1;
  const long long hx = FX / 2, hy = FY / 2;
  for (long long iy = 0; iy < RY; ++iy) {
    const long long py = y0 - hy + iy * sy;
    for (long long ix = 0; ix < RX; ++ix) {
      const long long px = x0 - hx + ix * sx;
      const bool inside = px >= 0 && px + FX <= X;
      // image is read as an RX by RY matrix, so its size must match the grid's sample counts.
      const double v = image[ix + RX * iy];
      for (long long fy = 0; fy < FY; ++fy) {
        double* column = columns[wrap_index(py + fy, Y)];
        const double* tap = filter + FX * fy;
        if (inside) {
          // Sums add onto what result already holds, so an existing matrix is accumulated into
          // rather than overwritten.
          for (long long fx = 0; fx < FX; ++fx) column[px + fx] += v * tap[fx];
        } else {
          for (long long fx = 0; fx < FX; ++fx) column[wrap_index(px + fx, X)] += v * tap[fx];
        }
      }
    }
  }
  std::free(columns);
  return 0;
}

}  // namespace pyramid
