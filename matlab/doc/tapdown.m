%TAPDOWN  Correlation with a filter, sampled on a grid: one level down an image pyramid.
%
%   R = tapdown(IMAGE, FILTER)
%   R = tapdown(IMAGE, FILTER, EDGES)
%   R = tapdown(IMAGE, FILTER, EDGES, STEP)
%   R = tapdown(IMAGE, FILTER, EDGES, STEP, START)
%   R = tapdown(IMAGE, FILTER, EDGES, STEP, START, STOP)
%
%   R(i, j) is the correlation of IMAGE with FILTER (not flipped) at row START(1) + (i-1)*STEP(1)
%   and column START(2) + (j-1)*STEP(2) of IMAGE, with FILTER's centre tap, at row
%   floor(rows/2)+1 and column floor(columns/2)+1 of FILTER, on that sample. Where FILTER hangs
%   over the border of IMAGE, EDGES decides what lies beyond.
%
%   Arguments ("real" means double, not sparse, not complex):
%     IMAGE   real matrix, X rows by Y columns.
%     FILTER  real matrix, FX by FY, not empty, with FX <= X and FY <= Y.
%     EDGES   text, default 'reflect1'; only its first 14 characters are used, and the name must
%             match exactly (case and blanks count):
%               'reflect1'      mirror about the edge sample (row 0 reads row 2)
%               'reflect2'      mirror about the half sample beyond it (row 0 reads row 1)
%               'repeat'        the edge sample repeated
%               'zero'          zeros beyond the border
%               'extend'        odd reflection: twice the edge sample minus the mirrored one
%               'ereflect'      even reflection with the folded filter scaled to FILTER's norm
%               'qreflect2'     as 'reflect2' here (they differ in tapup)
%               'dont-compute'  samples whose filter hangs over the border are 0
%               'circular'      IMAGE repeats periodically
%     STEP    [rows columns], default [1 1]; each at least 1.
%     START   [rows columns], 1-based, default [1 1]; 1 <= START(1) <= X, 1 <= START(2) <= Y.
%     STOP    [rows columns], 1-based and inclusive, default [X Y];
%             START - 1 <= STOP <= [X Y] (a STOP one below START gives an empty dimension).
%   STEP, START and STOP are read as doubles and truncated toward zero ([2.9 1] is [2 1]).
%
%   Result: a new real matrix of RX by RY, RX = floor((STOP(1) - START(1)) / STEP(1)) + 1 (0
%   when STOP(1) = START(1) - 1), RY likewise along the columns.
%
%   An EDGES name that is none of the above is not an error: the module prints, on the
%   process's standard output (not in MATLAB's command window),
%     Error: 'NAME' is not the name of a valid edge-handler!
%       Options are: dont-compute, zero, repeat, reflect1, reflect2, qreflect2, extend, ereflect
%   and returns zeros.
%
%   Errors (Octave puts "tapdown: " in front):
%     requres at least 2 args.
%     IMAGE arg must be a non-sparse double float matrix.
%     FILTER arg must be non-sparse double float matrix.
%     FILTER arg must not be empty.
%     FILTER dimensions larger than IMAGE dimensions.
%         (after the line "Filter: [FX FY], Image: [X Y]" in the command window)
%     EDGES arg must be a string.
%     STEP arg must be a double float matrix.
%     STEP arg must contain two elements.
%     STEP values must be greater than zero.
%     START arg must be a double float matrix.
%     START arg must contain two elements.
%     START values must lie between 1 and the image dimensions.
%     STOP arg must be double float matrix.
%     STOP arg must contain two elements.
%     STOP values must lie between START and the image dimensions.
%     Cannot allocate result matrix
%     Cannot allocate necessary temporary space
%
%   Example: a 5-tap binomial filter, every second sample.
%     f = [1 4 6 4 1]' * [1 4 6 4 1] / 256;
%     small = tapdown(img, f, 'reflect1', [2 2]);
%
%   See also TAPUP.
