## text = count_text (count): a count as the tables write it, 1e4 and up as
## powers of ten ("1e5"), smaller ones in full ("1000").
function text = count_text (count)
  text = sprintf ("%g", count);
  if (count >= 1e4)
    text = sprintf ("1e%d", round (log10 (count)));
  endif
endfunction
