## bench_outdir (name, outdir): checks that the benchmark `name` was given a
## folder to write its tables to, and makes the folder. The tables in docs/
## are the project's own, so a run replaces them only when asked by name.
function bench_outdir (name, outdir)
  if (isempty (outdir))
    error (["%s: name the folder to write to, such as %s ('/tmp/colpick-bench'); " ...
            "%s ('docs') replaces the project's own tables"], name, name, name);
  endif
  if (! exist (outdir, "dir"))
    mkdir (outdir);
  endif
endfunction
