// settleHole on heaps whose keys and rows are kept in two arrays, with trip
// counts that depend on the heap's start and length alone (lane_heaps.h says
// why), for L heaps at once: the lane heaps in memory take four columns in
// lockstep, the stack heap one column.
#pragma once

#include <cstdint>

#include "selection/heap_procedures.h"
#include "selection/heap_selection.h"

namespace colpick {

// A heap of up to kSlots slots: slot s at key[s + 1] and row[s + 1], slot -1
// as room for the comparison the settle's last level makes when it has no
// children to compare. (Entries of a key and a row side by side would be
// written in two parts and read whole, which the processor cannot forward
// from its store buffer.)
template <int kSlots>
struct KeyRowHeap {
    double key[kSlots + 1];
    RowNumber row[kSlots + 1];

    double& keyAt(Slot s) { return key[s + 1]; }
    RowNumber& rowAt(Slot s) { return row[s + 1]; }
    void move(Slot to, Slot from) {
        key[to + 1] = key[from + 1];
        row[to + 1] = row[from + 1];
    }
};

namespace detail {

// The depth of slot s in a heap: 0 for the root.
inline int depthOf(Slot s) {
    int depth = 0;
    for (std::uint32_t x = static_cast<std::uint32_t>(s) + 1; x > 1; x >>= 1) {
        ++depth;
    }
    return depth;
}

}  // namespace detail

// settleHole on L heaps at once: slot `start` of every heap is empty and
// (keys[i], rows[i]) goes into heaps[i]. Each heap gets exactly settleHole's
// comparisons and moves, and moves into its hole that change nothing it
// keeps.
template <int L, typename Heap>
inline void settleKeyRowLanes(Heap* const* heaps, Slot start, Slot length, const double* keys,
                              const RowNumber* rows) {
    const Slot half = (length - 1) / 2;  // a hole below it has two children
    Slot hole[L];
    for (int i = 0; i < L; ++i) {
        hole[i] = start;
    }
    // Invariant: every lane's hole is at the same depth and empty.
    for (int level = detail::sureLevels(start, half); level > 0; --level) {
        for (int i = 0; i < L; ++i) {
            const Slot right = 2 * hole[i] + 2;
            const Slot child = right - static_cast<Slot>(heaps[i]->keyAt(right) < heaps[i]->keyAt(right - 1));
            heaps[i]->move(hole[i], child);
            hole[i] = child;
        }
    }
    const bool loneChild = length % 2 == 0;
    for (int i = 0; i < L; ++i) {
        Heap* heap = heaps[i];
        Slot h = hole[i];
        // The one level more that a path left of the rightmost may have:
        // when it has none, slots h-1 and h are compared in place of the
        // children and the hole is copied onto itself.
        const bool deeper = h < half;
        const Slot right = deeper ? 2 * h + 2 : h;
        const Slot choice = right - static_cast<Slot>(heap->keyAt(right) < heap->keyAt(right - 1));
        const Slot child = deeper ? choice : h;
        heap->move(h, child);
        h = child;
        // A lone left child in the last slot always moves up.
        const Slot last = loneChild && h == (length - 2) / 2 ? length - 1 : h;
        heap->move(h, last);
        hole[i] = last;
    }
    // Invariant: slot hole[i] is empty and every entry moved down so far has
    // a key strictly less than keys[i]; a lane that stopped copies its parent
    // into its hole, which the value then overwrites.
    for (int step = detail::depthOf(length - 1) - detail::depthOf(start); step > 0; --step) {
        for (int i = 0; i < L; ++i) {
            const Slot h = hole[i];
            const Slot parent = (h - 1) / 2;
            const bool rises = (start < h) & (heaps[i]->keyAt(parent) < keys[i]);
            heaps[i]->move(h, parent);
            hole[i] = rises ? parent : h;
        }
    }
    for (int i = 0; i < L; ++i) {
        heaps[i]->keyAt(hole[i]) = keys[i];
        heaps[i]->rowAt(hole[i]) = rows[i];
    }
}

}  // namespace colpick
