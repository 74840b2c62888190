// Two settles from the root of one coded heap in flight at once, for the
// scan and the sort of a column alone in its batch (batched_heap.h): with no other lane to step beside it, a
// settle's descent is one chain of dependent loads, compares and moves, a
// level at a time; the next settle, stepped in turn with it a level each,
// runs a second chain beside the first. Each makes exactly the comparisons
// and moves of settleHole when the settles run one after the other:
//   * a settle's raise stops below any slot of its path whose entry (moved
//     up by its descent) is not less than its value; while every entry
//     moved up so far is not less, the slots passed are final, and the
//     settle's `settled` depth is the depth of its hole;
//   * the second settle steps from a hole at depth d, reading the two slots
//     at depth d + 1 and writing its hole, only while the first has settled
//     depth d + 2: the first, raise included, then neither reads nor writes
//     a slot the second touches;
//   * the second starts, and its row is found against the root, once the
//     root is final (settled depth 1) and, in the sort, the last slot, from
//     which its value comes and which takes the root, is out of the first's
//     reach; it ends only after the first, whose place it then takes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "selection/heap/batched_settles.h"
#include "selection/heap_selection.h"

namespace colpick {
namespace batched {

// From about a thousand selected rows a second settle in flight pays
// (integers 0..999, one column: m = 1e4, k = 1e3 1.17 times faster; m = 1e5,
// k = 1024 1.08, k = 8192 1.38; m = 1e6, k = 1e5 1.45); below, at k = 512 to
// 700, where the lone heap's descents are short and in the first-level
// cache, no difference was seen beyond the noise.
constexpr Slot kFewestForPairedSettles = 1 << 10;

// Whether a batch of `lanes` coded heaps of k slots pairs its settles: only
// a column alone in its batch, whose descents nothing else overlaps.
inline bool pairsSettles(int lanes, Slot k) { return lanes == 1 && k >= kFewestForPairedSettles; }

// What the source of paired settles did when asked for the next.
enum class PairStep { start, wait, done };

// Settles from the root of a heap (slot -1 room for descendLastLevels), the
// first `first` over slots 0..firstLength-1, then those that
// `next(reaches, value, length)` starts: it is called only when the root is
// final, and may read it then; `reaches(s)` tells whether the settle in
// flight may still read or write slot s (never for a slot above its hole).
// `scanning` raises the values as the scan's settles do (raiseLanes).
// Returns how many settles started while another was in flight.
template <bool scanning, typename Entry, typename Less, typename Next>
std::int64_t settlePaired(Entry* heap, Less less, Slot firstLength, Entry first, Next next) {
    static_assert(sizeof(Entry) <= sizeof(std::uint64_t), "coded entries, a line holding 8 or more");
    constexpr std::ptrdiff_t perLine = kLine / sizeof(Entry);
    // From this depth on a step asks for the line of its hole's descendants
    // as many levels down as fill one line; above it they are hot (see
    // hotSlots).
    int firstFetched = 0;
    for (std::ptrdiff_t rightmost = 0; (rightmost + 1) * perLine <= hotSlots<Entry>(); rightmost = 2 * rightmost + 2) {
        ++firstFetched;
    }
    struct Settle {
        std::ptrdiff_t hole;
        Entry value;
        Slot length;
        int levels;   // on which every path from the root has two children
        int depth;    // of the hole
        int settled;  // the depth down to which the slots above are final
    };
    const auto begin = [](Entry value, Slot length) {
        return Settle{0, value, length, levelsWithTwoChildren(0, (length - 1) / 2), 0, 0};
    };
    // One level of settle s: the larger child of its hole moves up.
    const auto step = [&](Settle& s) {
        if (s.depth >= firstFetched) {
            const std::ptrdiff_t descendant = (s.hole + 1) * perLine - 1;
            fetchLine(heap + (descendant < s.length ? descendant : s.length - 1));
        }
        const std::ptrdiff_t right = 2 * s.hole + 2;
        const std::ptrdiff_t child = right - static_cast<std::ptrdiff_t>(less(heap[right], heap[right - 1]));
        const Entry moved = heap[child];
        heap[s.hole] = moved;
        s.hole = child;
        ++s.depth;
        s.settled = s.settled + 1 == s.depth && !less(moved, s.value) ? s.depth : s.settled;
    };
    std::int64_t overlapped = 0;
    Settle lead = begin(first, firstLength);
    Settle trail{};
    bool inFlight = true;  // whether `lead` is
    bool trailing = false;
    bool sourceDone = false;
    // Slot s at depth of at least the lead's lies below the lead's hole.
    const auto reaches = [&](Slot s) {
        if (!inFlight) {
            return false;
        }
        const std::uint64_t position = static_cast<std::uint64_t>(s) + 1;
        const int below = bitWidth(position) - 1 - lead.depth;
        return below < 0 || (position >> below) == static_cast<std::uint64_t>(lead.hole) + 1;
    };
    // Starts the next settle, once the root is final; false when there is
    // none yet (or any more).
    const auto startNext = [&](Settle& into) {
        Entry value;
        Slot length;
        const PairStep got = next(reaches, value, length);
        sourceDone = got == PairStep::done;
        if (got != PairStep::start) {
            return false;
        }
        into = begin(value, length);
        return true;
    };
    // Invariant: `lead` is in flight, and `trail`, when trailing, started
    // after it; the values before them are settled.
    for (;;) {
        while (lead.depth < lead.levels) {
            step(lead);
            if (trailing) {
                if (trail.depth + 2 <= lead.settled && trail.depth < trail.levels) {
                    step(trail);
                }
            } else if (!sourceDone && lead.settled >= 1 && startNext(trail)) {
                trailing = true;
                ++overlapped;
            }
        }
        const Slot bottom = descendLastLevels(heap, static_cast<Slot>(lead.hole), lead.length, less);
        if (scanning) {
            Entry* heaps[1] = {heap};
            std::ptrdiff_t hole[1] = {bottom};
            raiseLanes<1>(heaps, hole, 0, &lead.value, less);
        } else {
            detail::raiseHoleOf(heap, bottom, 0, lead.value, less);
        }
        if (trailing) {
            lead = trail;
            trailing = false;
            continue;
        }
        inFlight = false;
        if (sourceDone || !startNext(lead)) {
            return overlapped;
        }
        inFlight = true;
    }
}

// sortHeap on a lone heap of `length` coded entries with settlePaired: the
// root moves to the last slot, whose entry settles from the root over one
// slot less, once the settle in flight can no longer reach that slot.
template <typename Entry, typename Less>
std::int64_t sortPaired(Entry* heap, Slot length, Less less) {
    if (length < 2) {
        return 0;
    }
    Slot last = length - 1;
    // Takes the root out and returns the value to settle over slots 0..last-1.
    const auto extract = [&] {
        const Entry value = heap[last];
        heap[last] = heap[0];
        return value;
    };
    const Entry first = extract();
    return settlePaired<false>(heap, less, last, first, [&](auto& reaches, Entry& value, Slot& count) {
        if (last < 2) {
            return PairStep::done;
        }
        --last;
        if (reaches(last)) {
            ++last;
            return PairStep::wait;
        }
        value = extract();
        count = last;
        return PairStep::start;
    });
}

}  // namespace batched
}  // namespace colpick
