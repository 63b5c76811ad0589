// The arguments tapdown and tapup share, IMAGE, FILTER, EDGES, STEP, START and STOP, read and
// checked in one place and in the one order both modules use. The modules lay their sampling
// grid on different matrices, and word some of the same faults differently: each passes in its
// own GridRules.
#ifndef CLIPSALVE_MATLAB_PYRAMID_GRID_ARGUMENTS_H
#define CLIPSALVE_MATLAB_PYRAMID_GRID_ARGUMENTS_H

#include <cstddef>
#include <cstring>

#include "arguments.h"
#include "mex.h"

namespace pyramid {

// Where the sampling grid lies. tapdown samples IMAGE itself: FILTER must fit in IMAGE, START and
// STOP lie within it, and STOP defaults to its size. tapup places IMAGE's samples on a result
// whose size follows from the grid: START and STOP are bounded only from below, and STOP
// defaults to the end of the grid that IMAGE's size, START and STEP imply.
enum class GridOn { kImage, kResult };

struct GridRules {
  GridOn grid_on;
  // The module's own texts for the faults the two modules word differently.
  const char* step_type_message;
  const char* start_type_message;
  const char* start_range_message;
  const char* stop_range_message;
};

// IMAGE and FILTER (real double matrices, FILTER not empty) with their sizes, the border name,
// and the grid along the rows (x) and the columns (y): steps, 0-based starts and the stops, where
// the 1-based inclusive STOP is also the 0-based exclusive end.
struct GridArguments {
  const mxArray* image = nullptr;
  const mxArray* filter = nullptr;
  long long image_rows = 0, image_columns = 0;
  long long filter_rows = 0, filter_columns = 0;
  char edges[15] = "reflect1";
  long long sx = 1, sy = 1;
  long long x0 = 0, y0 = 0;
  long long x_stop = 0, y_stop = 0;
};

// Reads a two-element [rows value, columns value] argument, each truncated toward zero and
// bounded; the messages are the calling module's own.
inline void read_pair(const mxArray* array, const char* type_message, const char* count_message,
                      long long* x, long long* y) {
  if (!is_double_matrix(array)) mexErrMsgTxt(type_message);
  if (element_count(array) != 2) mexErrMsgTxt(count_message);
  const double* values = mxGetPr(array);
  *x = truncate_index(values[0]);
  *y = truncate_index(values[1]);
}

// Copies the border name of a character array into `name` (15 bytes), keeping at most its first
// 14 characters. The whole text is fetched first: MATLAB's mxGetString truncates a text that
// does not fit, but Octave's copies nothing, and both must see the same name.
inline void read_edge_name(const mxArray* array, char* name, std::size_t size) {
  const std::size_t length = static_cast<std::size_t>(element_count(array));
  char* whole = static_cast<char*>(mxCalloc(length + 1, 1));
  if (whole == nullptr) mexErrMsgTxt("Cannot allocate necessary temporary space");
  mxGetString(array, whole, length + 1);
  std::strncpy(name, whole, size - 1);
  name[size - 1] = '\0';
  mxFree(whole);
}

// tapup's default stop, (start div step + samples) * step, capped so that it stays
// representable; a capped stop is far beyond any matrix that can be allocated.
inline long long default_result_stop(long long start, long long step, long long samples) {
  const long long positions = start / step + samples;  // both at most 2^52: no overflow
  return positions > kIndexLimit / step ? kIndexLimit : positions * step;
}

// Reads prhs[0] to prhs[5], as many as given (at least two), and raises the first fault found
// through the host.
inline GridArguments read_grid_arguments(int nrhs, const mxArray* prhs[], const GridRules& rules) {
  GridArguments a;
  const bool on_image = rules.grid_on == GridOn::kImage;
  if (nrhs < 2) mexErrMsgTxt("requres at least 2 args.");

  a.image = prhs[0];
  if (!is_real_matrix(a.image)) mexErrMsgTxt("IMAGE arg must be a non-sparse double float matrix.");
  a.image_rows = static_cast<long long>(mxGetM(a.image));
  a.image_columns = static_cast<long long>(mxGetN(a.image));

  a.filter = prhs[1];
  if (!is_real_matrix(a.filter)) mexErrMsgTxt("FILTER arg must be non-sparse double float matrix.");
  a.filter_rows = static_cast<long long>(mxGetM(a.filter));
  a.filter_columns = static_cast<long long>(mxGetN(a.filter));
  if (a.filter_rows == 0 || a.filter_columns == 0) mexErrMsgTxt("FILTER arg must not be empty.");

  if (on_image && (a.image_rows < a.filter_rows || a.image_columns < a.filter_columns)) {
    mexPrintf("Filter: [%lld %lld], Image: [%lld %lld]\n", a.filter_rows, a.filter_columns,
              a.image_rows, a.image_columns);
    mexErrMsgTxt("FILTER dimensions larger than IMAGE dimensions.");
  }

  if (nrhs >= 3) {
    if (!mxIsChar(prhs[2])) mexErrMsgTxt("EDGES arg must be a string.");
    read_edge_name(prhs[2], a.edges, sizeof a.edges);
  }

  if (nrhs >= 4) {
    read_pair(prhs[3], rules.step_type_message, "STEP arg must contain two elements.", &a.sx,
              &a.sy);
    if (a.sx < 1 || a.sy < 1) mexErrMsgTxt("STEP values must be greater than zero.");
  }

  if (nrhs >= 5) {
    long long x_start, y_start;
    read_pair(prhs[4], rules.start_type_message, "START arg must contain two elements.", &x_start,
              &y_start);
    const bool beyond_image = x_start > a.image_rows || y_start > a.image_columns;
    if (x_start < 1 || y_start < 1 || (on_image && beyond_image)) {
      mexErrMsgTxt(rules.start_range_message);
    }
    a.x0 = x_start - 1;
    a.y0 = y_start - 1;
  }

  if (nrhs >= 6) {
    read_pair(prhs[5], "STOP arg must be double float matrix.",
              "STOP arg must contain two elements.", &a.x_stop, &a.y_stop);
    const bool beyond_image = a.x_stop > a.image_rows || a.y_stop > a.image_columns;
    if (a.x_stop < a.x0 || a.y_stop < a.y0 || (on_image && beyond_image)) {
      mexErrMsgTxt(rules.stop_range_message);
    }
  } else if (on_image) {
    a.x_stop = a.image_rows;
    a.y_stop = a.image_columns;
  } else {
    a.x_stop = default_result_stop(a.x0, a.sx, a.image_rows);
    a.y_stop = default_result_stop(a.y0, a.sy, a.image_columns);
  }
  return a;
}

}  // namespace pyramid

#endif
