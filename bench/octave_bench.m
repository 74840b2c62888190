## octave_bench (outdir): times colpick (X, k) in Octave beside min (X) and
## beside [s, i] = sort (X) cut to k rows, on a 1e5-by-200 random matrix, for
## k from 1 to m. Also times output_floor (X, k), a module that only creates
## and fills two k-by-n outputs: the host's share of any such call, which no
## selection can go below. Writes outdir/octave_bench.md (a table of medians
## and ratios) and outdir/octave_bench.png, its plot, drawn by gnuplot
## (Debian: gnuplot-nox); without gnuplot it says so, and leaves no plot that
## does not match the table.
##
##   octave-cli --path build/octave --path bench --eval "octave_bench ('/tmp/colpick-bench')"
function octave_bench (outdir)
  if (nargin < 1)
    outdir = "";
  endif
  bench_outdir ("octave_bench", outdir);
  m = 1e5; n = 200; repeats = 5;
  rand ("twister", 1);                   # 53-bit doubles, distinct in practice
  X = rand (m, n);
  ks = [1 10 64 100 1000 10000 50000 100000];

  floor_dir = build_output_floor ();
  unwind_protect
    time_min = median_time (@() min (X), repeats);
    results = zeros (numel (ks), 5);
    for r = 1:numel (ks)
      k = ks(r);
      t_colpick = median_time (@() colpick_both (X, k), repeats);
      t_sort = median_time (@() sort_cut (X, k), repeats);
      t_floor = median_time (@() floor_both (X, k), repeats);
      results(r, :) = [k, t_colpick, t_sort, time_min, t_floor];
      printf ("k = %6d  colpick %8.2f ms  sort %8.2f ms  min %8.2f ms  output floor %8.2f ms\n", ...
              k, 1e3 * t_colpick, 1e3 * t_sort, 1e3 * time_min, 1e3 * t_floor);
    endfor
  unwind_protect_cleanup
    remove_output_floor (floor_dir);
  end_unwind_protect

  table = fullfile (outdir, "octave_bench.md");
  fid = fopen (table, "w");
  fprintf (fid, "%s; %s.\n\n", machine_note (), build_note ());
  fprintf (fid, "X = rand(%d, %d), median of %d runs; min(X) takes %.1f ms.\n", ...
           m, n, repeats, 1e3 * time_min);
  fprintf (fid, ["Output floor: a module that only creates and fills the two k-by-n outputs " ...
                 "(bench/output_floor.cpp), the host's share of the call.\n\n"]);
  fprintf (fid, "| k | colpick ms | sort ms | output floor ms | colpick / min | colpick / sort | floor / sort |\n");
  fprintf (fid, "|---:|---:|---:|---:|---:|---:|---:|\n");
  for r = 1:rows (results)
    fprintf (fid, "| %d | %.1f | %.1f | %.1f | %.2f | %.3f | %.3f |\n", results(r, 1), ...
             1e3 * results(r, 2), 1e3 * results(r, 3), 1e3 * results(r, 5), ...
             results(r, 2) / results(r, 4), results(r, 2) / results(r, 3), results(r, 5) / results(r, 3));
  endfor
  fclose (fid);

  plot_file = fullfile (outdir, "octave_bench.png");
  if (exist (plot_file, "file"))
    delete (plot_file);                   # an older plot would not match the new table
  endif
  if (system ("command -v gnuplot >/dev/null") != 0)
    warning ("octave_bench:noGnuplot", ...
             "octave_bench: gnuplot is missing (Debian: gnuplot-nox): %s was not drawn", plot_file);
    return;
  endif
  data = [tempname() ".dat"];
  dlmwrite (data, [results(:, 1), 1e3 * results(:, 2:5)], " ");
  unwind_protect
    script = sprintf (["set terminal pngcairo size 800,480 noenhanced; set output '%s';" ...
                       "set logscale xy; set xlabel 'k'; set ylabel 'ms (X = rand(1e5, 200))';" ...
                       "set key left top; set grid;" ...
                       "plot '%s' using 1:2 with linespoints lw 2 title 'colpick(X, k)'," ...
                       " '' using 1:3 with linespoints lw 2 title '[s, i] = sort(X), first k rows'," ...
                       " '' using 1:5 with linespoints dt 3 lw 2 title 'output floor (create and fill V, I)'," ...
                       " '' using 1:4 with lines dt 2 lw 2 title 'min(X)'"], ...
                      plot_file, data);
    [status, output] = system (sprintf ("gnuplot -e \"%s\" 2>&1", script));
    if (status != 0 || ! exist (plot_file, "file"))
      warning ("octave_bench:plotFailed", "octave_bench: gnuplot did not draw %s:\n%s", plot_file, output);
    endif
  unwind_protect_cleanup
    delete (data);
  end_unwind_protect
endfunction

function t = median_time (f, repeats)
  times = zeros (repeats, 1);
  f ();                                   # warm up
  for i = 1:repeats
    start = tic ();
    f ();
    times(i) = toc (start);
  endfor
  t = median (times);
endfunction

function floor_both (X, k)
  [V, I] = output_floor (X, k);
endfunction

function colpick_both (X, k)
  [V, I] = colpick (X, k);
endfunction

function sort_cut (X, k)
  [s, i] = sort (X);
  s = s(1:k, :);
  i = i(1:k, :);
endfunction
