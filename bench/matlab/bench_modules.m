% Each module against the Octave built-ins that do the same work, timed in the same run (best
% of several runs each, to keep other load on the machine out of the figures). Fails when a
% ratio falls below its target, unless CLIPSALVE_BENCH_INFORMATIVE is set: the second run of
% this file, with the C library's huge-page tunable, only prints its figures.
1;

function t = best_time(call, runs)
  t = Inf;
  for k = 1:runs
    started = tic;
    call();
    t = min(t, toc(started));
  end
end

function ok = report(what, module_time, anchor_time, target)
  % Prints one line; a target of 0 means the line is for information only.
  ratio = anchor_time / module_time;
  ok = ratio >= target;
  verdict = sprintf('(target %.1fx) ok', target);
  if target == 0
    verdict = '(no target)';
  elseif !ok
    verdict = sprintf('(target %.1fx) BELOW TARGET', target);
  end
  printf('%-58s %8.1f ms vs %8.1f ms  ratio %6.2fx %s\n', what, 1000 * module_time, ...
         1000 * anchor_time, ratio, verdict);
end

rand('seed', 1);
randn('seed', 1);
all_ok = true;

% tapdown: 2048 x 2048, 5 x 5 binomial, step [2 2], reflect1; anchor: full-size correlation by
% conv2 with the rotated filter, then every second row and column.
img = rand(2048);
b = [1 4 6 4 1] / 16;
f = b' * b;
down = tapdown(img, f, 'reflect1', [2 2]);
anchor = conv2(img, rot90(f, 2), 'same');
anchor = anchor(1:2:end, 1:2:end);
assert(max(max(abs(down(3:end-2, 3:end-2) - anchor(3:end-2, 3:end-2)))) < 1e-12, 'same interior');
t_module = best_time(@() tapdown(img, f, 'reflect1', [2 2]), 7);
t_anchor = best_time(@() subsref(conv2(img, rot90(f, 2), 'same'), substruct('()', {1:2:2048, 1:2:2048})), 5);
all_ok &= report('tapdown 2048x2048, 5x5, step [2 2], reflect1', t_module, t_anchor, 5);

% tapup: the 1024 x 1024 result back to 2048 x 2048; anchor: zero insertion, then conv2 'same'.
function up = zero_insert_conv(small, f)
  up = zeros(2 * size(small));
  up(1:2:end, 1:2:end) = small;
  up = conv2(up, f, 'same');
end
up = tapup(down, f, 'reflect1', [2 2]);
anchor = zero_insert_conv(down, f);
assert(max(max(abs(up(4:end-3, 4:end-3) - anchor(4:end-3, 4:end-3)))) < 1e-12, 'same interior');
t_module = best_time(@() tapup(down, f, 'reflect1', [2 2]), 7);
t_anchor = best_time(@() zero_insert_conv(down, f), 5);
all_ok &= report('tapup 1024x1024 to 2048x2048, 5x5, step [2 2], reflect1', t_module, t_anchor, 4);
% Where tapup's time goes: the same sums added into an existing 2048 x 2048 RES (no result to
% create), and what Octave itself spends on any 2048 x 2048 result of a module: Octave 7 copies
% every module result into an array of its own on return, and that array is fresh memory whose
% pages fault one by one. Measured with lutwarp filling a constant.
res = zeros(2048);
res(:) = 1;
t_into = best_time(@() tapup(down, f, 'reflect1', [2 2], [1 1], [2048 2048], res), 7);
report('  the same, added into an existing RES (informative)', t_into, t_anchor, 0);
t_result = best_time(@() lutwarp(res, [0 1], 0, 0), 7);
printf('  cost of any module returning a 2048x2048 result in this Octave: %.1f ms\n', 1000 * t_result);

% bincount: 10,000,000 values into 101 bins; anchor: histc over the same bin edges.
values = randn(1e7, 1);
[n, x] = bincount(values, 101);
binsize = x(2) - x(1);
edges = [x - binsize / 2, x(end) + binsize / 2];
anchor = histc(values, edges);
assert(isequal(n(:), anchor(1:end - 1)), 'same counts');
t_module = best_time(@() bincount(values, 101), 5);
t_anchor = best_time(@() histc(values, edges), 3);
all_ok &= report('bincount of 10,000,000 values, 101 bins', t_module, t_anchor, 10);

% extrema: anchor min and max, each a pass of its own.
function [a, b] = min_and_max(v)
  a = min(v(:));
  b = max(v(:));
end
[mn, mx] = extrema(values);
assert(mn == min(values) && mx == max(values), 'same extremes');
t_module = best_time(@() extrema(values), 15);
t_anchor = best_time(@() min_and_max(values), 15);
all_ok &= report('extrema of 10,000,000 values', t_module, t_anchor, 1.5);

% localmoments of 4096 x 4096: no ratio target; the anchor is the same statistics written with
% Octave's whole-array operations, one shifted view of the window grid per window sample.
function [S, K3, K4] = vectorised_moments(P)
  [M, N] = size(P);
  rows = 0:4:M - 16;
  columns = 0:4:N - 16;
  sum1 = zeros(numel(rows), numel(columns));
  for j = 1:16
    for i = 1:16
      sum1 += P(rows + i, columns + j);
    end
  end
  m = sum1 / 256;
  s2 = zeros(size(m));  s3 = s2;  s4 = s2;
  for j = 1:16
    for i = 1:16
      d = P(rows + i, columns + j) - m;
      d2 = d .* d;
      s2 += d2;  s3 += d2 .* d;  s4 += d2 .* d2;
    end
  end
  sigma = sqrt(s2 / 256);
  S = sqrt(s2 / 255);
  K3 = (s3 / 256) ./ sigma .^ 3;
  K4 = (s4 / 256) ./ sigma .^ 4;
end
img = randn(4096);
[s, k3, k4] = localmoments(img);
[S, K3, K4] = vectorised_moments(img);
assert(max(max(abs(s(1:4:4084, 1:4:4084) - S))) < 1e-12 && max(max(abs(k4(1:4:4084, 1:4:4084) - K4))) < 1e-9, 'same moments');
t_module = best_time(@() localmoments(img), 3);
t_anchor = best_time(@() vectorised_moments(img), 1);
windows = numel(S);
printf('localmoments of 4096x4096: %d windows of 256 samples, %.2f ns per window sample\n', ...
       windows, 1e9 * t_module / (windows * 256));
report('localmoments 4096x4096, against whole-array Octave code', t_module, t_anchor, 0);

if !all_ok && isempty(getenv('CLIPSALVE_BENCH_INFORMATIVE'))
  error('a module is below its speed target');
end
