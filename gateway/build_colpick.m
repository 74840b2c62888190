function build_colpick (outdir)
%BUILD_COLPICK  Compile colpick with the host's own mex command.
%
%   build_colpick            builds the module beside this file
%   build_colpick(OUTDIR)    builds it into OUTDIR and copies the help file there
%
%   Works in GNU Octave (colpick.mex) and in MATLAB, whose mex picks the
%   platform's extension (mexa64, mexw64, mexmaci64, ...). Needs a C++17
%   compiler that the host's mex is set up to use: g++ or clang (Octave's
%   mkoctfile always is one), or in MATLAB also MSVC.

  here = fileparts (mfilename ('fullpath'));
  root = fileparts (here);
  if nargin < 1
    outdir = here;
  end
  % The core's sources, one a line relative to the project's folder, and the
  % optimisation every build route uses, written for g++ and clang.
  listed = words (fullfile (root, 'selection', 'sources.txt'));
  sources = [{fullfile(here, 'colpick_gateway.cpp')}, ...
             cellfun(@(file) fullfile (root, file), listed, 'UniformOutput', false)];
  optimisation = strjoin (words (fullfile (root, 'selection', 'flags.txt')), ' ');
  include = ['-I' root];

  if exist ('OCTAVE_VERSION', 'builtin')
    % Octave's mex reads its compiler flags from the environment.
    saved = getenv ('CXXFLAGS');
    setenv ('CXXFLAGS', [optimisation ' -std=c++17 -fvisibility=hidden']);
    cleanup = onCleanup (@() setenv ('CXXFLAGS', saved));
    mex (include, '-o', fullfile (outdir, 'colpick.mex'), sources{:});
  elseif msvc_style ()
    % MSVC reads none of g++'s flags: C++17 and its highest optimisation
    % (/O2) in its own words.
    mex ('-O', include, '-outdir', outdir, '-output', 'colpick', ...
         'COMPFLAGS=$COMPFLAGS /std:c++17', 'OPTIMFLAGS=$OPTIMFLAGS /O2', sources{:});
  else
    % g++ or clang: the host's optimisation flags, then ours, which win.
    mex ('-O', include, '-outdir', outdir, '-output', 'colpick', ...
         'CXXFLAGS=$CXXFLAGS -std=c++17', ['CXXOPTIMFLAGS=$CXXOPTIMFLAGS ' optimisation], sources{:});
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

% The words of a file, split at white space.
function listed = words (file)
  listed = regexp (fileread (file), '\s+', 'split');
  listed = listed(~cellfun ('isempty', listed));
end

% True when MATLAB's mex compiles C++ with MSVC or a compiler that takes its
% flags (Intel's on Windows): on Windows, every C++ compiler MATLAB's mex
% supports but MinGW's g++. Elsewhere its compilers are g++ and clang.
function yes = msvc_style ()
  yes = false;
  if ~ispc ()
    return;
  end
  compiler = mex.getCompilerConfigurations ('C++', 'Selected');
  if isempty (compiler)
    error ('colpick:noCompiler', 'no C++ compiler is set up for mex; run mex -setup C++ first.');
  end
  names = lower ([compiler(1).Manufacturer ' ' compiler(1).ShortName ' ' compiler(1).Name]);
  yes = isempty (strfind (names, 'mingw')) && isempty (strfind (names, 'gnu'));
end
