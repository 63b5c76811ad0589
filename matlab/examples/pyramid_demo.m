function [err, picture] = pyramid_demo(png_file)
%PYRAMID_DEMO  A 5-level Laplacian pyramid made with tapdown and tapup, and the image rebuilt.
%
%   pyramid_demo                        writes pyramid_demo.png into the current folder
%   pyramid_demo(PNG_FILE)              writes the picture to PNG_FILE
%   [ERR, PICTURE] = pyramid_demo(...)  also returns the reconstruction's relative error and
%                                       the picture (values 0 to 1)
%
%   A 240 by 330 test image (rings whose frequency grows outwards, a bright square, a dark disc)
%   is split into four band-pass levels and a low-pass residue: each level is the image at its
%   scale minus the expansion of the next, smaller one (tapdown with a 5-tap binomial filter
%   and STEP [2 2], tapup with 4 times that filter). Adding the levels back up from the
%   smallest gives the image again; the error printed, max|image - rebuilt| / max|image|, is
%   at round-off. The picture shows the image and its five levels side by side, each at its
%   own size and stretched to its own range of values.
%
%   Needs tapdown and tapup on the path (the folder they were built into, or
%   "pkg load clipsalve-pyramid"). Writing the PNG needs no display.

if nargin < 1
  png_file = 'pyramid_demo.png';
end

[r, c] = ndgrid(1:240, 1:330);
image = 0.5 + 0.35 * cos(pi * ((r - 120).^2 + (c - 165).^2) / 1000);
image(30:80, 30:80) = 1;
image(hypot(r - 180, c - 265) < 35) = 0;

taps = [1 4 6 4 1] / 16;
filter = taps' * taps;
levels = cell(1, 5);
current = image;
for k = 1:4
  smaller = tapdown(current, filter, 'reflect1', [2 2]);
  % STOP = the size of the level above, so that odd sizes come back exactly.
  levels{k} = current - tapup(smaller, 4 * filter, 'reflect1', [2 2], [1 1], size(current));
  current = smaller;
end
levels{5} = current;

rebuilt = levels{5};
for k = 4:-1:1
  rebuilt = levels{k} + tapup(rebuilt, 4 * filter, 'reflect1', [2 2], [1 1], size(levels{k}));
end
err = max(abs(rebuilt(:) - image(:))) / max(abs(image(:)));
fprintf('Levels: %s\n', strjoin(cellfun(@(l) sprintf('%dx%d', size(l, 1), size(l, 2)), levels, ...
                                         'UniformOutput', false), ', '));
fprintf('Reconstruction error, max|image - rebuilt| / max|image|: %.3g\n', err);

panels = [{image}, levels];
gap = 8;
picture = ones(size(image, 1), sum(cellfun(@(p) size(p, 2), panels)) + gap * (numel(panels) - 1));
left = 1;
for k = 1:numel(panels)
  panel = panels{k};
  low = min(panel(:));
  range = max(panel(:)) - low;
  if range > 0
    panel = (panel - low) / range;
  end
  picture(1:size(panel, 1), left:left + size(panel, 2) - 1) = panel;
  left = left + size(panel, 2) + gap;
end
imwrite(uint8(round(255 * picture)), png_file);
fprintf('Picture: %s\n', png_file);
end
