function [text, message] = printed_and_error(call)
  % Calls CALL, which is expected to fail, and returns what it printed through the host before
  % failing and the error's text without Octave's "name: " prefix ("" when it did not fail).
  message = '';
  text = evalc('try, call(); catch err, message = regexprep(err.message, ''^[a-z_]+: '', ''''); end');
end
