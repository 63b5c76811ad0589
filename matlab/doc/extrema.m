%EXTREMA  Minimum and maximum of a matrix in one pass.
%
%   MN = extrema(MTX)
%   [MN, MX] = extrema(MTX)
%
%   Both start at the first element of MTX (in column order); every further element replaces
%   the minimum when it is smaller, otherwise the maximum when it is larger. So:
%     - a NaN after the first element is skipped: extrema([3 NaN 1 7]) gives 1 and 7;
%     - a NaN first element is never replaced: extrema([NaN 1 2]) gives NaN and NaN;
%     - of equal values the first one met stays, which shows only with zeros: of a -0 and a
%       +0, the one that comes first in MTX is the extreme, with its sign.
%
%   Arguments:
%     MTX  real matrix (double, not sparse, not complex), not empty.
%
%   Results: MN and MX, 1 by 1 each.
%
%   Errors (Octave puts "extrema: " in front):
%     requires 1 argument.                       (none, or more than one)
%     MTX arg must be a real non-sparse matrix.
%     MTX arg must not be empty.
%     Error allocating result matrix
%
%   See also CROSSDOT, BINCOUNT, LUTWARP.
