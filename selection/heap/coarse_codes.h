// Coarse codes: 8-byte heap entries for columns whose keys do not code into
// them exactly (continuous doubles over many binades, such as distances,
// whose ordered bits span some 57 bits beside a row of 17), proved exact
// column by column.
//
// The coarse code of a key is its exact code (key_code.h) with as many more
// low bits dropped as leave room for the row: (u(x) - lowest) >> shift with
// shift raised. It never breaks the keys' order (x < y gives code(x) <=
// code(y)) and maps equal keys to equal codes; it keeps strict order too
// except where two distinct keys fall on one code. A heap on coarse codes
// therefore makes heapSelect's every comparison, and so its every move,
// unless it compares two distinct keys of one code. The proof shows that it
// never did, from what the heap leaves behind:
//   * every entry that was ever in the heap (rows 0..k-1 and each scanned row
//     that replaced the root) was either pushed out as a root or is in the
//     final k slots. Each root pushed out is the greatest code in the heap,
//     and the entry that replaces it is below it, so the roots pushed out
//     come in non-increasing code, each no less than every final entry; the
//     final slots are in ascending code. So the entries of one code are, in
//     each of the two lists, side by side, and between the lists they meet
//     only at the last root pushed out and the final greatest: comparing
//     the keys of neighbours of one code there shows whether every entry of
//     a code had one key;
//   * a scanned row is compared with the root and, when not below it, never
//     enters the heap: such a row of the root's code must not have a key
//     below the root's. It is checked as it is passed over;
//   * rows the scan never tests by their code have keys not below the
//     root's, tested as doubles.
// Where the proof fails, the column is selected again with 16-byte entries.
// It rarely does on continuous keys: distances in [0, 1) in 1e5 rows lose 10
// bits, and two of them must lie within about 2^-42 of each other's value.
//
// The keys are read back from the column: the codes no longer hold them.
#pragma once

#include <cstdint>

#include "selection/heap/batched_heap.h"
#include "selection/heap/key_code.h"
#include "selection/heap_selection.h"

namespace colpick {

// The coarse code of a tooWide column (codeColumn): the exact one with
// codeBits narrowed to 64 - rowBits.
inline KeyCode coarseCode(const KeyCode& exact) {
    KeyCode coarse = exact;
    const int over = exact.codeBits + exact.rowBits - 64;
    coarse.shift += over;
    coarse.codeBits -= over;
    return coarse;
}

// The proof, for the columns of one batch of the batched heap, whose heaps
// report each root they push out and each scanned row they pass over.
class CoarseProof {
public:
    CoarseProof(const double* const* columns, std::uint64_t rowMask) : columns_(columns), rowMask_(rowMask) {}

    // The root of lane `lane` is about to be pushed out.
    void evicting(int lane, std::uint64_t root) {
        if (anyEvicted_[lane] && sameCode(root, lastEvicted_[lane]) && keyOf(lane, root) != keyOf(lane, lastEvicted_[lane])) {
            refuted_[lane] = true;
        }
        lastEvicted_[lane] = root;
        anyEvicted_[lane] = true;
    }

    // A scanned row's entry was found not below the root's.
    void passingOver(int lane, std::uint64_t scanned, std::uint64_t root) {
        if (sameCode(scanned, root) && keyOf(lane, scanned) < keyOf(lane, root)) {
            refuted_[lane] = true;
        }
    }

    // Whether the heap of lane `lane`, whose final slots 0..k-1 are
    // `entries`, made heapSelect's steps.
    bool holds(int lane, const std::uint64_t* entries, Slot k) const {
        if (refuted_[lane]) {
            return false;
        }
        // Invariant: the entries of one code among slots 0..s-1 have one key.
        for (Slot s = 1; s < k; ++s) {
            if (sameCode(entries[s], entries[s - 1]) && keyOf(lane, entries[s]) != keyOf(lane, entries[s - 1])) {
                return false;
            }
        }
        const std::uint64_t last = lastEvicted_[lane];
        return !(anyEvicted_[lane] && sameCode(last, entries[k - 1]) && keyOf(lane, last) != keyOf(lane, entries[k - 1]));
    }

private:
    bool sameCode(std::uint64_t a, std::uint64_t b) const { return ((a ^ b) & ~rowMask_) == 0; }
    double keyOf(int lane, std::uint64_t entry) const { return columns_[lane][entry & rowMask_]; }

    const double* const* columns_;
    std::uint64_t rowMask_;
    std::uint64_t lastEvicted_[BatchedHeap::kLanes] = {};
    bool anyEvicted_[BatchedHeap::kLanes] = {};
    bool refuted_[BatchedHeap::kLanes] = {};
};

}  // namespace colpick
