function out = oracle_tapdown(img, f, rule, step, start, stop)
  % Correlation of the border-extended image with F, kept at rows start(1), start(1) + step(1),
  % ... up to stop(1) and likewise along the columns (1-based, stop inclusive), written plainly:
  % every tap reads the extended image at the positions it covers.
  [FX, FY] = size(f);
  xs = (start(1) - 1):step(1):(stop(1) - 1);
  ys = (start(2) - 1):step(2):(stop(2) - 1);
  out = zeros(numel(xs), numel(ys));
  for fy = 0:FY - 1
    for fx = 0:FX - 1
      out += f(fx + 1, fy + 1) * border_extended(img, xs - floor(FX / 2) + fx, ys - floor(FY / 2) + fy, rule);
    end
  end
end
