#!/usr/bin/env bash
# What the MSVC branches of selection/target.h cost: bench/selection_bench
# built three ways with g++ -O3 and run in turn, pinned to one core:
#   builtins  - the default build (GCC builtins);
#   msvc      - the guards as MSVC x64 sets them, its bit-scan intrinsics one
#               instruction each (bench/msvc_intrinsics/intrin.h);
#   loops     - the same guards with the tests' shim, whose intrinsics are
#               plain loops: what a compiler with neither builtins nor
#               intrinsics would get.
# Prints colpick's time over std::partial_sort's (medians of ROUNDS rounds)
# for the shapes where bit scans are hot.
#   bench/msvc_branch_bench.sh [ROUNDS] [CORE]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
core=${2:-0}
out=$(mktemp -d)
sources=$(tr '\n' ' ' < selection/sources.txt)
flags="-std=c++17 $(tr '\n' ' ' < selection/flags.txt) -DNDEBUG -I. -Ibench"
msvc="-DCOLPICK_AS_MSVC -D_M_X64=100 -D_M_AMD64=100"
g++ $flags $sources bench/selection_bench.cpp -lbenchmark -lpthread -o "$out/builtins" &
g++ $flags $msvc -Ibench/msvc_intrinsics $sources bench/selection_bench.cpp -lbenchmark -lpthread -o "$out/msvc" &
g++ $flags $msvc -Itests/builds/msvc $sources bench/selection_bench.cpp -lbenchmark -lpthread -o "$out/loops" &
wait
filter='^(uniform +16 +250000 +1 V,I|uniform +8 +500000 +1 V,I|(int1000|round24|distances) +100000 +20 +m/10 V,I)/(colpick|psort)/'
for round in $(seq "$rounds"); do
  for build in builtins msvc loops; do
    # The benchmark closes with a table per suite of colpick's time over each
    # anchor's; the /psort column is the one read here.
    taskset -c "$core" "$out/$build" --benchmark_filter="$filter" --benchmark_color=false 2>&1 |
      sed "s/^/$build $round /"
  done
done > "$out/runs.txt"
python3 - "$out/runs.txt" <<'PY'
import statistics, sys
ratios = {}
anchors = []
for line in open(sys.argv[1]):
    build, _, text = line.rstrip('\n').split(' ', 2)
    parts = [part.strip() for part in text.split('|')]
    if len(parts) != 3:
        continue
    if parts[0].startswith('data'):
        anchors = parts[1].split()
    elif '/psort' in anchors:
        value = parts[1].split()[anchors.index('/psort')]
        if value != 'nan':
            ratios.setdefault((' '.join(parts[0].split()), build), []).append(float(value))
builds = ['builtins', 'msvc', 'loops']
print('| shape | builtins | msvc | loops | msvc / builtins | loops / builtins |')
print('|---|---:|---:|---:|---:|---:|')
for shape in sorted({key[0] for key in ratios}):
    median = [statistics.median(ratios[(shape, build)]) for build in builds]
    print(f'| {shape} | ' + ' | '.join(f'{x:.3f}' for x in median) +
          f' | {median[1] / median[0]:.2f} | {median[2] / median[0]:.2f} |')
PY
rm -rf "$out"
