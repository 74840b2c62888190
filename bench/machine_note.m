## text = machine_note (): "Octave <version> on <CPU> (<n> cores, shared;
## this run on <m> of them)", the words the benchmark tables open with; a
## run pinned with taskset is allowed fewer cores than the machine has.
function text = machine_note ()
  cpu = "an unknown CPU";
  found = regexp (fileread ("/proc/cpuinfo"), 'model name\s*:\s*([^\n]*)', "tokens", "once");
  if (! isempty (found))
    cpu = strtrim (found{1});
  endif
  text = sprintf ("Octave %s on %s (%d cores, shared; this run on %d of them)", OCTAVE_VERSION, cpu, ...
                  nproc ("all"), nproc ());
endfunction
