% The Octave package as a user meets it: "pkg install" of the tarball, into a scratch package
% prefix, compiles the modules; "pkg load" makes the eight functions available, each giving the
% same numbers as the build tree's module, exporting mexVersion, and with its reference text
% for "help".
1;
tarball = getenv('CLIPSALVE_OCTAVE_PKG');
mexdir = getenv('CLIPSALVE_MEX_DIR');
source_dir = fileparts(fileparts(fileparts(mfilename('fullpath'))));
assert(exist(tarball, 'file') == 2, 'no package at %s', tarball);

scratch = tempname();
mkdir(scratch);
confirm_recursive_rmdir(false);
cleanup = onCleanup(@() rmdir(scratch, 's'));
% Both package lists and both prefixes point into the scratch folder, so that neither the
% user's packages nor Octave's own (when run as root) are touched.
pkg('prefix', fullfile(scratch, 'share'), fullfile(scratch, 'arch'));
pkg('local_list', fullfile(scratch, 'local_packages'));
pkg('global_list', fullfile(scratch, 'global_packages'));
pkg('install', tarball);
version = regexp(tarball, 'clipsalve-pyramid-([0-9.]+)\.tar\.gz$', 'tokens'){1}{1};
installed = pkg('list');
assert(numel(installed) == 1 && strcmp(installed{1}.name, 'clipsalve-pyramid') && ...
       strcmp(installed{1}.version, version), 'pkg list after the install');

% The same calls against the build tree's modules first, then against the package's.
rand('seed', 17);
image = rand(37, 50);
filter = [1 4 6 4 1]' * [1 4 6 4 1] / 256;
calls = {
  'tapdown',      @() tapdown(image, filter, 'reflect1', [2 2])
  'tapup',        @() tapup(image, filter, 'repeat', [2 3], [2 1])
  'crossdot',     @() crossdot(image)
  'bincount',     @() nthargout(1:2, @bincount, image, 20)
  'lutwarp',      @() lutwarp(image, [0 2 3 7], 0, 0.25)
  'extrema',      @() nthargout(1:2, @extrema, [image(:); -0; 0])
  'localdev',     @() nthargout(1:3, @localdev, image, image')
  'localmoments', @() nthargout(1:3, @localmoments, image)
};
expected = cellfun(@(call) call(), calls(:, 2), 'UniformOutput', false);

rmpath(mexdir);
pkg('load', 'clipsalve-pyramid');
for k = 1:rows(calls)
  name = calls{k, 1};
  file = which(name);
  assert(strncmp(file, scratch, numel(scratch)) && strcmp(file(end-3:end), '.mex'), ...
         '%s comes from %s', name, file);
  assert(isequaln(calls{k, 2}(), expected{k}), '%s gives other numbers than the build tree''s', name);
  % The package's help text is the module's reference page.
  reference = regexprep(fileread(fullfile(source_dir, 'matlab', 'doc', [name '.m'])), '(^|\n)%', '$1');
  help_text = get_help_text(name);
  assert(strcmp(strtrim(help_text), strtrim(reference)), 'help %s is not its reference page', name);
end
assert(!isempty(strfind(evalc('help tapdown'), 'Correlation with a filter, sampled on a grid')));
for name = {'tapdown', 'tapup', 'bincount', 'lutwarp', 'extrema'}
  assert(strcmp(mexversion(which(name{1})), 'MATLAB 4 compatible'), '%s mexVersion', name{1});
end
assert(strcmp(mexversion(which('crossdot')), 'MATLAB R13 native'), 'crossdot mexVersion');
assert(exist('pyramid_demo', 'file') == 2, 'the demo comes with the package');
pkg('unload', 'clipsalve-pyramid');
