#include "selection/heap/keyed_heap.h"

#include <cstddef>

#include "selection/heap/key_blocks.h"
#include "selection/heap_procedures.h"
#include "selection/target.h"

namespace colpick {
namespace {

constexpr std::int32_t kBlock = detail::kKeyBlock;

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
    for (; q <= m - kBlock; q += kBlock) {
        detail::fetchAhead(column, q, m);
        if (detail::anyKeyBelow<false>(column + q, root)) {
            for (std::int32_t i = q; i < q + kBlock; ++i) {
                if (column[i] < root) {
                    replace(i);
                }
            }
            if (root != root) {
                return;
            }
        }
    }
    for (; q < m; ++q) {
        if (column[q] < root) {
            replace(q);
        }
    }
}

// Selects k >= 1 rows of `column` into heap[0..k-1], as heapSelect would
// leave them in slots 0..k-1.
void keyedHeapSelect(const double* column, ColumnShape shape, KeyedRow* heap) {
    const std::int32_t m = shape.m;
    const std::int32_t k = shape.k;
    double root = column[0];
    if (k == 1) {
        // The heap is its root alone and a replacement only stores the new
        // row there: the first row holding the smallest key (row 0 when its
        // key is NaN), kept in registers.
        KeyedRow best{root, 0};
        scanBelowRoot(column, 1, m, root, [&](std::int32_t i) {
            best = KeyedRow{column[i], i};
            root = column[i];
        });
        heap[0] = best;
        return;
    }
    const KeyedRowBefore less;
    for (std::int32_t i = 0; i < k; ++i) {
        heap[i] = KeyedRow{column[i], i};
    }
    detail::buildHeapOf(heap, k, less);

    // Invariant: heap[0..k-1] is a heap of the rows kept so far and `root` is
    // the key at its root.
    root = heap[0].key;
    scanBelowRoot(column, k, m, root, [&](std::int32_t i) {
        detail::settleHoleOf(heap, 0, k, KeyedRow{column[i], i}, less);
        root = heap[0].key;
    });
    detail::sortHeapOf(heap, k, less);
}

}  // namespace

KeyedHeap::KeyedHeap(ColumnShape shape) : shape_(shape), heap_(static_cast<std::size_t>(shape.k)) {}

void KeyedHeap::select(const double* column, double* values, double* rows) {
    keyedHeapSelect(column, shape_, heap_.data());
    const auto kept = static_cast<std::size_t>(shape_.k);
    for (std::size_t i = 0; i < kept; ++i) {
        detail::writeHeldKey(values + i, heap_[i].key, column + heap_[i].row);
    }
    if (rows != nullptr) {
        for (std::size_t i = 0; i < kept; ++i) {
            rows[i] = static_cast<double>(heap_[i].row) + 1.0;
        }
    }
}

}  // namespace colpick
