## rows = heap_select_reference (keys, k)
## The heap selection written out step by step in Octave, independently of
## the compiled module: the 1-based rows it leaves in its first k slots.
function rows = heap_select_reference (keys, k)
  m = numel (keys);
  buffer = (0:m-1)';            # row numbers from 0, slot s at buffer(s+1)
  if (k >= 2)
    for h = floor (k/2) - 1:-1:0
      buffer = settle_hole (buffer, h, k, buffer(h+1), keys);
    endfor
  endif
  for q = k:m-1
    if (keys(buffer(q+1)+1) < keys(buffer(1)+1))
      value = buffer(q+1);
      buffer(q+1) = buffer(1);
      buffer = settle_hole (buffer, 0, k, value, keys);
    endif
  endfor
  len = k;
  while (len > 1)
    value = buffer(len);
    buffer(len) = buffer(1);
    len -= 1;
    buffer = settle_hole (buffer, 0, len, value, keys);
  endwhile
  rows = reshape (buffer(1:k) + 1, k, 1);
endfunction

function buffer = settle_hole (buffer, hole, len, value, keys)
  limit = hole;
  child = 2*hole + 2;
  while (child < len)
    if (keys(buffer(child+1)+1) < keys(buffer(child)+1))
      child -= 1;
    endif
    buffer(hole+1) = buffer(child+1);
    hole = child;
    child = 2*child + 2;
  endwhile
  if (child == len)
    buffer(hole+1) = buffer(len);
    hole = len - 1;
  endif
  parent = fix ((hole-1) / 2);
  while (limit < hole && keys(buffer(parent+1)+1) < keys(value+1))
    buffer(hole+1) = buffer(parent+1);
    hole = parent;
    parent = fix ((hole-1) / 2);
  endwhile
  buffer(hole+1) = value;
endfunction
