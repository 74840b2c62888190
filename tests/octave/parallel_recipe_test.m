## parallel_recipe_test (doc, workdir)
## Runs the recipe for using all cores in doc (docs/parallel.md), which
## splits the columns among processes with the parallel package's parcellfun
## and joins the blocks, and checks that it gives what one call gives, bit
## for bit (values with their NaN payloads and signs of zero, and rows), and
## that an error in a worker reaches the caller with its identifier. Runs the
## parfor fragment (a plain loop in Octave) on the same cases.
function parallel_recipe_test (doc, workdir)
  if (! exist (workdir, "dir"))
    mkdir (workdir);
  endif
  fid = fopen (fullfile (workdir, "colpick_parallel.m"), "w");
  fputs (fid, readme_block (doc, "function [V, I] = colpick_parallel (X, k, workers)"));
  fclose (fid);
  addpath (workdir);

  rand ("twister", 7);
  X = floor (rand (3000, 37) * 50) - 25;          # ties
  X(X == 0) = -0;
  X(rand (size (X)) < 0.01) = Inf;
  payload = typecast (uint64 (0x7FF8000000000123), "double");
  X(rand (size (X)) < 0.02) = payload;
  X(5, :) = NaN;
  cases = {X, 0; X, 1; X, 17; X, 1500; X, 3000; rand(40, 3, 4), 6; zeros(10, 0), 3};
  ## Fewer workers than columns, as many, and more.
  for workers = unique ([2, nproc(), 50])
    for c = 1:rows (cases)
      [A, k] = cases{c, :};
      [V, I] = colpick_parallel (A, k, workers);
      [V1, I1] = colpick (A, k);
      if (! (same_bits (V, V1) && same_bits (I, I1)))
        error ("parallel_recipe_test: %d workers, case %d (%s, k = %d) differs from one call", ...
               workers, c, mat2str (size (A)), k);
      endif
    endfor
  endfor
  printf ("colpick_parallel gave one call's result in %d cases\n", rows (cases) * numel (unique ([2, nproc(), 50])));

  ## A worker's error reaches the caller with its identifier and message.
  errors = {X, rows(X) + 1, "colpick:kOutOfRange"
            single(X), 3, "colpick:invalidX"};
  for c = 1:rows (errors)
    [A, k, id] = errors{c, :};
    one = raised (@() colpick (A, k));
    err = raised (@() colpick_parallel (A, k, 4));
    if (! strcmp (one.identifier, id) || ! strcmp (err.identifier, id) || ! strcmp (err.message, one.message))
      error ("parallel_recipe_test: case %d: the recipe raised '%s' (%s), one call '%s' (%s)", ...
             c, err.message, err.identifier, one.message, one.identifier);
    endif
  endfor
  printf ("colpick_parallel passed %d workers' errors through\n", rows (errors));

  fragment = readme_block (doc, "edges = round(linspace(0, size(X, 2), nblocks + 1));");
  for nblocks = [1, 3, 40]
    for c = 1:rows (cases)
      [X, k] = cases{c, :};
      X = X(:, :);                       # the fragment splits a matrix
      eval (fragment);
      [V1, I1] = colpick (X, k);
      if (! (same_bits (V, V1) && same_bits (I, I1)))
        error ("parallel_recipe_test: the parfor fragment, %d blocks, case %d differs from one call", ...
               nblocks, c);
      endif
    endfor
  endfor
  printf ("the parfor fragment gave one call's result in %d cases\n", 3 * rows (cases));
endfunction

## The error that call () raises; an error of its own when it raises none.
function err = raised (call)
  err = [];
  try
    call ();
  catch err
  end_try_catch
  if (isempty (err))
    error ("parallel_recipe_test: %s raised no error", func2str (call));
  endif
endfunction
