function [S, D, A, K3, K4] = oracle_localstats(P, Q)
  % The block statistics written as plain loops over the windows, two passes each (mean, then
  % deviations): S, D and A as localdev(P, Q) gives them, and S, K3 and K4 as localmoments(Q)
  % gives them (K3 and K4 use Q).
  [M, N] = size(Q);
  P = reshape(P(1:M * N), M, N);
  S = zeros(M, N);  D = S;  A = S;  K3 = S;  K4 = S;  W = S;  SQ = S;
  for c = 0:4:N - 16
    for r = 0:4:M - 16
      rows = r + (1:4);  columns = c + (1:4);
      p = P(r + (1:16), c + (1:16));
      q = Q(r + (1:16), c + (1:16));
      S(rows, columns) = sqrt(sum((p(:) - sum(p(:)) / 256) .^ 2) / 255);
      A(rows, columns) = sum(q(:)) / 256;
      d = q(:) - sum(q(:)) / 256;
      SQ(rows, columns) = sqrt(sum(d .^ 2) / 255);
      sigma = sqrt(sum(d .^ 2) / 256);
      if sigma != 0
        K3(rows, columns) = (sum(d .^ 3) / 256) / sigma ^ 3;
        K4(rows, columns) = (sum(d .^ 4) / 256) / sigma ^ 4;
      end
      q8 = Q(r + (1:8), c + (1:8));
      W(rows, columns) = sqrt(sum((q8(:) - sum(q8(:)) / 64) .^ 2) / 63);
    end
  end
  for c = 0:4:N - 16
    for r = 0:4:M - 16
      d = W(r + 1, c + 1);
      if r + 5 < M - 15
        d = min(d, W(r + 6, c + 1));
      end
      if c + 5 < N - 15
        d = min(d, W(r + 1, c + 6));
      end
      if r + 5 < M - 15 && c + 5 < N - 15
        d = min(d, W(r + 6, c + 6));
      end
      D(r + (1:4), c + (1:4)) = d;
    end
  end
  if nargout > 3
    S = SQ;  % localmoments' deviation is that of its one image
  end
end
