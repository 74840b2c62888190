## text = build_note (): what the colpick on the path was built from and
## with: "commit <hash> (plus changes not committed), module <folder>: <the
## compiler and flags>". The flags are those the CMake build wrote beside the
## module (colpick_build.txt); a module built another way says so.
function text = build_note ()
  root = fileparts (fileparts (mfilename ("fullpath")));
  [status, commit] = system (sprintf ("git -C '%s' rev-parse --short HEAD 2>/dev/null", root));
  commit = strtrim (commit);
  if (status != 0 || isempty (commit))
    commit = "unknown";
  endif
  [~, changed] = system (sprintf ("git -C '%s' status --porcelain -- selection gateway 2>/dev/null", root));
  if (! isempty (strtrim (changed)))
    commit = [commit " plus changes not committed to selection/ or gateway/"];
  endif
  module = fileparts (which ("colpick"));
  shown = module;
  if (strncmp (shown, [root filesep], numel (root) + 1))
    shown = shown(numel (root) + 2:end);
  endif
  flags_file = fullfile (module, "colpick_build.txt");
  if (exist (flags_file, "file"))
    flags = strtrim (fileread (flags_file));
  else
    flags = "flags not recorded (not the CMake build)";
  endif
  text = sprintf ("commit %s, module %s built by %s", commit, shown, flags);
endfunction
