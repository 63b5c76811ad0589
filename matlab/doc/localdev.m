%LOCALDEV  Local deviation of one image, local mean and robust deviation of another, by blocks.
%
%   S = localdev(P, Q)
%   [S, D, A] = localdev(P, Q)
%
%   Q gives the size, M by N; P is read in column order as an M by N image (it needs at least
%   M*N elements; an image of Q's size is the usual case). Both are cut into blocks of 4 by 4
%   samples starting at rows 1, 5, 9, ... and columns 1, 5, 9, ...; every sample of a block
%   gets:
%     S  the sample standard deviation (divided by 255) of P over the 16 by 16 window that
%        starts at the block's first sample (rows r ... r+15, columns c ... c+15);
%     A  the mean of Q over the same window;
%     D  a robust deviation of Q: each block has an 8 by 8 deviation, the sample deviation
%        (divided by 63) of Q over the 8 by 8 window at its first sample; D is the smallest of
%        those of the blocks that hold samples (r, c), (r+5, c), (r, c+5) and (r+5, c+5), where
%        a sample past row M - 15 or column N - 15 is not counted.
%
%   Only blocks whose window lies inside the image are computed: blocks start at rows
%   r <= M - 15 and columns c <= N - 15. The rest of each output is 0: the last 12 to 15 rows
%   (M - 4*ceil((M-15)/4) of them) and the last 12 to 15 columns, and the whole output when
%   M <= 15 or N <= 15. With P = Q on a constant image, S and D are 0 and A is the constant.
%
%   Arguments:
%     P  real matrix (double, not sparse, not complex) of at least M*N elements.
%     Q  real matrix, M by N. Further arguments are ignored.
%
%   Results: S, D, A, new M by N real matrices, as many as asked for.
%
%   Errors (Octave puts "localdev: " in front):
%     requires 2 arguments.
%     P arg must be a real non-sparse double matrix.
%     Q arg must be a real non-sparse double matrix.
%     P arg must have at least as many elements as Q.
%     Cannot allocate result matrix
%     Cannot allocate necessary temporary space
%
%   See also LOCALMOMENTS.
