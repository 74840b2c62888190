function varargout = colpick (varargin)
%COLPICK  The k smallest values of every column, with their row numbers.
%
%   V = colpick(X, k)
%   [V, I] = colpick(X, k)
%
%   Works column by column, also on vectors: a row vector is n columns of
%   one row, so `colpick([3 1 2], 1)` gives `[3 1 2]` and k = 2 is refused.
%   For the k smallest of a vector x, pass it as a column, colpick(x(:), k):
%   `colpick([3 1 2]', 2)` gives `[1; 2]`.
%
%   X is a full, real double matrix of m rows; k is a real numeric scalar,
%   truncated toward zero (2.9 acts as 2, -0.5 as 0), between 0 and m.
%   An N-D X is read as m rows by the product of its other dimensions.
%
%   V and I are k-by-n double matrices, n being the number of columns of X.
%   For every column j, V(:, j) holds k values of X(:, j) and I(:, j) the
%   row numbers (from 1) at which they stand, so V(i, j) == X(I(i, j), j).
%   For a column without NaN these are its k smallest values in ascending
%   order, the same values as the first k rows of sort(X).
%
%   Ties and NaN. The selection is a fixed heap-based partial sort, and equal
%   values and NaN come out where its steps put them, identically on every
%   call and every machine:
%     * equal values need not come out in row order:
%       `[~, I] = colpick([5; 5; 5; 5], 4)` gives `I = [2; 4; 1; 3]`;
%     * a later row never displaces a kept row of equal value:
%       `[~, I] = colpick([3; 3; 1; 3], 3)` gives `I = [3; 1; 2]`;
%     * but which of several rows tied at the cut are kept follows the
%       heap's steps, not row order: `[~, I] = colpick([2; 2; 2; 1; 2; 1], 3)`
%       gives `I = [4; 6; 2]`, keeping row 2 of the rows holding 2 (sort,
%       which is stable, keeps the earliest);
%     * NaN compares neither less nor greater than any value, so a column
%       with NaN may yield values that are not the smallest nor in order:
%       `colpick([2; NaN; 1], 2)` gives `[2; NaN]`, hiding the 1.
%   To treat NaN as largest, replace it first: X(isnan(X)) = Inf.
%
%   colpick keeps no state and never changes X. On keys without ties it
%   costs about one read of X for small k and far less than sort for any
%   k < m; where values repeat it costs more, and on one long column with k
%   past half its rows it can take longer than sort.
%
%   Errors carry identifiers: colpick:nargin, colpick:nargout,
%   colpick:invalidX, colpick:tooManyRows, colpick:invalidK,
%   colpick:kNotFinite, colpick:kOutOfRange and colpick:outOfMemory (no
%   room even for the smallest working buffer, 4 bytes per selected row).
%   When the host cannot make the outputs, its own out-of-memory error is
%   raised instead (Octave:bad-alloc in Octave). colpick:notBuilt: this file
%   was found first and the compiled module was not (build it, or put the
%   folder that holds it first on the path).
%
%   Examples:
%     `[V, I] = colpick([4 1; 3 2; 2 3; 1 4], 2)` gives `V = [1 1; 2 2]`
%     and `I = [4 1; 3 2]`; `colpick([3; 1; 2], 2.9)` gives `[1; 2]`.
%
%     % The 5 nearest reference points of every query point:
%     D = sqrt(max(sum(R.^2, 2) + sum(Q.^2, 2)' - 2 * R * Q', 0));
%     [dist, nearest] = colpick(D, 5);
%
%   See also: sort, min


% The selection itself is the compiled module of the same name, which the
% host takes before this file when both stand in one folder; this file
% carries its help text and built-in tests (run them with "test colpick"),
% and is run only when no module was found.
error ('colpick:notBuilt', ...
       'the compiled module is missing (%s.m was found instead); build it first.', ...
       mfilename ('fullpath'));
end

%!test
%! [V, I] = colpick([4 1; 3 2; 2 3; 1 4], 2);
%! assert(V, [1 1; 2 2]);
%! assert(I, [4 1; 3 2]);

%!test
%! [V, I] = colpick([5; 5; 5; 5], 4);
%! assert(V, [5; 5; 5; 5]);
%! assert(I, [2; 4; 1; 3]);

%!test
%! [V, I] = colpick([2; 1; 1; 2; 1], 3);
%! assert(I, [5; 2; 3]);

%!test
%! [V, I] = colpick([2; 2; 2; 1; 2; 1], 3);
%! assert(V, [1; 1; 2]);
%! assert(I, [4; 6; 2]);

%!test
%! [V, I] = colpick([2; NaN; 1], 2);
%! assert(V, [2; NaN]);
%! assert(I, [1; 2]);

%!test
%! X = rand(50, 7);
%! [V, I] = colpick(X, 10);
%! S = sort(X);
%! assert(V, S(1:10, :));
%! assert(X(sub2ind(size(X), I, repmat(1:7, 10, 1))), V);

%!assert(colpick([3; 1; 2], 2.9), [1; 2])
%!assert(size(colpick([3; 1; 2], -0.5)), [0 1])
%!assert(size(colpick(zeros(4, 0), 3)), [3 0])
%!assert(size(colpick(rand(3, 4, 2), 2)), [2 8])
%!assert(colpick([3 1 2], 1), [3 1 2])
%!assert(colpick([3 1 2](:), 2), [1; 2])
%!error <between 0 and the number of rows> colpick([3 1 2], 2)

%!test
%! X = [3 1; 2 4];
%! X0 = X;
%! V = colpick(X, 1);
%! assert(V, [2 1]);
%! assert(X, X0);

%!error <expected 2 inputs> colpick(1)
%!error <at most 2 outputs> [a, b, c] = colpick(1, 1)
%!error <not sparse> colpick(sparse([1; 2]), 1)
%!error <real double> colpick(single([1; 2]), 1)
%!error <not complex> colpick([1i; 2], 1)
%!error <real numeric scalar> colpick([1; 2], true)
%!error <real numeric scalar> colpick([1; 2], [1 1])
%!error <finite> colpick([1; 2], NaN)
%!error <between 0 and the number of rows> colpick([1; 2], 3)
%!error <between 0 and the number of rows> colpick([1; 2], -1)
