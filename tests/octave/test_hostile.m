% No argument of any type or shape brings the host down: every module is called with each
% hostile value in each argument position (the others valid), with every argument count and
% with more outputs than it has. Each call may succeed or fail with an error; reaching the end
% of this script is the test.
1;

hostile = {[], zeros(0, 3), zeros(3, 0), sparse(eye(3)), sparse(3, 3), sparse([1 0]), ...
           complex(ones(3), 1), [1 1i], int8(ones(3)), uint64([5 5]), int32(7), true(3), [true false], ...
           single([1 1]), 'abc', '', ['ab'; 'cd'], repmat('x', 1, 300), {1, 2}, {}, struct('a', 1), @sin, ...
           NaN, Inf, -Inf, [NaN NaN], [Inf Inf], [-Inf -Inf], [NaN 1], [1e300 1e300], [-1e300 1], ...
           [2^62 2^62], [1e15 1], [1 1e15], [2^53 + 2, 3], 0, -1, [0 0], [-5 -5], 0.5, ones(2, 2, 2), ...
           rand(3, 3, 3), ones(1, 1, 2), rand(1, 200)};

modules = {
  'tapdown',      {rand(8), rand(3), 'reflect1', [2 2], [1 1], [8 8]}
  'tapup',        {rand(4), rand(3), 'reflect1', [2 2], [1 1], [8 8], zeros(8)}
  'crossdot',     {rand(5, 3)}
  'bincount',     {rand(1, 100), 10, 0.5}
  'lutwarp',      {rand(4), [0 1 2 3], 0, 1, 1}
  'extrema',      {rand(5)}
  'localdev',     {rand(20), rand(20)}
  'localmoments', {rand(20)}
};

calls = 0;
failures = 0;
for m = 1:rows(modules)
  [name, valid] = modules{m, :};
  module = str2func(name);
  % Every argument count, with every output count.
  for count = 0:numel(valid) + 1
    args = [valid, {1}];
    for nout = 0:4
      try
        outputs = cell(1, nout);
        [outputs{:}] = module(args{1:count});
      catch
        failures += 1;
      end
      calls += 1;
    end
  end
  % Each hostile value in each position, with all arguments and with those up to it.
  for position = 1:numel(valid)
    for h = 1:numel(hostile)
      args = valid;
      args{position} = hostile{h};
      for count = [position, numel(args)]
        try
          outputs = cell(1, 2);
          [outputs{:}] = module(args{1:count});
        catch
          failures += 1;
        end
        calls += 1;
      end
    end
  end
  % Every position hostile at once.
  for h = 1:numel(hostile)
    args = repmat(hostile(h), 1, numel(valid));
    try
      module(args{:});
    catch
      failures += 1;
    end
    calls += 1;
  end
end
printf('%d calls, %d refused; the host is still here\n', calls, failures);
assert(failures > 0 && failures < calls);
