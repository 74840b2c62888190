# Cross-compiles for 32-bit Windows with Debian's g++-mingw-w64-i686.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MINGW_TARGET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

# colpick.mexw32 uses SSE2, for its vector paths and for its double
# arithmetic: 32-bit hosts of the module require a processor with SSE2. (The
# compiler's own default is x87 arithmetic and no SSE2; a tree configured with
# CMAKE_CXX_FLAGS set, even to nothing, builds that way, and its tests show
# that such a build is exact too, only slower.)
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

# Test programs run under Wine when it is installed.
find_program(WINE_PROGRAM wine)
if(WINE_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_PROGRAM})
endif()
