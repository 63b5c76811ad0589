function build_mex(outdir)
% BUILD_MEX  Build the eight extension modules with MATLAB's own mex command.
%
%   build_mex          builds them into the folder that holds this file
%   build_mex(OUTDIR)  builds them into OUTDIR
%
% Needs a C++17 compiler set up for mex (see "mex -setup C++"). Each module gets the file
% suffix of the running MATLAB (.mexa64 on Linux x86-64, .mexw64 on Windows, .mexmaci64 on
% macOS). Afterwards add OUTDIR to the path: addpath(OUTDIR).

here = fileparts(mfilename('fullpath'));
if nargin < 1
  outdir = here;
end
if ~exist(outdir, 'dir')
  mkdir(outdir);
end

pyramid = fullfile(here, 'pyramid');
localstats = fullfile(here, 'localstats');
kernels = {fullfile(pyramid, 'edges.cc'), fullfile(pyramid, 'convolve.cc'), fullfile(pyramid, 'wrap.cc')};

if ispc
  flags = {'COMPFLAGS=$COMPFLAGS /std:c++17 /O2'};
else
  flags = {'CXXFLAGS=$CXXFLAGS -std=c++17', 'CXXOPTIMFLAGS=-O3 -DNDEBUG'};
end
options = [{'-O', '-outdir', outdir}, flags];

modules = {
  'tapdown',      [{fullfile(pyramid, 'tapdown.cc')}, kernels]
  'tapup',        [{fullfile(pyramid, 'tapup.cc')}, kernels]
  'crossdot',     {fullfile(pyramid, 'crossdot.cc')}
  'bincount',     {fullfile(pyramid, 'bincount.cc')}
  'lutwarp',      {fullfile(pyramid, 'lutwarp.cc')}
  'extrema',      {fullfile(pyramid, 'extrema.cc')}
  'localdev',     {fullfile(localstats, 'localdev.cc')}
  'localmoments', {fullfile(localstats, 'localmoments.cc')}
};
for k = 1:size(modules, 1)
  fprintf('Building %s\n', modules{k, 1});
  mex(options{:}, '-output', modules{k, 1}, modules{k, 2}{:});
end
end
