% Edge handlers, one fold at a time through the edgefold probe.
1;

F = [1; 2; 3];  % FX = 3 rows, FY = 1 column
REDUCE = 0;
EXPAND = 1;
folds = {
  % handler      filter  x   y  mode    folded filter
  'reflect1',     F,     -2,  0, REDUCE, [2 4 0]'
  'reflect2',     F,     -2,  0, REDUCE, [3 3 0]'
  'qreflect2',    F,     -2,  0, REDUCE, [3 3 0]'
  'repeat',       F,     -2,  0, REDUCE, [3 3 0]'
  'zero',         F,     -2,  0, REDUCE, [2 3 0]'
  'extend',       F,     -2,  0, REDUCE, [4 2 0]'
  'dont-compute', F,     -2,  0, REDUCE, [0 0 0]'
  'dont-compute', F,     -2,  0, EXPAND, [0 0 0]'
  % the same overhang at the high border mirrors the low one
  'reflect1',     F,      2,  0, REDUCE, [0 4 2]'
  'reflect2',     F,      2,  0, REDUCE, [0 1 5]'
  'repeat',       F,      2,  0, REDUCE, [0 1 5]'
  'zero',         F,      2,  0, REDUCE, [0 1 2]'
  'extend',       F,      2,  0, REDUCE, [0 -2 8]'
  % expand mode: what a sample near the border scatters into the window
  'reflect1',     F,     -2,  0, EXPAND, [2 3 0]'
  'reflect1',     F,     -1,  0, EXPAND, [4 2 3]'
  'reflect1',     F,      1,  0, EXPAND, [1 2 4]'
  'reflect1',     F,      2,  0, EXPAND, [0 1 2]'
  'reflect2',     F,     -2,  0, EXPAND, [5 3 0]'
  'reflect2',     F,     -1,  0, EXPAND, [1 2 3]'
  'repeat',       F,     -2,  0, EXPAND, [5 3 0]'
  'repeat',       F,     -1,  0, EXPAND, [1 2 3]'
  'extend',       F,     -2,  0, EXPAND, [8 3 0]'
  'extend',       F,     -1,  0, EXPAND, [-2 2 3]'
  'zero',         F,     -2,  0, EXPAND, [2 3 0]'
  'qreflect2',    F,     -2,  0, EXPAND, [3 3 0]'
  % along the columns the same folds act on whole filter columns
  'reflect1',     F',    0, -2, REDUCE, [2 4 0]
  'extend',       F',    0, -2, REDUCE, [4 2 0]
  'reflect1',     F',    0, -2, EXPAND, [2 3 0]
  % two dimensions: the corner of the odd reflection goes through the corner sample
  'extend',       [1 2 3; 4 5 6; 7 8 9], -2, -2, REDUCE, [2+8+4+5, -4+6+6, 0; 14-2+8, -1-7-3+9, 0; 0 0 0]
  'zero',         [1 2 3; 4 5 6; 7 8 9], -2, -2, REDUCE, [5 6 0; 8 9 0; 0 0 0]
  'reflect1',     [1 2 3; 4 5 6; 7 8 9], -2, -2, REDUCE, [5 4+6 0; 2+8 1+3+7+9 0; 0 0 0]
};
for i = 1:rows(folds)
  [name, filter, x, y, mode, expected] = folds{i, :};
  context = sprintf('%s mode %d at (%d, %d) of %s', name, mode, x, y, mat2str(filter));
  expect_close(edgefold(name, filter, x, y, mode), expected, context);
end

% ereflect at code +1: the filter reversed, the edge tap scaled by sqrt(2), then brought back to
% the filter's norm.
folded = [3; 2; sqrt(2)];
expect_close(edgefold('ereflect', F, 1, 0, REDUCE), folded * norm(F) / norm(folded), 'ereflect at +1');
expect_close(edgefold('ereflect', F, 1, 0, EXPAND), folded * norm(F) / norm(folded), 'ereflect ignores the mode');
expect_close(edgefold('ereflect', F, 0, 0, REDUCE), F, 'ereflect in the interior');

% Every handler but ereflect leaves the filter alone in the interior, and in reduce mode also at
% the border windows without overhang; odd, even and one-row filters alike.
rand('seed', 7);
names = {'dont-compute', 'zero', 'repeat', 'reflect1', 'reflect2', 'qreflect2', 'extend'};
shapes = {[3 5], [4 4], [1 6], [5 1], [2 3]};
for s = 1:numel(shapes)
  filter = rand(shapes{s});
  for n = 1:numel(names)
    expect_close(edgefold(names{n}, filter, 0, 0, EXPAND), filter, [names{n} ' expand interior']);
    for code = [-1 0 1]
      for other = [-1 0 1]
        expect_close(edgefold(names{n}, filter, code, other, REDUCE), filter, ...
                     sprintf('%s reduce at (%d, %d) of size %s', names{n}, code, other, mat2str(shapes{s})));
      end
    end
  end
  % qreflect2 folds for correlation whatever the mode.
  for code = -2:2
    expect_close(edgefold('qreflect2', filter, code, -code, EXPAND), ...
                 edgefold('reflect2', filter, code, -code, REDUCE), 'qreflect2 in expand mode');
  end
end

% A fold never loses or invents weight for the extensions that copy samples: the folded taps
% sum to the filter's taps (reflections and repetition), and for the odd reflection also.
filter = rand(5, 4);
for name = {'repeat', 'reflect1', 'reflect2', 'extend'}
  for code = [-3 -2 2 3]
    expect_close(sum(sum(edgefold(name{1}, filter, code, 0, REDUCE))), sum(filter(:)), ...
                 [name{1} ' keeps the weight']);
  end
end

% An unknown name prints the valid names, in table order, on standard output, and no handler is
% found; names match exactly, whole and case-sensitive.
options = '  Options are: dont-compute, zero, repeat, reflect1, reflect2, qreflect2, extend, ereflect';
for name = {'Reflect1', 'reflect1 ', 'reflect', 'circular'}
  printed = octave_stdout(sprintf('t = edgefold(''%s'', 1, 0, 0, 0); printf(''found=%%d\\n'', !isempty(t));', name{1}));
  expected = sprintf('Error: ''%s'' is not the name of a valid edge-handler!\n%s\nfound=0\n', name{1}, options);
  if !strcmp(printed, expected)
    error('unknown name "%s": printed\n%s\nexpected\n%s', name{1}, printed, expected);
  end
end
printed = octave_stdout('t = edgefold(''reflect1'', 1, 0, 0, 0); printf(''found=%d\n'', !isempty(t));');
assert(strcmp(printed, sprintf('found=1\n')), 'a known name prints nothing');
