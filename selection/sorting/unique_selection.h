// When only one selection is possible, and writing it.
//
// When a column has no NaN, its k smallest keys are strictly increasing, and
// the k-th of them is strictly less than every key left out, the heap
// selection can only yield those k rows in ascending order; so can any exact
// sort. The shortcuts sort their candidates and answer only after these
// checks.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "selection/column_shape.h"
#include "selection/sorting/ordered_keys.h"

namespace colpick {

// Evenly spaced samples of a column of m keys: about one key in sixteen, at
// most kMostSamples, so that they cost little beside a pass over the column.
constexpr int kMostSamples = 512;

inline int sampleCountFor(std::int32_t m) {
    return std::max(std::min<std::int32_t>(m / 16, kMostSamples), std::min(m, 32));
}

// The rank whose key bounds the next column, for the shortcuts that carry a
// bound from column to column: the next column's count of keys below it
// varies by about the square root of the rank, and falling short of k costs
// another pass or a heap selection.
inline std::int32_t carriedRankFor(std::int32_t k) {
    return k + static_cast<std::int32_t>(5.0 * std::sqrt(static_cast<double>(k))) + 8;
}

// An upper bound on the k-th smallest key of `column`, estimated from evenly
// spaced samples, infinite for k = m. Returns false when the samples show a
// NaN, a tie that surely or probably lies at or below the k-th key (ties
// above it do not change the result), or keys in ascending order: then the
// heap selection is cheaper, or bound to decide anyway. A prediction only:
// the callers' final check is what proves the result.
bool estimateBound(const double* column, ColumnShape shape, double* bound);

// Given `count` keys in ascending order (keyAt(i) is the i-th), at least k of
// them, all that are not among them being greater: true when the k smallest
// are strictly increasing and the k-th is strictly less than the next, so
// that they are the only selection possible.
template <class KeyAt>
bool smallestAreUnique(KeyAt keyAt, std::int32_t count, std::int32_t k) {
    const std::int32_t checked = count > k ? k + 1 : k;
    for (std::int32_t i = 1; i < checked; ++i) {
        if (!(keyAt(i - 1) < keyAt(i))) {
            return false;
        }
    }
    return true;
}

// Given the candidates sorted by key, every key of the column that is not a
// candidate being greater than each candidate's: when the k smallest are the
// only selection possible (smallestAreUnique), writes their values and
// 1-based rows (unless `rows` is null) and returns true; otherwise writes
// nothing and returns false.
bool writeUniqueSelection(const double* column, const SortEntry* sorted, std::int32_t count,
                          std::int32_t k, double* values, double* rows);

}  // namespace colpick
