// Which strategy answers the columns of one call: the plan.
//
// Every column must get exactly what the plain heap driver gives
// (heap_selection.h). The fast heaps (heap/) give it always. A shortcut
// (shortcuts/) gives it faster where the result is provably the only
// one possible (sorting/unique_selection.h), and refuses the columns where it
// cannot prove that; the heap then selects them. The plan picks, once per call
// from m, k and whether rows are wanted, the one shortcut that may try the
// columns: the ladder in planShortcut, one rung a strategy. Before any of
// them, short columns take the whole call (shortColumnsTakeTheCall).
//
// Every column a shortcut refuses goes to the heap planHeap gives: for one
// long column's heap past the caches the long-column heap (heap/long_heap.h);
// the batched heap (heap/batched_heap.h), which steps several columns' heaps
// together and, from kFewestToCodeInBatchedHeap selected rows, codes their
// keys into 4 or 8 bytes, where its buffers (about 68 bytes per selected row)
// can be had (a coded column alone in its batch, as one long column of fewer
// than kFewestForLongHeap selected rows is, keeps two of its settles in
// flight in place of other lanes); else the keyed heap (heap/keyed_heap.h,
// 16 bytes per selected row); else, as the plain heap driver would answer
// with its buffer of m row numbers, a heap of k bare row numbers (4 bytes
// per selected row), whose failure reaches the caller. Each selects a
// column exactly as the plain heap driver does, with one interface:
//
//     void select(const double* column, double* values, double* rows);
//     void flush();
//
// select() may defer its writes until flush(), which the driver calls once
// after the last column.
//
// Every shortcut has one interface:
//
//     bool trySelect(const double* column, double* values, double* rows);
//
// It answers (returns true) having written the column's k values and, unless
// `rows` is null, its k rows counted from 1, exactly as the plain heap driver
// would; or it refuses (returns false), and then the column's k values and
// k rows may hold anything: the heap writes them whole. It writes nothing
// else, and never the column. A shortcut's constructor throws std::bad_alloc
// or std::length_error when its buffers cannot be had; the plan then drops it.
#pragma once

#include <cstdint>
#include <new>
#include <optional>
#include <utility>
#include <stdexcept>
#include <variant>

#include "selection/column_shape.h"
#include "selection/heap/keyed_heap.h"
#include "selection/heap/long_heap.h"
#include "selection/heap/batched_heap.h"
#include "selection/short/short_plan.h"
#include "selection/shortcuts/column_sort.h"
#include "selection/shortcuts/threshold_selection.h"
#include "selection/shortcuts/value_selection.h"

namespace colpick {

// Sorting costs about two passes over the column, the heap one pass plus its
// replacements, about k * ln(m / k) of them: sorting wins once k is both more
// than a few dozen and a sizeable share of m.
constexpr std::int32_t kFewestToSort = 64;
constexpr std::int32_t kMostRowsPerSortedKey = 256;

// A threshold carried from the previous column costs one pass, less than the
// heap's replacements once k is more than a few. Below k = 8 the heap stays
// faster on ties (ratio to std::partial_sort, 1e6 keys, m = 300, k = 5 and
// 6: distances 1.23 to 1.24 against 1.54 to 1.62 with a threshold, integers
// 0..999 1.06 to 1.08 against 1.16 to 1.28).
constexpr std::int32_t kFewestForThreshold = 8;

inline bool sortingPays(ColumnShape shape) {
    return shape.k >= kFewestToSort && shape.k >= shape.m / kMostRowsPerSortedKey;
}

// Past half of the column, sorting all of it costs less than sorting the
// candidates below a bound, and a threshold keeps most keys anyway.
inline bool pastHalf(ColumnShape shape) { return shape.k > shape.m / 2; }

// Short columns cost their set-up more than their keys: the whole call then
// goes to the short path (short/short_columns.h), whose ways the short plan
// (short/short_plan.h) sets up once per call. Where it stops paying is
// measured there (shortColumnsPay).
inline bool shortColumnsTakeTheCall(ColumnShape shape) { return shortColumnsPay(shape); }

// No shortcut: the heap answers every column.
struct NoShortcut {
    bool trySelect(const double*, double*, double*) { return false; }
};

// Values alone past half of the column: the whole-column sort that two
// outputs get, and the sort of values for the columns it refuses. Asking for
// less must never cost more: on distinct keys the whole-column sort is the
// faster (uniform keys, k = m: 1e7 x 1 about 1.4 times, 1e5 x 20 about 1.1
// times), and it refuses a column with ties early enough that the sort of
// values still answers it far below the heap that two outputs then get.
struct SortThenValues {
    ColumnSort sort;
    ValueSelection values;
    SortThenValues(ColumnShape shape) : sort(shape, false), values(shape) {}
    bool trySelect(const double* column, double* columnValues, double* rows) {
        return sort.trySelect(column, columnValues, rows) || values.trySelect(column, columnValues, rows);
    }
};

// One alternative a shortcut; visited once per call, so the column loop is
// compiled for each and calls no function through a pointer.
using Shortcut = std::variant<NoShortcut, ColumnSort, ThresholdSelection, ValueSelection, SortThenValues>;

namespace detail {

// Makes `plan` a S built from `arguments`; false, with `plan` left without a
// shortcut, when its buffers cannot be had.
template <class S, class... Arguments>
bool tryToPlan(Shortcut& plan, const Arguments&... arguments) {
    try {
        plan.emplace<S>(arguments...);
        return true;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    plan.emplace<NoShortcut>();
    return false;
}

}  // namespace detail

// The heap for the columns no shortcut answers; visited once per call.
using Heap = std::variant<BatchedHeap, LongHeap, KeyedHeap, RowHeap>;

// Past this many selected rows a column's heap of 8-byte entries outgrows a
// last-level cache of 32 MB: each level of a descent below the top waits on
// memory, several columns stepped together only compete for the cache, and
// one column at a time with large pages and deeper prefetch wins (1e7 keys
// with ties: about 1.5 to 2 times faster; 1e6 keys: slower).
constexpr std::int32_t kFewestForLongHeap = 1 << 22;

namespace detail {

template <class H, class... Arguments>
std::optional<Heap> tryToMakeHeap(const Arguments&... arguments) {
    try {
        return std::optional<Heap>(std::in_place, std::in_place_type<H>, arguments...);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return std::nullopt;
}

}  // namespace detail

// Below this many selected rows a heap's descents are too short for
// stepping columns together to gain, while its set-up per column is most of
// the work when few rows replace the root (k = 1 on descending keys: 16 times
// slower batched than keyed). From it on, keys 0..9 in columns of 1,000 rows
// with k = 100: about 1.4 times faster batched.
constexpr std::int32_t kFewestForBatchedHeap = 64;

// Below this k the batched heap stays in the first-level cache whatever its
// entries, and a coding pass over the column costs more than it saves,
// 4-byte entries included (integers 0..9, k = 64: 1.14 times slower coded at
// m = 1e3, 1.8 at m = 1e5): its entries then carry their keys. From it on,
// where kCoarseCodesPay, keys whose exact codes are too wide (continuous
// doubles) take coarse codes (heap/coarse_codes.h), which the same pass
// finds; distances to a reference set with repeated points, 1e5 rows: 1.33
// times faster than 16-byte entries at k = m / 10 and 1.32 at k = m; 1.68 at
// k = m on 1e6 rows. Below it they lose as well (k = 400: 1.14 times slower,
// k = 128: 1.9), and so they do where the column is long beside k
// (kMostRowsPerCodedRow below).
constexpr std::int32_t kFewestToCodeInBatchedHeap = 512;
static_assert(kMostShortRows < kFewestToCodeInBatchedHeap, "the short path's batched heap never codes");

// The coding pass reads the whole column, and pays only where the heap's
// replacements, about k * ln(m / k), are enough: from k >= m / 64. Below it,
// 16-byte entries, ratio to std::partial_sort, medians of 2 runs (coded
// against not): m = 1e6, k = 512 to 4096: integers 0..9 1.15 to 1.86
// against 0.36 to 0.40, 0..999 0.81 to 1.52 against 0.36 to 0.59, distances
// 0.60 to 1.03 against 0.40 to 0.52; k = 8192: 0.47 to 0.88 against 0.41
// to 0.79; m = 1e5, k = 512 and 1024: 0.58 to 0.82 against 0.39 to 0.50.
// From it on coding wins but on keys 0..9 (m = 1e5, k = 2048: distances 0.35
// against 0.39, integers 0..999 0.32 against 0.37, keys rounded to 24 bits
// 0.33 against 0.40; 0..9 0.48 against 0.43).
constexpr std::int32_t kMostRowsPerCodedRow = 64;

inline bool batchedHeapCodes(ColumnShape shape) {
    return shape.k >= kFewestToCodeInBatchedHeap && shape.k >= shape.m / kMostRowsPerCodedRow;
}

// Where an 8-byte integer takes two registers (32-bit builds), so does a
// coarse code, whose compare then costs about what 16-byte entries' compare
// of doubles does (colpick.mexw32, distances 1e5 x 20: 1.03 times slower at
// k = m / 10, 1.02 faster at k = m; 1.12 and 1.13 times slower before its
// gateway kept the stack aligned): coarse codes only where it takes one.
constexpr bool kCoarseCodesPay = sizeof(void*) >= sizeof(std::uint64_t);

inline bool batchedHeapCodesCoarsely(ColumnShape shape) { return kCoarseCodesPay && batchedHeapCodes(shape); }

// The heap for long columns past kFewestForLongHeap, else the batched heap
// past kFewestForBatchedHeap, where their buffers can be had; else the keyed
// heap where its buffer can be had; else the heap of row numbers, which needs
// no more than the plain heap driver and whose failure (std::bad_alloc,
// std::length_error) reaches the caller. Requires 1 <= shape.k <= shape.m.
inline Heap planHeap(ColumnShape shape, bool withRows) {
    if (shape.k >= kFewestForLongHeap) {
        if (auto heap = detail::tryToMakeHeap<LongHeap>(shape)) {
            return std::move(*heap);
        }
    }
    if (shape.k >= kFewestForBatchedHeap) {
        if (auto heap = detail::tryToMakeHeap<BatchedHeap>(shape, withRows, batchedHeapCodes(shape),
                                                           batchedHeapCodesCoarsely(shape))) {
            return std::move(*heap);
        }
    }
    if (auto heap = detail::tryToMakeHeap<KeyedHeap>(shape)) {
        return std::move(*heap);
    }
    return Heap(std::in_place_type<RowHeap>, shape);
}

// The ladder: the first rung whose test holds and whose buffers can be had
// gives the shortcut. Requires 1 <= shape.k <= shape.m.
inline Shortcut planShortcut(ColumnShape shape, bool withRows) {
    Shortcut plan;
    // Values alone, where sorting pays: equal keys cannot be told apart in
    // them, so ties do not stop a sort (zeros of both signs aside). Past half
    // of the column the whole-column sort tries each column first.
    if (!withRows && sortingPays(shape) && pastHalf(shape) && detail::tryToPlan<SortThenValues>(plan, shape)) {
        return plan;
    }
    if (!withRows && sortingPays(shape) && detail::tryToPlan<ValueSelection>(plan, shape)) {
        return plan;
    }
    // Past half of the column, where sorting pays: sort all of it.
    if (sortingPays(shape) && pastHalf(shape) &&
        detail::tryToPlan<ColumnSort>(plan, shape, withRows)) {
        return plan;
    }
    // Up to half, where sorting pays: a threshold, found by the candidate
    // sort where there is none yet, which costs less than finding it by
    // filling the buffer.
    if (sortingPays(shape) && !pastHalf(shape) &&
        detail::tryToPlan<ThresholdSelection>(plan, shape, Seeding::byCandidateSort)) {
        return plan;
    }
    // Up to half, for more than a few rows: a threshold alone.
    if (shape.k >= kFewestForThreshold && !pastHalf(shape) &&
        detail::tryToPlan<ThresholdSelection>(plan, shape, Seeding::none)) {
        return plan;
    }
    // Otherwise the heap alone.
    return plan;
}

}  // namespace colpick
