## text = readme_block (readme, first_line)
## The README's indented code block whose first line begins with first_line
## (without its indentation), as Octave code: every line up to the next line
## that is neither blank nor indented, with the indentation taken off.
function text = readme_block (readme, first_line)
  lines = strsplit (fileread (readme), "\n");
  start = find (strncmp (lines, ["    " first_line], 4 + numel (first_line)), 1);
  if (isempty (start))
    error ("readme_block: no code block starting '%s' in %s", first_line, readme);
  endif
  last = start;
  while (last < numel (lines) && (strncmp (lines{last+1}, "    ", 4) || isempty (strtrim (lines{last+1}))))
    last += 1;
  endwhile
  text = strjoin (regexprep (lines(start:last), '^    ', ""), "\n");
endfunction
