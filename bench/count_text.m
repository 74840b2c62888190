## text = count_text (count): a count as the tables write it: from 1e4 up, a
## single digit times a power of ten as "1e5" or "5e6"; any other count in
## full ("1000", "62500", "250000").
function text = count_text (count)
  text = sprintf ("%d", count);
  if (count >= 1e4)
    power = floor (log10 (count));
    digit = count / 10^power;
    if (digit == fix (digit))
      text = sprintf ("%de%d", digit, power);
    endif
  endif
endfunction
