function expect_error(call, expected, context)
  % Checks that CALL (a function handle) fails with the message EXPECTED. Octave puts the
  % module's name and ": " in front of a module's message, so the text after that is compared.
  if nargin < 3
    context = func2str(call);
  end
  try
    call();
  catch err
    message = regexprep(err.message, '^[a-z_]+: ', '');
    if !strcmp(message, expected)
      error('%s: expected the error "%s", got "%s"', context, expected, err.message);
    end
    return;
  end
  error('%s: expected the error "%s", but the call succeeded', context, expected);
end
