// heapSelect on one key column, with each heap entry carrying its key.
//
// Gives the same rows in the same slots as heapSelect on a buffer holding
// 0..m-1, because it makes the same comparisons and the same moves:
//   * a heap entry holds a copy of its key beside its row, so comparisons read
//     no key through a row number;
//   * during the scan, slot q of heapSelect's buffer still holds row q, so the
//     scan reads the key column directly, and runs of keys that cannot replace
//     the root are passed over a block at a time;
//   * the rows that heapSelect writes back into slots k..m-1 are never read, so
//     they are not kept.
#pragma once

#include <cstddef>
#include <cstdint>

#include "heap_selection.h"

namespace colpick {

struct KeyedRow {
    double key;
    RowNumber row;
};

// Selects k >= 1 rows of `column` (m keys) into heap[0..k-1], as heapSelect
// would leave them in slots 0..k-1. `heap` has room for k entries.
void keyedHeapSelect(const double* column, std::int32_t m, std::int32_t k, KeyedRow* heap);

}  // namespace colpick
