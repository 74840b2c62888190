// heapSelect on short columns, several columns stepped in lockstep with a
// control flow that depends on m and k alone.
//
// On keys with ties (integers 0..9, say) the time of a short column's heap
// goes to mispredicted branches: whether a scanned row enters the heap, how
// far a settled value rises. Here every settle has fixed trip counts:
//   * the descent goes down the levels every path from its start has, then
//     one conditional level more (computed, with slot -1 of the heap kept as
//     room for the comparison it makes when there is none);
//   * the raise takes as many conditional steps as the deepest hole could
//     need; once it stops it stays stopped, and its moves are made always,
//     into the hole, which the value overwrites at the end;
//   * a scanned row that does not enter settles into a scratch heap of its
//     lane instead of the real one, so that entering or not takes no branch.
// The comparisons and the moves on each real heap are exactly heapSelect's,
// so every column gets what heapSelect leaves in slots 0..k-1, bit for bit
// (keys are compared as doubles with `<`, so NaN and signed zeros need no
// care). As all columns of one call share m and k, kLanes of them are stepped
// together, one step of each in turn, so that their work overlaps.
//
// With vectors the heaps live in registers instead, one register a slot, and a
// settle's hole is one mask a slot (set in the lanes whose hole is there), so
// that each lane takes settleHole's steps with the same instructions (a row
// entering a heap of three or four coded slots takes a form written out for
// each path of its hole, with no masks kept). The plan (short_plan.h) says
// which way a call takes:
//   * keys and rows as doubles, two columns a register (for k = 2 the root
//     and the child), for k up to kMostDoubleSlots;
//   * coded entries, kFewestCodedSlots <= k <= kMostCodedSlots: a column
//     with no NaN whose keys code into 31 bits with the row (key_code.h),
//     four columns a register, one integer compare a comparison; values are
//     read back from the column. A batch runs coded when all its columns
//     code; else as doubles (LaneWay::codedOrDoubles, up to
//     kMostDoubleSlots) or in memory (LaneWay::codedOrInMemory). With
//     LaneWay::codedOnly a column that does not code is refused instead;
//   * the heaps in memory, in builds without vectors (LaneWay::inMemory).
// In registers, from a few dozen rows, a block of rows in which no key is
// below its lane's root is passed over with one test, the only branch that
// depends on the keys.
#pragma once

#include <cstdint>

#include "selection/column_shape.h"
#include "selection/heap_selection.h"
#include "selection/short/key_row_settle.h"
#include "selection/target.h"

namespace colpick {

enum class LaneWay {
    none,
    doubles,          // k = 2 to 4: keys as doubles in registers; every column
    codedOrDoubles,   // 5 <= k <= 8: coded keys where every column of a batch
                      // codes, else doubles in registers; every column
    codedOrInMemory,  // 9 <= k <= 16: coded keys where every column of a batch
                      // codes, else the heaps in memory; every column
    codedOnly,        // 5 <= k <= 16: coded keys; refuses the columns that do not code
    inMemory,         // builds without vectors: the heaps in memory; every column
};

class LaneHeaps {
public:
    // Columns stepped together: two vector registers of doubles, or one of
    // four 32-bit codes (other counts not measured).
    static constexpr int kLanes = 4;
    // The most rows of a column (the heaps live inside the object).
    static constexpr std::int32_t kMostRows = 256;
    // Coded entries: 31 bits, so that they compare as signed integers.
    static constexpr int kCodeBits = 31;
    // Below this k the coding pass costs more than the narrower entries
    // save (integers 0..9, m = 8, k = 4: 0.48 of std::partial_sort with
    // doubles, 0.60 coded; m = 16, k = 8: 0.62 with doubles, 0.47 coded).
    // In 32-bit builds the doubles' slots, rows and hole masks of k = 3 and
    // 4 do not fit eight vector registers, and coded entries pay from k = 3
    // (integers 0..9, m = 16, k = 4: about 1.3 times faster coded).
#if defined(COLPICK_SSE2_32BIT)
    static constexpr std::int32_t kFewestCodedSlots = 3;
#else
    static constexpr std::int32_t kFewestCodedSlots = 5;
#endif
    // Coded entries up to this k (integers 0..9, ratio to std::partial_sort:
    // m = 64, k = 16: 0.55 against 0.72 for the batched heap; k = 32, where
    // the slots spill: 0.79 against 0.66).
    static constexpr std::int32_t kMostCodedSlots = 16;
    // Doubles in registers, two columns a register, up to this k (past it
    // the slots and the hole masks no longer fit the registers).
    static constexpr std::int32_t kMostDoubleSlots = 8;
    // For 2 <= shape.k <= shape.m <= kMostRows and a way the plan gives for
    // that k (not LaneWay::none).
    LaneHeaps(ColumnShape shape, LaneWay way);

    // Queues `column` and returns true: its k rows, selected as heapSelect
    // does, go to values[0..k-1] and, unless rows is null, rows[0..k-1]
    // counted from 1, when kLanes columns are queued or at flush(); until
    // then the arrays must stay alive and untouched. Returns false, writing
    // nothing, when the way is codedOnly and the column's keys do not code.
    bool trySelect(const double* column, double* values, double* rows);

    // Finishes every queued column.
    void flush();

    // How many columns each way took so far, for tests that check where
    // each way answers.
    struct Counts {
        std::int64_t inRegisters = 0;  // keys as doubles in registers
        std::int64_t coded = 0;        // 32-bit coded entries in registers
        std::int64_t inMemory = 0;     // the heaps in memory
    };
    Counts counts() const { return counts_; }

private:
    using Target = ColumnTarget;

    // One lane's heap in memory.
    using Heap = KeyRowHeap<kMostRows>;

    void runBatch();
    void runHeaps(const Target* targets);
#if defined(COLPICK_VECTORS)
    void runTwo(const Target* targets);
    template <int K>
    void runRegisters(const Target* targets) const;
    bool codeColumn(const double* column, int lane);
    template <int K>
    void runCodes(const Target* targets) const;
#endif

    std::int32_t m_;
    std::int32_t k_;
    [[maybe_unused]] LaneWay way_;  // read by the ways in registers (builds with vectors only)
    int queued_ = 0;
    Counts counts_;
    Target targets_[kLanes] = {};
    Heap heaps_[kLanes];
    Heap scratch_[kLanes];
#if defined(COLPICK_VECTORS)
    bool batchCoded_ = true;  // every column queued so far coded
    // The coded entries of a batch, row by row, one lane a column, each
    // written as its column is queued.
    alignas(16) std::int32_t codes_[kMostRows][kLanes];
    // The keys' ordered bits, between codeColumn's two passes (32-bit builds
    // store them by pairs of rows; the last of an odd count fills row m).
    alignas(16) std::uint64_t ordered_[kMostRows];
#endif
    // Where a batch that is not full writes its missing lanes.
    double spareValues_[kMostRows];
    double spareRows_[kMostRows];
};

}  // namespace colpick
