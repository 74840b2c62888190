## same_bits (A, B): true when A and B have one size and identical bits
## (so NaN equals NaN and -0 differs from +0).
function same = same_bits (a, b)
  same = isequal (size (a), size (b)) && isa (a, "double") && isa (b, "double") ...
         && isequal (typecast (a(:), "uint64"), typecast (b(:), "uint64"));
endfunction
