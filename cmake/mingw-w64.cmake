# What both MinGW-w64 cross toolchains share: the tools of the target
# MINGW_TARGET (i686-w64-mingw32 or x86_64-w64-mingw32), found in Debian's
# g++-mingw-w64-* packages, and its root for libraries and headers. Included
# by the toolchain files beside it, which name the target.
set(CMAKE_SYSTEM_NAME Windows)

# A tree may name the compilers itself: the test trees take the posix thread
# model's (${MINGW_TARGET}-g++-posix), whose std::mutex GoogleTest needs.
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_C_COMPILER ${MINGW_TARGET}-gcc)
  set(CMAKE_CXX_COMPILER ${MINGW_TARGET}-g++)
endif()
set(CMAKE_RC_COMPILER ${MINGW_TARGET}-windres)
set(CMAKE_DLLTOOL ${MINGW_TARGET}-dlltool)
set(CMAKE_OBJDUMP ${MINGW_TARGET}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
