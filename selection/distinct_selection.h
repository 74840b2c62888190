// Selection by sorting, for columns where only one result is possible.
//
// When a column has no NaN, its k smallest keys are strictly increasing, and
// the k-th of them is strictly less than every key left out, the heap
// selection can only yield those k rows in ascending order; so can any exact
// sort. This sorts the candidate keys (by value buckets, several times faster
// than a heap sort for large k), proves those conditions, and
// reports failure otherwise, so that the caller runs the heap selection.
#pragma once

#include <cstdint>

namespace colpick {

struct SortEntry {
    std::uint64_t key;  // the key's bits, ordered like the doubles
    std::int32_t row;
};

// Working storage for a column of m keys.
struct SortScratch {
    SortEntry* entries;      // m entries
    SortEntry* temp;         // m entries
    std::uint32_t* offsets;  // m + 1 counters
};

// Tries the selection of k >= 1 rows of `column` (m keys). On success writes
// the k values and 1-based rows (unless `rows` is null) and returns true; on
// failure writes nothing and returns false.
bool selectDistinct(const double* column, std::int32_t m, std::int32_t k,
                    const SortScratch& scratch, double* values, double* rows);

}  // namespace colpick
