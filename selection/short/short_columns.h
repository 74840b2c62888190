// Selection over many short columns, where the cost of setting up a column
// and not the reading of its keys decides the speed.
//
// Every column gets exactly what heapSelect leaves in slots 0..k-1 of a
// buffer holding 0..m-1. The ways that answer, and the order in which a
// column meets them, are set up once per call by the short plan
// (short_plan.h); their work lives on the stack, but for the batched heap's
// buffers, which are allocated where the plan gives it (k >= 8) and, when
// they cannot be had, replaced by the stack heap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "selection/short/short_plan.h"

namespace colpick {

// How many columns each way answered, for tests that check which way runs.
struct ShortColumnCounts {
    std::ptrdiff_t inRegisters = 0;   // k = 1, and k = 2 in registers
    std::ptrdiff_t inserted = 0;      // unique results, found by insertion (k <= 4)
    std::ptrdiff_t sorted = 0;        // unique results, found by the network
    std::ptrdiff_t sortedAsFloats = 0;  // of those, on the keys rounded to floats
    // The lane heaps (lane_heaps.h): doubles in registers, coded entries in
    // registers, or in memory.
    std::ptrdiff_t lockstepInRegisters = 0;
    std::ptrdiff_t lockstepCoded = 0;
    std::ptrdiff_t lockstepInMemory = 0;
    // Small integer keys in 16-bit entries, eight columns a register
    // (narrow_lane_heaps.h).
    std::ptrdiff_t lockstepNarrow = 0;
    // Keys that do not code, by their ranks in those 16-bit entries
    // (rank_codes.h), and the unique results the sort that ranks them finds.
    std::ptrdiff_t lockstepRanked = 0;
    std::ptrdiff_t sortedByRank = 0;
    std::ptrdiff_t batchedHeap = 0;   // the batched heap
    std::ptrdiff_t stackHeap = 0;     // the stack heap
    // Columns of a known order (known_orders.h): every key equal, and keys
    // strictly ascending or descending.
    std::ptrdiff_t fixedOrder = 0;
    std::ptrdiff_t inOrder = 0;

    std::ptrdiff_t total() const {
        return inRegisters + inserted + sorted + lockstepInRegisters + lockstepCoded + lockstepInMemory +
               lockstepNarrow + lockstepRanked + sortedByRank + batchedHeap + stackHeap + fixedOrder +
               inOrder;
    }
};

// For a plan of planShortColumns: selects k rows of each of the n columns of
// `keys` (m rows, column-major) exactly as heapSelect would, and writes,
// column-major with k rows, their values into `values` and their row
// numbers counted from 1 into `rows` (null exactly when the plan was made
// without rows), column after column.
ShortColumnCounts selectShortColumns(const ShortPlan& plan, const double* keys, std::ptrdiff_t n, double* values,
                                     double* rows);

}  // namespace colpick
