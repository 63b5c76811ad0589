function v = border_extended(img, i, j, rule)
  % The image extended beyond its border by RULE, read at the 0-based row positions I and column
  % positions J (vectors, possibly outside the image): a numel(I) x numel(J) matrix.
  [X, Y] = size(img);
  i = i(:);
  j = j(:)';
  switch rule
    case 'zero'
      v = zeros(numel(i), numel(j));
      rows_in = i >= 0 & i < X;
      columns_in = j >= 0 & j < Y;
      v(rows_in, columns_in) = img(i(rows_in) + 1, j(columns_in) + 1);
    case 'repeat'
      v = img(min(max(i, 0), X - 1) + 1, min(max(j, 0), Y - 1) + 1);
    case 'reflect1'  % mirror about the edge sample: -1 reads 1
      v = img(mirror_about_sample(i, X) + 1, mirror_about_sample(j, Y) + 1);
    case 'reflect2'  % mirror about the half-sample point beyond the edge: -1 reads 0
      v = img(mirror_about_half(i, X) + 1, mirror_about_half(j, Y) + 1);
    case 'circular'
      v = img(mod(i, X) + 1, mod(j, Y) + 1);
    case 'extend'
      % Odd reflection: beyond the edge, twice the edge sample minus the mirrored sample; at a
      % corner, through the corner sample.
      ei = min(max(i, 0), X - 1) + 1;  mi = mirror_about_sample(i, X) + 1;
      ej = min(max(j, 0), Y - 1) + 1;  mj = mirror_about_sample(j, Y) + 1;
      rows_out = i < 0 | i >= X;
      columns_out = j < 0 | j >= Y;
      v = img(ei, ej);  % inside, ei and ej are the positions themselves
      v(rows_out, !columns_out) = 2 * img(ei(rows_out), ej(!columns_out)) - img(mi(rows_out), ej(!columns_out));
      v(!rows_out, columns_out) = 2 * img(ei(!rows_out), ej(columns_out)) - img(ei(!rows_out), mj(columns_out));
      for a = find(rows_out)'
        for b = find(columns_out)
          v(a, b) = 2 * img(ei(a), ej(b)) - img(mi(a), mj(b));
        end
      end
    otherwise
      error('border_extended: no rule %s', rule);
  end
end

function k = mirror_about_sample(k, n)
  k = abs(k);
  k = (n - 1) - abs((n - 1) - k);
end

function k = mirror_about_half(k, n)
  k(k < 0) = -k(k < 0) - 1;
  high = k > n - 1;
  k(high) = 2 * n - 1 - k(high);
end
