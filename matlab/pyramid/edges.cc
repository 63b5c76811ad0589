/*
 * Turns a correlation filter into the filter that applies at a sample near an image border, with
 * one handler per border extension, and finds a handler by its name. Each handler first builds a
 * Fold. The Fold zeroes the FX x FY output (column-major, index fx + FX * fy) and derives the
 * border base, shift and mirror half-width from the two position codes. The handler then adds each
 * filter tap onto the folded tap that reads the same image sample once the border is folded back.
 * The mode argument chooses between the reduce (correlation) arithmetic and the expand
 * (transposed) arithmetic. A null return from the lookup is how callers learn that a name is
 * unknown.
 */
#include "edges.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pyramid {

// Names are matched exactly and in this order; they are the strings callers pass as the edges
// argument, and the name "extend" selects Extend.
const EdgeEntry edge_foos[kEdgeHandlerCount] = {
    {"dont-compute", nocompute}, {"zero", zero},         {"repeat", repeat},
    {"reflect1", reflect1},      {"reflect2", reflect2}, {"qreflect2", qreflect2},
    {"extend", Extend},          {"ereflect", ereflect},
};

// Returns the first handler whose name equals name, or returns null after printing every valid
// name.
EdgeHandler edge_function(const char* name) {
  for (const EdgeEntry& entry : edge_foos) {
    if (std::strcmp(entry.name, name) == 0) return entry.handler;
  }
  // Printed on standard output rather than raised: the caller's result simply stays as it was.
  std::printf("Error: '%s' is not the name of a valid edge-handler!\n", name);
  std::printf("  Options are: ");
  for (std::size_t i = 0; i < kEdgeHandlerCount; ++i) {
    std::printf(i == 0 ? "%s" : ", %s", edge_foos[i].name);
  }
  std::printf("\n");
  std::fflush(stdout);  // keep the order with the host's own output, which is not ours to flush
  return nullptr;
}

namespace {

// The mode value that handlers treat as correlation with subsampling; any other value takes a
// handler's expand path, where it has one.
constexpr int kReduce = 0;

// The fold arithmetic below follows each border extension tap by tap. For the codes the kernels
// produce every index lands inside the filter; the checked accessors keep a handler inside its
// N entries even for a code no kernel makes (a stray code must never touch foreign memory).
class Fold {
 public:
  // Every handler builds one of these first, so folded is cleared before any tap is added. A code
  // of 0 means no border, a positive code the high border (base at the last row or column) and a
  // negative code the low border. The y quantities are flat offsets already multiplied by FX.
  // Example: FX = FY = 3, x_code = 2, y_code = -2 gives x_base 2, y_base 0, dx 1, dy -3, mx 1, my
  // 3, kx 1 and ky 3.
  Fold(const double* filter, long long fx_rows, long long fy_cols, long long x_code,
       long long y_code, double* folded)
      : f_(filter), t_(folded), FX(fx_rows), FY(fy_cols), N(fx_rows * fy_cols) {
    for (long long i = 0; i < N; ++i) t_[i] = 0.0;
    x_base = x_code > 0 ? FX - 1 : 0;
    y_base = y_code > 0 ? FX * (FY - 1) : 0;
    dx = x_code > 0 ? x_code - 1 : (x_code < 0 ? x_code + 1 : 0);
    dy = FX * (y_code > 0 ? y_code - 1 : (y_code < 0 ? y_code + 1 : 0));
    mx = (x_code < 0 ? FX : FX - 1) / 2;
    my = FX * ((y_code < 0 ? FY : FY - 1) / 2);
    kx = std::llabs(dx);
    ky = std::llabs(dy);
  }

  double F(long long i) const { return i >= 0 && i < N ? f_[i] : 0.0; }
  void add(long long i, double v) const {
    if (i >= 0 && i < N) t_[i] += v;
  }
  void set(long long i, double v) const {
    if (i >= 0 && i < N) t_[i] = v;
  }
  // Unchecked; callers pass only indices below N.
  double& at(long long i) const { return t_[i]; }

  // f_ is the caller's filter and t_ the folded output being built; both hold N = FX * FY entries.
  const double* f_;
  double* t_;
  const long long FX, FY, N;
  long long x_base, y_base, dx, dy, mx, my, kx, ky;
};

long long abs_(long long v) {
  return v < 0 ? -v : v;
}

// Expand-mode folds of the two mirror extensions. Each row pass places one shifted copy of the
// filter's column yf into the folded column yr; the second passes add the mirror image of the
// sample about the edge. reflect1 mirrors about the edge sample (no mirror image when the sample
// is the edge sample itself); reflect2 mirrors about the half-sample point beyond it.
void expand_mirror(const Fold& k, long long x_code, long long y_code, bool half_sample) {
  // The destination walks from x_base inward while abs_ mirrors the source s - i, so one loop
  // folds taps at either the low border (base 0) or the high border (base FX - 1); yr and yf add
  // the column offsets.
  auto row_pass = [&](long long yr, long long yf, long long s) {
    for (long long i = 0; s - i > k.x_base - k.FX; ++i) {
      k.add(abs_(k.x_base - i) + abs_(yr), k.F(abs_(s - i) + abs_(yf)));
    }
  };
  auto row_group = [&](long long yr, long long yf) {
    // The shifted filter itself, one copy per folded column.
    row_pass(yr, yf, k.x_base - k.kx);
    if (half_sample) {
      // The half-sample mirror starts one tap nearer than reflect1's, because the edge sample is
      // repeated rather than shared.
      if (x_code != 0) row_pass(yr, yf, k.x_base - 2 * k.mx + k.kx - 1);
    } else if (k.kx != k.mx && x_code != 0) {
      row_pass(yr, yf, k.x_base - 2 * k.mx + k.kx);
    }
  };
  const long long y_end = k.y_base - k.N;
  // Folded columns walk from y_base in steps of FX while the source column lags by ky; the loop
  // stops once the source leaves the filter.
  for (long long r = 0; k.y_base - k.ky - k.FX * r > y_end; ++r) {
    row_group(k.y_base - k.FX * r, k.y_base - k.ky - k.FX * r);
  }
  long long start;
  if (half_sample) {
    // With no vertical border there is no second, mirrored set of columns.
    if (y_code == 0) return;
    start = k.y_base - 2 * k.my + k.ky - k.FX;
  } else {
    if (k.ky == k.my || y_code == 0) return;
    start = k.y_base - 2 * k.my + k.ky;
  }
  for (long long r = 0; start - k.FX * r > y_end; ++r) {
    row_group(k.y_base - k.FX * r, start - k.FX * r);
  }
}

void reduce_reflect2(const Fold& k, long long x_code, long long y_code) {
  long long cy = k.dy - k.y_base - (y_code > 0 ? k.FX : 0);
  for (long long fy = 0; fy < k.FY; ++fy) {
    if (cy == 0) cy = k.FX;
    // cx and cy count taps outward from the half-sample point, and zero is skipped, so the taps on
    // either side of that point land on the same edge entry. Example: FX = 3, x_code = 2 gives cx
    // -2, -1, then 1, sending tap 0 to entry 1 and taps 1 and 2 both to entry 2; with x_code = 0
    // every tap keeps its place.
    long long cx = k.dx - k.x_base - (x_code > 0 ? 1 : 0);
    for (long long fx = 0; fx < k.FX; ++fx) {
      if (cx == 0) cx = 1;
      k.add(abs_(k.x_base - abs_(cx) + 1) + abs_(k.FX + k.y_base - abs_(cy)), k.f_[fx + k.FX * fy]);
      ++cx;
    }
    cy += k.FX;
  }
}

}  // namespace

int nocompute(const double* filter, long long fx_rows, long long fy_cols, long long x_code,
              long long y_code, double* folded, int /*mode*/) {
  Fold k(filter, fx_rows, fy_cols, x_code, y_code, folded);
  // Only positions whose codes are both within one of the interior keep the filter; further out,
  // the folded filter stays all zero from the constructor.
  if (x_code >= -1 && x_code <= 1 && y_code >= -1 && y_code <= 1) {
    for (long long i = 0; i < k.N; ++i) k.at(i) = filter[i];
  }
  return 0;
}

int zero(const double* filter, long long fx_rows, long long fy_cols, long long x_code,
         long long y_code, double* folded, int /*mode*/) {
  Fold k(filter, fx_rows, fy_cols, x_code, y_code, folded);
  for (long long fy = 0; fy < k.FY; ++fy) {
    // Each tap moves by the shift (dx, dy), and a tap whose new place falls outside the filter is
    // dropped. Example: FX = 3, dx = 1 moves taps 0 and 1 to entries 1 and 2 and drops tap 2.
    const long long cy = k.dy + k.FX * fy;
    for (long long fx = 0; fx < k.FX; ++fx) {
      const long long cx = k.dx + fx;
      if (cx >= 0 && cx < k.FX && cy >= 0 && cy < k.N) k.set(cx + cy, filter[fx + k.FX * fy]);
    }
  }
  return 0;
}

int reflect1(const double* filter, long long fx_rows, long long fy_cols, long long x_code,
             long long y_code, double* folded, int mode) {
  Fold k(filter, fx_rows, fy_cols, x_code, y_code, folded);
  if (mode != kReduce) {
    expand_mirror(k, x_code, y_code, false);
    return 0;
  }
  for (long long fy = 0; fy < k.FY; ++fy) {
    // Mirrors about the edge sample. Example: FX = 3, x_code = 2 (x_base 2, dx 1) sends taps 0 and
    // 2 to entry 1 and tap 1 to entry 2.
    const long long ry = abs_(k.y_base - abs_(k.dy - k.y_base + k.FX * fy));
    for (long long fx = 0; fx < k.FX; ++fx) {
      k.add(abs_(k.x_base - abs_(k.dx - k.x_base + fx)) + ry, filter[fx + k.FX * fy]);
    }
  }
  return 0;
}

int reflect2(const double* filter, long long fx_rows, long long fy_cols, long long x_code,
             long long y_code, double* folded, int mode) {
  Fold k(filter, fx_rows, fy_cols, x_code, y_code, folded);
  if (mode != kReduce) {
    expand_mirror(k, x_code, y_code, true);
  } else {
    reduce_reflect2(k, x_code, y_code);
  }
  return 0;
}

int qreflect2(const double* filter, long long fx_rows, long long fy_cols, long long x_code,
              long long y_code, double* folded, int /*mode*/) {
  Fold k(filter, fx_rows, fy_cols, x_code, y_code, folded);
  // Applies the reduce fold in both modes, since mode is never read.
  reduce_reflect2(k, x_code, y_code);
  return 0;
}

int repeat(const double* filter, long long fx_rows, long long fy_cols, long long x_code,
           long long y_code, double* folded, int mode) {
  Fold k(filter, fx_rows, fy_cols, x_code, y_code, folded);
  if (mode == kReduce) {
    for (long long fy = 0; fy < k.FY; ++fy) {
      long long cy = k.dy + k.FX * fy;
      // Shifted places are clamped to the filter, so every tap beyond the border lands on the edge
      // row or column. Example: FX = 3, dx = 1 sends tap 0 to entry 1 and taps 1 and 2 both to
      // entry 2.
      cy = cy < 0 ? 0 : (cy > k.N - k.FX ? k.N - k.FX : cy);
      for (long long fx = 0; fx < k.FX; ++fx) {
        long long cx = k.dx + fx;
        cx = cx < 0 ? 0 : (cx > k.FX - 1 ? k.FX - 1 : cx);
        k.add(cx + cy, filter[fx + k.FX * fy]);
      }
    }
    return 0;
  }
  // A sample sitting on the edge sample also stands for every replicated sample beyond the
  // border, so the taps that fall outside are summed onto the edge row or column.
  const bool on_x_edge = k.FX / 2 == k.x_base - k.dx;
  const bool on_y_edge = k.y_base - k.dy == k.FX * (k.FY / 2);
  const long long x_end = k.x_base - k.FX;
  const long long y_end = k.y_base - k.N;
  auto row_fold = [&](long long yr, long long yf) {
    for (long long i = 0; k.x_base - k.kx - i > x_end; ++i) {
      double v = 0.0;
      if (on_x_edge) {
        // Sums every tap from the shifted position out to the end of the filter.
        for (long long u = k.x_base - k.kx - i; u > x_end; --u) v += k.F(abs_(u) + abs_(yf));
      } else {
        v = k.F(abs_(k.x_base - k.kx - i) + abs_(yf));
      }
      k.add(abs_(k.x_base - i) + abs_(yr), v);
    }
  };
  for (long long r = 0; k.y_base - k.ky - k.FX * r > y_end; ++r) {
    if (on_y_edge) {
      // In the same way, every column beyond the border is summed onto the edge column.
      for (long long v = k.y_base - k.ky - k.FX * r; v > y_end; v -= k.FX) {
        row_fold(k.y_base - k.FX * r, v);
      }
    } else {
      row_fold(k.y_base - k.FX * r, k.y_base - k.ky - k.FX * r);
    }
  }
  return 0;
}

int Extend(const double* filter, long long fx_rows, long long fy_cols, long long x_code,
           long long y_code, double* folded, int mode) {
  Fold k(filter, fx_rows, fy_cols, x_code, y_code, folded);
  if (mode == kReduce) {
    for (long long fy = 0; fy < k.FY; ++fy) {
      const long long cy = k.dy + k.FX * fy;
      const bool y_out = cy < 0 || cy >= k.N;
      const long long ry = abs_(k.y_base - abs_(cy - k.y_base));
      for (long long fx = 0; fx < k.FX; ++fx) {
        const long long cx = k.dx + fx;
        const bool x_out = cx < 0 || cx >= k.FX;
        const long long rx = abs_(k.x_base - abs_(cx - k.x_base));
        const double v = filter[fx + k.FX * fy];
        // A tap inside the filter stays at its shifted place. A tap beyond a border reads the
        // missing sample as twice the edge sample minus its mirror image, so it adds -v at the
        // mirrored place and 2v at the edge row or column, or at the corner when it lies beyond
        // both borders.
        if (!x_out && !y_out) {
          k.add(cx + cy, v);
        } else if (x_out && !y_out) {
          k.add(rx + cy, -v);
          k.add(k.x_base + cy, 2.0 * v);
        } else if (!x_out && y_out) {
          k.add(cx + ry, -v);
          k.add(cx + k.y_base, 2.0 * v);
        } else {
          k.add(rx + ry, -v);
          k.add(k.x_base + k.y_base, 2.0 * v);
        }
      }
    }
    return 0;
  }
  // The expand path transposes that rule: an edge sample gathers twice every tap beyond it, while
  // any other sample loses its mirror image.
  const bool on_x_edge = k.kx == k.mx;
  const bool on_y_edge = k.ky == k.my;
  const long long x_end = k.x_base - k.FX;
  const long long y_end = k.y_base - k.N;
  auto direct = [&](long long yr, long long yf, double w) {  // the shifted filter itself
    for (long long i = 0; k.x_base - k.kx - i > x_end; ++i) {
      k.add(abs_(k.x_base - i) + abs_(yr), w * k.F(abs_(k.x_base - k.kx - i) + abs_(yf)));
    }
  };
  auto cumulative = [&](long long yr, long long yf, double w) {  // every tap beyond, summed outward
    for (long long i = 0; k.x_base - k.kx - 1 - i > x_end; ++i) {
      double v = 0.0;
      for (long long u = k.x_base - k.kx - 1 - i; u > x_end; --u) v += k.F(abs_(u) + abs_(yf));
      k.add(abs_(k.x_base - i) + abs_(yr), w * v);
    }
  };
  auto mirrored = [&](long long yr, long long yf, double w) {  // the mirror image about the edge
    const long long s = k.x_base + k.kx - 2 * k.mx;
    for (long long i = 0; s - i > x_end; ++i) {
      k.add(abs_(k.x_base - i) + abs_(yr), w * k.F(abs_(s - i) + abs_(yf)));
    }
  };
  for (long long r = 0; k.y_base - k.ky - k.FX * r > y_end; ++r) {
    const long long yr = k.y_base - k.FX * r;
    const long long yf = k.y_base - k.ky - k.FX * r;
    direct(yr, yf, 1.0);
    if (x_code != 0) {
      if (on_x_edge) {
        cumulative(yr, yf, 2.0);
      } else {
        mirrored(yr, yf, -1.0);
      }
    }
  }
  if (y_code == 0) return 0;
  if (on_y_edge) {
    // Each column beyond the vertical border adds twice onto the edge column, together with its
    // horizontal cumulative part when the sample is also on the horizontal edge.
    for (long long q = 0; k.y_base - k.ky - k.FX - k.FX * q > y_end; ++q) {
      const long long yr = k.y_base - k.FX * q;
      for (long long v = k.y_base - k.ky - k.FX - k.FX * q; v > y_end; v -= k.FX) {
        direct(yr, v, 2.0);
        if (x_code != 0 && on_x_edge) cumulative(yr, v, 2.0);
      }
    }
  } else {
    // Otherwise the mirror column is subtracted.
    for (long long q = 0; k.y_base + k.ky - 2 * k.my - k.FX * q > y_end; ++q) {
      const long long yr = k.y_base - k.FX * q;
      const long long yf = k.y_base + k.ky - 2 * k.my - k.FX * q;
      direct(yr, yf, -1.0);
      if (x_code != 0 && !on_x_edge) mirrored(yr, yf, -1.0);
    }
  }
  return 0;
}

int ereflect(const double* filter, long long fx_rows, long long fy_cols, long long x_code,
             long long y_code, double* folded, int /*mode*/) {
  Fold k(filter, fx_rows, fy_cols, x_code, y_code, folded);
  // An empty filter has nothing to fold, so the handler returns before the norms are taken.
  if (k.N == 0) return 0;
  // ereflect uses its own bases and offsets instead of Fold's: x_base is 0 for any code up to 0,
  // and ox is x_code - FX above 1 and x_code + 1 below -1. Example: FX = 5, x_code = 3 gives
  // x_base 4 and ox -2, so taps 0 to 4 land on entries 2, 3, 4, 3 and 2.
  const long long x_base = x_code <= 0 ? 0 : k.FX - 1;
  const long long y_base = y_code <= 0 ? 0 : k.FX * (k.FY - 1);
  const long long ox = x_code >= 2 ? x_code - k.FX : (x_code <= -2 ? x_code + 1 : 0);
  const long long oy =
      y_code >= 2 ? k.FX * (y_code - k.FY) : (y_code <= -2 ? k.FX * (y_code + 1) : 0);
  for (long long fy = 0; fy < k.FY; ++fy) {
    const long long ry = abs_(y_base - abs_(oy + k.FX * fy));
    for (long long fx = 0; fx < k.FX; ++fx) {
      k.add(abs_(x_base - abs_(ox + fx)) + ry, filter[fx + k.FX * fy]);
    }
  }
  // The edge row and column stand for two mirrored copies; sqrt(2) keeps their energy.
  const double root2 = std::sqrt(2.0);
  if (x_code != 0) {
    for (long long c = 0; c < k.FY; ++c) k.at(x_base + k.FX * c) *= root2;
  }
  if (y_code != 0) {
    for (long long r = 0; r < k.FX; ++r) k.at(y_base + r) *= root2;
  }
  // Rescales the folded filter so that its Euclidean norm matches the original filter's.
  double folded_norm = 0.0, filter_norm = 0.0;
  for (long long i = 0; i < k.N; ++i) {
    folded_norm += k.at(i) * k.at(i);
    filter_norm += filter[i] * filter[i];
  }
  const double ratio = std::sqrt(folded_norm) / std::sqrt(filter_norm);
  for (long long i = 0; i < k.N; ++i) k.at(i) /= ratio;
  return 0;
}

}  // namespace pyramid
