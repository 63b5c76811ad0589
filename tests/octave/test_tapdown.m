% tapdown against a plain oracle: the image extended by the border rule, correlated with the
% filter and subsampled.
1;
rand('seed', 11);

rules = {'zero', 'repeat', 'reflect1', 'reflect2', 'qreflect2', 'extend', 'circular'};
images = {rand(11, 13), rand(7, 6)};
filters = {rand(3, 3), rand(5, 5), rand(4, 4), rand(2, 3), rand(1, 5), rand(5, 1), rand(1, 1), rand(4, 1)};
steps = {[1 1], [2 2], [3 2]};
starts = {[1 1], [2 3]};
checked = 0;
for m = 1:numel(images)
  img = images{m};
  [X, Y] = size(img);
  stops = {[X Y], [X - 1, Y - 2], [2 2]};
  for n = 1:numel(filters)
    f = filters{n};
    for s = 1:numel(steps)
      for a = 1:numel(starts)
        for b = 1:numel(stops)
          for r = 1:numel(rules)
            rule = rules{r};
            oracle_rule = rule;
            if strcmp(rule, 'qreflect2')  % the same fold as reflect2 for correlation
              oracle_rule = 'reflect2';
            end
            context = sprintf('%s, image %s, filter %s, step %s, start %s, stop %s', rule, ...
                              mat2str(size(img)), mat2str(size(f)), mat2str(steps{s}), ...
                              mat2str(starts{a}), mat2str(stops{b}));
            expected = oracle_tapdown(img, f, oracle_rule, steps{s}, starts{a}, stops{b});
            expect_close(tapdown(img, f, rule, steps{s}, starts{a}, stops{b}), expected, context);
            checked += 1;
          end
          % Border positions are left at zero by dont-compute, unless the filter fits entirely.
          [FX, FY] = size(f);
          xs = (starts{a}(1) - 1):steps{s}(1):(stops{b}(1) - 1);
          ys = (starts{a}(2) - 1):steps{s}(2):(stops{b}(2) - 1);
          fits = (xs' - floor(FX / 2) >= 0 & xs' - floor(FX / 2) + FX <= X) & ...
                 (ys - floor(FY / 2) >= 0 & ys - floor(FY / 2) + FY <= Y);
          expected = oracle_tapdown(img, f, 'zero', steps{s}, starts{a}, stops{b}) .* fits;
          expect_close(tapdown(img, f, 'dont-compute', steps{s}, starts{a}, stops{b}), expected, ...
                       sprintf('dont-compute, filter %s', mat2str(size(f))));
        end
      end
    end
  end
end
printf('%d tapdown cases against the oracle\n', checked);

% The image itself as the smallest case: filter and image of the same size.
img = rand(5, 5);
f = rand(5, 5);
for r = {'zero', 'repeat', 'reflect1', 'reflect2', 'extend', 'circular'}
  expect_close(tapdown(img, f, r{1}), oracle_tapdown(img, f, r{1}, [1 1], [1 1], [5 5]), ['5x5 in 5x5, ' r{1}]);
end

% Defaults: reflect1, step [1 1], start [1 1], stop at the image's size.
img = rand(9, 8);
f = rand(3, 3);
expect_close(tapdown(img, f), oracle_tapdown(img, f, 'reflect1', [1 1], [1 1], [9 8]), 'defaults');
expect_close(tapdown(img, f, 'zero', [2 3]), oracle_tapdown(img, f, 'zero', [2 3], [1 1], [9 8]), 'default start');

% Columns long enough for the interior to run in wide groups of sixteen outputs, with every
% remainder after them. Where the filter fits inside the image, each output is the same sum of
% products, in the same order, as the oracle's, so the two agree to the last bit; at the borders
% the folded filter sums its taps first.
for height = [33 34 35 40 47 64 65 66 100]
  img_long = rand(height, 9);
  for filter = {rand(5, 5), rand(3, 3), rand(1, 5), rand(5, 1), rand(4, 4), rand(7, 2), rand(9, 9)}
    for start = {[1 1], [2 1], [3 2]}
      f_long = filter{1};
      [FX, FY] = size(f_long);
      context = sprintf('step 2, %d rows, filter %s, start %s', height, mat2str(size(f_long)), ...
                        mat2str(start{1}));
      expected = oracle_tapdown(img_long, f_long, 'reflect1', [2 2], start{1}, [height 9]);
      actual = tapdown(img_long, f_long, 'reflect1', [2 2], start{1});
      expect_close(actual, expected, context);
      xs = (start{1}(1) - 1):2:(height - 1);
      ys = (start{1}(2) - 1):2:8;
      fits = (xs' - floor(FX / 2) >= 0 & xs' - floor(FX / 2) + FX <= height) & ...
             (ys - floor(FY / 2) >= 0 & ys - floor(FY / 2) + FY <= 9);
      if !isequal(actual(fits), expected(fits))
        error('%s: inside, differs from the oracle by %g', context, ...
              max(abs(actual(fits) - expected(fits))));
      end
    end
  end
end

% A one-tap filter copies the image, scaled.
expect_close(tapdown(img, 2.5), 2.5 * img, 'one tap');
% ereflect agrees with plain correlation in the interior; the windows at the border (those
% without overhang included) are renormalised.
inner = tapdown(img, f, 'ereflect');
plain = oracle_tapdown(img, f, 'zero', [1 1], [1 1], [9 8]);
expect_close(inner(3:end-2, 3:end-2), plain(3:end-2, 3:end-2), 'ereflect interior');
assert(abs(inner(2, 5) - plain(2, 5)) > 1e-6, 'ereflect folds at the first window');

% Sizes of the grid.
assert(isequal(size(tapdown(rand(4, 6), ones(3), 'reflect1', [2 2])), [2 3]));
assert(isequal(size(tapdown(rand(4, 6), ones(3), 'reflect1', [1 1], [2 2], [1 1])), [0 0]));
assert(isequal(size(tapdown(rand(9, 9), rand(5, 5), 'reflect1', [1 1], [1 1], [2 9])), [2 9]));
% Steps are truncated toward zero.
expect_close(tapdown(img, f, 'zero', [2.9 1]), tapdown(img, f, 'zero', [2 1]), 'step 2.9');
expect_close(tapdown(img, f, 'zero', [1 1], [2.7 1.2]), tapdown(img, f, 'zero', [1 1], [2 1]), 'start 2.7');

% Circular: each output is the sum of the 3 x 3 neighbourhood taken with wrap-around.
img = magic(4);
neighbourhood = zeros(4);
for di = -1:1
  for dj = -1:1
    neighbourhood += circshift(img, [-di, -dj]);
  end
end
expect_close(tapdown(img, ones(3), 'circular'), neighbourhood, 'circular 3x3 sums');

% An unknown border name: the list of names is printed once and the result stays zero.
printed = octave_stdout('r = tapdown(magic(5), ones(3), ''mirror''); printf(''nnz=%d size=%s\n'', nnz(r), mat2str(size(r)));');
expected = sprintf(['Error: ''mirror'' is not the name of a valid edge-handler!\n' ...
                    '  Options are: dont-compute, zero, repeat, reflect1, reflect2, qreflect2, extend, ereflect\n' ...
                    'nnz=0 size=[5 5]\n']);
assert(strcmp(printed, expected), 'unknown border name printed:\n%s', printed);
% At most 14 characters of the name are used.
printed = octave_stdout('r = tapdown(magic(5), ones(3), ''reflect1-and-more''); printf(''nnz=%d\n'', nnz(r));');
assert(!isempty(strfind(printed, '''reflect1-and-m''')), 'long border name printed:\n%s', printed);

% A filter larger than the image: the sizes are printed, then the error.
[text, message] = printed_and_error(@() tapdown(rand(2, 2), ones(3)));
assert(strcmp(text, sprintf('Filter: [3 3], Image: [2 2]\n')), 'printed "%s"', text);
assert(strcmp(message, 'FILTER dimensions larger than IMAGE dimensions.'), 'error "%s"', message);

% Every argument check, with its text.
img = rand(3, 3);
checks = {
  @() tapdown(img),                                          'requres at least 2 args.'
  @() tapdown('abc', 1),                                     'IMAGE arg must be a non-sparse double float matrix.'
  @() tapdown(sparse(img), 1),                               'IMAGE arg must be a non-sparse double float matrix.'
  @() tapdown(complex(img, img), 1),                         'IMAGE arg must be a non-sparse double float matrix.'
  @() tapdown(int32(img), 1),                                'IMAGE arg must be a non-sparse double float matrix.'
  @() tapdown(single(img), 1),                               'IMAGE arg must be a non-sparse double float matrix.'
  @() tapdown({img}, 1),                                     'IMAGE arg must be a non-sparse double float matrix.'
  @() tapdown(img, true),                                    'FILTER arg must be non-sparse double float matrix.'
  @() tapdown(img, sparse(1)),                               'FILTER arg must be non-sparse double float matrix.'
  @() tapdown(img, [1i 1]),                                  'FILTER arg must be non-sparse double float matrix.'
  @() tapdown(img, zeros(0, 3)),                             'FILTER arg must not be empty.'
  @() tapdown(img, 1, 5),                                    'EDGES arg must be a string.'
  @() tapdown(img, 1, {'zero'}),                             'EDGES arg must be a string.'
  @() tapdown(img, 1, 'zero', 'ab'),                         'STEP arg must be a double float matrix.'
  @() tapdown(img, 1, 'zero', int8([1 1])),                  'STEP arg must be a double float matrix.'
  @() tapdown(img, 1, 'zero', sparse([1 0])),                'STEP arg must be a double float matrix.'
  @() tapdown(img, 1, 'zero', [1 1 1]),                      'STEP arg must contain two elements.'
  @() tapdown(img, 1, 'zero', 2),                            'STEP arg must contain two elements.'
  @() tapdown(img, 1, 'zero', [0 1]),                        'STEP values must be greater than zero.'
  @() tapdown(img, 1, 'zero', [1 0.5]),                      'STEP values must be greater than zero.'
  @() tapdown(img, 1, 'zero', [0.5 1]),                      'STEP values must be greater than zero.'
  @() tapdown(img, 1, 'zero', [NaN 1]),                      'STEP values must be greater than zero.'
  @() tapdown(img, 1, 'zero', [1 1], 'ab'),                  'START arg must be a double float matrix.'
  @() tapdown(img, 1, 'zero', [1 1], [1; 1; 1]),             'START arg must contain two elements.'
  @() tapdown(img, 1, 'zero', [1 1], [0 1]),                 'START values must lie between 1 and the image dimensions.'
  @() tapdown(img, 1, 'zero', [1 1], [4 1]),                 'START values must lie between 1 and the image dimensions.'
  @() tapdown(img, 1, 'zero', [1 1], [1 4]),                 'START values must lie between 1 and the image dimensions.'
  @() tapdown(img, 1, 'zero', [1 1], [NaN 1]),               'START values must lie between 1 and the image dimensions.'
  @() tapdown(img, 1, 'zero', [1 1], [1 1], 'ab'),           'STOP arg must be double float matrix.'
  @() tapdown(img, 1, 'zero', [1 1], [1 1], [3 3 3]),        'STOP arg must contain two elements.'
  @() tapdown(img, 1, 'zero', [1 1], [1 1], [4 3]),          'STOP values must lie between START and the image dimensions.'
  @() tapdown(img, 1, 'zero', [1 1], [1 1], [3 4]),          'STOP values must lie between START and the image dimensions.'
  @() tapdown(img, 1, 'zero', [1 1], [3 3], [1 3]),          'STOP values must lie between START and the image dimensions.'
  @() tapdown(img, 1, 'zero', [1 1], [1 1], [Inf 3]),        'STOP values must lie between START and the image dimensions.'
};
for k = 1:rows(checks)
  expect_error(checks{k, 1}, checks{k, 2});
end
% A stop one below the start is accepted and gives an empty dimension.
assert(isequal(size(tapdown(img, 1, 'zero', [1 1], [3 3], [2 3])), [0 1]));
