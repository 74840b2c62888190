// heapSelect on one key column, with each heap entry carrying its key: the
// heap for the columns no shortcut answers where the plan (column_plan.h)
// gives no other (k below kFewestForBatchedHeap), or where the batched heap's
// buffers cannot be had.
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

#include "selection/column_shape.h"
#include "selection/heap_selection.h"
#include "selection/sorting/ordered_keys.h"
#include "selection/sorting/scratch.h"

namespace colpick {

class KeyedHeap {
public:
    // For columns of shape.m keys, 1 <= shape.k <= shape.m. Throws
    // std::bad_alloc or std::length_error when its k entries cannot be had.
    explicit KeyedHeap(ColumnShape shape);

    // Writes the column's k values and 1-based rows (unless `rows` is null)
    // as the plain heap driver does, at once.
    void select(const double* column, double* values, double* rows);

    // The heaps' interface (see column_plan.h): nothing is ever deferred.
    void flush() {}

private:
    ColumnShape shape_;
    Scratch<KeyedRow> heap_;
};

// The same heap of bare row numbers (4 bytes per selected row, a quarter of
// the keyed heap's and no more than the plain driver's buffer of m rows),
// reading keys through them as heapSelect does: slower, for calls where no
// other heap's buffers can be had.
class RowHeap {
public:
    // As KeyedHeap's; throws when its k row numbers cannot be had.
    explicit RowHeap(ColumnShape shape);

    void select(const double* column, double* values, double* rows);
    void flush() {}

private:
    ColumnShape shape_;
    Scratch<RowNumber> heap_;
};

}  // namespace colpick
