%BINCOUNT  Counts of the values of a matrix in equal bins, placed so that a centre falls on a bin.
%
%   N = bincount(MTX)
%   N = bincount(MTX, NBINS_OR_BINSIZE)
%   N = bincount(MTX, NBINS_OR_BINSIZE, BIN_CENTER)
%   [N, X] = bincount(...)
%
%   The bins are equal, side by side, and placed so that BIN_CENTER is the centre of one of
%   them; together they cover every value of MTX from its minimum to its maximum. The bin
%   centred on c counts the values within half a bin of c.
%
%   Arguments ("real" means double, not sparse, not complex):
%     MTX               real matrix, not empty.
%     NBINS_OR_BINSIZE  real scalar, default 101.
%                       >= 0: the number of bins, rounded (fix(v + 0.5)); must come to at
%                       least 1. The bin size is then chosen, a little over
%                       (max - min) / NBINS, and widened where the centre needs it.
%                       < 0: minus the bin size; the number of bins follows from the range.
%     BIN_CENTER        real scalar, default the mean of MTX.
%   At most 4000 bins: a larger count prints "nbins: COUNT,  MAXBINS: 4000" in the command
%   window and fails. MTX, the centre and the bin size must be finite, and MTX must not be
%   constant when a number of bins is given (the bin size would be 0).
%
%   Results:
%     N  1 by NBINS, the counts.
%     X  1 by NBINS, the bin centres (first, first + size, ... by repeated addition); made only
%        when two outputs are asked for.
%
%   A value that falls in no bin (a NaN after the first element of MTX, with a given
%   BIN_CENTER) is reported in the command window, one line per value:
%     BINCOUNT warning: value V outside of range [LOW,HIGH]
%
%   Errors (Octave puts "bincount: " in front):
%     requires at least 1 argument.
%     MTX arg must be a real non-sparse matrix.
%     MTX arg must not be empty.
%     BIN_CENTER arg must be a real scalar.          (not real)
%     BIN_CENTER must be a real scalar.              (not one element)
%     NBINS_OR_BINSIZE arg must be a real scalar.    (not real)
%     NBINS_OR_BINSIZE must be a real scalar.        (not one element)
%     NBINS must be greater than zero.
%     Cannot place the bins: MTX, BIN_CENTER and the bin size must be finite, and MTX must not
%       be constant when a bin count is given.        (one line)
%     Number of bincount bins has exceeded maximum
%     Error allocating result matrix
%
%   Examples:
%     [n, x] = bincount([1 2 3 4 5], 5)       % n = [1 1 1 1 1], x = 1.4 2.2 3.0 3.8 4.6
%     [n, x] = bincount([0 .25 .5 .75 1], -0.5)   % n = [1 2 2], x = [0 0.5 1]
%
%   See also CROSSDOT, LUTWARP, EXTREMA.
