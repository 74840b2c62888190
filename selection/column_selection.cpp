#include "selection/column_selection.h"

#include <cstddef>
#include <variant>
#include <vector>

#include "selection/column_plan.h"
#include "selection/heap_selection.h"
#include "selection/known_orders.h"
#include "selection/short/short_columns.h"
#include "selection/target.h"

namespace colpick {
namespace {

// The plan's shortcut, else the heap, column by column. Before either, a
// column of keys falling strictly down the column (known_orders.h), which
// would replace the heap's root at every row, takes its only result, and a
// column of equal keys its fixed order, kept here up to kMostShortRows
// selected rows (past them the batched heap keeps it). Keys rising down the
// column are left to the shortcut and the heap, whose scans pass over them
// by blocks once the first k rows are in: a test of them costs a pass more
// (1e5 rows, k = 2 to 8: 0.24 of std::partial_sort against 0.16 to 0.20).
template <class S, class H>
void selectEachColumn(S& shortcut, H& heap, const double* keys, ColumnShape shape,
                      std::ptrdiff_t n, double* values, double* rows) {
    const auto rowCount = static_cast<std::size_t>(shape.m);
    const auto keptCount = static_cast<std::size_t>(shape.k);
    const SoughtOrders sought{shape.k <= kMostShortRows, false, true};
    RowNumber fixedRows[kMostShortRows];
    FixedOrder fixedOrder(fixedRows, shape.k);
    for (std::ptrdiff_t j = 0; j < n; ++j) {
        const double* column = keys + static_cast<std::size_t>(j) * rowCount;
        double* columnValues = values + static_cast<std::size_t>(j) * keptCount;
        double* columnRows = rows == nullptr ? nullptr : rows + static_cast<std::size_t>(j) * keptCount;
        const KnownOrder order = knownOrderOf(column, shape.m, sought);
        if (order != KnownOrder::none) {
            writeKnownOrder(order, ColumnTarget{column, columnValues, columnRows}, shape, fixedOrder);
            continue;
        }
        if (!shortcut.trySelect(column, columnValues, columnRows)) {
            heap.select(column, columnValues, columnRows);
        }
    }
    heap.flush();
}

}  // namespace

void selectColumns(const double* keys, std::int32_t m, std::ptrdiff_t n, std::int32_t k,
                   double* values, double* rows) {
    if (n <= 0) {
        // No column, nothing to select: the buffers below are sized by m and
        // k alone, and asking for them could refuse an empty result.
        return;
    }
    if (k == 0) {
        return;  // nothing is selected, and selecting it leaves no trace
    }
    const ColumnShape shape{m, k};
    if (shortColumnsTakeTheCall(shape)) {
        selectShortColumns(planShortColumns(shape, rows != nullptr), keys, n, values, rows);
        return;
    }
    // A heap is not optional: its failure reaches the caller. It is made
    // first, so that a shortcut never takes the room it needs.
    Heap heap = planHeap(shape, rows != nullptr);
    Shortcut shortcut = planShortcut(shape, rows != nullptr);
    std::visit([&](auto& chosenShortcut, auto& chosenHeap) {
        selectEachColumn(chosenShortcut, chosenHeap, keys, shape, n, values, rows);
    }, shortcut, heap);
}

void selectColumnsByHeap(const double* keys, std::int32_t m, std::ptrdiff_t n, std::int32_t k,
                         double* values, double* rows) {
    std::vector<RowNumber> buffer(static_cast<std::size_t>(m));
    const auto rowCount = static_cast<std::size_t>(m);
    const auto keptCount = static_cast<std::size_t>(k);
    for (std::ptrdiff_t j = 0; j < n; ++j) {
        const double* column = keys + static_cast<std::size_t>(j) * rowCount;
        for (RowNumber i = 0; i < m; ++i) {
            buffer[static_cast<std::size_t>(i)] = i;
        }
        heapSelect(buffer.data(), k, m, column);
        double* columnValues = values + static_cast<std::size_t>(j) * keptCount;
        for (std::size_t i = 0; i < keptCount; ++i) {
            detail::copyBits(columnValues + i, column + buffer[i]);
        }
        if (rows != nullptr) {
            double* columnRows = rows + static_cast<std::size_t>(j) * keptCount;
            for (std::size_t i = 0; i < keptCount; ++i) {
                columnRows[i] = static_cast<double>(buffer[i]) + 1.0;
            }
        }
    }
}

}  // namespace colpick
