%LUTWARP  A point operation through a lookup table, interpolated linearly.
%
%   R = lutwarp(IMAGE, LUT, ORIGIN, INCREMENT)
%   R = lutwarp(IMAGE, LUT, ORIGIN, INCREMENT, WARNINGS)
%
%   Entry k of LUT (k = 1 ... L) lies at ORIGIN + (k-1)*INCREMENT. Each pixel x of IMAGE becomes
%   the value of LUT interpolated linearly at x: with p = (x - ORIGIN) / INCREMENT and
%   k = fix(p), R = LUT(k+1) + (p - k) * (LUT(k+2) - LUT(k+1)). Pixels below the first entry or
%   beyond the last are extrapolated linearly from the first or last segment of the table.
%
%   Arguments ("real" means double, not sparse, not complex):
%     IMAGE      real matrix.
%     LUT        real row or column vector of L values, L >= 1 (L >= 2 when INCREMENT > 0).
%     ORIGIN     real scalar.
%     INCREMENT  real scalar. When it is not greater than 0 (0, negative or NaN), every pixel
%                becomes LUT(1).
%     WARNINGS   real scalar, default 1; truncated toward zero, and 0 silences the warnings.
%
%   Result: a new real matrix of IMAGE's size. A NaN pixel (or one for which p is NaN) gives NaN.
%
%   Printed in the command window, each at most once per call and only when WARNINGS is not 0:
%     Warning: Extrapolating to left of lookup table...
%     Warning: Extrapolating to right of lookup table...
%
%   Errors (Octave puts "lutwarp: " in front; the texts are spelled so):
%     requres  at least 4 args.
%     IMAGE arg must be a real non-sparse matrix.
%     LUT arg must be a real non-sparse matrix.
%     Lookup table must be a row or column vector.
%     Lookup table must not be empty.
%     ORIGIN arg must be a real scalar.
%     INCREMENT arg must be a real scalar.
%     WARINGS arg must be a real scalar.             (WARNINGS not real)
%     WARNINGS arg must be a real scalar.            (WARNINGS not one element)
%     Cannot allocate result matrix
%     Lookup table must have at least two entries.   (L = 1 with INCREMENT > 0)
%
%   Example: LUT [0 10 20] at 0, 1, 2 maps 0.5 to 5, 3 to 30 and -1 to -10.
%     r = lutwarp([0.5 3 -1], [0 10 20], 0, 1, 0)
%
%   See also CROSSDOT, BINCOUNT, EXTREMA.
