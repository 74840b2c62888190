#include "selection/heap/long_heap.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "selection/heap/key_blocks.h"
#include "selection/heap/key_code.h"
#include "selection/heap_procedures.h"
#include "selection/target.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace colpick {
namespace {

using Position = std::size_t;  // where a slot of the logical heap lives in the buffer

// What the source of a pipeline's settles did when asked for the next.
enum class SourceStep { start, wait, done };

// Buffers this large are aligned to a 2 MiB page and asked to be backed by
// such pages: a descent through a heap far beyond the caches touches a new
// 4 KiB page at nearly every level below the top few, and each would cost a
// page walk of its own.
constexpr std::size_t kLargePageBytes = std::size_t{1} << 21;

using detail::fetchLine;

struct Children {
    Position left;
    Position right;
};

// The implicit order counted from 1: slot s lives at position s + 1, so the
// children of position p are 2p and 2p + 1, a pair in one line, and the slots
// d levels below p fill positions p << d up to (p + 1) << d, a run aligned to
// its length.
struct ImplicitLayout {
    Position size;  // positions 0..size-1 are in the buffer

    explicit ImplicitLayout(Slot length) : size(static_cast<Position>(length) + 1) {}

    Position root() const { return 1; }
    Children children(Position p) const { return {2 * p, 2 * p + 1}; }
    Position parent(Position p) const { return p / 2; }

    // Fetches the lines of `array` that hold the slots kAhead levels below p,
    // one or two. Written out, not as a loop: g++ deletes a loop whose only
    // statement is a fetch (it has no effect the language sees), and the
    // descents over 16-bit codes lost their fetches that way.
    template <int kAhead, typename Element>
    void prefetchBelow(const Element* array, Position p) const {
        constexpr Position kPerLine = 64 / sizeof(Element);
        constexpr Position kRun = Position{1} << kAhead;
        static_assert(kRun <= 2 * kPerLine, "at most two lines ahead");
        const Position below = p << kAhead;
        if (below < size) {
            fetchLine(array + below);
        }
        if constexpr (kRun > kPerLine) {
            if (below + kPerLine < size) {
                fetchLine(array + below + kPerLine);
            }
        }
    }

    // Steps through the slots from the last one down to slot 0.
    struct Walk {
        Slot slot;
        Position position;
    };
    Walk walkFrom(Slot slot) const { return {slot, static_cast<Position>(slot) + 1}; }
    void previous(Walk& walk) const {
        --walk.slot;
        --walk.position;
    }
};

// A heap's slots, each an entry in one array. A descent fetches the lines of
// the slots kAhead levels below it: one line for 4- and 16-byte entries; two
// for 8-byte entries, four levels ahead (1e7 keys with ties: 10 to 20 %
// faster than the one line three levels ahead, and again faster than five
// levels, four lines).
template <typename Entry, typename Less>
struct PackedSlots {
    using Value = Entry;
    static constexpr int kAhead = sizeof(Entry) == 8 ? 4 : sizeof(Entry) == 4 ? 4 : 2;

    Entry* entries;
    ImplicitLayout layout;
    Less less;

    Value get(Position p) const { return entries[p]; }
    void put(Position p, const Value& value) const { entries[p] = value; }
    void prefetchBelow(Position p) const { layout.prefetchBelow<kAhead>(entries, p); }

    // The pipeline's fetch, made once a step has chosen its child c: the one
    // line of c's descendants a line's worth of slots down (three levels for
    // 8-byte entries, two for 16-byte, four for 4-byte), aligned to a line,
    // which holds the pair the settle will compare there. Against the two
    // lines four levels below the hole, of which the settle reads one: half
    // the lines for the same distance ahead, and room among the fetches the
    // core keeps open for twice the settles in flight (kInFlight).
    static constexpr int kAheadOfChild = sizeof(Entry) == 8 ? 3 : sizeof(Entry) == 16 ? 2 : 4;
    void prefetchBelowChild(Position c) const { layout.prefetchBelow<kAheadOfChild>(entries, c); }
};

// Whether the larger child is found by a branch or computed. A computed
// choice makes each level's loads wait for the comparison above; a branch
// lets them start at once when it is predicted, and costs a pipeline flush
// when it is not.
enum class Choice { computed, predicted };

// Settles are counted in rounds of kRound; after each, the next round's choice
// is made from its moves: a branch pays while the rarer child moves up on no
// more than one level in kPredictableShare (a flush costs about as much as a
// dozen levels of waiting on a line in the cache).
constexpr std::uint32_t kRound = 1024;
constexpr std::uint64_t kPredictableShare = 8;

// The heap procedures of heapSelect over entries placed by a layout: the same
// comparisons and moves on the same logical slots.
template <typename Slots>
class LaidOutHeap {
public:
    using Entry = typename Slots::Value;

    LaidOutHeap(const Slots& slots, LongHeapTuning tuning)
        : heap_(slots), layout_(slots.layout), less_(slots.less), tuning_(tuning) {
        choice_ = tuning.branching == LongHeapTuning::Branching::predicted ? Choice::predicted
                                                                           : Choice::computed;
    }

    Entry get(Position p) const { return heap_.get(p); }
    void put(Position p, const Entry& value) const { heap_.put(p, value); }

    // Slot `hole` at position `p` is empty; the hole descends along the larger
    // children to the bottom of the heap over slots 0..length-1, then `value`
    // is raised from there, no higher than slot `hole`.
    void settle(Slot hole, Position p, Slot length, Entry value) {
        const Slot limit = hole;
        if (choice_ == Choice::predicted) {
            descend<Choice::predicted>(hole, p, length);
        } else {
            descend<Choice::computed>(hole, p, length);
        }
        // A lone left child in the last slot always moves up.
        if (length % 2 == 0 && hole == (length - 2) / 2) {
            const Position child = layout_.children(p).left;
            heap_.put(p, heap_.get(child));
            p = child;
            hole = length - 1;
        }
        // Invariant: slot `hole` is empty and every entry moved down so far
        // has a key strictly less than value's.
        while (limit < hole) {
            const Position parent = layout_.parent(p);
            if (!less_(heap_.get(parent), value)) {
                break;
            }
            heap_.put(p, heap_.get(parent));
            p = parent;
            hole = (hole - 1) / 2;
        }
        heap_.put(p, value);
        if (++settles_ == kRound) {
            chooseForNextRound();
        }
    }

private:
    // Invariant: slot `hole` at position `p` is empty. While it has two
    // children, the larger moves up: the left one only when the right one's
    // key is strictly less.
    template <Choice kChoice>
    void descend(Slot& hole, Position& p, Slot length) {
        const Slot lastWithTwo = (length - 1) / 2;
        std::uint64_t lefts = 0;
        std::uint64_t levels = 0;
        while (hole < lastWithTwo) {
            if (tuning_.prefetch) {
                heap_.prefetchBelow(p);
            }
            const Children c = layout_.children(p);
            const bool left = less_(heap_.get(c.right), heap_.get(c.left));
            Position child;
            if (kChoice == Choice::predicted) {
                if (left) {
                    child = c.left;
                    hole = 2 * hole + 1;
                } else {
                    child = c.right;
                    hole = 2 * hole + 2;
                }
            } else {
                child = left ? c.left : c.right;
                hole = 2 * hole + 2 - static_cast<Slot>(left);
            }
            lefts += static_cast<std::uint64_t>(left);
            ++levels;
            heap_.put(p, heap_.get(child));
            p = child;
        }
        lefts_ += lefts;
        levels_ += levels;
    }

    void chooseForNextRound() {
        if (tuning_.branching == LongHeapTuning::Branching::measured) {
            const std::uint64_t rarer = lefts_ < levels_ - lefts_ ? lefts_ : levels_ - lefts_;
            choice_ = rarer * kPredictableShare <= levels_ ? Choice::predicted : Choice::computed;
        }
        settles_ = 0;
        lefts_ = 0;
        levels_ = 0;
    }

    Slots heap_;
    ImplicitLayout layout_;
    decltype(Slots::less) less_;
    LongHeapTuning tuning_;
    Choice choice_;
    std::uint32_t settles_ = 0;
    std::uint64_t lefts_ = 0;
    std::uint64_t levels_ = 0;
};

// What a pipeline did: settles started while another was in flight, and the
// most in flight at once.
struct PipelineRun {
    std::uint64_t overlapped = 0;
    int mostInFlight = 0;
};

// Settles from the root of the implicit layout (position = slot + 1),
// several in flight at once and stepped a level each in turn, so that the
// lines of several descents come from memory together. Each makes exactly the
// comparisons and moves of its settle when the settles run one after the
// other:
//   * a settle's raise stops below any slot of its path whose entry (moved
//     up by its descent) is not less than its value, so while every entry
//     moved up so far is not less, the slots passed are final (`settled`:
//     the deepest position whose ancestors are all final; NaN keys too, as
//     the raise stops at the first parent it is not less than);
//   * a later settle steps from a position p only while the one before it
//     has settled a position of at least 4p, two levels deeper: it reads the
//     slots one level below p and writes p, which the earlier one, raise
//     included, will neither read nor write again;
//   * only the oldest settle ends (the lone left child and the raise may
//     write one level deeper than a step does);
//   * a new settle starts only once the root is final; where its value comes
//     from is the source's to make safe (untouched()).
// State is kept in local arrays: kept in an object, every store into the
// heap (8-byte integers) could alias it, and each level would reload it.
template <int kSettles, typename Slots, typename Source>
PipelineRun runPipeline(const Slots heap, bool prefetch, Source source) {
    static_assert((kSettles & (kSettles - 1)) == 0, "a ring indexed by a mask");
    using Entry = typename Slots::Value;
    const ImplicitLayout layout = heap.layout;
    const auto less = heap.less;
    Position p[kSettles] = {};
    Position settled[kSettles] = {};
    Slot length[kSettles] = {};
    Entry value[kSettles] = {};
    int first = 0;
    int count = 0;
    bool sourceDone = false;
    PipelineRun run;
    const auto at = [&](int i) { return (first + i) & (kSettles - 1); };
    // No settle in flight will read or write slot s >= 1 again.
    const auto untouched = [&](Slot s) {
        const Position a = (static_cast<Position>(s) + 1) >> 1;  // s's parent
        const int depthOfA = bitWidth(a) - 1;
        for (int i = 0; i < count; ++i) {
            const Position q = p[at(i)];
            const int depth = bitWidth(q) - 1;
            const bool onPath = depth <= depthOfA ? (a >> (depthOfA - depth)) == q : (q >> (depth - depthOfA)) == a;
            if (onPath) {
                return false;
            }
        }
        return true;
    };
    // Invariant: the settles in flight, in the order started, are those
    // between the ones ended and the source's next.
    for (;;) {
        while (!sourceDone && count < kSettles && (count == 0 || settled[at(count - 1)] >= 2)) {
            Slot newLength;
            Entry newValue;
            const SourceStep next = source(untouched, newLength, newValue);
            if (next == SourceStep::wait) {
                break;
            }
            if (next == SourceStep::done) {
                sourceDone = true;
                break;
            }
            const int i = at(count);
            run.overlapped += static_cast<std::uint64_t>(count != 0);
            p[i] = layout.root();
            settled[i] = layout.root();
            length[i] = newLength;
            value[i] = newValue;
            ++count;
            run.mostInFlight = std::max(run.mostInFlight, count);
        }
        if (count == 0) {
            return run;
        }
        // Invariant: settles 0..j-1 of those in flight have taken their step
        // of this round, or were not allowed to.
        for (int j = 0; j < count; ++j) {
            const int i = at(j);
            const Position hole = p[i];
            const Slot holeSlot = static_cast<Slot>(hole - 1);
            if (holeSlot < (length[i] - 1) / 2) {
                if (j != 0 && settled[at(j - 1)] < 4 * hole) {
                    continue;
                }
                const Children c = layout.children(hole);
                const bool left = less(heap.get(c.right), heap.get(c.left));
                // Computed, not branched on: which child is larger is a coin
                // toss (a branch measured 40 to 55 % slower on 1e7 keys, even
                // on integers 0..999, whose ties favour the right child).
                const Position child = c.right - static_cast<Position>(left);
                if (prefetch) {
                    heap.prefetchBelowChild(child);
                }
                const Entry moved = heap.get(child);
                heap.put(hole, moved);
                // Still sure while no entry moved up is less than the value.
                const bool sure = settled[i] == hole && !less(moved, value[i]);
                settled[i] = sure ? child : settled[i];
                p[i] = child;
                continue;
            }
            if (j != 0) {
                continue;
            }
            // The oldest ends. A lone left child in the last slot always
            // moves up.
            Position q = hole;
            Slot qSlot = holeSlot;
            if (length[i] % 2 == 0 && qSlot == (length[i] - 2) / 2) {
                const Position child = layout.children(q).left;
                heap.put(q, heap.get(child));
                q = child;
                qSlot = length[i] - 1;
            }
            // Invariant: slot qSlot is empty and every entry moved down so
            // far has a key strictly less than value's.
            while (0 < qSlot) {
                const Position parent = layout.parent(q);
                if (!less(heap.get(parent), value[i])) {
                    break;
                }
                heap.put(q, heap.get(parent));
                q = parent;
                qSlot = (qSlot - 1) / 2;
            }
            heap.put(q, value[i]);
            first = at(1);
            --count;
            --j;
        }
    }
}

// Settles in flight at once. On 1e7 keys with ties: four against one, 5 to
// 10 % faster (two: slower than one); eight, each fetching the one line
// below its chosen child, 15 to 20 % faster than four fetching two lines
// below the hole (with NaN, keyed entries: 25 %); sixteen, 15 % slower than
// eight, its steps that wait on the settle ahead costing more than the
// fetches gained. A power of two, so that a settle's place in the ring is a
// mask, not a division (five and six, by division, measured slower than
// four).
constexpr int kInFlight = LongHeap::kSettlesInFlight;

// heapSelect's scan with the pipeline: rows k..m-1 in order, each replacing
// the root when its key is strictly below the root's, read once it is final.
template <int kSettles, typename Slots, typename EntryOf, typename RootKey>
PipelineRun scanPipelined(const double* column, std::int32_t m, std::int32_t k, const Slots& heap,
                            bool prefetch, EntryOf entryOf, RootKey rootKey) {
    using Entry = typename Slots::Value;
    std::int32_t q = k;
    return runPipeline<kSettles>(heap, prefetch, [&](auto&, Slot& length, Entry& value) {
        const double bound = rootKey(heap.get(heap.layout.root()));
        while (q < m && !(column[q] < bound)) {
            ++q;
        }
        if (q >= m) {  // m < k: a column of equal keys scans nothing
            return SourceStep::done;
        }
        length = k;
        value = entryOf(q);
        ++q;
        return SourceStep::start;
    });
}

// heapSelect's sort with the pipeline: the root moves to the last slot, whose
// entry settles from the root over one slot less, once no settle in flight
// can reach that slot.
template <int kSettles, typename Slots>
PipelineRun sortPipelined(std::int32_t k, const Slots& heap, bool prefetch) {
    using Entry = typename Slots::Value;
    const ImplicitLayout& layout = heap.layout;
    Slot last = k - 1;
    return runPipeline<kSettles>(heap, prefetch, [&](auto& untouched, Slot& length, Entry& value) {
        if (last < 1) {
            return SourceStep::done;
        }
        if (!untouched(last)) {
            return SourceStep::wait;
        }
        const Position lastPosition = layout.walkFrom(last).position;
        value = heap.get(lastPosition);
        heap.put(lastPosition, heap.get(layout.root()));
        length = last;
        --last;
        return SourceStep::start;
    });
}

// heapSelect's three steps on a laid-out heap whose slot s holds row s's entry
// on entry. `entryOf(q)` is row q's entry, `rootKey(entry)` the root's key as
// the scan compares it with a row's.
template <typename Slots, typename EntryOf, typename RootKey>
void selectOnLaidOutHeap(const double* column, std::int32_t m, std::int32_t k, const Slots& heap,
                         LongHeapTuning tuning, EntryOf entryOf, RootKey rootKey, LongHeap::Counts* counts) {
    LaidOutHeap<Slots> laidOut(heap, tuning);
    const ImplicitLayout& layout = heap.layout;
    const Position root = layout.root();
    // Invariant: every subtree rooted above the walk's slot is a heap.
    if (k >= 2) {
        auto walk = layout.walkFrom(k / 2 - 1);
        for (;;) {
            laidOut.settle(walk.slot, walk.position, k, laidOut.get(walk.position));
            if (walk.slot == 0) {
                break;
            }
            layout.previous(walk);
        }
    }
    if (k >= tuning.pipelinedFrom) {
        const auto note = [counts](const PipelineRun& run) {
            counts->overlapped += run.overlapped;
            counts->mostInFlight = std::max(counts->mostInFlight, run.mostInFlight);
        };
        note(scanPipelined<kInFlight>(column, m, k, heap, tuning.prefetch, entryOf, rootKey));
        note(sortPipelined<kInFlight>(k, heap, tuning.prefetch));
        return;
    }
    // Invariant: the heap holds the k rows kept so far, and `bound` is its
    // root's key. A row replaces the root only on a strictly smaller key; a
    // NaN bound is never passed.
    double bound = rootKey(laidOut.get(root));
    for (std::int32_t q = k; q < m; ++q) {
        if (column[q] < bound) {
            laidOut.settle(0, root, k, entryOf(q));
            bound = rootKey(laidOut.get(root));
        }
    }
    // Invariant: slots 0..length-1 are a heap, and the slots past it hold the
    // entries already extracted, in the order of extraction from the back.
    if (k >= 2) {
        auto last = layout.walkFrom(k - 1);
        for (Slot length = k; length > 1; --length) {
            const auto value = laidOut.get(last.position);
            laidOut.put(last.position, laidOut.get(root));
            laidOut.settle(0, root, length - 1, value);
            layout.previous(last);
        }
    }
}

// Calls visit(slot, position) for slots k-1 down to 0.
template <typename Visit>
void forEachSlot(const ImplicitLayout& layout, Slot k, Visit visit) {
    auto walk = layout.walkFrom(k - 1);
    for (;;) {
        visit(walk.slot, walk.position);
        if (walk.slot == 0) {
            return;
        }
        layout.previous(walk);
    }
}

using KeyedEntry = KeyedRow;

using detail::NeverLess;

}  // namespace

LongHeap::LongHeap(ColumnShape shape, LongHeapTuning tuning)
    : shape_(shape), tuning_(tuning) {
    // The largest heap a column can need: k keyed entries after position 0.
    reserve((static_cast<std::size_t>(shape.k) + 1) * sizeof(KeyedEntry));
}

LongHeap::LongHeap(LongHeap&& other) noexcept
    : shape_(other.shape_), tuning_(other.tuning_), buffer_(other.buffer_), capacity_(other.capacity_),
      counts_(other.counts_) {
    other.buffer_ = nullptr;
    other.capacity_ = 0;
}

LongHeap::~LongHeap() {
    if (buffer_ != nullptr) {
        ::operator delete(buffer_, std::align_val_t{kLargePageBytes});
    }
}

void* LongHeap::reserve(std::size_t bytes) {
    if (bytes > capacity_) {
        void* grown = ::operator new(bytes, std::align_val_t{kLargePageBytes});
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (bytes >= kLargePageBytes) {
            madvise(grown, bytes / kLargePageBytes * kLargePageBytes, MADV_HUGEPAGE);
        }
#endif
        if (buffer_ != nullptr) {
            ::operator delete(buffer_, std::align_val_t{kLargePageBytes});
        }
        buffer_ = grown;
        capacity_ = bytes;
    }
    return buffer_;
}

namespace {

// Runs the heap of `Entry`s in one array, then passes every slot's entry to
// write(slot, entry).
template <typename Entry, typename Reserve, typename Less, typename EntryOf, typename RootKey,
          typename Write>
void selectPacked(Reserve reserve, const double* column, std::int32_t m, std::int32_t k, Less less,
                  LongHeapTuning tuning, EntryOf entryOf, RootKey rootKey, Write write,
                  LongHeap::Counts* counts) {
    const ImplicitLayout layout(k);
    auto* entries = static_cast<Entry*>(reserve(layout.size * sizeof(Entry)));
    const PackedSlots<Entry, Less> heap{entries, layout, less};
    forEachSlot(layout, k, [&](Slot s, Position p) { heap.put(p, entryOf(s)); });
    selectOnLaidOutHeap(column, m, k, heap, tuning, entryOf, rootKey, counts);
    forEachSlot(layout, k, [&](Slot s, Position p) { write(s, heap.get(p)); });
}

}  // namespace

void LongHeap::select(const double* column, double* values, double* rows) {
    const std::int32_t m = shape_.m;
    const std::int32_t k = shape_.k;
    if (k == 0) {
        return;
    }
    const auto reserveFor = [this](std::size_t bytes) { return reserve(bytes); };
    const auto writeRow = [rows](Slot s, RowNumber row) {
        if (rows != nullptr) {
            rows[s] = static_cast<double>(row) + 1.0;
        }
    };
    const auto writeCoded = [&](Slot s, RowNumber row, double value) {
        detail::writeDecodedKey(values + s, value, column + row);
        writeRow(s, row);
    };
    KeyCode code{};
    const ColumnCoding coding = codeColumn(column, m, &code);
    switch (coding) {
        case ColumnCoding::allEqual: {
            // No comparison holds: nothing replaces the root and every hole
            // descends along right children. Only rows move.
            ++counts_.rowsAlone;
            const ImplicitLayout layout(k);
            auto* entries = static_cast<RowNumber*>(reserve(layout.size * sizeof(RowNumber)));
            const PackedSlots<RowNumber, NeverLess> heap{entries, layout, {}};
            forEachSlot(layout, k, [&](Slot s, Position p) { heap.put(p, s); });
            selectOnLaidOutHeap(
                column, 0, k, heap, tuning_, [](std::int32_t q) { return q; }, [](RowNumber) { return 0.0; },
                &counts_);
            forEachSlot(layout, k, [&](Slot s, Position p) {
                detail::copyBits(values + s, column + heap.get(p));
                writeRow(s, heap.get(p));
            });
            return;
        }
        case ColumnCoding::codable: {
            ++counts_.coded;
            const CodedLess less{~code.rowMask};
            selectPacked<std::uint64_t>(
                reserveFor, column, m, k, less, tuning_, [&](std::int32_t q) { return code.entry(column[q], q); },
                [&](std::uint64_t entry) { return code.value(entry); },
                [&](Slot s, std::uint64_t entry) { writeCoded(s, code.row(entry), code.value(entry)); },
                &counts_);
            return;
        }
        case ColumnCoding::tooWide:
        case ColumnCoding::notCodable:
            ++counts_.keyed;
            selectPacked<KeyedEntry>(
                reserveFor, column, m, k, KeyedRowBefore{}, tuning_,
                [column](std::int32_t q) { return KeyedEntry{column[q], q}; },
                [](const KeyedEntry& entry) { return entry.key; },
                [&](Slot s, const KeyedEntry& entry) {
                    detail::writeHeldKey(values + s, entry.key, column + entry.row);
                    writeRow(s, entry.row);
                }, &counts_);
            return;
    }
}

}  // namespace colpick
