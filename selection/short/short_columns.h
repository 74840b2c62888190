// Selection over many short columns, where the cost of setting up a column
// and not the reading of its keys decides the speed.
//
// Every column gets exactly what heapSelect leaves in slots 0..k-1 of a
// buffer holding 0..m-1. The work lives on the stack: no allocation, and the
// set-up (a sorting network for the given m and k) is made once per call.
// Five ways answer:
//   * k = 1, and k = 2 past 64 rows when the insertion way below does not
//     answer: the heap is followed step by step in registers (for k = 1 the
//     first row holding the least key, or row 0 when its key is NaN).
//   * unique results: when the result is provably the only one possible (no
//     NaN in the first k rows; among the keys that are not NaN, the k
//     smallest strictly increasing and the k-th strictly less than the rest),
//     the heap can only yield those rows in ascending order, since it starts
//     from the first k rows and a NaN never replaces its root. For k <= 4 the
//     k + 1 smallest keys, tagged with their rows, are kept in registers by
//     insertion, two columns at once (smallest_few.h); for larger k a sorting
//     network over eight columns at once, on keys that carry their row in
//     their low bits, finds them, and the sorted keys themselves show whether
//     the result is unique. (A column the network leaves to the heap has been
//     written by it first, and is written again.)
//   * where stepsNarrowInLockstep says so (5 <= k <= 32), for the columns
//     the ways for unique results leave whose keys are integers of a narrow
//     range: the heaps of eight columns stepped in lockstep on 16-bit
//     entries (narrow_lane_heaps.h);
//   * where stepsInLockstep says so (2 <= k <= 16 up to 64 rows, k = 3 and 4
//     in any short column), for the columns the ways above leave: the heaps
//     of four columns stepped in lockstep without data-dependent branches
//     (lane_heaps.h);
//   * otherwise the heap itself, on keys and rows kept on the stack; a column
//     of equal keys takes the heap's fixed order for that k and m.
#pragma once

#include <cstddef>
#include <cstdint>

#include "selection/heap_selection.h"

namespace colpick {

// The most rows selectShortColumns takes: its stack holds a heap, a network
// and the lockstep heaps of this many slots (about 80 KB in all). It is not where the path
// stops paying; that is shortColumnsPay.
constexpr std::int32_t kMostShortRows = 256;

// True when selectShortColumns beats the column driver for columns of m rows
// with k selected (measured: always up to 64 rows; past that only for k <= 2,
// about even, and for k >= m / 8).
bool shortColumnsPay(std::int32_t m, std::int32_t k);

// How many columns each way answered, for tests that check which way runs.
struct ShortColumnCounts {
    std::ptrdiff_t inRegisters = 0;   // k = 1, and k = 2 not unique
    std::ptrdiff_t inserted = 0;      // unique results, found by insertion (k <= 4)
    std::ptrdiff_t sorted = 0;        // unique results, found by the network
    std::ptrdiff_t sortedInRegisters = 0;  // of those, the network's merges in registers
    std::ptrdiff_t sortedAsFloats = 0;     // of those, on the keys rounded to floats
    // Heaps stepped in lockstep (lane_heaps.h): in registers (k = 2, or keys
    // as doubles), coded entries in registers, or in memory.
    std::ptrdiff_t lockstepInRegisters = 0;
    std::ptrdiff_t lockstepCoded = 0;
    std::ptrdiff_t lockstepInMemory = 0;
    // Small integer keys in 16-bit entries, eight columns a register
    // (narrow_lane_heaps.h).
    std::ptrdiff_t lockstepNarrow = 0;
    std::ptrdiff_t heap = 0;          // every other column
};

// True when selectShortColumns tries the sorting network for columns of m
// rows (k > 4), or the insertion way (2 <= k <= 4); columns either finds
// unique are counted as sorted or inserted, the others go to the heap.
bool sortsShortColumns(std::int32_t m, std::int32_t k);
bool insertsShortColumns(std::int32_t k);

// True when the network for columns of m rows runs its merges as bitonic
// merges in registers, keeping only the smallest keys once runs reach k
// (17 <= m <= 64, k from m / 4 up to half the rows rounded up to a power of
// two); otherwise its exchanges run one at a time through memory. Its full
// passes of eight columns try the keys rounded to floats first, four columns
// a register; a pass with a column they cannot answer (keys too close, or
// beyond the range of floats) is sorted again as doubles.
bool mergesShortColumnsInRegisters(std::int32_t m, std::int32_t k);

// True when the columns that the ways for unique results leave go to the
// heaps stepped in lockstep (lane_heaps.h).
bool stepsInLockstep(std::int32_t m, std::int32_t k);

// True when those columns whose keys are small integers go first to the
// heaps of 16-bit entries stepped in lockstep (narrow_lane_heaps.h); the
// columns they refuse go on as stepsInLockstep says.
bool stepsNarrowInLockstep(std::int32_t m, std::int32_t k);

// For 1 <= m <= kMostShortRows and 0 <= k <= m: selects k rows of each of the
// n columns of `keys` (m rows, column-major) exactly as heapSelect would, and
// writes, column-major with k rows, their values into `values` and their row
// numbers counted from 1 into `rows` (unless it is null), column after column.
ShortColumnCounts selectShortColumns(const double* keys, std::int32_t m, std::ptrdiff_t n,
                                     std::int32_t k, double* values, double* rows);

}  // namespace colpick
