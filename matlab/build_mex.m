function build_mex(outdir)
% BUILD_MEX  Build the eight extension modules with MATLAB's own mex command.
%
%   build_mex          builds them into the folder that holds this file
%   build_mex(OUTDIR)  builds them into OUTDIR
%
% Needs MATLAB R2015a or later and a C++17 compiler set up for mex (see "mex -setup C++"). Each
% module gets the file suffix of the running MATLAB (.mexa64 on Linux x86-64, .mexw64 on
% Windows, .mexmaci64 on macOS), and its help text (doc/<name>.m) is copied beside it, so that
% "help tapdown" works. Afterwards add OUTDIR to the path: addpath(OUTDIR).

here = fileparts(mfilename('fullpath'));
if nargin < 1
  outdir = here;
end

release = sscanf(version(), '%d.%d', 2)';
% mxCreateUninitNumericMatrix, which the modules create their results with, came in R2015a.
if release(1) < 8 || (release(1) == 8 && release(2) < 5)
  error('build_mex: the modules need MATLAB R2015a (8.5) or later; this is %s.', version());
end
% The mex command of releases before R2016b (9.1) compiles MATLAB's own mexversion.c, which
% defines mexVersion, into every module; a second definition would not link. Later releases add
% none, so the modules then define it themselves.
defines = {};
if release(1) > 9 || (release(1) == 9 && release(2) >= 1)
  defines = {'-DCLIPSALVE_EXPORT_MEX_VERSION'};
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
options = [{'-O', '-outdir', outdir}, flags, defines];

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
  copyfile(fullfile(here, 'doc', [modules{k, 1} '.m']), outdir);
end
end
