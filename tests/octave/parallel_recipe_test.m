## parallel_recipe_test (readme, workdir)
## Runs the README's recipe for using all cores, colpick_parallel, which
## splits the columns among processes with the parallel package's parcellfun
## and joins the blocks, and checks that it gives what one call gives, bit
## for bit (values with their NaN payloads and signs of zero, and rows).
function parallel_recipe_test (readme, workdir)
  if (! exist (workdir, "dir"))
    mkdir (workdir);
  endif
  fid = fopen (fullfile (workdir, "colpick_parallel.m"), "w");
  fputs (fid, readme_block (readme, "function [V, I] = colpick_parallel (X, k, workers)"));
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
endfunction
