## octave_ties_bench (outdir): times colpick in Octave where its fast paths
## may give way to the heap, each call beside an anchor timed in the same run:
##
##   1. keys with ties, 1e5 x 20, k = m/10 and m, beside sort;
##   2. distinct keys at k = m, beside sort and the output floor (a module
##      that only makes and fills the two outputs, bench/output_floor.cpp);
##   3. short columns, 4e6 elements in columns of 8 to 256 rows, beside sort
##      (and min for k = 1), on random keys and on keys 0..9;
##   4. one long column, 1e7 rows, beside sort;
##   5. how the time grows with the size of X and with k, on keys 0..999,
##      beside min;
##   6. one output beside two on the same X (random keys, 1e7 x 1 and
##      1e5 x 20 at k = m; keys 0..999 in one long column; zeros of both
##      signs), beside sort.
##
## Writes outdir/octave_ties_bench.md, one section for each.
##
##   octave-cli --path build/octave --path bench --eval "octave_ties_bench ('/tmp/colpick-bench')"
##
## Every figure is the median of its repeats; the calls of one row take turns
## (colpick, sort, colpick, sort, ...) so that a slow spell of the shared
## machine falls on both alike. In sections 1 to 3 the warm-up is one call of
## each whose results are checked: colpick's values must be sort's first k
## rows, and its rows must be distinct rows of X holding those values.
function octave_ties_bench (outdir)
  if (nargin < 1)
    outdir = "";
  endif
  bench_outdir ("octave_ties_bench", outdir);
  start = tic ();
  note = machine_note ();
  lines = [ties_section(note); distinct_section(note); short_section(note);
           long_section(note); growth_section(note); outputs_section(note)];
  seconds = toc (start);
  printf ("octave_ties_bench: %.0f s\n", seconds);

  fid = fopen (fullfile (outdir, "octave_ties_bench.md"), "w");
  fprintf (fid, "# colpick in Octave: keys with ties, k = m, short and long columns\n\n");
  fprintf (fid, ["Written by bench/octave_ties_bench.m in one run of %.0f s. Each ratio is of two calls " ...
                 "measured in that run, taking turns; every figure is a median.\n\n" ...
                 "Measured on %s.\n"], seconds, build_note ());
  fprintf (fid, "%s\n", lines{:});
  fclose (fid);
endfunction

## 1. Keys with ties, 1e5 x 20: colpick against sort at k = m/10 and k = m.
function lines = ties_section (note)
  rand ("twister", 1);
  [m, n, repeats] = deal (1e5, 20, 5);
  keys = {"floor(rand(1e5, 20) * 1000)", floor(rand (m, n) * 1000)
          "round(rand(1e5, 20) * 2^24) / 2^24", round(rand (m, n) * 2^24) / 2^24
          "abs(R - Q)", []};
  R = rand (m, 1);
  R(10:10:end) = R(randi (m, m / 10, 1));
  Q = rand (1, n);
  keys{3, 2} = abs (R - Q);
  clear R Q;

  table = {"| X | k | calls | colpick ms | sort ms | colpick / sort |"
           "|---|---:|---|---:|---:|---:|"};
  repeated = zeros (1, rows (keys));
  for c = 1:rows (keys)
    [name, X] = keys{c, :};
    repeated(c) = mean (repeated_values (X));
    for k = [m / 10, m]
      for outputs = [2 1]
        check_call (X, k, outputs);
        t = interleaved_medians ({@() run_colpick(X, k, outputs), @() run_sort(X, outputs)}, repeats, false);
        printf ("ties %s k = %g, %d output(s): colpick %.1f ms, sort %.1f ms\n", name, k, outputs, 1e3 * t);
        table{end+1} = sprintf ("| `%s` | %s | %s | %.1f | %.1f | %.2f |", name, count_text (k), ...
                                calls_text (outputs), 1e3 * t, t(1) / t(2));
      endfor
    endfor
  endfor
  lines = [{"\n## Keys with ties, 100000 x 20\n"
            sprintf("%s; medians of %d runs, colpick and sort taking turns.", note, repeats)
            ""
            sprintf(["Three kinds of key: integers 0..999; multiples of 2^-24 in [0, 1]; and distances of " ...
                     "20 query points to 1e5 reference points of which one in ten repeats another, " ...
                     "`R = rand(1e5, 1); R(10:10:end) = R(randi(1e5, 1e4, 1)); Q = rand(1, 20); " ...
                     "X = abs(R - Q)`. Values held more than once, per column: %.0f, %.0f and %.0f. " ...
                     "sort is not cut to k rows."], repeated)
            ""}; table(:)];
endfunction

## 2. Distinct keys at k = m: colpick, sort and the output floor.
function lines = distinct_section (note)
  rand ("twister", 1);
  m = 1e5;
  shapes = [20 5; 200 3];                 # columns, repeats
  table = {"| X | k | colpick ms | sort ms | output floor ms | colpick / sort | floor / sort | (colpick - floor) / sort |"
           "|---|---:|---:|---:|---:|---:|---:|---:|"};
  floor_dir = build_output_floor ();
  unwind_protect
    for r = 1:rows (shapes)
      [n, repeats] = deal (shapes(r, 1), shapes(r, 2));
      X = rand (m, n);
      check_call (X, m, 2);
      run_floor (X, m);
      t = interleaved_medians ({@() run_colpick(X, m, 2), @() run_sort(X, 2), @() run_floor(X, m)}, ...
                               repeats, false);
      printf ("distinct rand(%g, %d) k = m: colpick %.1f ms, sort %.1f ms, floor %.1f ms\n", m, n, 1e3 * t);
      table{end+1} = sprintf ("| `rand(1e5, %d)` | 1e5 | %.1f | %.1f | %.1f | %.3f | %.3f | %.3f |", ...
                              n, 1e3 * t, t(1) / t(2), t(3) / t(2), (t(1) - t(3)) / t(2));
    endfor
  unwind_protect_cleanup
    remove_output_floor (floor_dir);
  end_unwind_protect
  lines = [{"\n## Distinct keys at k = m\n"
            sprintf("%s; medians of %d runs (%d for `rand(1e5, %d)`), the three calls taking turns.", ...
                    note, shapes(1, 2), shapes(2, 2), shapes(2, 1))
            ""
            ["`[V, I] = colpick(X, k)` beside `[s, i] = sort(X)` and `[V, I] = output_floor(X, k)`, " ...
             "a module that only makes the two k-by-n outputs and fills them (bench/output_floor.cpp): " ...
             "the host's share of any call that returns them. (colpick - floor) / sort is what colpick " ...
             "spends beyond that share, as a part of sort's time."]
            ""}; table(:)];
endfunction

## 3. Short columns: 4e6 elements in columns of m rows, beside sort and min.
function lines = short_section (note)
  rand ("twister", 1);
  elements = 4e6;
  repeats = 5;
  keys = {"rand(%d, %d)", @(m, n) rand (m, n)
          "floor(rand(%d, %d) * 10)", @(m, n) floor (rand (m, n) * 10)};
  table = {"| X | k | colpick ms | sort ms | colpick / sort | colpick ms, in a row | in a row / sort | min ms | colpick / min |"
           "|---|---:|---:|---:|---:|---:|---:|---:|---:|"};
  for c = 1:rows (keys)
    [form, make] = keys{c, :};
    for m = [8 16 32 64 256]
      n = elements / m;
      X = make (m, n);
      name = sprintf (form, m, n);
      ks = m / 4;
      if (any (m == [16 64]))
        ks = [1 2 m/4 m/2];
      endif
      for k = ks
        [V, I] = check_call (X, k, 2);
        calls = {@() run_colpick(X, k, 2), @() run_sort(X, 2)};
        if (k == 1)
          [v, i] = min (X);
          if (! isequal (V, v) || ! isequal (I, i))
            error ("octave_ties_bench: colpick (X, 1) on %s is not min's value and first row", name);
          endif
          calls{end+1} = @() run_min (X);
        endif
        t = interleaved_medians (calls, repeats, false);
        in_a_row = interleaved_medians (calls(1), repeats, false);
        printf ("short %s k = %d: colpick %.2f ms, sort %.2f ms, colpick in a row %.2f ms\n", ...
                name, k, 1e3 * t(1:2), 1e3 * in_a_row);
        against_min = "| |";
        if (k == 1)
          printf ("short %s k = 1: min %.2f ms\n", name, 1e3 * t(3));
          against_min = sprintf ("%.2f | %.2f |", 1e3 * t(3), t(1) / t(3));
        endif
        table{end+1} = sprintf ("| `%s` | %d | %.2f | %.2f | %.2f | %.2f | %.2f | %s", name, k, ...
                                1e3 * t(1:2), t(1) / t(2), 1e3 * in_a_row, in_a_row / t(2), against_min);
      endfor
    endfor
  endfor
  lines = [{"\n## Short columns\n"
            sprintf("%s; medians of %d runs, the calls taking turns.", note, repeats)
            ""
            ["4e6 elements in columns of m rows, on random keys and on keys 0..9: " ...
             "`[V, I] = colpick(X, k)` beside `[s, i] = sort(X)` (not cut to k rows) " ...
             "and, for k = 1, `[v, i] = min(X)`. \"In a row\" is colpick called again and again " ...
             "with no other call between: taking turns with sort, whose outputs are far larger, " ...
             "colpick's outputs come on pages that the host's allocator has given back to the system, " ...
             "and the first writes to them cost more than the selection (up to 20 ms for 32 MB here)."]
            ""}; table(:)];
endfunction

## 4. One long column, 1e7 rows, beside sort.
function lines = long_section (note)
  rand ("twister", 1);
  repeats = 3;
  x = floor (rand (1e7, 1) * 1000);
  y = round (rand (1e7, 1) * 2^24) / 2^24;
  cases = {"floor(rand(1e7, 1) * 1000)", x, 1e5, 2
           "floor(rand(1e7, 1) * 1000)", x, 1e6, 2
           "floor(rand(1e7, 1) * 1000)", x, 5e6, 2
           "floor(rand(1e7, 1) * 1000)", x, 1e7, 2
           "floor(rand(1e7, 1) * 1000)", x, 1e7, 1
           "round(rand(1e7, 1) * 2^24) / 2^24", y, 5e6, 2
           "round(rand(1e7, 1) * 2^24) / 2^24", y, 1e7, 2};
  table = {"| x | k | calls | colpick ms | sort ms | colpick / sort |"
           "|---|---:|---|---:|---:|---:|"};
  for r = 1:rows (cases)
    [name, data, k, outputs] = cases{r, :};
    t = interleaved_medians ({@() run_colpick(data, k, outputs), @() run_sort(data, outputs)}, repeats, false);
    printf ("long %s k = %g, %d output(s): colpick %.1f ms, sort %.1f ms\n", name, k, outputs, 1e3 * t);
    table{end+1} = sprintf ("| `%s` | %s | %s | %.0f | %.0f | %.2f |", name, count_text (k), ...
                            strrep (calls_text (outputs), "X", "x"), 1e3 * t, t(1) / t(2));
  endfor
  lines = [{"\n## One long column\n"
            sprintf(["%s; medians of %d runs, colpick and sort taking turns, without a warm-up call " ...
                     "(calls take seconds) and without checking results."], note, repeats)
            ""
            sprintf(["Integers 0..999 and multiples of 2^-24 in [0, 1] (of the latter, %d values are held more than once) " ...
                     "in one column of 1e7 rows. sort is not cut to k rows."], repeated_values (y))
            ""}; table(:)];
endfunction

## 6. One output beside two on the same X, where the selection's plan
## depends on whether rows are wanted: one output must never cost more.
function lines = outputs_section (note)
  rand ("twister", 1);
  zeros_of_both_signs = zeros (1e5, 20);
  zeros_of_both_signs(rand (1e5, 20) < 0.5) = -0;
  signed = "z = zeros(1e5, 20); z(rand(1e5, 20) < 0.5) = -0";
  cases = {"rand(1e7, 1)", rand(1e7, 1), 1e7, 3
           "rand(1e5, 20)", rand(1e5, 20), 1e5, 5
           "floor(rand(1e7, 1) * 1000)", floor(rand (1e7, 1) * 1000), 1e7, 3
           signed, zeros_of_both_signs, 1e4, 5
           signed, zeros_of_both_signs, 5e4, 5
           signed, zeros_of_both_signs, 1e5, 5};
  clear zeros_of_both_signs;
  table = {"| X | k | `[V, I] = colpick(X, k)` ms | `V = colpick(X, k)` ms | one / two | `[s, i] = sort(X)` ms | `s = sort(X)` ms |"
           "|---|---:|---:|---:|---:|---:|---:|"};
  for r = 1:rows (cases)
    [name, X, k, repeats] = cases{r, :};
    check_call (X, k, 2);
    check_call (X, k, 1);
    t = interleaved_medians ({@() run_colpick(X, k, 2), @() run_colpick(X, k, 1), ...
                              @() run_sort(X, 2), @() run_sort(X, 1)}, repeats, false);
    printf ("outputs %s k = %g: two %.1f ms, one %.1f ms, sort %.1f and %.1f ms\n", name, k, 1e3 * t);
    table{end+1} = sprintf ("| `%s` | %s | %.1f | %.1f | %.2f | %.0f | %.0f |", name, count_text (k), ...
                            1e3 * t(1:2), t(2) / t(1), 1e3 * t(3:4));
  endfor
  lines = [{"\n## One output beside two\n"
            sprintf(["%s; medians of 5 runs (3 for the 1e7-row columns) after one checked call of each, " ...
                     "the four calls taking turns."], note)
            ""
            ["Asking for the values alone lets the selection sort values where rows would need the heap's " ...
             "order; it must never cost more than asking for both."]
            ""}; table(:)];
endfunction

## 5. Growth with the size of X and with k, on keys 0..999, beside min.
function lines = growth_section (note)
  rand ("twister", 1);
  repeats = 3;
  shapes = [1e5 20 10; 1e5 80 10; 1e6 8 10; 1e5 20 1e3; 1e5 20 1e4; 1e5 80 1e4; ...
            1e5 20 1e5; 1e5 80 1e5; 1e6 8 1e5; 1e6 8 1e6];
  table = {"| m | n | k | colpick ms | ns per element of X | min ms | colpick / min |"
           "|---:|---:|---:|---:|---:|---:|---:|"};
  for r = 1:rows (shapes)
    [m, n, k] = deal (shapes(r, 1), shapes(r, 2), shapes(r, 3));
    X = floor (rand (m, n) * 1000);
    t = interleaved_medians ({@() run_colpick(X, k, 2), @() run_min(X)}, repeats);
    printf ("growth m = %g, n = %g, k = %g: colpick %.1f ms, min %.2f ms\n", m, n, k, 1e3 * t);
    table{end+1} = sprintf ("| %s | %d | %s | %.1f | %.1f | %.2f | %.1f |", count_text (m), n, ...
                            count_text (k), 1e3 * t(1), 1e9 * t(1) / (m * n), 1e3 * t(2), t(1) / t(2));
  endfor
  lines = [{"\n## How the time grows\n"
            sprintf("%s; medians of %d runs after a warm-up call, colpick and min taking turns.", note, repeats)
            ""
            "`X = floor(rand(m, n) * 1000)`, `[V, I] = colpick(X, k)` beside `[v, i] = min(X)`, one pass over X."
            ""}; table(:)];
endfunction

## [V, I] = check_call (X, k, outputs): one call of colpick and of sort with
## `outputs` outputs, as the timed calls make them; raises an error unless
## colpick's values are sort's first k rows and, with two outputs, its rows
## are distinct rows of their column holding those values.
function [V, I] = check_call (X, k, outputs)
  I = [];
  if (outputs == 2)
    [V, I] = colpick (X, k);
    [s, i] = sort (X);
  else
    V = colpick (X, k);
    s = sort (X);
  endif
  [m, n] = size (X);
  if (! isequal (V, s(1:k, :)))
    error ("octave_ties_bench: colpick's values for k = %d on a %dx%d X are not sort's first rows", k, m, n);
  endif
  if (outputs == 2)
    if (any (I(:) != fix (I(:)) | I(:) < 1 | I(:) > m) || any (any (diff (sort (I, 1), 1, 1) == 0)))
      error ("octave_ties_bench: colpick's rows for k = %d on a %dx%d X are not distinct rows", k, m, n);
    endif
    if (! isequal (X(I + m * (0:n-1)), V))
      error ("octave_ties_bench: colpick's rows for k = %d on a %dx%d X do not hold its values", k, m, n);
    endif
  endif
endfunction

## counts = repeated_values (X): for each column of X, how many distinct
## values it holds more than once.
function counts = repeated_values (X)
  equal = diff (sort (X, 1), 1, 1) == 0;
  first = equal & [true(1, columns (X)); ! equal(1:end-1, :)];
  counts = sum (first, 1);
endfunction

function text = calls_text (outputs)
  calls = {"`V = colpick(X, k)` / `s = sort(X)`", "`[V, I] = colpick(X, k)` / `[s, i] = sort(X)`"};
  text = calls{outputs};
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

function run_min (X)
  [v, i] = min (X);
endfunction

function run_floor (X, k)
  [V, I] = output_floor (X, k);
endfunction
