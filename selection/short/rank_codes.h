// heapSelect on short columns whose keys do not code, by their ranks.
//
// The heap's steps depend only on the order of the keys: replace each key by
// its rank among the column's distinct values (equal keys, zeros of both
// signs among them, share a rank) and every comparison, every choice of a
// child and every move is the same. Ranks of m keys take as many bits as
// m - 1, so up to 256 rows a rank and its row fit the 16-bit entries of the
// narrow lane heaps (narrow_lane_heaps.h), which then step eight columns at
// once whatever their keys: distances with repeated points, say, which tie
// at the same rows in every column, and which no other code narrows.
//
// The ranks come from one sort of eight columns at once, four a register,
// of tagged keys: each key's tag holds it rounded, low bits holding its row,
// so that no two tags of a column are equal and the row rides in the key
// through a network of minimums and maximums of floats. Up to
// kMostRowsTaggedAsFloats rows the tag is the key rounded to a float, its
// low mantissa bits the row's; past it, where the row would leave a float
// too few bits, it is the key's ordered bits (ordered_keys.h) less the
// column's least, shifted right until the greatest fits the 30 bits of a
// pattern that orders as a float does (kTagBits). Tagging never reverses two
// keys' order, but it may merge keys that differ: the column is then read
// in sorted order, and the ranks taken from its own keys, exactly. Where
// those keys do not come out in order (keys closer than the tags keep
// apart, rare outside crafted columns), the column is answered by the stack
// heap (stack_heap.h) the caller gives.
//
// A column with NaN has no ranks: it is refused at once, before anything is
// queued, and its caller answers it.
#pragma once

#include <cstdint>

#include "selection/column_shape.h"
#include "selection/short/narrow_lane_heaps.h"

namespace colpick {

class StackHeap;

class RankedLaneHeaps {
public:
    static constexpr int kLanes = NarrowLaneHeaps::kLanes;
    // The most rows: ranks and rows of 8 bits each fill the 16-bit entries.
    static constexpr std::int32_t kMostRows = 256;
    // Up to this many rows, 7 row bits leave a float's tag 16 bits of the
    // key, which keep the keys of nearly every column apart, in one pass
    // that finds NaN as well; past it floats would keep 15, and merge two
    // keys in the wrong order in 15 % of the columns of 256 uniform keys (2 %
    // at 128 rows), which the stack heap would then answer. Ordered bits
    // keep 22 (keys 2^-18 apart over 16 binades) but take a pass more and
    // 64-bit steps: distances with repeated points, m = 24 to 64, k = 5 to
    // 16, 1.09 to 1.25 times slower.
    static constexpr std::int32_t kMostRowsTaggedAsFloats = 128;

    // For NarrowLaneHeaps' k and shape.m <= kMostRows; `heaps` runs the
    // batches and `heap` answers the columns the sort cannot rank, both made
    // for the same shape, and both must outlive this object.
    RankedLaneHeaps(ColumnShape shape, NarrowLaneHeaps& heaps, const StackHeap& heap);

    // Queues `column` and returns true, or returns false, writing nothing,
    // when a key is NaN (every column, in builds without vectors). A queued column's values[0..k-1] and, unless rows
    // is null, rows[0..k-1] counted from 1 are written when kLanes columns
    // are queued, or at flush(), exactly as heapSelect leaves them; until
    // then the arrays must stay alive and untouched.
    bool trySelect(const double* column, double* values, double* rows);

    // Finishes every queued column.
    void flush();

    // Columns answered so far by ranks; by the sort alone, their result
    // being the only one possible; and by the stack heap, their keys too
    // close for the sort.
    std::int64_t ranked() const { return ranked_; }
    std::int64_t sorted() const { return sorted_; }
    std::int64_t tooClose() const { return tooClose_; }

private:
    bool tagAsFloats(const double* column, int lane);
    bool tagByOrderedBits(const double* column, int lane);
    template <typename TagQuad>
    void tagRows(const double* column, int lane, TagQuad tagQuad);
    void runBatch();
    unsigned uniqueLanes() const;
    unsigned rankLanes(const std::uint16_t* laneOffsets, unsigned checked);

    // The bits of a tag by ordered bits: a pattern below 2^30 is a positive
    // float (or +0, or subnormal), ordered as the integer, and below the
    // +Inf that fills the rows past m.
    static constexpr int kTagBits = 30;

    std::int32_t m_;
    std::int32_t k_;
    std::int32_t wires_;  // m rounded up to a power of two
    int rowBits_;
    NarrowLaneHeaps& heaps_;
    const StackHeap& heap_;
    bool readsSubnormalsAsZero_ = false;
    int queued_ = 0;
    std::int64_t ranked_ = 0;
    std::int64_t sorted_ = 0;
    std::int64_t tooClose_ = 0;
    ColumnTarget targets_[kLanes] = {};
    // The tagged keys of a batch, one row a column, +Inf past m.
    alignas(16) float tagged_[kLanes][kMostRows];
    // The same sorted, one lane a column, wire by wire (+Inf past m); read
    // as their bits.
    alignas(16) float keys_[kMostRows][kLanes];
    // The entries of the heaps' batches, rank above row, row by row, in two
    // buffers taken in turn (front_ first) and a third for the entries of
    // columns not ranked. Ranks below m <= 2^8 and rows of 8 bits fit the
    // 16-bit entries.
    static_assert(kMostRows <= 256 && NarrowLaneHeaps::kEntryBits >= 16, "a rank and a row fit an entry");
    alignas(16) std::int16_t entries_[3][kMostRows][kLanes];
    int front_ = 0;
    // The ranked columns waiting for a full batch of the heaps, slot by
    // slot: up to kLanes - 1 between batches, and those of one batch more.
    int waiting_ = 0;
    ColumnTarget waitingTargets_[2 * kLanes] = {};
};

}  // namespace colpick
