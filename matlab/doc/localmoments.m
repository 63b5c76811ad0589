%LOCALMOMENTS  Local standard deviation, skewness and kurtosis, block by block.
%
%   S = localmoments(P)
%   [S, K3, K4] = localmoments(P)
%
%   P is cut into blocks of 4 by 4 samples starting at rows 1, 5, 9, ... and columns 1, 5, 9,
%   ...; every sample of a block gets the moments of the 16 by 16 window that starts at the
%   block's first sample (rows r ... r+15, columns c ... c+15), with m the window's mean:
%     S   sqrt(sum((P - m).^2) / 255), the sample standard deviation;
%     K3  mean((P - m).^3) / sigma^3, the skewness, with sigma = sqrt(sum((P - m).^2) / 256);
%     K4  mean((P - m).^4) / sigma^4, the kurtosis (3 for a normal distribution, not 0);
%   K3 and K4 are 0 where sigma is 0 (a constant window).
%
%   Only blocks whose window lies inside P are computed: blocks start at rows r <= M - 15 and
%   columns c <= N - 15 (M by N = size(P)). The rest of each output is 0: the last 12 to 15
%   rows (M - 4*ceil((M-15)/4) of them) and the last 12 to 15 columns, and the whole output
%   when M <= 15 or N <= 15.
%
%   Arguments:
%     P  real matrix (double, not sparse, not complex), M by N. Further arguments are ignored.
%
%   Results: S, K3, K4, new M by N real matrices, as many as asked for.
%
%   Errors (Octave puts "localmoments: " in front):
%     requires 1 argument.
%     P arg must be a real non-sparse double matrix.
%     Cannot allocate result matrix
%     Cannot allocate necessary temporary space
%
%   See also LOCALDEV.
