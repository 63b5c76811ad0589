%CROSSDOT  All inner products between the columns of a matrix.
%
%   R = crossdot(MTX)
%
%   R(i, j) = sum over k of MTX(k, i) * MTX(k, j), the same as MTX' * MTX, summed in double
%   precision in the order of the rows.
%
%   Arguments:
%     MTX  real matrix (double, not sparse, not complex), M rows by N columns. Further
%          arguments are ignored.
%
%   Result: a new symmetric N by N real matrix (N by N zeros when M is 0, 0 by 0 when N is 0).
%
%   A matrix with more columns than rows is not an error; the module prints, on the process's
%   standard output (not in MATLAB's command window),
%     crossdot: Warning: width N is greater than length M.
%   and computes R all the same.
%
%   Errors (Octave puts "crossdot: " in front):
%     requires 1 argument.
%     MTX arg must be a real non-sparse matrix.
%     Error allocating NxN result matrix
%
%   See also BINCOUNT, LUTWARP, EXTREMA.
