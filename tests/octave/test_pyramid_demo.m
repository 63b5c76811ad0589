% The pyramid demo as a user runs it: it builds its five levels with tapdown and tapup, adds them
% back up to the image within round-off, and writes its picture as a PNG without a display.
1;
source_dir = fileparts(fileparts(fileparts(mfilename('fullpath'))));
addpath(fullfile(source_dir, 'matlab', 'examples'));
png_file = [tempname() '.png'];
cleanup = onCleanup(@() unlink(png_file));

printed = evalc('[err, picture] = pyramid_demo(png_file);');
printf('%s', printed);
assert(err < 1e-12, 'reconstruction error %g', err);
assert(!isempty(strfind(printed, sprintf('%.3g', err))), 'the error is printed');
assert(!isempty(strfind(printed, 'Levels: 240x330, 120x165, 60x83, 30x42, 15x21')), ...
       'five levels, odd sizes included');
% The file holds the picture the demo made, as 8-bit grey levels.
written = imread(png_file);
assert(isa(written, 'uint8') && isequal(written, uint8(round(255 * picture))), 'the PNG on disk');
% Every panel is stretched to its own range, so every level shows both ends of the scale.
assert(min(picture(:)) == 0 && max(picture(:)) == 1);
