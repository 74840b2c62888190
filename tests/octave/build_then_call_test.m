## build_then_call_test (root, workdir)
## What a user does first, in one script: with the project's gateway/ on the
## path and no module built, a call must raise colpick:notBuilt (not "invalid
## call to script"); then build_colpick, and a call in the same script must
## reach the module just made. Works on a copy of gateway/ and selection/ in
## workdir, so that the module is built beside build_colpick.m, its default,
## without writing into the source tree.
function build_then_call_test (root, workdir)
  if (exist (workdir, "dir"))
    confirm_recursive_rmdir (false);
    rmdir (workdir, "s");
  endif
  mkdir (workdir);
  for part = {"gateway", "selection"}
    copyfile (fullfile (root, part{1}), fullfile (workdir, part{1}));
  endfor
  gateway = fullfile (workdir, "gateway");
  if (exist (fullfile (gateway, "colpick.mex"), "file"))
    delete (fullfile (gateway, "colpick.mex"));   # a stray one would hide the test
  endif
  addpath (gateway);

  for call = {@() colpick([3; 1; 2], 1), @() colpick()}
    try
      call{1} ();
      error ("build_then_call_test: a call without the module returned");
    catch err
      if (! strcmp (err.identifier, "colpick:notBuilt"))
        error ("build_then_call_test: without the module: '%s' (%s), not colpick:notBuilt", ...
               err.message, err.identifier);
      endif
    end_try_catch
  endfor
  try
    [V, I] = colpick ([4 1; 3 2; 2 3; 1 4], 2);
    error ("build_then_call_test: a call with two outputs without the module returned");
  catch err
    assert (err.identifier, "colpick:notBuilt");
  end_try_catch

  build_colpick ();
  [V, I] = colpick ([4 1; 3 2; 2 3; 1 4], 2);
  assert (V, [1 1; 2 2]);
  assert (I, [4 1; 3 2]);
  assert (which ("colpick"), fullfile (gateway, "colpick.mex"));
  printf ("build_then_call_test: colpick:notBuilt before the build, the module's result after it\n");
endfunction
