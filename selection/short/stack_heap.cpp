#include "selection/short/stack_heap.h"

#include "selection/heap_selection.h"
#include "selection/short/key_row_settle.h"
#include "selection/target.h"

namespace colpick {
namespace {

// The scans of the heaps test this many keys against the root at once and
// pass over them when none is below it, as most are once the heap holds
// small keys (integers 0..9, m = 256, k = 2: 1.0 ns a key against 1.16 key
// by key; even for the other shapes measured; other block sizes not tried).
constexpr std::int32_t kScanBlock = 4;

// Calls enter(q) for each row q from `first` on, in order, whose key is
// strictly less than root(), which enter may lower.
template <typename Root, typename Enter>
inline void scanBelowRoot(const double* column, std::int32_t first, std::int32_t m, Root root, Enter enter) {
    std::int32_t q = first;
    // Invariant: rows first..q-1 are scanned.
    for (; q + kScanBlock <= m; q += kScanBlock) {
        const double bound = root();
        bool any = false;
        for (std::int32_t i = 0; i < kScanBlock; ++i) {
            any |= column[q + i] < bound;
        }
        if (any) {
            for (std::int32_t i = q; i < q + kScanBlock; ++i) {
                if (column[i] < root()) {
                    enter(i);
                }
            }
        }
    }
    for (; q < m; ++q) {
        if (column[q] < root()) {
            enter(q);
        }
    }
}

// True when every key equals the first (zeros of both signs are equal keys;
// a NaN equals nothing).
bool allKeysEqual(const double* column, std::int32_t m) {
    bool equal = true;
    for (std::int32_t i = 1; i < m; ++i) {
        equal &= column[i] == column[0];
    }
    return equal;
}

// The heap's entries, in two arrays (key_row_settle.h).
using StackEntries = KeyRowHeap<kMostShortRows>;

// settleHole on the one heap.
inline void settleStackHole(StackEntries& heap, Slot hole, Slot length, double valueKey, RowNumber valueRow) {
    StackEntries* const heaps[1] = {&heap};
    settleKeyRowLanes<1>(heaps, hole, length, &valueKey, &valueRow);
}

// heapSelect on one column for 1 <= k <= m, writing the k values and rows.
void selectByStackHeap(const double* column, std::int32_t m, std::int32_t k, double* values,
                       double* rows) {
    StackEntries heap;
    heap.keyAt(-1) = 0.0;  // compared, never taken
    heap.rowAt(-1) = 0;
    for (std::int32_t i = 0; i < k; ++i) {
        heap.keyAt(i) = column[i];
        heap.rowAt(i) = i;
    }
    for (Slot h = k / 2 - 1; h >= 0; --h) {
        settleStackHole(heap, h, k, heap.keyAt(h), heap.rowAt(h));
    }
    // Invariant: the heap is heapSelect's heap after the rows scanned.
    scanBelowRoot(column, k, m, [&] { return heap.keyAt(0); },
                  [&](std::int32_t q) { settleStackHole(heap, 0, k, column[q], q); });
    // Invariant: slots 0..length-1 are a heap, slots past it hold the entries
    // already extracted.
    for (Slot length = k; length > 1;) {
        const double lastKey = heap.keyAt(length - 1);
        const RowNumber lastRow = heap.rowAt(length - 1);
        heap.move(length - 1, 0);
        --length;
        settleStackHole(heap, 0, length, lastKey, lastRow);
    }
    for (std::int32_t i = 0; i < k; ++i) {
        detail::writeHeldKey(values + i, heap.keyAt(i), column + heap.rowAt(i));
    }
    if (rows != nullptr) {
        for (std::int32_t i = 0; i < k; ++i) {
            rows[i] = static_cast<double>(heap.rowAt(i)) + 1.0;
        }
    }
}

}  // namespace

// heapSelect with k = 2, followed step by step. Building the heap of rows 0
// and 1 moves row 1 to the root unless its key is strictly less than row 0's.
// A row q whose key is strictly less than the root's replaces it: the child
// moves up into the root's slot, then q rises above it only if the child's key
// is strictly less than q's. Sorting the two slots puts the child first.
void selectTwoInRegisters(const double* column, std::int32_t m, double* values, double* rows) {
    const bool ordered = column[1] < column[0];
    double rootKey = ordered ? column[0] : column[1];
    std::int32_t rootRow = ordered ? 0 : 1;
    double childKey = ordered ? column[1] : column[0];
    std::int32_t childRow = ordered ? 1 : 0;
    // Invariant: (root, child) is heapSelect's heap after the rows scanned.
    scanBelowRoot(column, 2, m, [&] { return rootKey; }, [&](std::int32_t q) {
        const double x = column[q];
        const bool rises = childKey < x;
        rootKey = rises ? x : childKey;
        rootRow = rises ? q : childRow;
        childKey = rises ? childKey : x;
        childRow = rises ? childRow : q;
    });
    detail::writeHeldKey(values, childKey, column + childRow);
    detail::writeHeldKey(values + 1, rootKey, column + rootRow);
    if (rows != nullptr) {
        rows[0] = static_cast<double>(childRow) + 1.0;
        rows[1] = static_cast<double>(rootRow) + 1.0;
    }
}

StackHeap::StackHeap(ColumnShape shape) : shape_(shape) {
    const double equalKeys[kMostShortRows] = {};
    double values[kMostShortRows];
    selectByStackHeap(equalKeys, shape.m, shape.k, values, equalKeysRows_);
}

void StackHeap::select(const double* column, double* values, double* rows) const {
    const std::int32_t k = shape_.k;
    if (!allKeysEqual(column, shape_.m)) {
        selectByStackHeap(column, shape_.m, k, values, rows);
        return;
    }
    for (std::int32_t i = 0; i < k; ++i) {
        detail::copyBits(values + i, column + static_cast<std::int32_t>(equalKeysRows_[i]) - 1);
    }
    if (rows != nullptr) {
        for (std::int32_t i = 0; i < k; ++i) {
            rows[i] = equalKeysRows_[i];
        }
    }
}

}  // namespace colpick
