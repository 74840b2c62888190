// Shortcut: sort the candidates below a bound estimated from samples.
//
// The bound, a little above the k-th smallest sample, is only an estimate:
// every key not above it is gathered, and when fewer than k are, or the
// sorted candidates do not prove the selection the only one possible
// (sorting/unique_selection.h), the shortcut refuses.
#pragma once

#include <cstdint>

#include "selection/column_shape.h"
#include "selection/sorting/ordered_keys.h"
#include "selection/sorting/scratch.h"

namespace colpick {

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
