// Shortcut: sort the whole column, for k above half of m.
//
// Where only one result is possible (no NaN, the k smallest keys strictly
// increasing, the k-th strictly less than the rest), it is the first k keys
// of the column sorted. Sorting all m keys then costs little more than
// sorting the candidates, and it can be done in a few passes that read and
// write memory in order almost everywhere: a histogram of buckets linear in
// the keys' values (one bucket per key), a scatter of the keys into bucket
// order, and one pass of insertion that orders each bucket's few keys and
// writes the result as it goes.
#pragma once

#include <cstdint>

#include "selection/column_shape.h"
#include "selection/sorting/ordered_keys.h"
#include "selection/sorting/scratch.h"

namespace colpick {

class ColumnSort {
public:
    // For columns of shape.m keys, shape.m / 2 < shape.k <= shape.m;
    // `withRows` tells whether row numbers are wanted (`rows` is null in
    // trySelect otherwise). Throws std::bad_alloc or std::length_error when
    // its buffers (at most 36 bytes per key) cannot be had.
    ColumnSort(ColumnShape shape, bool withRows);

    // The shortcuts' interface and refusal contract: see column_plan.h.
    // It sorts into `values` and `rows` when k = m, so a refusal leaves them
    // written over.
    bool trySelect(const double* column, double* values, double* rows);

private:
    std::uint32_t scatterByBuckets(const double* column, double lowest, double highest);
    bool insertInOrder(double* values, double* rows) const;

    ColumnShape shape_;
    Scratch<KeyedRow> bucketed_;      // m keys in bucket order
    Scratch<std::uint32_t> ends_;   // m + 1 bucket counters
    Scratch<double> sortedValues_;  // m, when k < m
    Scratch<double> sortedRows_;    // m, when k < m or rows are not wanted
};

}  // namespace colpick
