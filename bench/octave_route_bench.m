## octave_route_bench (modules, names, repeats): times colpick modules built
## by different routes (say, CMake and the Octave package's Makefile) on the
## same calls, and prints each one's median time beside that of Octave's own
## [s, i] = sort (X) on the same matrix (the anchor), with its ratio to the
## first module's. The modules take turns in a new random order each round.
## `modules` are paths of colpick.mex files, `names` their labels.
##
##   tar xzf build/colpick-1.0.0.tar.gz -C /tmp && make -C /tmp/colpick-1.0.0/src
##   octave-cli --path bench --eval "octave_route_bench ({'build/octave/colpick.mex', '/tmp/colpick-1.0.0/src/colpick.mex'}, {'CMake', 'package'})"
function octave_route_bench (modules, names, repeats)
  if (nargin < 3)
    repeats = 21;
  endif
  # Each module under a name of its own, so that all are loaded at once.
  here = tempname ();
  mkdir (here);
  calls = cell (1, numel (modules));
  for i = 1:numel (modules)
    copyfile (modules{i}, fullfile (here, sprintf ("colpick_route%d.mex", i)));
  endfor
  addpath (here);
  unwind_protect
    for i = 1:numel (modules)
      calls{i} = str2func (sprintf ("colpick_route%d", i));
    endfor
    rand ("twister", 1);
    shapes = {"rand (16, 250000)", 4; "floor (rand (16, 250000) * 10)", 4;
              "rand (1e5, 20)", 10; "rand (1e5, 20)", 1e4;
              "floor (rand (1e5, 20) * 1000)", 1e4; "rand (1e5, 20)", 1e5};
    printf ("%s; medians of %d turns\n\n", machine_note (), repeats);
    printf ("| X | k | sort (X) |%s\n", sprintf (" %s |", names{:}));
    printf ("|---|---:|---:|%s\n", repmat ("---:|", 1, numel (names)));
    for s = 1:rows (shapes)
      X = eval (shapes{s, 1});
      k = shapes{s, 2};
      # The anchor alone first: the pages it frees would slow whichever
      # call came next.
      t = interleaved_medians ({@() sort_both(X)}, 5);
      functions = {};
      for i = 1:numel (calls)
        f = calls{i};
        functions{end + 1} = @() both (f, X, k);
      endfor
      t = [t, interleaved_medians(functions, repeats, true, true)];
      cells = arrayfun (@(j) sprintf (" %.2f ms (%.3f)", 1e3 * t(j + 1), t(j + 1) / t(2)), ...
                        1:numel (calls), "UniformOutput", false);
      printf ("| `%s` | %g | %.2f ms |%s\n", shapes{s, 1}, k, 1e3 * t(1), sprintf ("%s |", cells{:}));
    endfor
    printf ("\nIn brackets: the time as a ratio to the first module's (%s).\n", names{1});
  unwind_protect_cleanup
    rmpath (here);
    for i = 1:numel (modules)
      clear (sprintf ("colpick_route%d", i));
    endfor
    confirm_recursive_rmdir (false, "local");
    rmdir (here, "s");
  end_unwind_protect
endfunction

function both (f, X, k)
  [V, I] = f (X, k);
endfunction

function sort_both (X)
  [s, i] = sort (X);
endfunction
