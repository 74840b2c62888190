// heapSelect on short columns of small integer keys, eight columns stepped in
// lockstep in registers, one 16-bit entry a slot and a column.
//
// Keys 0..9 and other labels and counts are integers of a narrow range:
// key - (the column's least key) then fits in a few bits and, with the row
// beside it, an entry fits in 16 bits, so one vector register holds a slot of
// eight columns and one 16-bit compare is one comparison of heapSelect. The
// compares are signed, so every entry is kept with its top bit flipped: as a
// signed integer it then orders as the unsigned entry does. Codes order
// exactly as the doubles do (+0 and -0 both code as 0, as they compare
// equal), and values are read back from the column, so every bit of the
// result is heapSelect's.
//
// The keys of codes are totally ordered, and along the path of larger
// children from a hole every key is at most its parent's; so settleHole's
// descent to the bottom followed by the raise leaves the same slots as a
// descent that stops at the first child whose key is strictly less than the
// value's: the children above it move up, the value takes the slot the last
// of them left, and what lies below is moved up and back down by settleHole,
// which changes nothing. Here the hole descends with that stop, one mask a
// slot (set in the lanes whose hole is there), with no raise at all.
//
// A column whose keys do not code (NaN, a key that is not an integer, a range
// too wide for the row bits left) is refused, and its caller answers it.
#pragma once

#include <cstdint>

#include "selection/column_shape.h"
#include "selection/heap_selection.h"
#include "selection/target.h"

namespace colpick {

class NarrowLaneHeaps {
public:
    // Columns stepped together: eight 16-bit entries to a register.
    static constexpr int kLanes = 8;
    // The most rows of a column (the codes live inside the object).
    static constexpr std::int32_t kMostRows = 256;
    // The bits of an entry (code << rowBits() | row), kept with the top bit
    // flipped (kEntryFlip) for the signed compares.
    static constexpr int kEntryBits = 16;
    static constexpr std::int32_t kEntryFlip = std::int32_t{1} << (kEntryBits - 1);
    // The slots a heap may have: each is a register of eight columns, and
    // the settles go over every slot, so their cost grows with k and not
    // with log k (see short_plan.h for where they pay).
    static constexpr std::int32_t kFewestSlots = 5;
    static constexpr std::int32_t kMostSlots = 32;
    // For kFewestSlots <= shape.k <= kMostSlots, shape.k <= shape.m <=
    // kMostRows.
    explicit NarrowLaneHeaps(ColumnShape shape);

    // Codes `column` and queues it, returning true; its values[0..k-1] and,
    // unless rows is null, rows[0..k-1] counted from 1 are written when
    // kLanes columns are queued, or at flush(), exactly as heapSelect
    // leaves them; until then the arrays must stay alive and untouched.
    // Returns false, writing nothing, when the column's keys do not code.
    bool trySelect(const double* column, double* values, double* rows);

    // Finishes every queued column.
    void flush();

    // Columns answered so far, for tests that check where this way answers.
    std::int64_t answered() const { return answered_; }

    // The bits of an entry's row.
    int rowBits() const { return rowBits_; }

    // Runs the heaps at once on `count` <= kLanes columns whose entries the
    // caller made: entries[r][lane] = (code << rowBits() | r) - kEntryFlip
    // for rows 0..m-1, code << rowBits() | r below 2^kEntryBits, the codes
    // of a lane ordering and tying exactly as its column's keys do (entries
    // of lanes past `count` are stepped too, and must be values). Writes each target as
    // trySelect's columns are written; not counted as answered (the caller
    // counts its own).
    void selectCoded(const std::int16_t (*entries)[kLanes], const ColumnTarget* targets, int count);

private:
    bool codeColumn(const double* column, int lane);
    void runBatch();
    template <int K>
    void runCodes(const std::int16_t (*entries)[kLanes], const ColumnTarget* targets, int count) const;
    void runCodesFor(const std::int16_t (*entries)[kLanes], const ColumnTarget* targets, int count) const;

    std::int32_t m_;
    std::int32_t k_;
    int rowBits_;
    int queued_ = 0;
    std::int64_t answered_ = 0;
    ColumnTarget targets_[kLanes] = {};
    // The entries of a batch, row by row, one lane a column.
    alignas(16) std::int16_t codes_[kMostRows][kLanes];
    // One column's keys as integers, while it is coded.
    std::int32_t integers_[kMostRows];
};

}  // namespace colpick
