# Cross-compiles for 32-bit Windows with Debian's g++-mingw-w64-i686.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MINGW_TARGET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

# colpick.mexw32 uses SSE2, for its vector paths and for its double
# arithmetic: 32-bit hosts of the module require a processor with SSE2. (The
# compiler's own default is x87 arithmetic and no SSE2; a tree configured with
# CMAKE_CXX_FLAGS set, even to nothing, builds that way, and its tests show
# that such a build is exact too, only slower.)
#
# -mno-stackrealign: the compiler's default for this target realigns the stack
# in every function that keeps an 8- or 16-byte value on it, since Windows
# promises only 4 bytes. That takes a frame pointer, one of the seven general
# registers, and keeps 64-bit values out of vector registers: the batched
# heap's 8-byte entries then move as two halves through the stack (keys
# rounded to 24 bits, 1e5 x 20, k = m / 10: 1.2 times slower). Our functions
# keep the stack aligned to 16 bytes between them, and the module's one entry
# from the host, the gateway, aligns it (COLPICK_ALIGNS_STACK); the runtime
# libraries linked in keep their own realignment.
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mno-stackrealign")

# Test programs run under Wine when it is installed.
find_program(WINE_PROGRAM wine)
if(WINE_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_PROGRAM})
endif()
