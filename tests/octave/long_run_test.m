## Tens of thousands of calls in one process, successes and refusals mixed,
## with 0, 1 and 2 outputs: resident memory stays flat and X never changes.
1;

function kb = resident_kb ()
  status = fileread ("/proc/self/status");
  kb = str2double (regexp (status, 'VmRSS:\s*(\d+)', "tokens", "once"){1});
endfunction

function run_calls (count, X, X0)
  refused = {@() colpick(X, rows (X) + 1), @() colpick(X, NaN), @() colpick(single (X), 1), ...
             @() colpick(X), @() colpick(X, "a"), @() colpick(sparse (X), 1)};
  for c = 1:count
    k = mod (c, rows (X) + 1);
    switch (mod (c, 4))
      case 0
        colpick (X, k);
      case 1
        V = colpick (X, k);
      case 2
        [V, I] = colpick (X, k);
      case 3
        try
          refused{mod (c, numel (refused)) + 1}();
          error ("long_run_test: a refused call returned");
        catch err
          if (! strncmp (err.identifier, "colpick:", 8))
            rethrow (err);
          endif
        end_try_catch
    endswitch
  endfor
  if (! isequal (typecast (X(:), "uint64"), typecast (X0(:), "uint64")))
    error ("long_run_test: X changed");
  endif
endfunction

rand ("twister", 3);
X = rand (300, 20);
X(rand (300, 20) < 0.02) = NaN;
X(1:7:end) = 0.25;                       # ties
X0 = X; X0(1) = X0(1);                   # a copy that shares no data

run_calls (5000, X, X0);                 # warm-up
before = resident_kb ();
calls = 40000;
run_calls (calls, X, X0);
after = resident_kb ();
growth = after - before;
printf ("%d calls: resident memory %d kB -> %d kB (growth %d kB)\n", calls, before, after, growth);
if (growth > 4096)
  error ("long_run_test: resident memory grew by %d kB", growth);
endif
