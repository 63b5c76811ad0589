%TAPUP  Samples placed on a grid and a filter added around each: one level up an image pyramid.
%
%   R = tapup(IMAGE, FILTER)
%   R = tapup(IMAGE, FILTER, EDGES)
%   R = tapup(IMAGE, FILTER, EDGES, STEP)
%   R = tapup(IMAGE, FILTER, EDGES, STEP, START)
%   R = tapup(IMAGE, FILTER, EDGES, STEP, START, STOP)
%   tapup(IMAGE, FILTER, EDGES, STEP, START, STOP, RES)      (no output: adds into RES)
%
%   Sample (i, j) of IMAGE is placed at row START(1) + (i-1)*STEP(1) and column
%   START(2) + (j-1)*STEP(2) of the result, and FILTER times the sample is added around it, with
%   FILTER's centre tap (row floor(rows/2)+1, column floor(columns/2)+1) on that place. Away from
%   the borders this is the transpose of TAPDOWN with the same FILTER, STEP, START and STOP;
%   where FILTER hangs over the border of the result, EDGES folds it back inside (each border
%   treatment its own way). Reconstructing a pyramid level takes 4 * FILTER with STEP [2 2].
%
%   Arguments ("real" means double, not sparse, not complex):
%     IMAGE   real matrix, IR rows by IC columns: the samples to place.
%     FILTER  real matrix, FX by FY, not empty.
%     EDGES   text, default 'reflect1'; only its first 14 characters are used, and the name must
%             match exactly. The names of TAPDOWN: 'reflect1', 'reflect2', 'repeat', 'zero',
%             'extend', 'ereflect', 'qreflect2' (folds as 'reflect2' does in TAPDOWN),
%             'dont-compute' (samples whose filter hangs over the border add nothing) and
%             'circular' (the result wraps around). With 'reflect1', 'extend' and 'repeat' an
%             even FILTER dimension gets a zero row or column after it (FX or FY rounded up to
%             odd), since these borders fold about a centre tap.
%     STEP    [rows columns], default [1 1]; each at least 1.
%     START   [rows columns], 1-based, default [1 1]; each at least 1.
%     STOP    [rows columns], 1-based and inclusive, at least START - 1. Default: the end of the
%             grid, STOP(1) = (floor((START(1) - 1) / STEP(1)) + IR) * STEP(1), STOP(2) likewise
%             from IC. The grid START, START + STEP, ... up to STOP must hold exactly IR by IC
%             places: floor((STOP - START) / STEP) + 1 = [IR IC].
%     RES     real matrix of at least STOP(1) rows and STOP(2) columns.
%   STEP, START and STOP are read as doubles and truncated toward zero.
%
%   Result: without RES, a new real matrix of STOP(1) by STOP(2), zero where nothing was added.
%   With RES, nothing is returned: the sums are added into RES's own storage, in place, and RES
%   keeps its size. Asking for an output then fails (Octave: "value on right hand side of
%   assignment is undefined"). Any variable that shares RES's storage (after B = RES, say)
%   sees the sums too.
%
%   In Octave, RES must be an ordinary matrix. A range (R = 0:5, R = 1:0.5:3) or a diagonal
%   matrix (R = eye(4)) is stored in a compact form of its own, and the module is handed a
%   temporary full copy: the sums go into that copy and RES stays as it was, without a word.
%   Make such a RES full first: R = full(0:5), R = full(eye(4)) (or [0:5], zeros(...), ones(...)).
%
%   An EDGES name that is none of the above is not an error: the module prints the list of
%   valid names on the process's standard output, as TAPDOWN does, and adds nothing (the result
%   is zeros, or RES is unchanged).
%
%   Errors (Octave puts "tapup: " in front):
%     requres at least 2 args.
%     IMAGE arg must be a non-sparse double float matrix.
%     FILTER arg must be non-sparse double float matrix.
%     FILTER arg must not be empty.
%     EDGES arg must be a string.
%     STEP arg must be double float matrix.
%     STEP arg must contain two elements.
%     STEP values must be greater than zero.
%     START arg must be double float matrix.
%     START arg must contain two elements.
%     START values must be greater than zero.
%     STOP arg must be double float matrix.
%     STOP arg must contain two elements.
%     STOP values must be greater than START values.
%     RES arg must be double float matrix.          (also for a sparse or complex RES)
%     STOP values must within image dimensions.      (RES smaller than STOP)
%     Image sizes and upsampling args are incompatible!
%         (after five lines in the command window: "Im dims: [IR IC]", "Start:   [x y]" with
%         the 0-based start, "Step:    [x y]", "Stop:    [x y]", "Res dims: [rows columns]")
%     FILTER dimensions larger than RESULT dimensions.
%         (after the line "Filter: [FX FY], Result: [rows columns]", FILTER's size after
%         rounding up to odd)
%     Cannot allocate result matrix
%     Cannot allocate necessary temporary space
%
%   Example: back up one level, to the size of the level above (odd sizes included).
%     f = [1 4 6 4 1]' * [1 4 6 4 1] / 256;
%     small = tapdown(img, f, 'reflect1', [2 2]);
%     up = tapup(small, 4 * f, 'reflect1', [2 2], [1 1], size(img));
%     res = zeros(size(img));
%     tapup(small, 4 * f, 'reflect1', [2 2], [1 1], size(img), res);   % the same sums, in res
%
%   See also TAPDOWN.
