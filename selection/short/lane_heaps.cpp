#include "selection/short/lane_heaps.h"

#include <algorithm>
#include <cstring>

#include "selection/heap/key_code.h"
#include "selection/heap_procedures.h"
#include "selection/short/key_row_settle.h"

#include "selection/target.h"
#include "selection/vector128.h"

namespace colpick {

LaneHeaps::LaneHeaps(ColumnShape shape, LaneWay way) : m_(shape.m), k_(shape.k), way_(way) {
    // The scratch heaps take settles of rows that do not enter: their
    // contents never matter, only that they are values.
    std::memset(static_cast<void*>(scratch_), 0, sizeof scratch_);
    std::memset(static_cast<void*>(heaps_), 0, sizeof heaps_);
}

bool LaneHeaps::trySelect(const double* column, double* values, double* rows) {
#if defined(COLPICK_VECTORS)
    // A batch with a column that does not code runs uncoded, so with
    // the ways that take it anyway the columns after it are not coded at all.
    if (way_ == LaneWay::codedOnly && !codeColumn(column, queued_)) {
        return false;
    }
    const bool takesUncoded = way_ == LaneWay::codedOrDoubles || way_ == LaneWay::codedOrInMemory;
    if (takesUncoded && batchCoded_) {
        batchCoded_ = codeColumn(column, queued_);
    }
#endif
    targets_[queued_++] = Target{column, values, rows};
    if (queued_ == kLanes) {
        runBatch();
    }
    return true;
}

void LaneHeaps::flush() {
    if (queued_ > 0) {
        runBatch();
    }
}

void LaneHeaps::runBatch() {
    Target targets[kLanes];
    // Missing lanes repeat the last column into the spare outputs.
    for (int i = 0; i < kLanes; ++i) {
        targets[i] = i < queued_ ? targets_[i]
                                 : Target{targets_[queued_ - 1].column, spareValues_,
                                          targets_[queued_ - 1].rows == nullptr ? nullptr : spareRows_};
    }
    const int columns = queued_;
    queued_ = 0;
#if defined(COLPICK_VECTORS)
    const bool coded = batchCoded_;
    batchCoded_ = true;
    const bool codes = way_ == LaneWay::codedOrDoubles || way_ == LaneWay::codedOrInMemory || way_ == LaneWay::codedOnly;
    if (codes && coded) {
        for (std::int32_t q = 0; q < m_; ++q) {
            for (int i = columns; i < kLanes; ++i) {
                codes_[q][i] = codes_[q][columns - 1];
            }
        }
        counts_.coded += columns;
        switch (k_) {
            case 3: runCodes<3>(targets); return;
            case 4: runCodes<4>(targets); return;
            case 5: runCodes<5>(targets); return;
            case 6: runCodes<6>(targets); return;
            case 7: runCodes<7>(targets); return;
            case 8: runCodes<8>(targets); return;
            case 9: runCodes<9>(targets); return;
            case 10: runCodes<10>(targets); return;
            case 11: runCodes<11>(targets); return;
            case 12: runCodes<12>(targets); return;
            case 13: runCodes<13>(targets); return;
            case 14: runCodes<14>(targets); return;
            case 15: runCodes<15>(targets); return;
            case 16: runCodes<16>(targets); return;
            default: break;
        }
    }
    if (way_ == LaneWay::doubles || way_ == LaneWay::codedOrDoubles) {
        counts_.inRegisters += columns;
        switch (k_) {
            case 2: runTwo(targets); return;
            case 3: runRegisters<3>(targets); return;
            case 4: runRegisters<4>(targets); return;
            case 5: runRegisters<5>(targets); return;
            case 6: runRegisters<6>(targets); return;
            case 7: runRegisters<7>(targets); return;
            case 8: runRegisters<8>(targets); return;
            default: break;
        }
    }
#endif
    counts_.inMemory += columns;
    runHeaps(targets);
}

void LaneHeaps::runHeaps(const Target* targets) {
    constexpr int L = kLanes;
    Heap* heaps[L];
    Heap* scratch[L];
    const double* columns[L];
    double keys[L];
    RowNumber rows[L];
    for (int i = 0; i < L; ++i) {
        heaps[i] = &heaps_[i];
        scratch[i] = &scratch_[i];
        columns[i] = targets[i].column;
        for (Slot s = 0; s < k_; ++s) {
            heaps[i]->keyAt(s) = columns[i][s];
            heaps[i]->rowAt(s) = s;
        }
    }
    // Invariant: in every lane, every subtree rooted above h is a heap.
    for (Slot h = k_ / 2 - 1; h >= 0; --h) {
        for (int i = 0; i < L; ++i) {
            keys[i] = heaps[i]->keyAt(h);
            rows[i] = heaps[i]->rowAt(h);
        }
        settleKeyRowLanes<L>(heaps, h, k_, keys, rows);
    }
    // Invariant: every lane's heap is heapSelect's heap after rows k..q-1;
    // a row enters its lane's real heap only on a key strictly below the
    // root, and otherwise settles into the scratch heap.
    Heap* targetHeaps[L];
    for (std::int32_t q = k_; q < m_; ++q) {
        for (int i = 0; i < L; ++i) {
            keys[i] = columns[i][q];
            rows[i] = q;
            targetHeaps[i] = keys[i] < heaps[i]->keyAt(0) ? heaps[i] : scratch[i];
        }
        settleKeyRowLanes<L>(targetHeaps, 0, k_, keys, rows);
    }
    // Invariant: in every lane slots 0..length-1 are a heap and the slots past
    // it hold the entries extracted so far, from the back.
    for (Slot length = k_; length > 1; --length) {
        for (int i = 0; i < L; ++i) {
            keys[i] = heaps[i]->keyAt(length - 1);
            rows[i] = heaps[i]->rowAt(length - 1);
            heaps[i]->move(length - 1, 0);
        }
        settleKeyRowLanes<L>(heaps, 0, length - 1, keys, rows);
    }
    for (int i = 0; i < L; ++i) {
        for (Slot s = 0; s < k_; ++s) {
            detail::writeHeldKey(targets[i].values + s, heaps[i]->keyAt(s), targets[i].column + heaps[i]->rowAt(s));
        }
        if (targets[i].rows != nullptr) {
            for (Slot s = 0; s < k_; ++s) {
                targets[i].rows[s] = static_cast<double>(heaps[i]->rowAt(s)) + 1.0;
            }
        }
    }
}

#if defined(COLPICK_VECTORS)
// The scans pass over a block of this many rows when no key of it is below
// its lane's root, as most are once the roots hold small keys; from this
// many rows it pays (integers 0..9, ratio to std::partial_sort: k = 2,
// m = 16: 0.51 with skips against 0.45 without, m = 64: 0.52 against 0.73;
// k = 3 and 4 as doubles, m = 48: 0.65 against 0.72, m = 64: 0.69 against
// 0.89; coded keys neither gain nor lose at m = 48 and 64). Blocks of 8:
// for k = 2, m = 64, blocks of 4 give 0.67 to 0.75 and blocks of 16 0.60.
// Since k = 2 passes over blocks a pair of columns at a time with a cheaper
// step (m = 64: 0.45 to 0.49, against 0.52 to 0.60 for four columns and
// the step of blends), skips at m = 32 still lose: 0.40 against 0.38.
constexpr std::int32_t kSkipBlock = 8;
constexpr std::int32_t kFewestRowsForSkipsOfTwo = 64;
constexpr std::int32_t kFewestRowsForSkips = 48;

// Whether a key of rows q..q+kSkipBlock-1 of the columns `left` and `right`
// is strictly below their lane of `roots` (left's root low, right's high).
inline bool blockHasKeyBelow(const double* left, const double* right, std::int32_t q, vec::Doubles roots) {
    const vec::Doubles leftRoot = vec::unpacklo_pd(roots, roots);
    const vec::Doubles rightRoot = vec::unpackhi_pd(roots, roots);
    vec::Doubles below = vec::setzero_pd();
    for (std::int32_t i = 0; i < kSkipBlock; i += 2) {
        below = vec::or_pd(below, vec::cmplt_pd(vec::loadu_pd(left + q + i), leftRoot));
        below = vec::or_pd(below, vec::cmplt_pd(vec::loadu_pd(right + q + i), rightRoot));
    }
    return vec::movemask_pd(below) != 0;
}

// heapSelect with k = 2 on two columns a register. Building the heap of rows
// 0 and 1 moves row 1 to the root unless its key is strictly less than row
// 0's. A row q whose key is strictly less than the root's replaces it: the
// child moves up into the root's slot, then q rises above it only if the
// child's key is strictly less than q's. Sorting puts the child first. Rows
// are carried as doubles.
//
// The two pairs of columns run one after the other, each passing over its
// own blocks: a pair's step is a chain of about five cycles a row that its
// own instructions nearly fill, and a block is passed over when no key of
// its two columns, rather than of four, is below the root.
void LaneHeaps::runTwo(const Target* targets) {
    const auto blend = [](vec::Doubles mask, vec::Doubles a, vec::Doubles b) {
        return vec::or_pd(vec::and_pd(mask, a), vec::andnot_pd(mask, b));
    };
    const vec::Doubles one = vec::set1_pd(1.0);
    // Invariant: the columns of pairs before g are written.
    for (int g = 0; g < kLanes / 2; ++g) {
        const double* left = targets[2 * g].column;
        const double* right = targets[2 * g + 1].column;
        const vec::Doubles first = vec::set_pd(right[0], left[0]);
        const vec::Doubles second = vec::set_pd(right[1], left[1]);
        const vec::Doubles ordered = vec::cmplt_pd(second, first);
        vec::Doubles rootKey = blend(ordered, first, second);
        vec::Doubles childKey = blend(ordered, second, first);
        vec::Doubles rootRow = blend(ordered, vec::setzero_pd(), one);
        vec::Doubles childRow = blend(ordered, one, vec::setzero_pd());
        // When q enters, the new root is the greater of q and the child, q
        // only if the child's key is strictly less: exactly max(x, child),
        // which returns its second operand unless the first is strictly
        // greater; the new child is min(child, x) in the same way (a NaN
        // child moves up).
        const auto step = [&](std::int32_t q) {
            const vec::Doubles row = vec::set1_pd(static_cast<double>(q));
            const vec::Doubles x = vec::set_pd(right[q], left[q]);
            const vec::Doubles enters = vec::cmplt_pd(x, rootKey);
            const vec::Doubles rises = vec::cmplt_pd(childKey, x);
            const vec::Doubles newRootRow = blend(rises, row, childRow);
            rootKey = blend(enters, vec::max_pd(x, childKey), rootKey);
            childKey = blend(enters, vec::min_pd(childKey, x), childKey);
            childRow = blend(vec::andnot_pd(rises, enters), row, childRow);
            rootRow = blend(enters, newRootRow, rootRow);
        };
        std::int32_t q = 2;
        // Invariant: (root, child) of both lanes is heapSelect's heap after
        // rows 2..q-1. A block in which no key is below its lane's root
        // changes nothing and is passed over (roots only decrease). The rows
        // that do not fill a block come first, where the roots are large and
        // few blocks would pass.
        if (m_ >= kFewestRowsForSkipsOfTwo) {
            for (const std::int32_t lead = 2 + (m_ - 2) % kSkipBlock; q < lead; ++q) {
                step(q);
            }
            for (; q < m_; q += kSkipBlock) {
                if (blockHasKeyBelow(left, right, q, rootKey)) {
                    for (std::int32_t i = q; i < q + kSkipBlock; ++i) {
                        step(i);
                    }
                }
            }
        }
        for (; q < m_; ++q) {
            step(q);
        }
        alignas(16) double pairs[4][2];
        vec::store_pd(pairs[0], childKey);
        vec::store_pd(pairs[1], rootKey);
        vec::store_pd(pairs[2], vec::add_pd(childRow, one));
        vec::store_pd(pairs[3], vec::add_pd(rootRow, one));
        for (int t = 0; t < 2; ++t) {
            const Target& target = targets[2 * g + t];
            target.values[0] = pairs[0][t];
            target.values[1] = pairs[1][t];
            if (target.rows != nullptr) {
                target.rows[0] = pairs[2][t];
                target.rows[1] = pairs[3][t];
            }
        }
    }
}
#endif

#if defined(COLPICK_VECTORS)
namespace {

// The slots of the heaps kept in registers, in each form: which child moves
// up, and the moves, made in the lanes of a mask and kept elsewhere.
//
// Keys and rows as doubles, the heaps of two columns: slot s in key[s] and
// row[s].
struct DoubleSlots {
    using Mask = vec::Doubles;
    struct Value {
        vec::Doubles key;
        vec::Doubles row;
    };
    vec::Doubles* key;
    vec::Doubles* row;

    static Mask none() { return vec::setzero_pd(); }
    static Mask both(Mask a, Mask b) { return vec::and_pd(a, b); }
    static Mask either(Mask a, Mask b) { return vec::or_pd(a, b); }
    static Mask butNot(Mask a, Mask b) { return vec::andnot_pd(a, b); }  // b, not a
    static vec::Doubles blend(Mask mask, vec::Doubles a, vec::Doubles b) {
        return vec::or_pd(vec::and_pd(mask, a), vec::andnot_pd(mask, b));
    }

    // Where the left child of s moves up: the right one's key is strictly less.
    Mask leftMovesUp(int s) const { return vec::cmplt_pd(key[2 * s + 2], key[2 * s + 1]); }
    // Where the key of slot s is strictly less than the value's.
    Mask below(int s, const Value& value) const { return vec::cmplt_pd(key[s], value.key); }
    // Slot `to` takes slot a, or slot b where `which` is clear, in the lanes of `where`.
    void takeEither(int to, Mask where, Mask which, int a, int b) {
        key[to] = blend(where, blend(which, key[a], key[b]), key[to]);
        row[to] = blend(where, blend(which, row[a], row[b]), row[to]);
    }
    // Slot `to` takes slot `from` in the lanes of `where`.
    void move(int to, Mask where, int from) {
        key[to] = blend(where, key[from], key[to]);
        row[to] = blend(where, row[from], row[to]);
    }
    // Slot `to` takes slot `from` in the lanes of `moves`, the value in
    // those of `stops`.
    void take(int to, Mask moves, int from, Mask stops, const Value& value) {
        key[to] = blend(moves, key[from], blend(stops, value.key, key[to]));
        row[to] = blend(moves, row[from], blend(stops, value.row, row[to]));
    }
    void put(int to, Mask where, const Value& value) {
        key[to] = blend(where, value.key, key[to]);
        row[to] = blend(where, value.row, row[to]);
    }
};

// Coded entries of four columns, one 32-bit lane each: an entry is
// code << rowBits | row, non-negative, and a's key is strictly less than b's
// exactly when a < (b & keyMask) (key_code.h).
struct CodeSlots {
    using Mask = vec::Integers;
    struct Value {
        vec::Integers entry;
    };
    vec::Integers* entry;
    vec::Integers keyMask;

    static Mask none() { return vec::setzero_si128(); }
    static Mask both(Mask a, Mask b) { return vec::and_si128(a, b); }
    static Mask either(Mask a, Mask b) { return vec::or_si128(a, b); }
    static Mask butNot(Mask a, Mask b) { return vec::andnot_si128(a, b); }
    static vec::Integers blend(Mask mask, vec::Integers a, vec::Integers b) {
        return vec::or_si128(vec::and_si128(mask, a), vec::andnot_si128(mask, b));
    }

    Mask leftMovesUp(int s) const { return vec::cmplt_epi32(entry[2 * s + 2], vec::and_si128(entry[2 * s + 1], keyMask)); }
    // The value's key is formed where it is first compared, past the
    // descent: held through it, it would take one of the eight registers of
    // a 32-bit build.
    Mask below(int s, const Value& value) const {
        return vec::cmplt_epi32(entry[s], vec::and_si128(value.entry, keyMask));
    }
    void takeEither(int to, Mask where, Mask which, int a, int b) {
        entry[to] = blend(where, blend(which, entry[a], entry[b]), entry[to]);
    }
    void move(int to, Mask where, int from) { entry[to] = blend(where, entry[from], entry[to]); }
    void take(int to, Mask moves, int from, Mask stops, const Value& value) {
        entry[to] = blend(moves, entry[from], blend(stops, value.entry, entry[to]));
    }
    void put(int to, Mask where, const Value& value) { entry[to] = blend(where, value.entry, entry[to]); }
};

// settleHole on the heaps kept in registers, K slots of either form: slot
// `start` is empty in the lanes of `enter` (all bits set), and `value` goes
// into it; the other lanes keep their heap as it is. The hole is one mask a
// slot, set in the lanes whose hole is there, so that every lane takes
// settleHole's moves and comparisons with the same instructions.
template <int K, typename Slots>
inline void settleInRegisters(Slots slots, int start, int length, const typename Slots::Value& value,
                              typename Slots::Mask enter) {
    using Mask = typename Slots::Mask;
    const Mask none = Slots::none();
    Mask hole[K];
    for (int s = 0; s < K; ++s) {
        hole[s] = s == start ? enter : none;
    }
    const int half = (length - 1) / 2;  // a hole below it has two children
    // Invariant: no hole is at a slot below s; holes only move down.
    for (int s = start; s < half; ++s) {
        const Mask left = slots.leftMovesUp(s);
        const Mask here = hole[s];
        slots.takeEither(s, here, left, 2 * s + 1, 2 * s + 2);
        hole[2 * s + 1] = Slots::either(hole[2 * s + 1], Slots::both(here, left));
        hole[2 * s + 2] = Slots::either(hole[2 * s + 2], Slots::butNot(left, here));
        hole[s] = none;
    }
    if (length % 2 == 0) {
        // A lone left child in the last slot always moves up.
        const int s = (length - 2) / 2;
        const Mask here = hole[s];
        slots.move(s, here, length - 1);
        hole[length - 1] = Slots::either(hole[length - 1], here);
        hole[s] = none;
    }
    // Invariant: the holes of slots above s have risen as far as they go and
    // the value is stored where they stopped; a hole rises while its
    // parent's key is strictly less than the value's.
    for (int s = length - 1; s > start; --s) {
        const int parent = (s - 1) / 2;
        const Mask rises = Slots::both(hole[s], slots.below(parent, value));
        const Mask stops = Slots::butNot(rises, hole[s]);
        slots.take(s, rises, parent, stops, value);
        hole[parent] = Slots::either(hole[parent], rises);
    }
    slots.put(start, hole[start], value);
}

}  // namespace

template <int K>
void LaneHeaps::runRegisters(const Target* targets) const {
    const vec::Doubles all = vec::castsi128_pd(vec::set1_epi32(-1));
    const vec::Doubles one = vec::set1_pd(1.0);
    // Invariant: the columns of pairs before g are written.
    for (int g = 0; g < kLanes / 2; ++g) {
        const double* left = targets[2 * g].column;
        const double* right = targets[2 * g + 1].column;
        vec::Doubles key[K];
        vec::Doubles row[K];
        for (int s = 0; s < K; ++s) {
            key[s] = vec::set_pd(right[s], left[s]);
            row[s] = vec::set1_pd(static_cast<double>(s));
        }
        // Invariant: every subtree rooted above h is a heap.
        for (int h = K / 2 - 1; h >= 0; --h) {
            settleInRegisters<K>(DoubleSlots{key, row}, h, K, {key[h], row[h]}, all);
        }
        // Invariant: both heaps are heapSelect's heaps after rows K..q-1.
        const auto scanRow = [&](std::int32_t q) {
            const vec::Doubles x = vec::set_pd(right[q], left[q]);
            settleInRegisters<K>(DoubleSlots{key, row}, 0, K, {x, vec::set1_pd(static_cast<double>(q))},
                                 vec::cmplt_pd(x, key[0]));
        };
        std::int32_t q = K;
        // A block of rows none of which is below its lane's root changes
        // nothing (roots only decrease) and is passed over.
        if (m_ >= kFewestRowsForSkips) {
            for (; q + kSkipBlock <= m_; q += kSkipBlock) {
                if (blockHasKeyBelow(left, right, q, key[0])) {
                    for (std::int32_t i = q; i < q + kSkipBlock; ++i) {
                        scanRow(i);
                    }
                }
            }
        }
        for (; q < m_; ++q) {
            scanRow(q);
        }
        // Invariant: slots 0..length-1 are a heap and the slots past it hold
        // the entries extracted so far, from the back.
        for (int length = K; length > 1; --length) {
            const vec::Doubles lastKey = key[length - 1];
            const vec::Doubles lastRow = row[length - 1];
            key[length - 1] = key[0];
            row[length - 1] = row[0];
            settleInRegisters<K>(DoubleSlots{key, row}, 0, length - 1, {lastKey, lastRow}, all);
        }
        alignas(16) double keys[K][2];
        alignas(16) double rows[K][2];
        for (int s = 0; s < K; ++s) {
            vec::store_pd(keys[s], key[s]);
            vec::store_pd(rows[s], vec::add_pd(row[s], one));
        }
        for (int t = 0; t < 2; ++t) {
            const Target& target = targets[2 * g + t];
            for (int s = 0; s < K; ++s) {
                target.values[s] = keys[s][t];
            }
            if (target.rows != nullptr) {
                for (int s = 0; s < K; ++s) {
                    target.rows[s] = rows[s][t];
                }
            }
        }
    }
}
#endif

#if defined(COLPICK_VECTORS)
namespace {


// settleInRegisters from the root of a full heap of K = 3 or 4 coded slots, written out
// for the two paths a hole can take, so that no hole masks are kept: 32-bit
// builds code k = 3 and 4, and there the masks do not fit eight vector
// registers beside the slots (integers 0..9, 16 x 250000, k = 4, with the
// coding below: 2.07 times faster than std::partial_sort, against 1.87 with
// settleInRegisters and the codes of KeyCode).
// Slot 0's entry leaves in the lanes of `enter` and `value` goes in. The
// descent moves up the greater child (the left one where the right key is
// strictly less, else the right one); with four slots a hole on the left
// goes on to slot 3, whose entry always moves up. The value then rises
// while the entry above its hole has a key strictly less than its own; a
// parent's key is never less than its child's, so where slot 3's is not
// less, slot 1's is not either. With three slots:
//   the value does not rise past the greater child: slot 0 that child,
//                                                    its slot the value;
//   it does:                                         slot 0 the value, the rest kept.
// With four, on the right the same; on the left (slot 1 greater):
//   slot 3 not strictly less than the value: 1 -> 0, 3 -> 1, value to 3;
//   slot 3 less, slot 1 not:                 1 -> 0, value to 1;
//   both less:                               value to 0, the rest kept.
template <int K>
inline void enterCodes(vec::Integers* entry, vec::Integers value, vec::Integers enter, vec::Integers keyMask) {
    static_assert(K == 3 || K == 4, "enterCodes covers heaps of three and four slots");
    // b, or a in the lanes of `mask`, as b ^ (mask & (a ^ b)): the mask is
    // read once, where CodeSlots::blend reads it twice, so that fewer values are
    // live in the eight registers (32-bit builds, integers 0..9, 16 x 250000,
    // k = 4: 2.33 times faster than std::partial_sort, against 2.21).
    const auto choose = [](vec::Integers mask, vec::Integers a, vec::Integers b) {
        return vec::xor_si128(b, vec::and_si128(mask, vec::xor_si128(a, b)));
    };
    const vec::Integers left = vec::cmplt_epi32(entry[2], vec::and_si128(entry[1], keyMask));
    const vec::Integers greater = choose(left, entry[1], entry[2]);
    const vec::Integers valueKey = vec::and_si128(value, keyMask);
    const vec::Integers rises = vec::cmplt_epi32(greater, valueKey);  // the value rises past it
    entry[0] = choose(enter, choose(rises, value, greater), entry[0]);
    const vec::Integers stays = vec::andnot_si128(rises, enter);  // the value stays below slot 0
    if constexpr (K == 3) {
        entry[1] = choose(vec::and_si128(stays, left), value, entry[1]);
        entry[2] = choose(vec::andnot_si128(left, stays), value, entry[2]);
    } else {
        const vec::Integers enterLeft = vec::and_si128(enter, left);
        entry[2] = choose(vec::andnot_si128(left, stays), value, entry[2]);
        const vec::Integers lastBelow = vec::cmplt_epi32(entry[3], valueKey);
        const vec::Integers toLast = vec::andnot_si128(lastBelow, enterLeft);
        const vec::Integers toFirst = vec::and_si128(stays, vec::and_si128(enterLeft, lastBelow));
        // toLast and toFirst never share a lane.
        const vec::Integers first = vec::xor_si128(entry[1], vec::and_si128(toFirst, vec::xor_si128(value, entry[1])));
        const vec::Integers swap = vec::and_si128(toLast, vec::xor_si128(entry[3], entry[1]));
        entry[3] = choose(toLast, value, entry[3]);
        entry[1] = vec::xor_si128(first, swap);
    }
}

}  // namespace

bool LaneHeaps::codeColumn(const double* column, int lane) {
    const int rowBits = std::max(1, bitWidth(static_cast<std::uint64_t>(m_ - 1)));
#if defined(COLPICK_SSE2_32BIT)
    // The codes of the pass below, made in vector registers, where in 32-bit
    // builds the 64-bit integers take two general registers and several
    // instructions an operation, and a 64-bit value stored as two halves
    // and read back whole waits for the store. One pass over pairs of keys
    // finds the least and greatest key as doubles (a minimum of -0 and +0
    // may be either, which code alike), NaN, and the bits on which the
    // keys' ordered bits differ, and keeps those; a second makes the codes,
    // four keys a step.
    const vec::Doubles start = vec::set1_pd(column[0]);
    const vec::Integers first = orderedBitsPair(start);
    vec::Doubles lowest = start;
    vec::Doubles highest = start;
    vec::Doubles unordered = vec::setzero_pd();
    vec::Integers differing = vec::setzero_si128();
    // Rows q and q + 1 (or row q twice, the last of an odd count); their
    // ordered bits are kept for the codes.
    const auto take = [&](std::int32_t q, vec::Doubles x) {
        lowest = vec::min_pd(lowest, x);
        highest = vec::max_pd(highest, x);
        unordered = vec::or_pd(unordered, vec::cmpunord_pd(x, x));
        const vec::Integers ordered = orderedBitsPair(x);
        vec::store_si128(ordered_ + q, ordered);
        differing = vec::or_si128(differing, vec::xor_si128(ordered, first));
    };
    std::int32_t q = 0;
    for (; q + 2 <= m_; q += 2) {
        take(q, vec::loadu_pd(column + q));
    }
    if (q < m_) {
        take(q, vec::set1_pd(column[q]));
    }
    if (vec::movemask_pd(unordered) != 0) {
        return false;
    }
    lowest = vec::min_pd(lowest, vec::unpackhi_pd(lowest, lowest));
    highest = vec::max_pd(highest, vec::unpackhi_pd(highest, highest));
    const vec::Integers least = orderedBitsPair(vec::unpacklo_pd(lowest, lowest));
    differing = vec::or_si128(differing, vec::unpackhi_epi64(differing, differing));
    const auto lowDiffering = static_cast<std::uint32_t>(vec::cvtsi128_si32(differing));
    const auto highDiffering =
        static_cast<std::uint32_t>(vec::cvtsi128_si32(vec::shuffle_epi32<vec::shuffleOrder(1, 1, 1, 1)>(differing)));
    // Equal keys (no bit differs) all code as 0.
    const int shift = lowDiffering != 0    ? trailingZeros32(lowDiffering)
                      : highDiffering != 0 ? 32 + trailingZeros32(highDiffering)
                                           : 0;
    const vec::Integers codeShift = vec::cvtsi32_si128(shift);
    // The greatest code, with the row, must leave the sign bit clear.
    const vec::Integers widest =
        vec::srl_epi64(vec::sub_epi64(orderedBitsPair(vec::unpacklo_pd(highest, highest)), least), codeShift);
    if (vec::cvtsi128_si32(vec::shuffle_epi32<vec::shuffleOrder(1, 1, 1, 1)>(widest)) != 0 ||
        static_cast<std::uint32_t>(vec::cvtsi128_si32(widest)) >> (kCodeBits - rowBits) != 0) {
        return false;
    }
    const vec::Integers rowShift = vec::cvtsi32_si128(rowBits);
    const auto codesOfPair = [&](std::int32_t q) {
        return vec::castsi128_ps(vec::srl_epi64(vec::sub_epi64(vec::load_si128(ordered_ + q), least), codeShift));
    };
    const auto entriesOf = [&](vec::Integers codes, vec::Integers rows) {
        return vec::or_si128(vec::sll_epi32(codes, rowShift), rows);
    };
    vec::Integers rows = vec::setr_epi32(0, 1, 2, 3);
    const vec::Integers nextRows = vec::set1_epi32(4);
    for (q = 0; q + 4 <= m_; q += 4) {
        const vec::Integers entries = entriesOf(
            vec::castps_si128(vec::shuffle_ps<vec::shuffleOrder(2, 0, 2, 0)>(codesOfPair(q), codesOfPair(q + 2))),
            rows);
        codes_[q][lane] = vec::cvtsi128_si32(entries);
        codes_[q + 1][lane] = vec::cvtsi128_si32(vec::shuffle_epi32<vec::shuffleOrder(1, 1, 1, 1)>(entries));
        codes_[q + 2][lane] = vec::cvtsi128_si32(vec::shuffle_epi32<vec::shuffleOrder(2, 2, 2, 2)>(entries));
        codes_[q + 3][lane] = vec::cvtsi128_si32(vec::shuffle_epi32<vec::shuffleOrder(3, 3, 3, 3)>(entries));
        rows = vec::add_epi32(rows, nextRows);
    }
    // The last one to three keys, a pair at a time (a lone key is paired
    // with itself).
    for (; q < m_; q += 2) {
        const bool two = q + 1 < m_;
        const vec::Floats codes = codesOfPair(q);
        const vec::Integers entries =
            entriesOf(vec::castps_si128(vec::shuffle_ps<vec::shuffleOrder(2, 0, 2, 0)>(codes, codes)), rows);
        codes_[q][lane] = vec::cvtsi128_si32(entries);
        if (two) {
            codes_[q + 1][lane] = vec::cvtsi128_si32(vec::shuffle_epi32<vec::shuffleOrder(1, 1, 1, 1)>(entries));
        }
        rows = vec::add_epi32(rows, vec::set1_epi32(2));
    }
    return true;
#else
    // One pass for the ordered bits (key_code.h) of every key, their least,
    // the bits on which they differ and NaN; one for the codes:
    // (u - least) >> the low bits that never differ.
    const std::uint64_t first = orderedBits(column[0]);
    std::uint64_t least = first;
    std::uint64_t differing = 0;
    bool nan = false;
    for (std::int32_t q = 0; q < m_; ++q) {
        const std::uint64_t u = orderedBits(column[q]);
        ordered_[q] = u;
        least = u < least ? u : least;
        differing |= u ^ first;
        nan |= column[q] != column[q];
    }
    if (nan) {
        return false;
    }
    const int shift = differing == 0 ? 0 : trailingZeros(differing);
    std::uint64_t widest = 0;
    for (std::int32_t q = 0; q < m_; ++q) {
        const std::uint64_t key = (ordered_[q] - least) >> shift;
        widest |= key;
        codes_[q][lane] = static_cast<std::int32_t>(key << rowBits | static_cast<std::uint64_t>(q));
    }
    // The codes, with the row, must leave the sign bit clear.
    return bitWidth(widest) + rowBits <= kCodeBits;
#endif
}

template <int K>
void LaneHeaps::runCodes(const Target* targets) const {
    const int rowBits = std::max(1, bitWidth(static_cast<std::uint64_t>(m_ - 1)));
    const std::int32_t rowMask = (std::int32_t{1} << rowBits) - 1;
    const vec::Integers keyMask = vec::set1_epi32(~rowMask);
    const vec::Integers all = vec::set1_epi32(-1);
    vec::Integers entry[K];
    for (int s = 0; s < K; ++s) {
        entry[s] = vec::load_si128(reinterpret_cast<const vec::Integers*>(codes_[s]));
    }
    const CodeSlots codeSlots{entry, keyMask};
    // Invariant: every subtree rooted above h is a heap.
    for (int h = K / 2 - 1; h >= 0; --h) {
        settleInRegisters<K>(codeSlots, h, K, {entry[h]}, all);
    }
    // Invariant: the heaps are heapSelect's heaps after rows K..q-1.
    const auto scanRow = [&](std::int32_t q) {
        const vec::Integers x = vec::load_si128(reinterpret_cast<const vec::Integers*>(codes_[q]));
        const vec::Integers enter = vec::cmplt_epi32(x, vec::and_si128(entry[0], keyMask));
        if constexpr (K <= 4) {
            enterCodes<K>(entry, x, enter, keyMask);
        } else {
            settleInRegisters<K>(codeSlots, 0, K, {x}, enter);
        }
    };
    std::int32_t q = K;
    // A block of rows none of which is below its lane's root changes nothing
    // (roots only decrease) and is passed over.
    if (m_ >= kFewestRowsForSkips) {
        for (; q + kSkipBlock <= m_; q += kSkipBlock) {
            const vec::Integers root = vec::and_si128(entry[0], keyMask);
            vec::Integers below = vec::setzero_si128();
            for (std::int32_t i = q; i < q + kSkipBlock; ++i) {
                below = vec::or_si128(below, vec::cmplt_epi32(vec::load_si128(reinterpret_cast<const vec::Integers*>(codes_[i])), root));
            }
            if (vec::movemask_epi8(below) != 0) {
                for (std::int32_t i = q; i < q + kSkipBlock; ++i) {
                    scanRow(i);
                }
            }
        }
    }
    for (; q < m_; ++q) {
        scanRow(q);
    }
    // Invariant: slots 0..length-1 are a heap and the slots past it hold the
    // entries extracted so far, from the back.
    for (int length = K; length > 1; --length) {
        const vec::Integers last = entry[length - 1];
        entry[length - 1] = entry[0];
        settleInRegisters<K>(codeSlots, 0, length - 1, {last}, all);
    }
    alignas(16) std::int32_t slots[K][kLanes];
    for (int s = 0; s < K; ++s) {
        vec::store_si128(reinterpret_cast<vec::Integers*>(slots[s]), entry[s]);
    }
    for (int i = 0; i < kLanes; ++i) {
        writeSelectedRows(targets[i], K, [&](std::int32_t s) { return slots[s][i] & rowMask; });
    }
}
#endif

}  // namespace colpick
