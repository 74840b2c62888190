## Installs the Octave package tarball into a private prefix with pkg, loads
## it, and runs the installed colpick: its example, its help, and its
## built-in tests. The tarball and the prefix come from the environment:
## COLPICK_PACKAGE and COLPICK_PREFIX (emptied first).
tarball = getenv ("COLPICK_PACKAGE");
prefix = getenv ("COLPICK_PREFIX");
if (exist (prefix, "dir"))
  confirm_recursive_rmdir (false);
  rmdir (prefix, "s");
endif
mkdir (prefix);
pkg ("prefix", prefix, prefix);
pkg ("local_list", fullfile (prefix, "octave_packages"));
pkg ("install", tarball);
pkg ("load", "colpick");

where = which ("colpick");
if (! strncmp (where, prefix, numel (prefix)))
  error ("package_install_test: colpick comes from %s, not from %s", where, prefix);
endif
[V, I] = colpick ([4 1; 3 2; 2 3; 1 4], 2);
assert (V, [1 1; 2 2]);
assert (I, [4 1; 3 2]);
text = evalc ("help colpick");
assert (! isempty (strfind (text, "See also: sort, min")), "help text missing");
[passed, total] = test ("colpick");
printf ("installed colpick from %s: %d of %d built-in tests passed\n", where, passed, total);
if (total == 0 || passed != total)
  error ("package_install_test: built-in tests failed");
endif
