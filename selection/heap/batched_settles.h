// The settles of the batched heap (batched_heap.h): settleHole on the heaps
// of several columns at once, one level of each in turn, so that their
// dependent loads overlap; and the build and the sort made of them. Each
// heap gets exactly settleHole's comparisons and moves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "selection/heap/batched_heap.h"
#include "selection/heap_procedures.h"
#include "selection/heap_selection.h"
#include "selection/sorting/ordered_keys.h"
#include "selection/target.h"

namespace colpick {
namespace batched {

// A heap entry that carries its key, for columns that cannot be coded.
using KeyedEntry = KeyedRow;

constexpr std::size_t kLine = 64;

using detail::fetchLine;

// Asks for the line that holds the descendants of `hole` as many levels down
// as fill one line (four for entries of 4 bytes, three for 8, two for 16):
// one level is too late to hide a load from the outer caches, and a second
// line costs more than it saves. With slot -1 of the heap on a line boundary, they do fill
// one line. Near the bottom, where the
// heap has no such slots, it asks for the last slot instead: a request that
// costs nothing, where a test would be a branch taken on some paths and not
// on others.
template <typename Entry>
inline void fetchDescendants(const Entry* heap, std::ptrdiff_t hole, Slot length) {
    constexpr std::ptrdiff_t perLine = kLine / sizeof(Entry);
    static_assert(perLine * sizeof(Entry) == kLine && (perLine & (perLine - 1)) == 0,
                  "entries fill lines, and a power of two of them a line");
    const std::ptrdiff_t descendant = (hole + 1) * perLine - 1;
    fetchLine(heap + (descendant < length ? descendant : length - 1));
}


// One level of a descent: the larger child of `hole` moves up into it, the
// right one unless the left one's key is strictly greater.
template <typename Entry, typename Less>
inline std::ptrdiff_t descendOnce(Entry* heap, std::ptrdiff_t hole, Less less) {
    const std::ptrdiff_t right = 2 * hole + 2;
    // Computed, not branched on: which child is larger is a coin toss.
    const std::ptrdiff_t child = right - static_cast<std::ptrdiff_t>(less(heap[right], heap[right - 1]));
    heap[hole] = heap[child];
    return child;
}

// How many levels of a scanned key's raise are taken without a branch: it
// stops after none, one or two about as often as not, a coin toss for a
// branch, whose misses empty the pipeline of every lane's loads. Measured
// on 1e5 rows, k = m / 10, keys rounded to 24 bits and integers 0..999:
// the heap 1.06 and 1.08 times faster with 3 levels, 1.05 with 2, 1.02
// with 1 (against the branch on every level).
constexpr int kUnbranchedRaise = 3;

// None for keyed entries, which then settle as in the build and the sort:
// selecting 16 bytes without a branch costs more than the branch's misses
// (distances, k = m / 10: no faster), and a second form of their settle
// compiled the build and the sort worse (k = m: 1.04 times slower).
template <typename Entry>
constexpr int unbranchedRaise() {
    return sizeof(Entry) <= sizeof(std::uint64_t) ? kUnbranchedRaise : 0;
}

// raiseHoleOf on L heaps at once, the first kUnbranchedRaise levels without
// a branch. Each of those steps moves the parent down when raiseHoleOf
// would, and otherwise stores the value in the hole; once a raise has
// stopped, its hole and parent stay as they are, so each later step stores
// the value in the same slot again.
template <int L, typename Entry, typename Less>
inline void raiseLanes(Entry* const* heaps, std::ptrdiff_t* hole, Slot start, const Entry* values, Less less) {
    bool rising[L];
    for (int i = 0; i < L; ++i) {
        rising[i] = true;
    }
    for (int level = 0; level < unbranchedRaise<Entry>(); ++level) {
        for (int i = 0; i < L; ++i) {
            Entry* heap = heaps[i];
            const std::ptrdiff_t h = hole[i];
            const std::ptrdiff_t parent = (h - 1) / 2;
            rising[i] = start < h && less(heap[parent], values[i]);
            heap[h] = rising[i] ? heap[parent] : values[i];
            hole[i] = rising[i] ? parent : h;
        }
    }
    for (int i = 0; i < L; ++i) {
        if (rising[i]) {
            detail::raiseHoleOf(heaps[i], static_cast<Slot>(hole[i]), start, values[i], less);
        }
    }
}

// The descendants of the first kHotSlots slots of each packed heap stay in
// the nearer caches between descents, so asking for their lines only costs
// instructions; below them the lines are asked for without the test for
// the heap's end wherever the rightmost hole's descendants exist (integers
// 0..999, 1e5 rows: 1024 slots about 1.05 times faster than asking from the
// root at k = m and at k = m / 10, 4096 a further 1.03 at both; 16384 did
// no better, and 8-byte entries gained nothing from skipping the top lines).
constexpr std::ptrdiff_t kHotSlots = 4096;

template <typename Entry>
constexpr std::ptrdiff_t hotSlots() {
    return sizeof(Entry) == sizeof(std::uint32_t) ? kHotSlots : 0;
}

// sureLevels without its loop, whose one step a level is a chain of
// dependent instructions at the start of every settle from the root: the
// levels j at which the rightmost hole, (start + 2) * 2^j - 2, is below
// half (integers 0..999, 1e5 rows, k = m / 10: 1.04 times faster).
inline int levelsWithTwoChildren(Slot start, Slot half) {
    const std::uint64_t first = static_cast<std::uint64_t>(start) + 2;
    const std::uint64_t last = static_cast<std::uint64_t>(half) + 1;
    if (half <= start) {
        return 0;
    }
    const int shift = bitWidth(last) - bitWidth(first);
    return (first << shift) <= last ? shift + 1 : shift;
}

// The end of a settle's descent, once every level on which all paths from
// its start have two children is done: the one level more that a path left
// of the rightmost may have, without a branch (when it has none, slots h-1
// and h are compared in place of the children, slot -1 being room kept for
// that, and the hole is copied onto itself), then a lone left child in the
// last slot, which always moves up. Returns the hole at the bottom.
template <typename Entry, typename Less>
inline Slot descendLastLevels(Entry* heap, Slot h, Slot length, Less less) {
    const Slot half = (length - 1) / 2;  // a hole below it has two children
    const bool deeper = h < half;
    const Slot right = deeper ? 2 * h + 2 : h;
    const Slot choice = right - static_cast<Slot>(less(heap[right], heap[right - 1]));
    const Slot child = deeper ? choice : h;
    heap[h] = heap[child];
    h = child;
    if (length % 2 == 0 && h == (length - 2) / 2) {
        heap[h] = heap[length - 1];
        h = length - 1;
    }
    return h;
}

// The first hole of a keyed descent that asks for lines ahead: above it the
// lines asked for lie in the top eight levels of the heaps, 16 KB for four
// lanes, which stay in the first-level cache, so the requests only cost
// instructions (distances, 1e5 rows, k = m: 1.1 times faster than asking at
// every level).
constexpr std::ptrdiff_t kFirstFetchedHole = 31;

// Whether the build's and the sort's settles take the last levels of every
// lane before any lane's raise, so that the lanes' loads of those levels
// overlap, in place of each lane's raise right after its own last levels.
// 1e5 x 20, k = m / 10, medians of three alternating runs: the 64-bit module
// 1.06 times faster on integers 0..999 and on keys rounded to 24 bits, 1.05
// on distances; colpick.mexw32 1.03 on distances. In 32-bit builds 4-byte
// entries keep each lane's raise with its last levels: apart, integers
// 0..999 were 1.06 times faster at k = m / 10 but 1.03 slower at k = m
// (4.02 to 3.92 times std::partial_sort, below its target of 4).
constexpr bool kRaisesAfterEveryLaneOf4Bytes = sizeof(void*) >= sizeof(std::uint64_t);

template <typename Entry>
constexpr bool raisesAfterEveryLane() {
    return sizeof(Entry) > sizeof(std::uint32_t) || kRaisesAfterEveryLaneOf4Bytes;
}

// settleHole on L heaps at once: slot `start` of every heap is empty and
// values[i] goes into heaps[i]. Each heap gets exactly the comparisons and
// moves of settleHole; the lanes only take their steps in turn. `scanning`
// raises the values by raiseLanes, for the keys of the scan, which rise
// further than those of the build and the sort: the last leaf of a sort
// seldom rises at all, so its branch is predicted. Keyed entries raise as
// in the build and the sort (see unbranchedRaise).
//
// The levels on which every path from `start` has two children go down one
// level of every lane in turn, and differ by entry only in the lines asked
// for ahead. Packed entries (8 bytes or less) ask for the line of the
// descendants that fill one (fetchDescendants), but not within the hot
// slots. Keyed entries ask for the two lines of the hole's descendants
// three levels down, one of which they read two levels later: the one line
// two levels down that fetchDescendants asks for is read on the next level,
// too soon to hide a load from the third-level cache, where the heaps of
// k = m on 1e5 rows are (distances: 1.07 times faster with
// kFirstFetchedHole; at k = m / 10, whose heaps are mostly in the
// second-level cache, no faster and no slower). The requests need no bound:
// while three levels or more are left every path from the hole has those
// descendants.
template <int L, bool scanning, typename Entry, typename Less>
inline void settleLanes(Entry* const* heaps, Slot start, Slot length, const Entry* values, Less less) {
    constexpr bool raisesTogether = scanning && unbranchedRaise<Entry>() > 0;
    const Slot half = (length - 1) / 2;  // a hole below it has two children
    std::ptrdiff_t hole[L];
    for (int i = 0; i < L; ++i) {
        hole[i] = start;
    }
    int level = levelsWithTwoChildren(start, half);
    // Invariant (every loop below): every lane's hole is at the same depth
    // and empty.
    if constexpr (sizeof(Entry) <= sizeof(std::uint64_t)) {
        constexpr std::ptrdiff_t perLine = kLine / sizeof(Entry);
        std::ptrdiff_t rightmost = start;  // the deepest hole of any path at this depth; none is right of it
        for (; level > 0 && (rightmost + 1) * perLine <= hotSlots<Entry>(); --level, rightmost = 2 * rightmost + 2) {
            for (int i = 0; i < L; ++i) {
                hole[i] = descendOnce(heaps[i], hole[i], less);
            }
        }
        for (; level > 0 && (rightmost + 1) * perLine <= length; --level, rightmost = 2 * rightmost + 2) {
            for (int i = 0; i < L; ++i) {
                fetchLine(heaps[i] + ((hole[i] + 1) * perLine - 1));
                hole[i] = descendOnce(heaps[i], hole[i], less);
            }
        }
        for (; level > 0; --level) {
            for (int i = 0; i < L; ++i) {
                fetchDescendants(heaps[i], hole[i], length);
                hole[i] = descendOnce(heaps[i], hole[i], less);
            }
        }
    } else {
        int quiet = 0;  // the levels above kFirstFetchedHole, of those that may fetch
        for (std::ptrdiff_t h = start; h < kFirstFetchedHole && quiet < level - 2; h = 2 * h + 1) {
            ++quiet;
        }
        const auto descend = [&](bool fetch) {
            for (int i = 0; i < L; ++i) {
                Entry* const heap = heaps[i];
                const std::ptrdiff_t h = hole[i];
                if (fetch) {
                    fetchLine(heap + 8 * h + 7);
                    fetchLine(heap + 8 * h + 11);
                }
                hole[i] = descendOnce(heap, h, less);
            }
        };
        for (; quiet > 0; --quiet, --level) {
            descend(false);
        }
        for (; level > 2; --level) {
            descend(true);
        }
        for (; level > 0; --level) {
            descend(false);
        }
    }
    if (raisesTogether || raisesAfterEveryLane<Entry>()) {
        for (int i = 0; i < L; ++i) {
            hole[i] = descendLastLevels(heaps[i], static_cast<Slot>(hole[i]), length, less);
        }
        if (raisesTogether) {
            raiseLanes<L>(heaps, hole, start, values, less);
        } else {
            for (int i = 0; i < L; ++i) {
                detail::raiseHoleOf(heaps[i], static_cast<Slot>(hole[i]), start, values[i], less);
            }
        }
    } else {
        for (int i = 0; i < L; ++i) {
            const Slot h = descendLastLevels(heaps[i], static_cast<Slot>(hole[i]), length, less);
            detail::raiseHoleOf(heaps[i], h, start, values[i], less);
        }
    }
}

template <bool scanning = false, typename Entry, typename Less>
inline void settleLaneCount(int lanes, Entry* const* heaps, Slot start, Slot length, const Entry* values,
                            Less less) {
    switch (lanes) {
        case 1: settleLanes<1, scanning>(heaps, start, length, values, less); break;
        case 2: settleLanes<2, scanning>(heaps, start, length, values, less); break;
        case 3: settleLanes<3, scanning>(heaps, start, length, values, less); break;
        default: settleLanes<4, scanning>(heaps, start, length, values, less); break;
    }
}
static_assert(BatchedHeap::kLanes == 4, "settleLaneCount covers 1 to 4 lanes");

// settleLanes for a hole whose two children are leaves, without a branch:
// the larger child moves up and the value takes its place, unless the
// child's key is less than the value's, when nothing moves (the raise
// moves the child back). A quarter of the slots of a heap are such holes,
// and for their one level the general settle's bookkeeping costs more than
// the level itself (1e5 rows, k = m: integers 0..999 1.04 times faster,
// keys rounded to 24 bits 1.02).
template <typename Entry, typename Less>
inline void settleAboveLeaves(int lanes, Entry* const* heaps, Slot hole, Less less) {
    const Slot right = 2 * hole + 2;
    for (int i = 0; i < lanes; ++i) {
        Entry* heap = heaps[i];
        const Entry value = heap[hole];
        const Slot child = right - static_cast<Slot>(less(heap[right], heap[right - 1]));
        const Entry larger = heap[child];
        const bool stays = less(larger, value);
        heap[hole] = stays ? value : larger;
        heap[child] = stays ? larger : value;
    }
}

// buildHeap on the heaps of every lane, slots 0..length-1.
template <typename Entry, typename Less>
void buildLanes(int lanes, Entry* const* heaps, Slot length, Less less) {
    Entry values[BatchedHeap::kLanes];
    const Slot half = (length - 1) / 2;  // a hole below it has two children
    const Slot firstLeaf = length / 2;
    // Invariant: in every lane, every subtree rooted above h is a heap.
    for (Slot h = length / 2 - 1; h >= 0; --h) {
        if (sizeof(Entry) <= sizeof(std::uint64_t) && h < half && 2 * h + 1 >= firstLeaf) {
            settleAboveLeaves(lanes, heaps, h, less);
            continue;
        }
        for (int i = 0; i < lanes; ++i) {
            values[i] = heaps[i][h];
        }
        settleLaneCount(lanes, heaps, h, length, values, less);
    }
}

// sortHeap on the heaps of every lane.
template <typename Entry, typename Less>
void sortLanes(int lanes, Entry* const* heaps, Slot length, Less less) {
    Entry values[BatchedHeap::kLanes];
    if (sizeof(Entry) <= sizeof(std::uint64_t) && lanes == BatchedHeap::kLanes) {
        // As below, by a settle compiled for four lanes in place of a call
        // through the lane count (1e5 rows, k = m: integers 0..999 and keys
        // rounded to 24 bits 1.03 times faster; the build gained nothing).
        // Invariant: as below.
        for (; length > 1; --length) {
            for (int i = 0; i < BatchedHeap::kLanes; ++i) {
                values[i] = heaps[i][length - 1];
                heaps[i][length - 1] = heaps[i][0];
            }
            settleLanes<BatchedHeap::kLanes, false>(heaps, 0, length - 1, values, less);
        }
        return;
    }
    // Invariant: in every lane slots 0..length-1 are a heap and the slots past
    // it hold the entries extracted so far, from the back.
    while (length > 1) {
        for (int i = 0; i < lanes; ++i) {
            values[i] = heaps[i][length - 1];
            heaps[i][length - 1] = heaps[i][0];
        }
        --length;
        settleLaneCount(lanes, heaps, 0, length, values, less);
    }
}

}  // namespace batched
}  // namespace colpick
