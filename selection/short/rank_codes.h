// heapSelect on short columns whose keys do not code, by their ranks.
//
// The heap's steps depend only on the order of the keys: replace each key by
// its rank among the column's distinct values (equal keys, zeros of both
// signs among them, share a rank) and every comparison, every choice of a
// child and every move is the same. Ranks of m keys take as many bits as
// m - 1, so up to 128 rows a rank and its row fit the 15-bit entries of the
// narrow lane heaps (narrow_lane_heaps.h), which then step eight columns at
// once whatever their keys: distances with repeated points, say, which tie
// at the same rows in every column, and which no other code narrows.
//
// The ranks come from one sort of eight columns at once, four a register:
// each key is rounded to a float (clamped to the finite floats), and its low
// row bits replaced by its row, so that no two tagged keys of a column are
// equal and the row rides in the key through a network of minimums and
// maximums. Rounding and tagging never reverse two keys' order, but they may
// merge keys that differ: the column is then read in sorted order, and the
// ranks taken from its own keys, exactly. Where those keys do not come out
// in order (keys closer than the rounding keeps apart, rare outside crafted
// columns), the column is answered by the stack heap (stack_heap.h) the
// caller gives.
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
    // The most rows: ranks and rows of 7 bits each fill the 15-bit entries.
    static constexpr std::int32_t kMostRows = 128;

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
    void runBatch();
    unsigned uniqueLanes() const;
    unsigned rankLanes(const std::uint16_t* laneOffsets, unsigned checked);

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
    // columns not ranked. Ranks below m <= 2^7 and rows of 7 bits fit the
    // 15-bit entries.
    static_assert(kMostRows <= 128 && NarrowLaneHeaps::kEntryBits >= 14, "a rank and a row fit an entry");
    alignas(16) std::int16_t entries_[3][kMostRows][kLanes];
    int front_ = 0;
    // The ranked columns waiting for a full batch of the heaps, slot by
    // slot: up to kLanes - 1 between batches, and those of one batch more.
    int waiting_ = 0;
    ColumnTarget waitingTargets_[2 * kLanes] = {};
};

}  // namespace colpick
