// Shortcut: sort the candidates below a bound estimated from samples.
//
// The bound, a little above the k-th smallest sample, is only an estimate:
// every key not above it is gathered, and when fewer than k are, or the
// sorted candidates do not prove the selection the only one possible
// (sorting/unique_selection.h), the shortcut refuses.
//
// Keys ascending from the first row are the one shape the samples refuse
// that a single pass answers (selectLeadingRows below); every shortcut that
// sorts tries it first.
#pragma once

#include <cstdint>

#include "selection/column_shape.h"
#include "selection/sorting/ordered_keys.h"
#include "selection/sorting/scratch.h"

namespace colpick {

// When the first k keys are strictly increasing (so no NaN among them, for
// k >= 2) and no key after them is strictly less than the k-th: writes keys
// 0..k-1 and rows 1..k (unless `rows` is null) and returns true; otherwise
// writes nothing and returns false. Then heapSelect's heap holds rows
// 0..k-1, distinct keys with the k-th, their greatest, at the root; its scan
// replaces nothing, and its heap sort puts distinct keys in ascending order,
// which is row order. A column that is not ascending fails at its first
// descent, after a key or two; one that is costs a pass at the speed of
// memory.
bool selectLeadingRows(const double* column, ColumnShape shape, double* values, double* rows);

class CandidateSort {
public:
    // For columns of shape.m keys, 1 <= shape.k <= shape.m. Throws
    // std::bad_alloc or std::length_error when its buffers (36 bytes per key
    // of the column) cannot be had.
    explicit CandidateSort(ColumnShape shape);

    // The shortcuts' interface and refusal contract: see column_plan.h.
    bool trySelect(const double* column, double* values, double* rows);

private:
    ColumnShape shape_;
    Scratch<SortEntry> entries_;       // m
    Scratch<SortEntry> temp_;          // m
    Scratch<std::uint32_t> offsets_;   // m + 1
};

}  // namespace colpick
