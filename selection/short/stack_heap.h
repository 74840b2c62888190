// heapSelect on short columns one column at a time, its entries on the stack:
// for k = 2 in registers, and for larger k the stack heap, which answers the
// short columns that no faster way takes (short_plan.h) and the columns of the
// batched heap when its buffers cannot be had.
#pragma once

#include <cstdint>

#include "selection/column_shape.h"
#include "selection/short/short_plan.h"

namespace colpick {

// heapSelect with k = 2 on one column of 2 <= m keys, followed step by step
// in registers; writes values[0..1] and, unless rows is null, rows[0..1]
// counted from 1.
void selectTwoInRegisters(const double* column, std::int32_t m, double* values, double* rows);

class StackHeap {
public:
    // For 1 <= shape.k <= shape.m <= kMostShortRows. Allocates nothing.
    explicit StackHeap(ColumnShape shape);

    // Writes the column's k values and, unless rows is null, its k rows
    // counted from 1, as heapSelect leaves them, at once.
    void select(const double* column, double* values, double* rows) const;

private:
    ColumnShape shape_;
    // The rows heapSelect selects from a column of equal keys (counted from
    // 1): every comparison is false, so they depend on k and m alone, and
    // are found once per call.
    double equalKeysRows_[kMostShortRows];
};

}  // namespace colpick
