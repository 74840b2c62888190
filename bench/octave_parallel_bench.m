## octave_parallel_bench (outdir): the speed-up of the recipe for all cores
## (docs/parallel.md, colpick_parallel: blocks of columns in parcellfun's
## processes)
## over one call of colpick, for a few matrix sizes and numbers of workers,
## and the size of call from which it pays. Writes
## outdir/octave_parallel_bench.md.
##
##   octave-cli --path build/octave --path bench --path tests/octave \
##     --eval "octave_parallel_bench ('/tmp/colpick-bench')"
##
## Medians of 3 runs; one call and the recipe with each number of workers take
## turns, so that a slow spell of the shared machine falls on all alike.
function octave_parallel_bench (outdir)
  if (nargin < 1)
    outdir = "";
  endif
  bench_outdir ("octave_parallel_bench", outdir);
  here = fileparts (mfilename ("fullpath"));
  recipe_dir = tempname ();
  mkdir (recipe_dir);
  fid = fopen (fullfile (recipe_dir, "colpick_parallel.m"), "w");
  fputs (fid, readme_block (fullfile (here, "..", "docs", "parallel.md"), ...
                            "function [V, I] = colpick_parallel (X, k, workers)"));
  fclose (fid);
  addpath (recipe_dir);

  workers = unique (min ([2 4 8], nproc ()));
  ## keys: "ties" (integers 0..999) or "random"; m, n, k.
  cases = {"random", 1e5, 200, 10
           "random", 1e5, 200, 1e4
           "random", 1e5, 200, 1e5
           "ties",   1e5, 20,  1e4
           "ties",   1e5, 50,  1e4
           "ties",   1e5, 100, 1e4
           "ties",   1e5, 5,   1e5
           "ties",   1e5, 20,  1e5
           "ties",   1e5, 100, 1e5
           "ties",   1e4, 2000, 1e4};
  repeats = 3;
  times = zeros (rows (cases), 1 + numel (workers));
  rand ("twister", 1);
  unwind_protect
    for c = 1:rows (cases)
      [keys, m, n, k] = cases{c, :};
      X = rand (m, n);
      if (strcmp (keys, "ties"))
        X = floor (X * 1000);
      endif
      runs = {@() one_call(X, k)};
      for w = workers
        runs{end+1} = @() by_blocks (X, k, w);
      endfor
      times(c, :) = interleaved_medians (runs, repeats);
      printf ("%s %gx%g k = %g: one call %.1f ms; speed-ups %s\n", keys, m, n, k, 1e3 * times(c, 1), ...
              mat2str (times(c, 1) ./ times(c, 2:end), 3));
    endfor
  unwind_protect_cleanup
    rmpath (recipe_dir);
    confirm_recursive_rmdir (false, "local");
    rmdir (recipe_dir, "s");
  end_unwind_protect

  speedup = times(:, 1) ./ times(:, 2:end);
  moved = cellfun (@(m, n, k) 8 * n * (m + 2 * k), cases(:, 2), cases(:, 3), cases(:, 4));
  per_byte = 1e9 * times(:, 1) ./ moved;
  pays = max (speedup, [], 2) > 1;
  fid = fopen (fullfile (outdir, "octave_parallel_bench.md"), "w");
  fprintf (fid, ["%s, parallel package %s; `[V, I] = colpick(X, k)` beside the recipe of docs/parallel.md, " ...
                 "`colpick_parallel(X, k, workers)`.\n"], machine_note (), parallel_version ());
  fprintf (fid, "Medians of %d runs, taking turns; speed-up = one call's time / the recipe's. " , repeats);
  fprintf (fid, "Written by bench/octave_parallel_bench.m; measured on %s.\n\n", build_note ());
  fprintf (fid, "ns per byte moved: one call's time over the bytes of X and of V and I, which the recipe copies.\n\n");
  fprintf (fid, "| X | k | one call ms | ns per byte moved |%s\n", sprintf (" %d workers |", workers));
  fprintf (fid, "|---|---:|---:|---:|%s\n", repmat ("---:|", 1, numel (workers)));
  for c = 1:rows (cases)
    [keys, m, n, k] = cases{c, :};
    shape = sprintf ("rand(%s, %d)", count_text (m), n);
    if (strcmp (keys, "ties"))
      shape = sprintf ("floor(rand(%s, %d) * 1000)", count_text (m), n);
    endif
    fprintf (fid, "| `%s` | %s | %.0f | %.1f |%s\n", shape, count_text (k), 1e3 * times(c, 1), ...
             per_byte(c), sprintf (" %.2f |", speedup(c, :)));
  endfor
  fprintf (fid, "\nThe recipe paid (a speed-up above 1) in %d of %d cases.", sum (pays), numel (pays));
  if (any (pays))
    [~, c] = min (times(:, 1) ./ pays);
    fprintf (fid, " The shortest call it paid for took %.0f ms (%.1f ns per byte moved).", ...
             1e3 * times(c, 1), per_byte(c));
  endif
  if (any (! pays))
    [~, c] = max (times(:, 1) .* ! pays);
    fprintf (fid, " The longest call it did not pay for took %.0f ms (%.1f ns per byte moved).", ...
             1e3 * times(c, 1), per_byte(c));
  endif
  fprintf (fid, "\n");
  fclose (fid);
endfunction

function one_call (X, k)
  [V, I] = colpick (X, k);
endfunction

function by_blocks (X, k, workers)
  [V, I] = colpick_parallel (X, k, workers);
endfunction


function version = parallel_version ()
  version = "?";
  for p = pkg ("list")
    if (strcmp (p{1}.name, "parallel"))
      version = p{1}.version;
    endif
  endfor
endfunction
