% crossdot, bincount, lutwarp and extrema against Octave's built-ins, with the worked examples,
% the printed warnings and every argument check.
1;
rand('seed', 3);

% Every module answers mexVersion as its builds always did; the local statistics modules are
% the newer kind without it.
mexdir = getenv('CLIPSALVE_MEX_DIR');
versions = {'tapdown', 'MATLAB 4 compatible'; 'tapup', 'MATLAB 4 compatible';
            'crossdot', 'MATLAB R13 native'; 'bincount', 'MATLAB 4 compatible';
            'lutwarp', 'MATLAB 4 compatible'; 'extrema', 'MATLAB 4 compatible';
            'localdev', []; 'localmoments', []};
for k = 1:rows(versions)
  actual = mexversion(fullfile(mexdir, [versions{k, 1} '.mex']));
  assert(isequal(actual, versions{k, 2}), '%s mexVersion: "%s"', versions{k, 1}, actual);
end
% Built as for a host whose own mex supplies mexVersion, a module defines none (two definitions
% would not link there).
host_built = fullfile(getenv('CLIPSALVE_PROBE_DIR'), 'host_mex_version', 'extrema.mex');
assert(isempty(mexversion(host_built)), 'extrema built for such a host exports mexVersion');

%% crossdot: R = MTX' * MTX, symmetric.
for shape = {[7 3], [4 4], [1 1], [50 20]}
  a = rand(shape{1}) - 0.5;
  r = crossdot(a);
  expect_close(r, a' * a, sprintf('crossdot of %s', mat2str(shape{1})));
  assert(isequal(r, r'), 'crossdot is symmetric');
end
% A matrix wider than long prints its warning on standard output (not through the host), and
% the result is still complete.
printed = octave_stdout('r = crossdot([1 2 3; 4 5 6]); printf(''%s\n'', mat2str(r));');
assert(strcmp(printed, sprintf('crossdot: Warning: width 3 is greater than length 2.\n[17 22 27;22 29 36;27 36 45]\n')), printed);
printed = octave_stdout('r = crossdot(ones(3, 2)); printf(''%s\n'', mat2str(r));');
assert(strcmp(printed, sprintf('[3 3;3 3]\n')), printed);
expect_close(crossdot(zeros(0, 3)), zeros(3), 'no rows');
assert(isequal(size(crossdot(zeros(3, 0))), [0 0]));
expect_error(@() crossdot(), 'requires 1 argument.');
for bad = {'ab', sparse(eye(2)), [1 1i], int16([1 2]), {1}, true}
  expect_error(@() crossdot(bad{1}), 'MTX arg must be a real non-sparse matrix.');
end

%% bincount
% Against histc over the same bins, for bin counts and bin sizes, with and without a centre.
data = randn(1, 5000);
for args = {{}, {20}, {7, 0.3}, {-0.25}, {-0.4, 1}, {1}}
  [n, x] = bincount(data, args{1}{:});
  if numel(x) > 1
    binsize = x(2) - x(1);
    edges = [x - binsize / 2, x(end) + binsize / 2];
    expected = histc(data, edges);
    expected = expected(1:end - 1);
  else  % one bin wide enough for everything
    expected = numel(data);
  end
  expect_close(n, expected, sprintf('bincount against histc, %d arguments', numel(args{1})));
  assert(sum(n) == numel(data), 'every value counted');
  if numel(args{1}) == 2
    assert(min(abs(x - args{1}{2})) < 1e-9 * binsize, 'the centre falls on a bin centre');
  end
end
[n, x] = bincount(data);
assert(numel(n) == 101 && numel(x) == 101, 'default 101 bins');
assert(min(abs(x - mean(data))) < 1e-9, 'the default centre is the mean');

[n, x] = bincount([1 2 3 4 5], 5);
expect_close(n, [1 1 1 1 1], 'counts of 1..5');
expect_close(x, 3 + (-2:2) * 0.8000032, 'centres of 1..5', 1e-7);
[n, x] = bincount([0 0.25 0.5 0.75 1], -0.5);
expect_close(n, [1 2 2], 'bin size 0.5 counts');
expect_close(x, [0 0.5 1], 'bin size 0.5 centres');
n = bincount([0 0.25 0.5 0.75 1], -0.5);
expect_close(n, [1 2 2], 'one output');
% With a centre in the top part of the range, the bins below the centre bin are at most all
% bins but one, so that the bin size stays positive and every value is counted.
[n, x] = bincount([0 10 10 10 10], 2);
expect_close(n, [1 4], 'two bins, centre high');
expect_close(x, [8 - 8 / 1.49999, 8], 'two bins, centre high: centres', 1e-12);
for t = 1:20
  values = rand(1, 50) .^ (t / 4);  % means below and above the middle of the range
  [n, x] = bincount(values, 1);
  assert(n == 50 && abs(x - mean(values)) < 1e-12, 'one bin holds every value');
  [text, n] = printed_by(@() bincount(values, 2, max(values)), 1);
  assert(sum(n) == 50 && isempty(text), 'centre at the maximum');
end

% 4,000 bins are allowed, 4,001 are not: the count is printed first.
assert(numel(bincount(1:10, 4000)) == 4000);
[text, message] = printed_and_error(@() bincount(1:10, 4001));
assert(strcmp(text, sprintf('nbins: 4001,  MAXBINS: 4000\n')), text);
assert(strcmp(message, 'Number of bincount bins has exceeded maximum'), message);
[text, message] = printed_and_error(@() bincount([0 4000], -1));
assert(strcmp(text, sprintf('nbins: 4001,  MAXBINS: 4000\n')), text);

% A value the bins do not reach (here NaN, which no bin holds) is reported once per value, with
% the bins' range, and not counted.
[text, n, x] = printed_by(@() bincount([1 NaN 3 NaN], 3, 2), 2);
binsize = x(2) - x(1);
line = sprintf('BINCOUNT warning: value nan outside of range [%f,%f]\n', x(1) - binsize / 2, x(1) + 2.5 * binsize);
assert(strcmp(text, [line line]), 'printed "%s", expected "%s"', text, [line line]);
expect_close(n, [1 0 1], 'NaN values are not counted');
expect_close(x, [4/3 2 8/3], 'three bins over [1, 3] around the centre 2', 1e-4);

checks = {
  @() bincount(),                  'requires at least 1 argument.'
  @() bincount('abc'),             'MTX arg must be a real non-sparse matrix.'
  @() bincount(sparse([1 2])),     'MTX arg must be a real non-sparse matrix.'
  @() bincount([1 2i]),            'MTX arg must be a real non-sparse matrix.'
  @() bincount(int32([1 2])),      'MTX arg must be a real non-sparse matrix.'
  @() bincount([]),                'MTX arg must not be empty.'
  @() bincount([1 2], 5, 'a'),     'BIN_CENTER arg must be a real scalar.'
  @() bincount([1 2], 5, [1 2]),   'BIN_CENTER must be a real scalar.'
  @() bincount([1 2], 5, []),      'BIN_CENTER must be a real scalar.'
  @() bincount([1 2], {5}),        'NBINS_OR_BINSIZE arg must be a real scalar.'
  @() bincount([1 2], [5 5]),      'NBINS_OR_BINSIZE must be a real scalar.'
  @() bincount([1 2], 0),          'NBINS must be greater than zero.'
  @() bincount([1 2], 0.4),        'NBINS must be greater than zero.'
  @() bincount([1 2], NaN),        'NBINS must be greater than zero.'
};
for k = 1:rows(checks)
  expect_error(checks{k, 1}, checks{k, 2});
end
% No usable bins: a constant matrix with a bin count, non-finite values or centre.
placement = 'Cannot place the bins: MTX, BIN_CENTER and the bin size must be finite, and MTX must not be constant when a bin count is given.';
for args = {{ones(1, 5)}, {ones(1, 5), 3}, {[1 NaN 3]}, {[1 Inf 3]}, {[1 2 3], 5, NaN}, {[1 2 3], -Inf}}
  expect_error(@() bincount(args{1}{:}), placement);
end
expect_close(bincount(ones(1, 5), -1), 5, 'a constant matrix with a bin size');

%% lutwarp: linear interpolation through the table, linear extrapolation beyond it.
lut = rand(1, 12);
origin = 2;
increment = 0.5;
positions = origin + (0:11) * increment;
img = origin - 1 + rand(30, 20) * 8;
expected = interp1(positions, lut, img, 'linear', 'extrap');
expect_close(lutwarp(img, lut, origin, increment, 0), expected, 'lutwarp against interp1', 1e-10);
expect_close(lutwarp(img, lut', origin, increment, 0), expected, 'column table', 1e-10);

[text, r] = printed_by(@() lutwarp([0.5 3 4; -1 -2 1], [0 10 20], 0, 1), 1);
expect_close(r, [5 30 40; -10 -20 10], 'lutwarp example');
% Column order meets -1 (left) before 3 (right); each warning is printed once.
assert(strcmp(text, sprintf('Warning: Extrapolating to left of lookup table...\nWarning: Extrapolating to right of lookup table...\n')), text);
[text, r] = printed_by(@() lutwarp([0.5 3 -1], [0 10 20], 0, 1, 0), 1);
assert(isempty(text), 'WARNINGS 0 prints nothing: "%s"', text);
[text, r] = printed_by(@() lutwarp([0.5 1.5], [0 10 20], 0, 1), 1);
assert(isempty(text), 'no warning inside the table: "%s"', text);
expect_close(lutwarp([0.5 1.5], [0 10 20], 0, 1), [5 15], 'inside the table');
for increment = {0, -1, NaN}
  expect_close(lutwarp(rand(3), [7 10 20], 0, increment{1}), 7 * ones(3), 'no positive increment');
end
expect_close(lutwarp([NaN 1], [0 10 20], 0, 1), [NaN 10], 'NaN pixel');
expect_close(lutwarp(rand(2), 4, 0, 0), 4 * ones(2), 'one entry, no increment');

checks = {
  @() lutwarp(1, [1 2], 0),                   'requres  at least 4 args.'
  @() lutwarp('a', [1 2], 0, 1),              'IMAGE arg must be a real non-sparse matrix.'
  @() lutwarp(sparse(1), [1 2], 0, 1),        'IMAGE arg must be a real non-sparse matrix.'
  @() lutwarp(1, {1, 2}, 0, 1),               'LUT arg must be a real non-sparse matrix.'
  @() lutwarp(1, [1 2i], 0, 1),               'LUT arg must be a real non-sparse matrix.'
  @() lutwarp(1, ones(2), 0, 1),              'Lookup table must be a row or column vector.'
  @() lutwarp(1, [], 0, 1),                   'Lookup table must not be empty.'
  @() lutwarp(1, 5, 0, 1),                    'Lookup table must have at least two entries.'
  @() lutwarp(1, [1 2], 'a', 1),              'ORIGIN arg must be a real scalar.'
  @() lutwarp(1, [1 2], [0 0], 1),            'ORIGIN arg must be a real scalar.'
  @() lutwarp(1, [1 2], 0, int8(1)),          'INCREMENT arg must be a real scalar.'
  @() lutwarp(1, [1 2], 0, []),               'INCREMENT arg must be a real scalar.'
  @() lutwarp(1, [1 2], 0, 1, 'a'),           'WARINGS arg must be a real scalar.'
  @() lutwarp(1, [1 2], 0, 1, [1 1]),         'WARNINGS arg must be a real scalar.'
};
for k = 1:rows(checks)
  expect_error(checks{k, 1}, checks{k, 2});
end

%% extrema: the minimum and maximum of min and max, for every length around the vector lanes.
for count = [1:20, 63, 64, 65, 1000, 100001]
  a = randn(1, count) * 100;
  [mn, mx] = extrema(a);
  assert(mn == min(a) && mx == max(a), 'extrema of %d values', count);
  a = reshape(a(end:-1:1), 1, []);
  [mn, mx] = extrema(a);
  assert(mn == min(a) && mx == max(a), 'extrema of %d values reversed', count);
end
[mn, mx] = extrema(magic(6));
assert(mn == 1 && mx == 36);
[mn, mx] = extrema([3 NaN 1 7]);
assert(mn == 1 && mx == 7, 'a NaN after the first element is skipped');
[mn, mx] = extrema([NaN 1 2 zeros(1, 20) -5 9]);
assert(isnan(mn) && isnan(mx), 'a NaN first element stays');
[mn, mx] = extrema([2 -Inf Inf]);
assert(mn == -Inf && mx == Inf);
mn = extrema([4 2 8]);
assert(mn == 2, 'one output');

% The sign of a zero extreme: equal values never replace each other, so -0 and +0 each keep the
% one met first. A table of -0 and +0 at every pair of places, among positive values (a zero
% minimum) or negative ones (a zero maximum), with no NaN or one in the middle or at the end,
% for lengths on the scalar path and on the vector path with every tail.
function [mn, mx] = one_pass_extremes(a)
  mn = a(1);
  mx = a(1);
  for v = a(2:end)
    if v < mn
      mn = v;
    elseif v > mx
      mx = v;
    end
  end
end
for count = [2 3 8 9 10 16 17]
  for sign_of_rest = [1 -1]
    for nan_at = unique([0 ceil(count / 2) count])
      for p = 1:count
        for q = setdiff(1:count, [p nan_at])
          if p == nan_at
            continue;
          end
          a = sign_of_rest * (1 + mod(7 * (1:count), 5));
          if nan_at > 0
            a(nan_at) = NaN;
          end
          a(p) = -0;
          a(q) = 0;
          [mn, mx] = extrema(a);
          [want_mn, want_mx] = one_pass_extremes(a);
          assert(isequaln([mn mx], [want_mn want_mx]) && ...
                 isequal(signbit([mn mx]), signbit([want_mn want_mx])), ...
                 'extrema of %s: got [%g %g] with signs %d %d', mat2str(a), mn, mx, ...
                 signbit(mn), signbit(mx));
        end
      end
    end
  end
end
checks = {
  @() extrema(),                'requires 1 argument.'
  @() extrema(1, 2),            'requires 1 argument.'
  @() extrema('ab'),            'MTX arg must be a real non-sparse matrix.'
  @() extrema(sparse([1 2])),   'MTX arg must be a real non-sparse matrix.'
  @() extrema([1 1i]),          'MTX arg must be a real non-sparse matrix.'
  @() extrema(single([1 2])),   'MTX arg must be a real non-sparse matrix.'
  @() extrema([]),              'MTX arg must not be empty.'
  @() extrema(zeros(3, 0)),     'MTX arg must not be empty.'
};
for k = 1:rows(checks)
  expect_error(checks{k, 1}, checks{k, 2});
end
