// The batched heap: heapSelect for the columns that no shortcut can take
// (ties that matter, or NaN), the heaps of several columns stepped together.
//
// The result of each column is what heapSelect leaves in slots 0..k-1 of a
// buffer holding 0..m-1, bit for bit: every heap below makes the same
// comparisons and the same moves in the same order. What it changes is how
// they are carried out:
//   * the heaps of up to kLanes columns are stepped together, one level of
//     each in turn, so that their dependent loads overlap; a column handed to
//     select() may wait in a batch until the batch is full or flush() runs;
//   * where the plan says the keys are coded (batchedHeapCodes in
//     column_plan.h), a column without NaN
//     whose keys code (key_code.h) into entries of 4 bytes with their row,
//     by their ordered bits or on a grid, gets such packed entries; one
//     whose codes need more, but fit in 8 bytes with their row, gets 8-byte
//     entries; both are compared with one AND and one integer compare; one
//     whose exact codes need more gets, where the plan says so, 8-byte
//     entries of coarse codes (coarse_codes.h) and, where they do not prove
//     exact, is selected again as any other column, with entries of 16
//     bytes, its key beside its row;
//   * each descent asks for the cache line of the hole's descendants a few
//     levels below before it gets there (a keyed one for the two lines three
//     levels below, past the top levels);
//   * the scan finds the rows below the root a block at a time and tests
//     each again against the root as it comes to it, and the first levels
//     of each scanned key's raise take no branch;
//   * a coded column alone in its batch keeps two settles in flight in its
//     scan and its sort, the second two levels behind the first
//     (paired_settles.h);
//   * for such k, a column in which no key is less than another (every key
//     equal, zeros of both signs, NaN) is never compared at all: heapSelect then makes one
//     fixed permutation of rows 0..k-1, which depends on k alone and is
//     computed once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "selection/column_shape.h"
#include "selection/heap/key_code.h"
#include "selection/heap_selection.h"
#include "selection/known_orders.h"
#include "selection/shortcuts/refusal_backoff.h"

namespace colpick {

class BatchedHeap {
public:
    // How many columns are stepped together: with more, the lanes' holes and
    // heaps no longer fit in the registers and the loop slows down.
    static constexpr int kLanes = 4;

    // For columns of m keys of which k are selected, 0 <= k <= m. Makes every
    // buffer the heaps need (about 68 bytes per selected key); throws
    // std::bad_alloc or std::length_error when it cannot, and select() then
    // allocates nothing. `withRows` false promises that every select() call
    // passes null rows; `codesKeys` false gives every column 16-byte entries
    // (or its fixed order, for equal keys); `codesCoarsely`, with codesKeys,
    // gives coarse codes to the columns whose exact codes are too wide.
    BatchedHeap(ColumnShape shape, bool withRows, bool codesKeys, bool codesCoarsely = false);

    // Selects k rows of `column` (m keys) as heapSelect does, and writes their
    // values into values[0..k-1] and their row numbers counted from 1 into
    // rows[0..k-1] (rows may be null). The writes may be deferred until the
    // batch of the column is full, or flush() at the latest; until then the
    // three arrays must stay alive and untouched.
    void select(const double* column, double* values, double* rows);

    // Finishes every deferred column.
    void flush();

    // How many columns each way took so far, for tests that check where
    // each way answers.
    struct Counts {
        std::int64_t fixedOrder = 0;  // no key less than another
        std::int64_t packed = 0;      // code and row in 4 bytes
        std::int64_t coded = 0;       // 8-byte entries
        std::int64_t keyed = 0;       // 16-byte entries
        std::int64_t coarse = 0;      // coarse codes that proved exact
        std::int64_t refuted = 0;     // coarse codes that did not, selected again keyed
        std::int64_t onGrid = 0;      // of the packed ones, coded on a grid
        // Rows that a coded scan listed below an earlier root and passed
        // over, no longer below the root when it came to them.
        std::int64_t passedOver = 0;
        // Settles of a lone column's scan and sort started while another
        // was in flight (paired_settles.h).
        std::int64_t pairedSettles = 0;
    };
    Counts counts() const { return counts_; }

private:
    using Target = ColumnTarget;

    // The kinds of heap, one batch of columns waiting for each. kCodedHigh:
    // 8-byte entries with the code in the high half and the row in the low
    // one, compared by their high halves (32-bit builds only). kCoarse:
    // 8-byte entries of coarse codes.
    enum Kind { kPacked, kPackedGrid, kCoded, kCodedHigh, kCoarse, kKeyed, kKinds };
    struct Batch {
        Target targets[kLanes] = {};
        KeyCode codes[kLanes] = {};  // unused by the keyed heap
        Grid grids[kLanes] = {};  // used by the heaps on a grid
        int count = 0;
    };

    void enqueueCoded(const Target& target, const KeyCode& code);
    void enqueue(Kind kind, const Target& target, const KeyCode& code, const Grid& grid);
    void selectBatch(Kind kind);
    template <typename Coder>
    void selectPackedBatch(Batch& batch, const Coder* coders);
    template <typename Less, typename Columns>
    void selectCodedBatch(Batch& batch, Less less, Columns read);
    void selectCoarseBatch(Batch& batch);
    void selectKeyedBatch(Batch& batch);
    void writeFixedOrder(const Target& target);

    std::int32_t k_;
    std::int32_t m_;
    bool withRows_;
    bool codesKeys_;
    bool codesCoarsely_;
    // The heaps of one batch at a time, coded or keyed, each lane's heap
    // aligned so that the descendants of a slot a few levels down share a
    // cache line.
    // Left unwritten until a batch writes its entries (filling it would cost
    // as much as a column's scan when k is large).
    std::unique_ptr<unsigned char[]> storage_;
    // The rows in slots 0..k-1 when no comparison is ever true, made for the
    // first such column in fixedRows_, whose buffer a move of the heap keeps.
    std::vector<RowNumber> fixedRows_;
    FixedOrder fixedOrder_;

    // Columns whose coarse codes fail to prove tend to come in runs (keys
    // that differ in their last bits in every column), and each costs its
    // heap twice: after each failure the next columns skip coarse codes, as
    // a shortcut skips columns after refusing one (keys of 1 + 0..2^20 ulps,
    // 1e5 x 20, k = m / 10: 1.5 times slower than 16-byte entries without
    // the skips, 1.12 with them; distances as fast either way).
    RefusalBackoff coarseBackoff_;
    Counts counts_;
    Batch batches_[kKinds];
};

}  // namespace colpick
