// heapSelect on one column whose heap is larger than the caches.
//
// Makes the same comparisons and the same moves, in the same order, as
// heapSelect on a buffer holding 0..m-1, so every column gets the same rows in
// the same slots; only the heap's entries and where a slot lives in memory
// differ:
//   * a column without NaN is coded into 8-byte entries (key_code.h) that
//     compare with one AND and one integer compare; a column of equal keys
//     compares nothing (every comparison is false) and moves row numbers
//     alone; a column with NaN keeps 16-byte entries that carry the key.
//     (Codes of 16 or 32 bits in an array of their own beside the rows, for
//     evenly spaced keys, were measured too: on 1e7 keys between 6 % faster
//     and 10 % slower, the rows' lines, fetched and written at every level,
//     costing what the narrow codes saved in the chain of loads.)
//   * slot s of the logical heap lives at position s + 1, so that a pair of
//     siblings shares a cache line, and so do the descendants of a slot
//     three levels down (8-byte entries); the buffer is on large pages where
//     the system offers them. (Blocks of subtrees one line each, so that a
//     descent touches one line for every three levels, were measured too:
//     their index arithmetic and wider prefetch cost 20 to 50 % more than the
//     lines they saved, on 1e6 and 1e7 keys.)
//   * a descent prefetches the lines it can reach a few levels further down;
//     a pipelined one, once it has chosen its child, the one line of that
//     child's descendants which holds the pair it will compare there;
//   * in the scan and the sort, several settles are in flight at once, each
//     two levels or more behind the one before, stepped a level each in
//     turn; a settle only reads slots the earlier ones will
//     no longer change, so each makes the comparisons and moves it makes
//     alone;
//   * whether the larger child is chosen with a branch or computed is decided
//     from the choices of the last settles: on many equal keys the right
//     child nearly always moves up, and a predicted branch lets the next
//     loads start before the comparison is done.
#pragma once

#include <cstddef>
#include <cstdint>

#include "selection/column_shape.h"
#include "selection/heap_selection.h"

namespace colpick {

// How a long column's heap is stepped. The defaults are the selector's own
// choices; the others are there so that tests reach every path on small
// columns and benchmarks can measure each lever alone.
struct LongHeapTuning {
    enum class Branching { measured, computed, predicted };

    Branching branching = Branching::measured;
    bool prefetch = true;
    // Heaps of at least this many selected rows settle several entries at
    // once in the scan and the sort. The default is where the plan gives a
    // column this selector (kFewestForLongHeap), the size it was measured
    // on; tests lower it so that small heaps take that way.
    std::int32_t pipelinedFrom = std::int32_t{1} << 22;
};

// Holds the heap's buffer from one column to the next.
class LongHeap {
public:
    // For columns of shape.m keys, k of them selected. Makes the largest
    // buffer a column can need (16 bytes per selected row); throws
    // std::bad_alloc or std::length_error when it cannot.
    explicit LongHeap(ColumnShape shape, LongHeapTuning tuning = {});
    ~LongHeap();
    LongHeap(const LongHeap&) = delete;
    LongHeap& operator=(const LongHeap&) = delete;
    LongHeap(LongHeap&& other) noexcept;
    LongHeap& operator=(LongHeap&&) = delete;

    // Selects k of the m keys of `column` as heapSelect on a buffer holding
    // 0..m-1 leaves them in slots 0..k-1, and writes their values to
    // values[0..k-1] and their rows, counted from 1, to rows[0..k-1] unless
    // `rows` is null. Never allocates.
    void select(const double* column, double* values, double* rows);

    // The heaps' interface (see column_plan.h): nothing is ever deferred.
    void flush() {}

    // The most settles a pipelined heap keeps in flight at once.
    static constexpr int kSettlesInFlight = 8;

    // Over every column so far: settles started while another was in
    // flight and the most in flight at once (zero when no heap reached
    // pipelinedFrom), and the columns each kind of heap answered.
    struct Counts {
        std::uint64_t overlapped = 0;
        int mostInFlight = 0;
        std::uint64_t coded = 0;      // 8-byte entries of code and row
        std::uint64_t keyed = 0;      // 16-byte entries of key and row (NaN, or codes too wide)
        std::uint64_t rowsAlone = 0;  // equal keys: rows alone
    };
    Counts counts() const { return counts_; }

private:
    void* reserve(std::size_t bytes);

    ColumnShape shape_;
    LongHeapTuning tuning_;
    void* buffer_ = nullptr;
    std::size_t capacity_ = 0;
    Counts counts_;
};

}  // namespace colpick
