// The heap procedures behind heapSelect, written once over any entry type.
//
// heap_selection.cpp instantiates them on bare row numbers whose keys are read
// through the key column; the heaps of heap/ instantiate them on
// entries that carry their key (or its code) beside the row, which saves the
// indirect read but makes exactly the same comparisons and moves, so all give
// the same slots.
//
// `less(a, b)` must be the strict key comparison of two entries.
#pragma once

#include <cstdint>

#include "heap_selection.h"

namespace colpick::detail {

// The comparison of a column in which no key is less than another (equal
// keys, zeros of both signs, NaN): every test is false, so the procedures
// permute rows the same way whatever the keys.
struct NeverLess {
    template <typename Entry>
    bool operator()(const Entry&, const Entry&) const {
        return false;
    }
};

// The number of levels that every descent from `start` goes down in a heap
// whose holes below `half` have two children: all paths from one slot reach
// `half` within one level of each other, the rightmost first.
inline int sureLevels(Slot start, Slot half) {
    int levels = 0;
    for (std::int64_t rightmost = start; rightmost < half; rightmost = 2 * rightmost + 2) {
        ++levels;
    }
    return levels;
}

template <typename Entry, typename Less>
inline void raiseHoleOf(Entry* heap, Slot hole, Slot limit, Entry value, Less less) {
    Slot parent = (hole - 1) / 2;
    // Invariant: slot `hole` is empty and every entry moved down so far has a
    // key strictly less than value's. `limit < hole` is tested first so that
    // no parent above `limit` is read.
    while (limit < hole && less(heap[parent], value)) {
        heap[hole] = heap[parent];
        hole = parent;
        parent = (hole - 1) / 2;
    }
    heap[hole] = value;
}

template <typename Entry, typename Less>
inline void settleHoleOf(Entry* heap, Slot hole, Slot length, Entry value, Less less) {
    const Slot limit = hole;
    // Invariant: slot `hole` is empty. While it has two children (the test is
    // 2*hole + 2 < length, written so that it cannot overflow), the larger child
    // moves up; the left child only when the right one's key is strictly less,
    // so on equal keys or NaN the right child moves. Value is not compared on
    // the way down.
    while (hole < (length - 1) / 2) {
        // Computed, not branched on: which child is larger is a coin toss.
        const Slot child = 2 * hole + 2 - static_cast<Slot>(less(heap[2 * hole + 2], heap[2 * hole + 1]));
        heap[hole] = heap[child];
        hole = child;
    }
    // A lone left child in the last slot always moves up.
    if (length % 2 == 0 && hole == (length - 2) / 2) {
        heap[hole] = heap[length - 1];
        hole = length - 1;
    }
    raiseHoleOf(heap, hole, limit, value, less);
}

template <typename Entry, typename Less>
inline void buildHeapOf(Entry* heap, Slot length, Less less) {
    // Invariant: every subtree rooted above h, within the length, is a heap.
    for (Slot h = length / 2 - 1; h >= 0; --h) {
        settleHoleOf(heap, h, length, heap[h], less);
    }
}

template <typename Entry, typename Less>
inline void sortHeapOf(Entry* heap, Slot length, Less less) {
    // Invariant: slots 0..length-1 are a heap and slots past it hold the
    // entries already extracted, in the order of extraction from the back.
    while (length > 1) {
        const Entry value = heap[length - 1];
        heap[length - 1] = heap[0];
        --length;
        settleHoleOf(heap, Slot{0}, length, value, less);
    }
}

}  // namespace colpick::detail
