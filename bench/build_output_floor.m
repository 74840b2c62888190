## dir = build_output_floor (): builds bench/output_floor.cpp with Octave's
## mex into a new temporary folder and puts that folder on the path. The
## caller removes it with remove_output_floor (dir).
function dir = build_output_floor ()
  dir = tempname ();
  mkdir (dir);
  source = fullfile (fileparts (mfilename ("fullpath")), "output_floor.cpp");
  [output, status] = mkoctfile ("--mex", "-O2", source, "-o", fullfile (dir, "output_floor.mex"));
  if (status != 0)
    error ("build_output_floor: building output_floor failed:\n%s", output);
  endif
  addpath (dir);
endfunction
