function build_colpick (outdir)
%BUILD_COLPICK  Compile colpick with the host's own mex command.
%
%   build_colpick            builds the module beside this file
%   build_colpick(OUTDIR)    builds it into OUTDIR and copies the help file there
%
%   Works in GNU Octave (colpick.mex) and in MATLAB, whose mex picks the
%   platform's extension (mexa64, mexw64, mexmaci64, ...). Needs a C++17
%   compiler that the host's mex is set up to use.

  here = fileparts (mfilename ('fullpath'));
  root = fileparts (here);
  if nargin < 1
    outdir = here;
  end
  sources = {fullfile(here, 'colpick_gateway.cpp'), ...
             fullfile(root, 'selection', 'heap_selection.cpp'), ...
             fullfile(root, 'selection', 'column_selection.cpp'), ...
             fullfile(root, 'selection', 'column_sort.cpp'), ...
             fullfile(root, 'selection', 'distinct_selection.cpp'), ...
             fullfile(root, 'selection', 'keyed_heap.cpp'), ...
             fullfile(root, 'selection', 'threshold_selection.cpp')};
  include = ['-I' root];

  if exist ('OCTAVE_VERSION', 'builtin')
    % Octave's mex reads its optimisation flags from the environment.
    saved = getenv ('CXXFLAGS');
    setenv ('CXXFLAGS', '-O2 -std=c++17 -fvisibility=hidden');
    cleanup = onCleanup (@() setenv ('CXXFLAGS', saved));
    mex (include, '-o', fullfile (outdir, 'colpick.mex'), sources{:});
  else
    mex ('-O', include, '-outdir', outdir, '-output', 'colpick', ...
         'CXXFLAGS=$CXXFLAGS -std=c++17', sources{:});
  end

  if ~strcmp (outdir, here)
    copyfile (fullfile (here, 'colpick.m'), outdir);
  end
end
