## Calls run under valgrind memcheck: 0, 1 and 2 outputs and refused calls.
X = rand (200, 30);
X(rand (200, 30) < 0.05) = NaN;
colpick (X, 5);
V = colpick (X, 7);
[V, I] = colpick (X, 200);
[V, I] = colpick (X, 0);
[V, I] = colpick (repmat (X, 1, 6), 200);  # outputs of 36000 elements, from the host
refused = {"colpick (X)", "colpick (X, 201)", "colpick (X, NaN)", ...
           "colpick (single (X), 1)", "[a, b, c] = colpick (X, 1)", "colpick (X, 'a')"};
for c = refused
  try
    eval ([c{1} ";"]);
    error ("memcheck_calls: %s was not refused", c{1});
  catch err
    assert (strncmp (err.identifier, "colpick:", 8), err.message);
  end_try_catch
endfor
[V, I] = colpick (X, 3);
assert (size (I), [3 30]);
