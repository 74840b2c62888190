#include "selection/short/stack_heap.h"

#include "selection/heap_selection.h"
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

// The heap's entries, kept as two arrays of the same slots: the keys, which
// every comparison reads, and the rows. (Entries of a key and a row side by
// side are written in two parts and read whole, which the processor cannot
// forward from its store buffer.)
struct StackEntries {
    double key[kMostShortRows];
    RowNumber row[kMostShortRows];

    void move(Slot to, Slot from) {
        key[to] = key[from];
        row[to] = row[from];
    }
};

// heapSelect's hole settle: the hole descends to the bottom along the larger
// child (the right one unless its key is strictly less than the left's),
// then the entry (valueKey, valueRow) rises toward `hole`'s first slot while
// its parent's key is strictly less.
inline void settleStackHole(StackEntries& heap, Slot hole, Slot length, double valueKey, RowNumber valueRow) {
    const Slot limit = hole;
    // Invariant: slot `hole` is empty; while it has two children below
    // `length`, the larger moves up into it (computed, not branched on).
    while (hole < (length - 1) / 2) {
        const Slot child = 2 * hole + 2 - static_cast<Slot>(heap.key[2 * hole + 2] < heap.key[2 * hole + 1]);
        heap.move(hole, child);
        hole = child;
    }
    // A lone left child in the last slot always moves up.
    if (length % 2 == 0 && hole == (length - 2) / 2) {
        heap.move(hole, length - 1);
        hole = length - 1;
    }
    // Invariant: slot `hole` is empty and every entry moved down so far has a
    // key strictly less than value's.
    while (limit < hole && heap.key[(hole - 1) / 2] < valueKey) {
        heap.move(hole, (hole - 1) / 2);
        hole = (hole - 1) / 2;
    }
    heap.key[hole] = valueKey;
    heap.row[hole] = valueRow;
}

// heapSelect on one column for 1 <= k <= m, writing the k values and rows.
void selectByStackHeap(const double* column, std::int32_t m, std::int32_t k, double* values,
                       double* rows) {
    StackEntries heap;
    for (std::int32_t i = 0; i < k; ++i) {
        heap.key[i] = column[i];
        heap.row[i] = i;
    }
    for (Slot h = k / 2 - 1; h >= 0; --h) {
        settleStackHole(heap, h, k, heap.key[h], heap.row[h]);
    }
    // Invariant: the heap is heapSelect's heap after the rows scanned.
    scanBelowRoot(column, k, m, [&] { return heap.key[0]; },
                  [&](std::int32_t q) { settleStackHole(heap, 0, k, column[q], q); });
    // Invariant: slots 0..length-1 are a heap, slots past it hold the entries
    // already extracted.
    for (Slot length = k; length > 1;) {
        const double lastKey = heap.key[length - 1];
        const RowNumber lastRow = heap.row[length - 1];
        heap.move(length - 1, 0);
        --length;
        settleStackHole(heap, 0, length, lastKey, lastRow);
    }
    for (std::int32_t i = 0; i < k; ++i) {
        detail::writeHeldKey(values + i, heap.key[i], column + heap.row[i]);
    }
    if (rows != nullptr) {
        for (std::int32_t i = 0; i < k; ++i) {
            rows[i] = static_cast<double>(heap.row[i]) + 1.0;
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
