#include "heap_selection.h"

#include "heap_procedures.h"

namespace colpick {
namespace {

// The strict key comparison of two row numbers, as the heap procedures use it.
struct RowKeyLess {
    const double* keys;
    bool operator()(RowNumber a, RowNumber b) const { return keyLess(a, b, keys); }
};

}  // namespace

void raiseHole(RowNumber* buffer, Slot hole, Slot limit, RowNumber value, const double* keys) {
    detail::raiseHoleOf(buffer, hole, limit, value, RowKeyLess{keys});
}

void settleHole(RowNumber* buffer, Slot hole, Slot length, RowNumber value, const double* keys) {
    detail::settleHoleOf(buffer, hole, length, value, RowKeyLess{keys});
}

void buildHeap(RowNumber* buffer, Slot length, const double* keys) {
    detail::buildHeapOf(buffer, length, RowKeyLess{keys});
}

void sortHeap(RowNumber* buffer, Slot length, const double* keys) {
    detail::sortHeapOf(buffer, length, RowKeyLess{keys});
}

void heapSelect(RowNumber* buffer, Slot k, Slot m, const double* keys) {
    const RowKeyLess less{keys};
    if (k >= 2) {
        detail::buildHeapOf(buffer, k, less);
    }
    // Invariant: slots 0..k-1 are a heap of the k rows kept so far, and slots
    // 0..m-1 hold a permutation of the rows they held on entry. A scanned row
    // replaces the root only on a strictly smaller key; the root moves to its
    // slot. With k = 0 the "heap" is empty and slot 0 is simply exchanged.
    for (Slot q = k; q < m; ++q) {
        if (less(buffer[q], buffer[0])) {
            const RowNumber value = buffer[q];
            buffer[q] = buffer[0];
            detail::settleHoleOf(buffer, Slot{0}, k, value, less);
        }
    }
    detail::sortHeapOf(buffer, k, less);
}

}  // namespace colpick
