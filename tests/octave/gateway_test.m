## End-to-end tests of colpick in the host: examples, random comparison with
## an independent heap reference, output counts, and every refused form.
1;

function check (condition, varargin)
  if (! condition)
    error ("gateway_test: %s", sprintf (varargin{:}));
  endif
endfunction

## A copy of X that shares no data with it, so a write into X's data would show.
function copy = unshared_copy (X)
  copy = X;
  if (! isempty (copy))
    copy(1) = copy(1);
  endif
endfunction

function X = random_matrix (m, n)
  switch (randi (4))
    case 1, X = rand (m, n);
    case 2, X = randi ([0 9], m, n);                  # heavy ties
    case 3, X = rand (m, n); X(rand (m, n) < 0.1) = NaN;
    case 4, X = randi ([-2 2], m, n); X(X == 0) = -0; X(rand (m, n) < 0.05) = NaN;
              X(rand (m, n) < 0.05) = Inf; X(rand (m, n) < 0.05) = 0;
  endswitch
endfunction

rand ("seed", 42); randn ("seed", 42);

## The gateway examples.
[V, I] = colpick ([4 1; 3 2; 2 3; 1 4], 2);
check (isequal (V, [1 1; 2 2]) && isequal (I, [4 1; 3 2]), "road example");
[V, I] = colpick ([3; 1; 2], 2.9);
check (isequal (I, [2; 3]), "k = 2.9 acts as 2");
[V, I] = colpick ([3; 1; 2], -0.5);
check (isequal (size (V), [0 1]) && isequal (size (I), [0 1]), "k = -0.5 acts as 0");
[V, I] = colpick (rand (5, 3), 0);
check (isequal (size (V), [0 3]) && isequal (size (I), [0 3]), "k = 0 gives 0 rows");
[V, I] = colpick (zeros (5, 0), 4);
check (isequal (size (V), [4 0]) && isequal (size (I), [4 0]), "no columns");
## No column needs no buffer, whatever the buffers for m and k would take.
[V, I] = colpick (zeros (2^31 - 1, 0), 2^31 - 1);
check (isequal (size (V), [2^31-1 0]) && isequal (size (I), [2^31-1 0]), "no columns, largest k");
[V, I] = colpick (zeros (0, 0), 0);
check (isempty (V) && isempty (I), "empty X");
[V, I] = colpick ([5 4; 3 2], int8 (1));
check (isequal (I, [2 2]), "integer k");
[V, I] = colpick ([5 4; 3 2], single (2.5));
check (isequal (V, [3 2; 5 4]), "single k");

## Random comparison with the reference, with 0, 1 and 2 outputs; X never changes.
columns = 0;
for trial = 1:300
  m = randi ([0 40]);
  n = randi ([1 4]);
  k = randi ([0 m]);
  X = random_matrix (m, n);
  X0 = unshared_copy (X);
  [V, I] = colpick (X, k);
  V1 = colpick (X, k);
  colpick (X, k);
  V0 = ans;
  check (same_bits (X, X0), "X changed (trial %d)", trial);
  check (same_bits (V, V1) && same_bits (V, V0), "output counts disagree (trial %d)", trial);
  check (isequal (size (I), [k n]), "size of I (trial %d)", trial);
  for j = 1:n
    expected = heap_select_reference (X(:, j), k);
    check (isequal (I(:, j), expected), "rows differ from the reference (trial %d, column %d)", trial, j);
    check (same_bits (V(:, j), X(expected, j)), "values are not X(I) (trial %d)", trial);
    if (! any (isnan (X(:, j))))
      sorted = sort (X(:, j));
      check (isequal (V(:, j), sorted(1:k, 1)), "not the k smallest (trial %d)", trial);
    endif
    columns += 1;
  endfor
endfor
printf ("compared %d random columns with the reference\n", columns);

## Outputs of 32768 elements or more are the host's zeros, written in place:
## they must match the same columns selected one by one in outputs made by the
## module, leave every other zeros matrix as it was, and be two matrices.
rand ("seed", 7);
X = randi ([0 9], 20000, 4);
X(rand (size (X)) < 0.01) = NaN;
X(X == 0) = -0;
Z = zeros (10000, 4);
[V, I] = colpick (X, 10000);
check (all (Z(:) == 0) && ! any (signbit (Z(:))), "a zeros matrix of the workspace changed");
check (! isequal (V, I), "the two outputs are one matrix");
for j = 1:size (X, 2)
  [v, i] = colpick (X(:, j), 10000);
  check (same_bits (V(:, j), v) && isequal (I(:, j), i), "large outputs differ in column %d", j);
endfor
check (same_bits (colpick (X, 10000), V), "one large output differs");

## Which calls ask the host, seen through a `builtin` that shadows the host's:
## one call for each output from 32768 elements up, none below; and an answer
## that is not a fresh double matrix of the right size is not used.
shadow = tempname ();
mkdir (shadow);
fid = fopen (fullfile (shadow, "builtin.m"), "w");
fprintf (fid, "function matrix = builtin (name, varargin)\n");
fprintf (fid, "  global builtin_calls builtin_answer\n");
fprintf (fid, "  builtin_calls{end+1} = name;\n");
fprintf (fid, "  matrix = builtin_answer (zeros (varargin{:}));\n");
fprintf (fid, "endfunction\n");
fclose (fid);
state = warning ("off", "Octave:shadowed-function");
addpath (shadow);
global builtin_calls builtin_answer
unwind_protect
  answers = {@(z) z, "as asked"; @single, "single"; @(z) z(1:end-1, :), "a row short";
             @(z) sparse (z), "sparse"; @(z) complex (z), "complex"};
  for a = 1:rows (answers)
    builtin_answer = answers{a, 1};
    builtin_calls = {};
    [V1, I1] = colpick (X, 10000);
    check (same_bits (V1, V) && isequal (I1, I), "answer %s: outputs differ", answers{a, 2});
    check (isequal (builtin_calls, {"zeros", "zeros"}), "answer %s: %d calls of the host", ...
           answers{a, 2}, numel (builtin_calls));
  endfor
  builtin_answer = @(z) z;
  builtin_calls = {};
  colpick (X(:, 1:3), 10922);
  check (numel (builtin_calls) == 0, "32766 elements asked the host");
  builtin_calls = {};
  colpick (X(1:16384, 1:2), 16384);
  check (numel (builtin_calls) == 1, "32768 elements, one output: %d calls", numel (builtin_calls));
unwind_protect_cleanup
  rmpath (shadow);
  clear builtin;
  confirm_recursive_rmdir (false, "local");
  rmdir (shadow, "s");
  warning (state);
end_unwind_protect

## Every refused form: its identifier, X unchanged, and the host still answering.
X = [4 1; 3 2; 2 3; 1 4];
X0 = unshared_copy (X);
s.a = 1;
refusals = {
  "colpick ()",                     "colpick:nargin"
  "colpick (X)",                    "colpick:nargin"
  "colpick (X, 1, 2)",              "colpick:nargin"
  "[a, b, c] = colpick (X, 1)",     "colpick:nargout"
  "colpick (sparse (X), 1)",        "colpick:invalidX"
  "colpick (single (X), 1)",        "colpick:invalidX"
  "colpick (int32 (X), 1)",         "colpick:invalidX"
  "colpick (X > 2, 1)",             "colpick:invalidX"
  "colpick ('abcd', 1)",            "colpick:invalidX"
  "colpick ({1, 2}, 1)",            "colpick:invalidX"
  "colpick (s, 1)",                 "colpick:invalidX"
  "colpick (@sin, 1)",              "colpick:invalidX"
  "colpick (X + 1i, 1)",            "colpick:invalidX"
  "colpick (complex (X, 0), 1)",    "colpick:invalidX"
  "colpick (zeros (2^31, 0), 0)",   "colpick:tooManyRows"
  "colpick (X, true)",              "colpick:invalidK"
  "colpick (X, '2')",               "colpick:invalidK"
  "colpick (X, [])",                "colpick:invalidK"
  "colpick (X, [1 2])",             "colpick:invalidK"
  "colpick (X, 1 + 1i)",            "colpick:invalidK"
  "colpick (X, complex (1, 0))",    "colpick:invalidK"
  "colpick (X, {1})",               "colpick:invalidK"
  "colpick (X, sparse (1))",        "colpick:invalidK"
  "colpick (X, s)",                 "colpick:invalidK"
  "colpick (X, NaN)",               "colpick:kNotFinite"
  "colpick (X, Inf)",               "colpick:kNotFinite"
  "colpick (X, -Inf)",              "colpick:kNotFinite"
  "colpick (X, single (NaN))",      "colpick:kNotFinite"
  "colpick (X, 5)",                 "colpick:kOutOfRange"
  "colpick (X, 4.5 + 0.6)",         "colpick:kOutOfRange"
  "colpick (X, -1)",                "colpick:kOutOfRange"
  "colpick (X, int8 (-3))",         "colpick:kOutOfRange"
  "colpick (X, 2^31)",              "colpick:kOutOfRange"
  "colpick (X, -2^31 - 1)",         "colpick:kOutOfRange"
  "colpick (X, intmax ('int64'))",  "colpick:kOutOfRange"
  "colpick (X, 1e300)",             "colpick:kOutOfRange"
  "colpick ([], 1)",                "colpick:kOutOfRange"
  "colpick (X, uint8 (300))",       "colpick:kOutOfRange"
  "colpick (X, 2, 'rows')",         "colpick:nargin"
  "colpick (int8 (X), 1)",          "colpick:invalidX"
  "colpick (true (3), 1)",          "colpick:invalidX"
  "colpick (X, 1:2)",               "colpick:invalidK"
  "colpick (X, {})",                "colpick:invalidK"
  "colpick (X, int64 (-1))",        "colpick:kOutOfRange"
};
for r = 1:rows (refusals)
  [code, id] = refusals{r, :};
  caught = "";
  try
    eval ([code ";"]);
  catch err
    caught = err.identifier;
    ## Octave names the function before the module's message: once.
    check (strncmp (err.message, "colpick: ", 9) && ! strncmp (err.message(10:end), "colpick", 7), ...
           "message of %s: %s", code, err.message);
  end_try_catch
  check (strcmp (caught, id), "%s raised '%s', expected '%s'", code, caught, id);
  check (same_bits (X, X0), "X changed by %s", code);
  [V, I] = colpick (X, 2);
  check (isequal (I, [4 1; 3 2]), "colpick fails after %s", code);
endfor
printf ("%d refused forms raised their identifiers\n", rows (refusals));
disp ("gateway_test: all passed");
