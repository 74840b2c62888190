#!/usr/bin/env bash
# The speed of colpick.mexw32 in the 32-bit stand-in host under Wine, beside
# std::partial_sort and the streaming minimum compiled into that host
# (bench/standin_bench.cpp), and of the 64-bit module in the native stand-in
# host, measured the same way. Prints the tables of docs/win32_bench.md.
#
#   bench/win32_bench.sh [BUILD_DIR] [standin_bench options]
#
# BUILD_DIR (build-bench by default) gets two trees: win32/, cross-built with
# the flags colpick.mexw32 ships with, and native/. Each program runs pinned
# to one core (COLPICK_BENCH_CORE, 14 by default).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-bench}
shift || true
mkdir -p "$build"
build=$(cd "$build" && pwd)
core=${COLPICK_BENCH_CORE:-14}

cmake -S . -B "$build/win32" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/i686-w64-mingw32.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCOLPICK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build/win32" -j 6 --target standin_bench >/dev/null
cmake -S . -B "$build/native" -DCMAKE_BUILD_TYPE=Release -DCOLPICK_BUILD_TESTS=OFF -DCOLPICK_BUILD_WIN32=OFF \
  -DCOLPICK_BUILD_SANITIZED=OFF -DCOLPICK_BUILD_OCTAVE=OFF -DCOLPICK_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build/native" -j 6 --target standin_bench >/dev/null

export WINEPREFIX="$build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
echo "## colpick.mexw32 (32-bit stand-in host under Wine)"
(cd "$build/win32/win32" && taskset -c "$core" wine ./standin_bench.exe colpick.mexw32 "$@")
echo
echo "## The 64-bit module (native stand-in host)"
(cd "$build/native/standin" && taskset -c "$core" ./standin_bench ./colpick.so "$@")
