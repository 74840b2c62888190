#include "selection/heap/keyed_heap.h"

#include <cstddef>

#include "selection/heap/key_blocks.h"
#include "selection/heap_procedures.h"
#include "selection/target.h"

namespace colpick {
namespace {

constexpr std::int32_t kBlock = detail::kKeyBlock;

constexpr std::int64_t kRowsPerSelectedForStretches = 1024;

// Calls replace(i) for each row i from `first` on, in order, whose key is
// strictly less than `root`; replace updates `root`. Blocks of keys that
// cannot replace it are passed over whole. A NaN root is never replaced, so
// the scan ends there.
template <typename Replace>
inline void scanBelowRoot(const double* column, std::int32_t first, std::int32_t m, double& root,
                          Replace replace) {
    if (root != root) {
        return;
    }
    std::int32_t q = first;
    // Stretches (key_blocks.h) from where replacements become few, and a
    // stretch after each block that held one: past row 1024 k, a stretch of
    // uniform keys holds one about once in 16 (k = 1 in columns of 1,000 rows:
    // about 1.3 times slower with stretches from the start); descending keys
    // then never leave the blocks.
    const std::int64_t fewFrom = std::int64_t{first} * kRowsPerSelectedForStretches;
    std::int32_t stretchFrom = fewFrom < m ? static_cast<std::int32_t>(fewFrom) : m;
    for (;;) {
        q = detail::nextBlockBelow<false>(column, q, m, root, stretchFrom);
        if (q > m - kBlock) {
            break;
        }
        for (std::int32_t i = q; i < q + kBlock; ++i) {
            if (column[i] < root) {
                replace(i);
            }
        }
        if (root != root) {
            return;
        }
        q += kBlock;
        if (q >= stretchFrom) {
            stretchFrom = q > m - detail::kKeyStretch ? m : q + detail::kKeyStretch;
        }
    }
    for (; q < m; ++q) {
        if (column[q] < root) {
            replace(q);
        }
    }
}

// Selects k >= 1 rows of `column` into heap[0..k-1], as heapSelect would
// leave them in slots 0..k-1. `Entries` says what a heap entry is: `of(i)` the
// entry of row i, `key(e)` its key, `less` the strict order of their keys.
template <typename Entries, typename Entry>
void selectInto(const double* column, ColumnShape shape, Entry* heap, Entries entries) {
    const std::int32_t m = shape.m;
    const std::int32_t k = shape.k;
    double root = column[0];
    if (k == 1) {
        // The heap is its root alone and a replacement only stores the new
        // row there: the first row holding the smallest key (row 0 when its
        // key is NaN), kept in registers.
        Entry best = entries.of(0);
        scanBelowRoot(column, 1, m, root, [&](std::int32_t i) {
            best = entries.of(i);
            root = column[i];
        });
        heap[0] = best;
        return;
    }
    const auto less = entries.less;
    for (std::int32_t i = 0; i < k; ++i) {
        heap[i] = entries.of(i);
    }
    detail::buildHeapOf(heap, k, less);

    // Invariant: heap[0..k-1] is a heap of the rows kept so far and `root` is
    // the key at its root.
    root = entries.key(heap[0]);
    scanBelowRoot(column, k, m, root, [&](std::int32_t i) {
        detail::settleHoleOf(heap, 0, k, entries.of(i), less);
        root = entries.key(heap[0]);
    });
    detail::sortHeapOf(heap, k, less);
}

// Entries that carry their key: comparisons read no key through a row.
struct KeyedEntries {
    const double* column;
    KeyedRowBefore less;
    KeyedRow of(std::int32_t i) const { return KeyedRow{column[i], i}; }
    static double key(const KeyedRow& entry) { return entry.key; }
    static RowNumber row(const KeyedRow& entry) { return entry.row; }
};

// Bare row numbers, whose keys are read through the column, as heapSelect
// reads them.
struct RowEntries {
    struct Less {
        const double* column;
        bool operator()(RowNumber a, RowNumber b) const { return keyLess(a, b, column); }
    };
    const double* column;
    Less less;
    static RowNumber of(std::int32_t i) { return i; }
    double key(RowNumber row) const { return column[row]; }
    static RowNumber row(RowNumber row) { return row; }
};

// Writes the k selected entries' values and, unless `rows` is null, their
// rows counted from 1.
template <typename Entry, typename Entries>
void writeSelection(const Entry* heap, std::int32_t k, Entries entries, double* values, double* rows) {
    const auto kept = static_cast<std::size_t>(k);
    for (std::size_t i = 0; i < kept; ++i) {
        detail::writeHeldKey(values + i, entries.key(heap[i]), entries.column + entries.row(heap[i]));
    }
    if (rows != nullptr) {
        for (std::size_t i = 0; i < kept; ++i) {
            rows[i] = static_cast<double>(entries.row(heap[i])) + 1.0;
        }
    }
}

}  // namespace

KeyedHeap::KeyedHeap(ColumnShape shape) : shape_(shape), heap_(static_cast<std::size_t>(shape.k)) {}

void KeyedHeap::select(const double* column, double* values, double* rows) {
    const KeyedEntries entries{column, {}};
    selectInto(column, shape_, heap_.data(), entries);
    writeSelection(heap_.data(), shape_.k, entries, values, rows);
}

RowHeap::RowHeap(ColumnShape shape) : shape_(shape), heap_(static_cast<std::size_t>(shape.k)) {}

void RowHeap::select(const double* column, double* values, double* rows) {
    const RowEntries entries{column, {column}};
    selectInto(column, shape_, heap_.data(), entries);
    writeSelection(heap_.data(), shape_.k, entries, values, rows);
}

}  // namespace colpick
