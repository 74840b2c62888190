## text = machine_note (): "Octave <version> on <CPU> (<n> cores, shared)",
## the words the benchmark tables open with.
function text = machine_note ()
  cpu = "an unknown CPU";
  found = regexp (fileread ("/proc/cpuinfo"), 'model name\s*:\s*([^\n]*)', "tokens", "once");
  if (! isempty (found))
    cpu = strtrim (found{1});
  endif
  text = sprintf ("Octave %s on %s (%d cores, shared)", OCTAVE_VERSION, cpu, nproc ());
endfunction
