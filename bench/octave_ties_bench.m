## octave_ties_bench (outdir): times colpick in Octave on keys with ties,
## where its fast paths give way to the heap, beside sort of the same matrix
## timed in the same run, and how its time grows with the size of X and with
## k. Writes outdir/octave_ties_bench.md.
##
##   octave-cli --path build/octave --path bench --eval "octave_ties_bench ('docs')"
##
## Every figure is the median of its repeats; the calls of one row take turns
## (colpick, sort, colpick, sort, ...) so that a slow spell of the shared
## machine falls on both alike.
function octave_ties_bench (outdir)
  if (nargin < 1)
    outdir = ".";
  endif
  rand ("twister", 1);

  ## colpick against sort: integer keys 0..999, so every value repeats.
  X = floor (rand (1e5, 20) * 1000);
  x = floor (1000 * rand (1e7, 1));
  cases = {"floor(rand(1e5, 20) * 1000)", X, 1e4, 2, 5
           "floor(rand(1e5, 20) * 1000)", X, 1e4, 1, 5
           "floor(rand(1e5, 20) * 1000)", X, 1e5, 2, 5
           "floor(rand(1e5, 20) * 1000)", X, 1e5, 1, 5
           "floor(1000 * rand(1e7, 1))",  x, 1e5, 2, 3
           "floor(1000 * rand(1e7, 1))",  x, 1e6, 2, 3
           "floor(1000 * rand(1e7, 1))",  x, 1e7, 2, 3
           "floor(1000 * rand(1e7, 1))",  x, 1e7, 1, 3};
  against_sort = zeros (rows (cases), 2);
  for r = 1:rows (cases)
    [name, data, k, outputs, repeats] = cases{r, :};
    t = interleaved_medians ({@() run_colpick(data, k, outputs), @() run_sort(data, outputs)}, repeats);
    against_sort(r, :) = t;
    printf ("%s k = %g, %d output(s): colpick %.1f ms, sort %.1f ms\n", name, k, outputs, 1e3 * t);
  endfor
  clear x;

  ## Growth: ties as above, two outputs, time per element of X.
  shapes = [1e5 20 10; 1e5 80 10; 1e6 8 10; 1e5 20 1e3; 1e5 20 1e4; 1e5 80 1e4; ...
            1e5 20 1e5; 1e5 80 1e5; 1e6 8 1e5; 1e6 8 1e6];
  growth = zeros (rows (shapes), 1);
  for r = 1:rows (shapes)
    [m, n, k] = deal (shapes(r, 1), shapes(r, 2), shapes(r, 3));
    data = floor (rand (m, n) * 1000);
    growth(r) = interleaved_medians ({@() run_colpick(data, k, 2)}, 3);
    printf ("growth m = %g, n = %g, k = %g: %.1f ms\n", m, n, k, 1e3 * growth(r));
  endfor

  fid = fopen (fullfile (outdir, "octave_ties_bench.md"), "w");
  fprintf (fid, "%s; medians of 5 runs (3 for the 1e7-row column),\n", machine_note ());
  fprintf (fid, "colpick and sort taking turns. Written by bench/octave_ties_bench.m.\n\n");
  fprintf (fid, "| X | k | outputs | colpick ms | sort ms | colpick / sort |\n");
  fprintf (fid, "|---|---:|---|---:|---:|---:|\n");
  for r = 1:rows (cases)
    [name, ~, k, outputs] = cases{r, 1:4};
    calls = {"`V = colpick(X, k)` / `s = sort(X)`", "`[V, I] = colpick(X, k)` / `[s, i] = sort(X)`"};
    fprintf (fid, "| `%s` | %s | %s | %.1f | %.1f | %.2f |\n", name, count_text (k), calls{outputs}, ...
             1e3 * against_sort(r, 1), 1e3 * against_sort(r, 2), against_sort(r, 1) / against_sort(r, 2));
  endfor
  fprintf (fid, "\nHow the time grows: `X = floor(rand(m, n) * 1000)`, `[V, I] = colpick(X, k)`, medians of 3.\n\n");
  fprintf (fid, "| m | n | k | ms | ns per element of X |\n");
  fprintf (fid, "|---:|---:|---:|---:|---:|\n");
  for r = 1:rows (shapes)
    fprintf (fid, "| %s | %d | %s | %.1f | %.1f |\n", count_text (shapes(r, 1)), shapes(r, 2), ...
             count_text (shapes(r, 3)), 1e3 * growth(r), 1e9 * growth(r) / prod (shapes(r, 1:2)));
  endfor
  fclose (fid);
endfunction

function run_colpick (X, k, outputs)
  if (outputs == 2)
    [V, I] = colpick (X, k);
  else
    V = colpick (X, k);
  endif
endfunction

function run_sort (X, outputs)
  if (outputs == 2)
    [s, i] = sort (X);
  else
    s = sort (X);
  endif
endfunction
