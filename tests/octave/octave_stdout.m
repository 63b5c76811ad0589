function out = octave_stdout(code)
  % Runs CODE in a fresh octave-cli with the modules on the path and returns what it wrote to
  % standard output. Some module messages are printed by C's stdio rather than through the host,
  % and only a separate process sees those.
  command = sprintf('"%s" --norc --no-window-system --quiet --path "%s" --path "%s" --eval "%s" 2>/dev/null', ...
                    getenv('OCTAVE_CLI'), getenv('CLIPSALVE_MEX_DIR'), getenv('CLIPSALVE_PROBE_DIR'), code);
  [status, out] = system(command);
  if status != 0
    error('octave_stdout: "%s" ended with status %d:\n%s', code, status, out);
  end
end
