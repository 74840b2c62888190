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
  % The core's sources, one a line relative to the project's folder.
  listed = regexp (fileread (fullfile (root, 'selection', 'sources.txt')), '\s+', 'split');
  listed = listed(~cellfun ('isempty', listed));
  sources = [{fullfile(here, 'colpick_gateway.cpp')}, ...
             cellfun(@(file) fullfile (root, file), listed, 'UniformOutput', false)];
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
  % The host lists a folder's files once and takes no new one until asked:
  % without this, a call from the same script or --eval would still find
  % colpick.m, not the module beside it.
  clear ('colpick');
  rehash ();
end
