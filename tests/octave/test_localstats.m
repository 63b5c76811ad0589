% localdev and localmoments against plain loops over the windows, with the border and
% small-image zeros, and their argument checks.
1;
rand('seed', 19);

for shape = {[16 16], [45 38], [64 31], [17 40], [20 20]}
  P = rand(shape{1});
  Q = rand(shape{1}) .^ 2;
  [S, D, A] = oracle_localstats(P, Q);
  [s, d, a] = localdev(P, Q);
  context = sprintf('localdev of %s', mat2str(shape{1}));
  expect_close(s, S, [context ': S'], 1e-12);
  expect_close(d, D, [context ': D'], 1e-12);
  expect_close(a, A, [context ': A'], 1e-12);

  img = randn(shape{1}) * 3 + 1;
  [S, ~, ~, K3, K4] = oracle_localstats(img, img);
  [s, k3, k4] = localmoments(img);
  context = sprintf('localmoments of %s', mat2str(shape{1}));
  expect_close(s, S, [context ': S'], 1e-12);
  expect_close(k3, K3, [context ': K3'], 1e-10);
  expect_close(k4, K4, [context ': K4'], 1e-10);
end

% One block in a 16 x 16 image: only the 4 x 4 corner is set.
[s, k3, k4] = localmoments(rand(16) + 1);
outside = true(16);
outside(1:4, 1:4) = false;
assert(all(s(outside) == 0) && all(k3(outside) == 0) && all(k4(outside) == 0), 'corner only');
assert(all(all(s(1:4, 1:4) > 0)), 'the corner block is filled');
% Below 16 rows or columns there is no block at all.
for shape = {[15 100], [100 15], [0 0], [1 1], [0 40]}
  img = rand(shape{1});
  [s, k3, k4] = localmoments(img);
  [a, b, c] = localdev(img, img);
  for out = {s, k3, k4, a, b, c}
    assert(isequal(out{1}, zeros(shape{1})), 'zeros for %s', mat2str(shape{1}));
  end
end

% Constant images: no deviation, no skewness or kurtosis, the constant as mean.
[s, k3, k4] = localmoments(3 * ones(30, 24));
assert(isequal(s(1:12, 1:8), zeros(12, 8)) && !any(k3(:)) && !any(k4(:)), 'constant moments');
[s, d, a] = localdev(2.5 * ones(30, 24), 2.5 * ones(30, 24));
assert(!any(s(:)) && !any(d(:)), 'constant deviations');
expect_close(a(1:16, 1:12), 2.5 * ones(16, 12), 'constant mean');
assert(!any(any(a(17:end, :))) && !any(any(a(:, 13:end))), 'border of the mean stays zero');

% A constant 8 x 8 window at the block (8, 8): its W is 0, so D is 0 there and in the blocks
% at (4, 8), (8, 4) and (4, 4) that look 5 samples down or across.
Q = rand(40, 40) + 1;
Q(9:16, 9:16) = 7;
[~, d] = localdev(Q, Q);
[~, D] = oracle_localstats(Q, Q);
expect_close(d, D, 'localdev with a flat window', 1e-12);
for block = [8 8; 4 8; 8 4; 4 4]'
  assert(all(all(d(block(1) + (1:4), block(2) + (1:4)) == 0)), 'block %s', mat2str(block'));
end
assert(all(all(d(1:4, 1:4) > 0)) && all(all(d(13:16, 13:16) > 0)), 'other blocks unaffected');

% P is read with Q's shape; a larger P is accepted.
P = rand(1, 30 * 20 + 7);
Q = rand(30, 20);
[S, D, A] = oracle_localstats(P, Q);
[s, d, a] = localdev(P, Q);
expect_close(s, S, 'P read with Q''s shape', 1e-12);

% Fewer outputs than three.
s = localmoments(rand(20));
assert(isequal(size(s), [20 20]));
[s, d] = localdev(rand(20), rand(20));
assert(isequal(size(d), [20 20]));

checks = {
  @() localdev(),                          'requires 2 arguments.'
  @() localdev(rand(20)),                  'requires 2 arguments.'
  @() localdev('abc', rand(20)),           'P arg must be a real non-sparse double matrix.'
  @() localdev(sparse(20, 20), rand(20)),  'P arg must be a real non-sparse double matrix.'
  @() localdev(single(rand(20)), rand(20)), 'P arg must be a real non-sparse double matrix.'
  @() localdev(rand(20), int16(ones(20))), 'Q arg must be a real non-sparse double matrix.'
  @() localdev(rand(20), {1}),             'Q arg must be a real non-sparse double matrix.'
  @() localdev(rand(20), rand(20) * 1i),   'Q arg must be a real non-sparse double matrix.'
  @() localdev(rand(19, 20), rand(20)),    'P arg must have at least as many elements as Q.'
  @() localdev([], rand(20)),              'P arg must have at least as many elements as Q.'
  @() localmoments(),                      'requires 1 argument.'
  @() localmoments(true(20)),              'P arg must be a real non-sparse double matrix.'
  @() localmoments(sparse(rand(20))),      'P arg must be a real non-sparse double matrix.'
  @() localmoments(complex(rand(20))),     'P arg must be a real non-sparse double matrix.'
  @() localmoments('a'),                   'P arg must be a real non-sparse double matrix.'
};
for k = 1:rows(checks)
  expect_error(checks{k, 1}, checks{k, 2});
end
