## Installs the Octave package tarball into a private prefix the way the
## README says (~/octave-packages, HOME being the test's own folder), loads
## it, describes it, runs the installed colpick (its example, its help, its
## built-in tests), and uninstalls it. The tarball comes from the environment
## (COLPICK_PACKAGE); the prefix is emptied first.
tarball = getenv ("COLPICK_PACKAGE");
prefix = fullfile (getenv ("HOME"), "octave-packages");
if (exist (prefix, "dir"))
  confirm_recursive_rmdir (false);
  rmdir (prefix, "s");
endif
mkdir (prefix);
## Packages installed elsewhere on this machine stay out of sight.
pkg ("global_list", fullfile (prefix, "no_global_packages"));

pkg prefix ~/octave-packages ~/octave-packages
pkg local_list ~/octave-packages/octave_packages
pkg ("install", "-local", tarball);
pkg load colpick

where = which ("colpick");
if (! strncmp (where, prefix, numel (prefix)))
  error ("package_install_test: colpick comes from %s, not from %s", where, prefix);
endif
[V, I] = colpick ([4 1; 3 2; 2 3; 1 4], 2);
assert (V, [1 1; 2 2]);
assert (I, [4 1; 3 2]);
text = evalc ("help colpick");
assert (! isempty (strfind (text, "See also: sort, min")), "help text missing");

text = evalc ("pkg describe colpick");
assert (! isempty (regexp (text, 'Package name:\s*colpick')), "pkg describe: %s", text);
assert (! isempty (strfind (text, "Loaded")), "pkg describe: %s", text);
[desc, flag] = pkg ("describe", "colpick");
assert (desc{1}.name, "colpick");
assert (flag, {"Loaded"});

[passed, total] = test ("colpick");
printf ("installed colpick from %s: %d of %d built-in tests passed\n", where, passed, total);
if (total == 0 || passed != total)
  error ("package_install_test: built-in tests failed");
endif

pkg uninstall -local colpick
assert (isempty (pkg ("list")), "a package is still listed after pkg uninstall");
assert (isempty (which ("colpick")), "colpick is still on the path after pkg uninstall");
assert (! exist (fileparts (where), "dir"), "the package's folder is still there");
