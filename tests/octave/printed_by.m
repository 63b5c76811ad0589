function [text, varargout] = printed_by(call, nout)
  % Calls CALL and returns what it printed through the host (mexPrintf), with its results.
  if nargin < 2
    nout = 0;
  end
  varargout = cell(1, nout);
  if nout == 0
    text = evalc('call();');
  else
    text = evalc('[varargout{1:nout}] = call();');
  end
end
