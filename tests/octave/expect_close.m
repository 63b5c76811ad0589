function expect_close(actual, expected, context, tolerance)
  % Checks size and values, with a tolerance relative to the largest expected magnitude.
  if nargin < 4
    tolerance = 1e-12;
  end
  if !isequal(size(actual), size(expected))
    error('%s: size %s, expected %s', context, mat2str(size(actual)), mat2str(size(expected)));
  end
  if isempty(expected)
    return;
  end
  scale = max(1, max(abs(expected(:))));
  same_nan = isnan(actual) & isnan(expected);
  difference = abs(actual - expected);
  difference(same_nan) = 0;
  worst = max(difference(:));
  if !(worst <= tolerance * scale)
    error('%s: values differ by %g (tolerance %g)\nactual:\n%s\nexpected:\n%s', context, worst, ...
          tolerance * scale, mat2str(actual, 6), mat2str(expected, 6));
  end
end
