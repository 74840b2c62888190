## t = interleaved_medians (functions, repeats): the median time of each of
## the function handles in `functions`, called in turn `repeats` times after
## one warm-up call each, so that a slow spell of a shared machine falls on
## all of them alike.
##
## t = interleaved_medians (functions, repeats, false) makes no warm-up call:
## for calls of seconds, or where the caller has just made one of each.
function t = interleaved_medians (functions, repeats, warm_up)
  if (nargin < 3)
    warm_up = true;
  endif
  times = zeros (repeats, numel (functions));
  if (warm_up)
    for f = 1:numel (functions)
      functions{f} ();
    endfor
  endif
  for i = 1:repeats
    for f = 1:numel (functions)
      start = tic ();
      functions{f} ();
      times(i, f) = toc (start);
    endfor
  endfor
  t = median (times, 1);
endfunction
