// Heap-based partial sort of row numbers.
//
// The procedures permute an array of row numbers and read keys through them;
// keys are never moved. Every comparison is a strict `<` on doubles, and every
// choice between two children is fixed, because the order in which equal keys
// and NaN keys come out is part of colpick's contract: another heap routine
// (for example one that stops its descent early) returns the same sets for
// distinct keys but places ties and NaN differently.
//
// Heap shape: slot 0 is the root, the children of slot s are 2s+1 and 2s+2,
// its parent is (s-1)/2. A heap over slots 0..L-1 has no child whose key is
// greater than its parent's key.
#pragma once

#include <cstdint>

namespace colpick {

using RowNumber = std::int32_t;  // a row of the key column, counted from 0
using Slot = std::int32_t;       // a position in the row-number buffer

// True exactly when keys[a] < keys[b]; false whenever either key is NaN and
// for +0 against -0 in either order.
inline bool keyLess(RowNumber a, RowNumber b, const double* keys) {
    return keys[a] < keys[b];
}

// Slot `hole` is empty; moves `value` up toward slot `limit` while its parent's
// key is strictly less than value's key, then stores it.
void raiseHole(RowNumber* buffer, Slot hole, Slot limit, RowNumber value, const double* keys);

// Slot `hole` is empty; the hole descends along the larger children to the
// bottom of the heap over slots 0..length-1, then `value` is raised from there.
void settleHole(RowNumber* buffer, Slot hole, Slot length, RowNumber value, const double* keys);

// Makes slots 0..length-1 a heap.
void buildHeap(RowNumber* buffer, Slot length, const double* keys);

// Turns the heap over slots 0..length-1 into ascending key order (when no key
// is NaN).
void sortHeap(RowNumber* buffer, Slot length, const double* keys);

// Selects k of the rows in slots 0..m-1 into slots 0..k-1: the k smallest, in
// ascending order, when no key is NaN. Slots 0..m-1 always hold a permutation
// of the rows they held on entry. Requires 0 <= k <= m.
void heapSelect(RowNumber* buffer, Slot k, Slot m, const double* keys);

}  // namespace colpick
