// Columns whose selection needs no heap, found by a test that most columns
// fail at their first keys:
//   * every key equal to the first (zeros of both signs are equal keys), a
//     constant column say. No comparison of heapSelect then ever holds, so
//     its scan replaces nothing and its build and sort permute rows 0..k-1
//     the same way whatever the keys and whatever m: the fixed order, found
//     once;
//   * keys strictly ascending, or strictly descending, down the column (data
//     already sorted): the k least keys are then the first k rows, or the
//     last k from the bottom up, each below the next and below every other
//     key, the only result heapSelect can give.
#pragma once

#include <cstdint>

#include "selection/column_shape.h"
#include "selection/heap/key_blocks.h"
#include "selection/heap_procedures.h"
#include "selection/heap_selection.h"
#include "selection/target.h"
#include "selection/vector128.h"

namespace colpick {

// True when every key of the column equals the first (a NaN equals
// nothing): a test that passes over a column of equal keys at the speed of
// memory and stops at the first block with a key unlike the first.
inline bool everyKeyEqualsFirst(const double* column, std::int32_t m) {
    const double first = column[0];
    std::int32_t q = 0;
#if defined(COLPICK_VECTORS)
    constexpr std::int32_t kBlock = detail::kKeyBlock;
    constexpr std::int32_t kAhead = detail::kFetchAhead;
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

enum class KnownOrder { none, allEqual, ascending, descending };

namespace detail {

// Whether each of rows q..m-1 (q >= 1) is strictly above (rising) or below
// the row before it: at the speed of memory, a block at a time, each pair of
// keys loaded once and set beside the pair before it.
template <bool rising>
inline bool inStrictOrderFrom(const double* column, std::int32_t q, std::int32_t m) {
    const auto follows = [](double before, double after) { return rising ? before < after : before > after; };
#if defined(COLPICK_VECTORS)
    constexpr std::int32_t kBlock = kKeyBlock;
    const auto inOrder = [](vec::Doubles before, vec::Doubles after) {
        return rising ? vec::cmplt_pd(before, after) : vec::cmpgt_pd(before, after);
    };
    // Invariant: rows 0..q-1 are in order, and `last` holds row q - 1.
    vec::Doubles last = vec::set1_pd(column[q - 1]);
    for (; q <= m - kBlock; q += kBlock) {
        vec::Doubles held = vec::cmpeq_pd(vec::setzero_pd(), vec::setzero_pd());
        for (std::int32_t i = 0; i < kBlock; i += 2) {
            const vec::Doubles pair = vec::loadu_pd(column + q + i);
            held = vec::and_pd(held, inOrder(vec::shuffle_pd<1>(last, pair), pair));
            last = pair;
        }
        if (vec::movemask_pd(held) != 3) {
            return false;
        }
    }
#endif
    for (; q < m; ++q) {
        if (!follows(column[q - 1], column[q])) {
            return false;
        }
    }
    return true;
}

}  // namespace detail

// The first keys a column's order is tested on at once, before any branch:
// a test that random keys pass once in 24 (in either direction), so that the
// branch after it is foreseen, and keys 0..9 once in a thousand.
constexpr std::int32_t kKeysProbed = 4;

// The orders a caller looks for; a column of another is read no further
// than its first keys.
struct SoughtOrders {
    bool equal;
    bool rising;
    bool falling;
};

constexpr SoughtOrders kEveryKnownOrder{true, true, true};
constexpr SoughtOrders kEqualKeysOnly{true, false, false};

// The column's known order among those sought, or none. For m = 1 every key
// equals the first.
inline KnownOrder knownOrderOf(const double* column, std::int32_t m, SoughtOrders sought) {
    const std::int32_t probed = m < kKeysProbed ? m : kKeysProbed;
    bool equal = sought.equal;
    bool rising = sought.rising;
    bool falling = sought.falling;
    for (std::int32_t i = 1; i < probed; ++i) {
        equal = equal & (column[i] == column[0]);
        rising = rising & (column[i - 1] < column[i]);
        falling = falling & (column[i - 1] > column[i]);
    }
    if (!(equal | rising | falling)) {
        return KnownOrder::none;
    }
    if (equal) {
        return everyKeyEqualsFirst(column, m) ? KnownOrder::allEqual : KnownOrder::none;
    }
    const bool inOrder = rising ? detail::inStrictOrderFrom<true>(column, probed, m)
                                : detail::inStrictOrderFrom<false>(column, probed, m);
    if (!inOrder) {
        return KnownOrder::none;
    }
    return rising ? KnownOrder::ascending : KnownOrder::descending;
}

// Writes the selection of a column in a strict order, ascending or
// descending, of m keys.
inline void writeOrderedColumn(KnownOrder order, const ColumnTarget& target, std::int32_t m, std::int32_t k) {
    if (order == KnownOrder::ascending) {
        writeSelectedRows(target, k, [](Slot s) { return s; });
    } else {
        writeSelectedRows(target, k, [m](Slot s) { return m - 1 - s; });
    }
}

// The rows that heapSelect leaves in slots 0..k-1 when no comparison holds,
// in room for k rows that the caller gives, made for the first column that
// needs them.
class FixedOrder {
public:
    FixedOrder(RowNumber* rows, Slot k) : rows_(rows), k_(k) {}

    void write(const ColumnTarget& target) {
        if (!made_) {
            make();
            made_ = true;
        }
        writeSelectedRows(target, k_, [this](Slot s) { return rows_[s]; });
    }

private:
    void make() {
        for (RowNumber row = 0; row < k_; ++row) {
            rows_[row] = row;
        }
        detail::buildHeapOf(rows_, k_, detail::NeverLess{});
        detail::sortHeapOf(rows_, k_, detail::NeverLess{});
    }

    RowNumber* rows_;
    Slot k_;
    bool made_ = false;
};

// Writes the selection of a column of a known order (not none) of shape's m
// keys.
inline void writeKnownOrder(KnownOrder order, const ColumnTarget& target, ColumnShape shape, FixedOrder& fixed) {
    if (order == KnownOrder::allEqual) {
        fixed.write(target);
    } else {
        writeOrderedColumn(order, target, shape.m, shape.k);
    }
}

}  // namespace colpick
