% tapup: the transpose of tapdown for the zero and circular borders, the expand-mode folds at
% the border, the padding of even filters, addition into RES in place, and every argument check.
1;

function R = tapup_into(R, varargin)
  % tapup with RES: the sums land in R's storage, which this function's R owns.
  R(1) += 0;  % make sure R's storage is not shared with the caller's
  tapup(varargin{:}, R);
end

function [code, origin] = region(p, size, taps)
  % Position code and window origin of the filter corner p, as the kernels assign them.
  if p < 1
    code = p - 1;  origin = 0;
  elseif p < size - taps
    code = 0;  origin = p;
  else
    code = p - (size - taps) + 1;  origin = size - taps;
  end
end

rand('seed', 5);

% <tapdown(x), y> = <x, tapup(y)>: with these borders upsampled convolution is exactly the
% transpose of subsampled correlation, for any filter shape, step, start and stop.
filters = {rand(3, 3), rand(5, 5), rand(4, 4), rand(2, 3), rand(1, 5), rand(5, 1), rand(1, 1), rand(3, 4)};
steps = {[1 1], [2 2], [3 2], [1 3]};
starts = {[1 1], [2 3], [3 1]};
checked = 0;
for rule = {'zero', 'circular'}
  for n = 1:numel(filters)
    f = filters{n};
    for s = 1:numel(steps)
      for a = 1:numel(starts)
        for stop = {[12 10], [11 7]}
          x = rand(12, 10);
          down = tapdown(x, f, rule{1}, steps{s}, starts{a}, stop{1});
          y = rand(size(down));
          up = tapup_into(zeros(size(x)), y, f, rule{1}, steps{s}, starts{a}, stop{1});
          context = sprintf('%s transpose, filter %s, step %s, start %s, stop %s', rule{1}, ...
                            mat2str(size(f)), mat2str(steps{s}), mat2str(starts{a}), mat2str(stop{1}));
          expect_close(sum(up(:) .* x(:)), sum(down(:) .* y(:)), context);
          checked += 1;
        end
      end
    end
  end
end
printf('%d transposition cases\n', checked);

% Without RES the result is stop(1) x stop(2); with the default stop it is the grid's extent.
y = rand(2, 3);
up = tapup(y, 1, 'zero', [2 2]);
assert(isequal(size(up), [4 6]));
expected = zeros(4, 6);
expected(1:2:end, 1:2:end) = y;
expect_close(up, expected, 'samples placed on the grid');
assert(isequal(size(tapup(y, 1, 'zero', [2 2], [2 3])), [4 8]));
expect_close(tapup(y, [1 2 1]' * [1 2 1], 'zero', [2 2]), ...
             conv2(expected, [1 2 1]' * [1 2 1], 'same'), 'zero border is plain convolution');

% Each handler's expand fold at every position of a 7 x 7 result: a single sample scatters the
% fold into the window of its region (interior positions scatter the filter itself).
f = rand(3, 3);
X = 7;
for rule = {'zero', 'repeat', 'reflect1', 'reflect2', 'qreflect2', 'extend', 'dont-compute', 'ereflect'}
  for ix = 0:X - 1
    for iy = [0 1 3 5 6]
      img = zeros(X);
      img(ix + 1, iy + 1) = 1;
      [cx, ox] = region(ix - 1, X, 3);
      [cy, oy] = region(iy - 1, X, 3);
      expected = zeros(X);
      expected(ox + (1:3), oy + (1:3)) = edgefold(rule{1}, f, cx, cy, 1);
      expect_close(tapup(img, f, rule{1}), expected, sprintf('%s sample at (%d, %d)', rule{1}, ix, iy));
    end
  end
end

% Worked by hand along one column, filter [1 2 3]: the edge sample gets the centre tap and the
% tap after it; the next sample adds its mirror image's last tap onto the edge.
expect_close(tapup([1; 0; 0; 0; 0], [1; 2; 3], 'reflect1'), [2; 3; 0; 0; 0], 'reflect1 edge sample');
expect_close(tapup([0; 1; 0; 0; 0], [1; 2; 3], 'reflect1'), [4; 2; 3; 0; 0], 'reflect1 next sample');
expect_close(tapup([0; 0; 0; 1; 0], [1; 2; 3], 'reflect1'), [0; 0; 1; 2; 4], 'reflect1 high border');
expect_close(tapup([1; 0; 0; 0; 0], [1; 2; 3], 'extend'), [8; 3; 0; 0; 0], 'extend edge sample');

% Even filters are padded with a zero row and column after them for reflect1, extend and
% repeat; the other borders use them as given.
y = rand(4, 5);
f = rand(2, 2);
padded = [f, zeros(2, 1); zeros(1, 3)];
for rule = {'reflect1', 'extend', 'repeat'}
  expect_close(tapup(y, f, rule{1}, [2 2]), tapup(y, padded, rule{1}, [2 2]), [rule{1} ' pads']);
  [text, message] = printed_and_error(@() tapup(1, f, rule{1}, [2 2]));
  assert(strcmp(text, sprintf('Filter: [3 3], Result: [2 2]\n')), 'printed "%s"', text);
  assert(strcmp(message, 'FILTER dimensions larger than RESULT dimensions.'), 'error "%s"', message);
end
f4 = rand(4, 1);
expect_close(tapup(y, f4, 'repeat', [2 2]), tapup(y, [f4; 0], 'repeat', [2 2]), 'repeat pads 4x1 to 5x1');
for rule = {'zero', 'reflect2', 'circular'}
  assert(isequal(size(tapup(1, f, rule{1}, [2 2])), [2 2]), [rule{1} ' keeps the 2x2 filter']);
end

% RES receives the sums in place and no output is assigned.
y = rand(3, 4);
f = rand(3, 3);
R = rand(8, 9);
R0 = R + 0;  % a copy of its own
tapup(y, f, 'reflect1', [2 2], [2 1], [7 8], R);
expect_close(R, R0 + tapup_into(zeros(8, 9), y, f, 'reflect1', [2 2], [2 1], [7 8]), 'added into RES');
R = rand(7, 8);
R0 = R + 0;
tapup(y, f, 'extend', [2 2], [2 1], [7 8], R);
expect_close(R, R0 + tapup(y, f, 'extend', [2 2], [2 1], [7 8]), 'RES of the stop size');
try
  out = tapup(y, f, 'extend', [2 2], [2 1], [7 8], R);
  error('an output was assigned with RES');
catch err
  assert(isempty(strfind(err.message, 'assigned with RES')), err.message);
end

% An unknown border name leaves RES as it was.
printed = octave_stdout('R = ones(4, 6); tapup(ones(2, 3), 1, ''Zero'', [2 2], [1 1], [4 6], R); printf(''sum=%d\n'', sum(R(:)));');
assert(!isempty(strfind(printed, 'Error: ''Zero'' is not the name of a valid edge-handler!')), printed);
assert(!isempty(strfind(printed, sprintf('\nsum=24\n'))), printed);

% Octave hands the module a temporary full copy of a RES it keeps in a compact form (a range, a
% diagonal matrix), so the sums are lost without a word; made full first, RES takes them. Both
% halves are what tapup's reference page tells Octave users.
compact_res = {
  % RES,                  START = STOP, the sums arrive
  @() 0:5,                [1 3],        false
  @() 0:0.5:2.5,          [1 3],        false
  @() eye(3),             [2 2],        false
  @() full(0:5),          [1 3],        true
  @() [0:5],              [1 3],        true
  @() full(eye(3)),       [2 2],        true
};
for k = 1:rows(compact_res)
  R = compact_res{k, 1}();
  place = compact_res{k, 2};
  before = full(R(place(1), place(2)));
  tapup(1, 1, 'zero', [1 1], place, place, R);
  arrived = R(place(1), place(2)) == before + 1;
  assert(arrived == compact_res{k, 3}, '%s as RES: sums arrived %d', func2str(compact_res{k, 1}), arrived);
end

% A stop that does not fit the image: the five dimension lines, then the error.
[text, message] = printed_and_error(@() tapup(ones(2, 3), 1, 'zero', [2 2], [1 1], [3 4]));
expected = sprintf('Im dims: [2 3]\nStart:   [0 0]\nStep:    [2 2]\nStop:    [3 4]\nRes dims: [3 4]\n');
assert(strcmp(text, expected), 'printed "%s"', text);
assert(strcmp(message, 'Image sizes and upsampling args are incompatible!'), message);
[text, message] = printed_and_error(@() tapup(ones(2, 3), 1, 'zero', [2 2], [2 2], [4 5], zeros(5, 7)));
expected = sprintf('Im dims: [2 3]\nStart:   [1 1]\nStep:    [2 2]\nStop:    [4 5]\nRes dims: [5 7]\n');
assert(strcmp(text, expected), 'printed "%s"', text);

% Steps and starts are truncated toward zero.
expect_close(tapup(y, f, 'zero', [2.9 1]), tapup(y, f, 'zero', [2 1]), 'step 2.9');

y = rand(2, 2);
checks = {
  @() tapup(y),                                                 'requres at least 2 args.'
  @() tapup('ab', 1),                                           'IMAGE arg must be a non-sparse double float matrix.'
  @() tapup(sparse(y), 1),                                      'IMAGE arg must be a non-sparse double float matrix.'
  @() tapup(y * 1i, 1),                                         'IMAGE arg must be a non-sparse double float matrix.'
  @() tapup(uint8(y), 1),                                       'IMAGE arg must be a non-sparse double float matrix.'
  @() tapup(y, {1}),                                            'FILTER arg must be non-sparse double float matrix.'
  @() tapup(y, single(1)),                                      'FILTER arg must be non-sparse double float matrix.'
  @() tapup(y, []),                                             'FILTER arg must not be empty.'
  @() tapup(y, 1, 1),                                           'EDGES arg must be a string.'
  @() tapup(y, 1, 'zero', 'ab'),                                'STEP arg must be double float matrix.'
  @() tapup(y, 1, 'zero', sparse([1 1])),                       'STEP arg must be double float matrix.'
  @() tapup(y, 1, 'zero', [1 1 1]),                             'STEP arg must contain two elements.'
  @() tapup(y, 1, 'zero', [0.5 1]),                             'STEP values must be greater than zero.'
  @() tapup(y, 1, 'zero', [1 -1]),                              'STEP values must be greater than zero.'
  @() tapup(y, 1, 'zero', [1 1], true(1, 2)),                   'START arg must be double float matrix.'
  @() tapup(y, 1, 'zero', [1 1], 1),                            'START arg must contain two elements.'
  @() tapup(y, 1, 'zero', [1 1], [0 1]),                        'START values must be greater than zero.'
  @() tapup(y, 1, 'zero', [1 1], [1 NaN]),                      'START values must be greater than zero.'
  @() tapup(y, 1, 'zero', [1 1], [1 1], 'ab'),                  'STOP arg must be double float matrix.'
  @() tapup(y, 1, 'zero', [1 1], [1 1], [2 2 2]),               'STOP arg must contain two elements.'
  @() tapup(y, 1, 'zero', [1 1], [3 3], [1 3]),                 'STOP values must be greater than START values.'
  @() tapup(y, 1, 'zero', [1 1], [3 3], [3 NaN]),               'STOP values must be greater than START values.'
  @() tapup(y, 1, 'zero', [1 1], [1 1], [2 2], 'ab'),           'RES arg must be double float matrix.'
  @() tapup(y, 1, 'zero', [1 1], [1 1], [2 2], sparse(2, 2)),   'RES arg must be double float matrix.'
  @() tapup(y, 1, 'zero', [1 1], [1 1], [2 2], complex(zeros(2))), 'RES arg must be double float matrix.'
  @() tapup(y, 1, 'zero', [1 1], [1 1], [2 2], zeros(1, 2)),    'STOP values must within image dimensions.'
  @() tapup(y, 1, 'zero', [1 1], [1 1], [2 3], zeros(2, 2)),    'STOP values must within image dimensions.'
  @() tapup(y, 1, 'zero', [1 1], [1 1], [3 2]),                 'Image sizes and upsampling args are incompatible!'
  @() tapup(y, ones(3), 'zero'),                                'FILTER dimensions larger than RESULT dimensions.'
  @() tapup(y, 1, 'zero', [1e9 1e9]),                           'Cannot allocate result matrix'
  @() tapup(y, 1, 'zero', [1 1], [2^60 1]),                     'Cannot allocate result matrix'
};
for k = 1:rows(checks)
  expect_error(checks{k, 1}, checks{k, 2});
end
