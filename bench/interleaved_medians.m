## t = interleaved_medians (functions, repeats): the median time of each of
## the function handles in `functions`, called in turn `repeats` times after
## one warm-up call each, so that a slow spell of a shared machine falls on
## all of them alike.
function t = interleaved_medians (functions, repeats)
  times = zeros (repeats, numel (functions));
  for f = 1:numel (functions)
    functions{f} ();                      # warm up
  endfor
  for i = 1:repeats
    for f = 1:numel (functions)
      start = tic ();
      functions{f} ();
      times(i, f) = toc (start);
    endfor
  endfor
  t = median (times, 1);
endfunction
