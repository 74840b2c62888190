// Shortcut: sort the whole column, for k above half of m.
//
// Where only one result is possible (no NaN, the k smallest keys strictly
// increasing, the k-th strictly less than the rest), it is the first k keys
// of the column sorted. Sorting all m keys then costs little more than
// sorting the candidates, and it is done in passes that read and write
// memory in order almost everywhere. Keys go, with their rows, to buckets
// linear in their values: in one pass to a bucket per key, which one pass of
// insertion then orders, writing the result as it goes; or, on long columns,
// whose million write heads would miss the caches, first to a few hundred
// buckets, then each of those, small enough to stay in cache, to buckets of
// about one key and through the insertion pass. Then the top buckets past
// the k-th key are left unsorted.
#pragma once

#include <cstdint>

#include "selection/column_shape.h"
#include "selection/shortcuts/refusal_backoff.h"
#include "selection/sorting/ordered_keys.h"
#include "selection/sorting/scratch.h"

namespace colpick {

class ColumnSort {
public:
    // From this many keys on, the column is sorted in two bucket passes
    // (measured in column_sort.cpp).
    static constexpr std::int32_t kFewestForTwoPasses = 1 << 18;

    // For columns of shape.m keys, shape.m / 2 < shape.k <= shape.m;
    // `withRows` tells whether row numbers are wanted (`rows` is null in
    // trySelect otherwise). Throws std::bad_alloc or std::length_error when
    // its buffers (at most 48 bytes per key) cannot be had.
    ColumnSort(ColumnShape shape, bool withRows);

    // The shortcuts' interface and refusal contract: see column_plan.h.
    bool trySelect(const double* column, double* values, double* rows);

    // Whether columns are sorted in two bucket passes.
    bool sortsInTwoPasses() const { return !onePass(); }

private:
    bool sortColumn(const double* column, double* values, double* rows);

    bool onePass() const { return topBuckets_ == static_cast<std::uint32_t>(shape_.m); }
    bool sortInOnePass(const double* column, double lowest, double highest, double* values, double* rows);
    bool sortTopBucket(std::uint32_t begin, std::uint32_t end, double* values, double* rows);

    ColumnShape shape_;
    std::uint32_t topBuckets_;
    Scratch<NumberedKey> bucketed_;      // m keys in top-bucket order
    Scratch<NumberedKey> inBucket_;      // m, in two passes: one top bucket's keys in bucket order
    Scratch<std::uint32_t> topEnds_;  // topBuckets_ + 1 counters
    Scratch<std::uint32_t> ends_;     // m + 1, in two passes: one top bucket's bucket counters
    Scratch<std::uint32_t> bucketOfEach_;  // m, of one top bucket's keys
    Scratch<double> sortedValues_;    // m, in one pass when k < m
    RefusalBackoff backoff_;  // columns with ties or NaN fail here
    Scratch<double> spareRows_;       // m, when rows are not wanted, or in one pass when k < m
};

}  // namespace colpick
