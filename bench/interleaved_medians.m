## t = interleaved_medians (functions, repeats): the median time of each of
## the function handles in `functions`, called in turn `repeats` times after
## one warm-up call each, so that a slow spell of a shared machine falls on
## all of them alike.
##
## t = interleaved_medians (functions, repeats, false) makes no warm-up call:
## for calls of seconds, or where the caller has just made one of each.
##
## t = interleaved_medians (functions, repeats, warm_up, true) calls them in a
## new random order each round, so that none always follows the same one (a
## call after one that freed large matrices pays for fresh pages).
function t = interleaved_medians (functions, repeats, warm_up, shuffled)
  if (nargin < 3)
    warm_up = true;
  endif
  if (nargin < 4)
    shuffled = false;
  endif
  times = zeros (repeats, numel (functions));
  if (warm_up)
    for f = 1:numel (functions)
      functions{f} ();
    endfor
  endif
  for i = 1:repeats
    order = 1:numel (functions);
    if (shuffled)
      order = randperm (numel (functions));
    endif
    for f = order
      start = tic ();
      functions{f} ();
      times(i, f) = toc (start);
    endfor
  endfor
  t = median (times, 1);
endfunction
