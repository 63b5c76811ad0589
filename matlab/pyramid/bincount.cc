// bincount: counts of the values of a matrix in equal bins placed so that a chosen centre falls
// on a bin centre. [N, X] = bincount(MTX, NBINS_OR_BINSIZE, BIN_CENTER)
#include <algorithm>
#include <climits>
#include <cmath>

#include "arguments.h"
#include "mex.h"

// Only where the host's own mex tooling adds no mexVersion of its own: the build defines
// CLIPSALVE_EXPORT_MEX_VERSION for Octave and for the MATLAB releases that lack it, since a
// second definition would not link.
#if defined(CLIPSALVE_EXPORT_MEX_VERSION)
extern "C" const char* mexVersion(void) {
  return "MATLAB 4 compatible";
}
#endif

namespace {

constexpr long long kMaxBins = 4000;

double real_scalar(const mxArray* array, const char* type_message, const char* size_message) {
  if (!pyramid::is_real_matrix(array)) mexErrMsgTxt(type_message);
  if (pyramid::element_count(array) != 1) mexErrMsgTxt(size_message);
  return *mxGetPr(array);
}

// A bin count kept as a double until it is known to be small.
long long capped_count(double count) {
  return count >= static_cast<double>(LLONG_MAX / 2) ? LLONG_MAX / 2
                                                     : static_cast<long long>(count);
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs < 1) mexErrMsgTxt("requires at least 1 argument.");
  const mxArray* mtx = prhs[0];
  if (!pyramid::is_real_matrix(mtx)) mexErrMsgTxt("MTX arg must be a real non-sparse matrix.");
  const long long n = pyramid::element_count(mtx);
  // An empty matrix has no first element to start the minimum and maximum from.
  if (n == 0) mexErrMsgTxt("MTX arg must not be empty.");
  const double* values = mxGetPr(mtx);

  double mn = values[0], mx = values[0], sum = 0.0;
  for (long long i = 0; i < n; ++i) {
    const double v = values[i];
    if (v < mn) {
      mn = v;
    } else if (v > mx) {
      mx = v;
    }
    sum += v;
  }
  const double mean = sum / static_cast<double>(n);

  const double center = nrhs >= 3 ? real_scalar(prhs[2], "BIN_CENTER arg must be a real scalar.",
                                                "BIN_CENTER must be a real scalar.")
                                  : mean;
  const double nbins_or_binsize =
      nrhs >= 2 ? real_scalar(prhs[1], "NBINS_OR_BINSIZE arg must be a real scalar.",
                              "NBINS_OR_BINSIZE must be a real scalar.")
                : 101.0;

  // Bin arithmetic stays in doubles (counts included) until the placement is known to be sound,
  // so that no value is converted to an integer it cannot be.
  double binsize, first, nbins_value;
  if (nbins_or_binsize < 0) {
    binsize = -nbins_or_binsize;
    first = center - std::ceil(((center - mn) - 0.49999 * binsize) / binsize) * binsize;
    nbins_value = std::ceil(((mx - first) - 0.49999 * binsize) / binsize) + 1;
  } else {
    nbins_value = std::trunc(nbins_or_binsize + 0.5);
    if (!(nbins_value >= 1)) mexErrMsgTxt("NBINS must be greater than zero.");
    binsize = (mx - mn) / ((nbins_value - 1) + 0.99998);
    // The bins below the centre bin. There can be no more than nbins - 1 of them: with more,
    // the bins above would number fewer than zero and the widening below would give a negative
    // bin size (a centre in the top part of the range, always possible with one or two bins).
    const double below =
        std::min(std::ceil(((center - mn) - binsize / 2) / binsize), nbins_value - 1);
    if (mn < center - below * binsize - 0.49999 * binsize) {
      binsize = (center - mn) / (below + 0.49999);
      // The lowest value now lies exactly `below` + 0.49999 bins under the centre, so the
      // general formula's ceil() would land on `below` itself; computed, a last-bit error can
      // push it to one bin more and shift every bin down, leaving the top values outside.
      first = center - below * binsize;
    } else {
      const double above = nbins_value - below - 1;
      if (center + above * binsize + 0.49999 * binsize < mx) {
        binsize = (mx - center) / (above + 0.49999);
      }
      first = center - std::ceil(((center - mn) - 0.49999 * binsize) / binsize) * binsize;
    }
  }
  // A constant matrix with a bin count gives a bin size of zero, and NaN or infinite values (or
  // centre, or bin size) give no usable placement: every later step would divide by zero or
  // convert NaN to a bin index.
  if (!(std::isfinite(first) && std::isfinite(binsize) && binsize > 0 && nbins_value >= 1)) {
    mexErrMsgTxt(
        "Cannot place the bins: MTX, BIN_CENTER and the bin size must be finite, and MTX must "
        "not be constant when a bin count is given.");
  }

  const long long nbins = capped_count(nbins_value);
  if (nbins > kMaxBins) {
    mexPrintf("nbins: %lld,  MAXBINS: %lld\n", nbins, kMaxBins);
    mexErrMsgTxt("Number of bincount bins has exceeded maximum");
  }

  mxArray* counts_array = mxCreateDoubleMatrix(1, nbins, mxREAL);
  if (counts_array == nullptr) mexErrMsgTxt("Error allocating result matrix");
  plhs[0] = counts_array;
  if (nlhs >= 2) {
    mxArray* centers_array = mxCreateDoubleMatrix(1, nbins, mxREAL);
    if (centers_array == nullptr) mexErrMsgTxt("Error allocating result matrix");
    plhs[1] = centers_array;
    double* centers = mxGetPr(centers_array);
    double c = first;
    for (long long k = 0; k < nbins; ++k, c += binsize) centers[k] = c;
  }

  double* counts = mxGetPr(counts_array);
  const double low = first - 0.5 * binsize;
  const double high = first + (static_cast<double>(nbins) - 0.5) * binsize;
  for (long long i = 0; i < n; ++i) {
    const double k = std::trunc((values[i] - first) / binsize + 0.5);
    if (k >= 0 && k < static_cast<double>(nbins)) {
      counts[static_cast<long long>(k)] += 1;
    } else {
      mexPrintf("BINCOUNT warning: value %f outside of range [%f,%f]\n", values[i], low, high);
    }
  }
}
