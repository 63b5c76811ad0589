% build_mex.m, MATLAB's own build of the modules, cannot run its compiler here; run against a
% stand-in `mex` that records its calls and a `version` that names a MATLAB release, it shows
% what each release is asked to build: all eight modules, mexVersion defined only where that
% release's mex adds none, the help texts beside the modules, and no build on a release too old
% for the modules' API calls.
1;
source_dir = fileparts(fileparts(fileparts(mfilename('fullpath'))));
stand_ins = tempname();
mkdir(stand_ins);
confirm_recursive_rmdir(false);
cleanup = onCleanup(@() rmdir(stand_ins, 's'));
function write_file(path, text)
  fid = fopen(path, 'w');
  fputs(fid, text);
  fclose(fid);
end
write_file(fullfile(stand_ins, 'version.m'), ...
           "function v = version()\n  global matlab_release;\n  v = matlab_release;\nend\n");
write_file(fullfile(stand_ins, 'mex.m'), ...
           "function mex(varargin)\n  global mex_calls;\n  mex_calls{end + 1} = varargin;\nend\n");
addpath(stand_ins);
addpath(fullfile(source_dir, 'matlab'));

global matlab_release mex_calls
modules = {'tapdown', 'tapup', 'crossdot', 'bincount', 'lutwarp', 'extrema', 'localdev', 'localmoments'};
releases = {
  % version(),                     defines mexVersion
  '8.5.0.197613 (R2015a)',         false
  '9.0.0.341360 (R2016a)',         false
  '9.1.0.441655 (R2016b)',         true
  '9.14.0.2206163 (R2023a)',       true
  '24.2.0.2712019 (R2024b)',       true
};
for k = 1:rows(releases)
  matlab_release = releases{k, 1};
  mex_calls = {};
  out = fullfile(stand_ins, sprintf('out%d', k));
  evalc('build_mex(out)');
  built = cellfun(@(args) args{find(strcmp(args, '-output')) + 1}, mex_calls, 'UniformOutput', false);
  assert(isequal(built, modules), '%s: built %s', matlab_release, strjoin(built, ' '));
  for m = 1:numel(mex_calls)
    args = mex_calls{m};
    defines = any(strcmp(args, '-DCLIPSALVE_EXPORT_MEX_VERSION'));
    assert(defines == releases{k, 2}, '%s: %s defines mexVersion: %d', matlab_release, built{m}, defines);
    assert(strcmp(args{find(strcmp(args, '-outdir')) + 1}, out));
    sources = args(cellfun(@(a) ischar(a) && exist(a, 'file') == 2, args));
    assert(!isempty(sources) && all(cellfun(@(s) numel(s) > 3 && strcmp(s(end-2:end), '.cc'), sources)), ...
           '%s: sources of %s', matlab_release, built{m});
    help_text = fileread(fullfile(source_dir, 'matlab', 'doc', [built{m} '.m']));
    assert(strcmp(fileread(fullfile(out, [built{m} '.m'])), help_text), 'help text beside %s', built{m});
  end
end

matlab_release = '8.4.0.150421 (R2014b)';
mex_calls = {};
expect_error(@() build_mex(fullfile(stand_ins, 'old')), ...
             'the modules need MATLAB R2015a (8.5) or later; this is 8.4.0.150421 (R2014b).');
assert(isempty(mex_calls), 'nothing is built for R2014b');
