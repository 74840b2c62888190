// Columns in which no key is less than another: every key equal to the
// first (zeros of both signs are equal keys), a constant column say. No
// comparison of heapSelect then ever holds, so its scan replaces nothing and
// its build and sort permute rows 0..k-1 the same way whatever the keys and
// whatever m: such a column is answered by that permutation, found once.
#pragma once

#include <cstdint>

#include "selection/heap/key_blocks.h"
#include "selection/heap_procedures.h"
#include "selection/heap_selection.h"
#include "selection/target.h"
#include "selection/vector128.h"

namespace colpick {

// True when every key of the column equals the first (a NaN equals
// nothing): a test that passes over a column of equal keys at the speed of
// memory and stops at the first block with a key unlike the first, well
// before any other way would have read the column.
inline bool everyKeyEqualsFirst(const double* column, std::int32_t m) {
    constexpr std::int32_t kBlock = detail::kKeyBlock;
    constexpr std::int32_t kAhead = detail::kFetchAhead;
    const double first = column[0];
    std::int32_t q = 0;
#if defined(COLPICK_VECTORS)
    const vec::Doubles bound = vec::set1_pd(first);
    // Invariant: rows 0..q-1 equal the first.
    for (; q <= m - kBlock; q += kBlock) {
        if (m - q > kAhead) {
            detail::fetchLine(column + q + kAhead);
            detail::fetchLine(column + q + kAhead + kBlock / 2);
        }
        vec::Doubles differ = vec::setzero_pd();
        for (std::int32_t i = 0; i < kBlock; i += 2) {
            differ = vec::or_pd(differ, vec::cmpneq_pd(vec::loadu_pd(column + q + i), bound));
        }
        if (vec::movemask_pd(differ) != 0) {
            return false;
        }
    }
#endif
    for (; q < m; ++q) {
        if (!(column[q] == first)) {
            return false;
        }
    }
    return true;
}

// Writes to order[0..k-1] the rows that heapSelect leaves in slots 0..k-1
// when no comparison holds.
inline void makeFixedOrder(RowNumber* order, Slot k) {
    for (RowNumber row = 0; row < k; ++row) {
        order[row] = row;
    }
    detail::buildHeapOf(order, k, detail::NeverLess{});
    detail::sortHeapOf(order, k, detail::NeverLess{});
}

}  // namespace colpick
