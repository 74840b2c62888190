#include "column_selection.h"

#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "column_sort.h"
#include "distinct_selection.h"
#include "heap_selection.h"
#include "keyed_heap.h"
#include "threshold_selection.h"

namespace colpick {
namespace {

// Sorting costs about two passes over the column and the heap one pass plus
// its replacements, about k * ln(m / k) of them; sorting wins once k is a
// sizeable share of m.
bool worthSorting(std::int32_t m, std::int32_t k) {
    return k >= 64 && k >= m / 256;
}

constexpr std::int32_t kFewestForThreshold = 8;

}  // namespace

void selectColumns(const double* keys, std::int32_t m, std::ptrdiff_t n, std::int32_t k,
                   double* values, double* rows) {
    if (n <= 0) {
        // No column, nothing to select: the buffers below are sized by m and
        // k alone, and asking for them could refuse an empty result.
        return;
    }
    const auto rowCount = static_cast<std::size_t>(m);
    const auto keptCount = static_cast<std::size_t>(k);
    std::vector<KeyedRow> heap(keptCount);
    std::vector<SortEntry> sortEntries;
    std::vector<std::uint32_t> sortOffsets;
    std::optional<ColumnSort> columnSort;
    bool trySorting = worthSorting(m, k);
    if (trySorting) {
        // The sort paths are only shortcuts: without room for them, the heap
        // does. Past half of the column, sorting all of it costs less than
        // sorting candidates.
        try {
            if (k > m / 2) {
                columnSort.emplace(m, k, rows != nullptr);
            } else {
                sortEntries.resize(2 * rowCount);
                sortOffsets.resize(rowCount + 1);
            }
        } catch (const std::bad_alloc&) {
            trySorting = false;
        } catch (const std::length_error&) {
            trySorting = false;
        }
    }
    // A pass with a threshold carried from the previous column costs less
    // than the heap's replacements, about k * ln(m / k) per column, once k is
    // more than a few, and less than sorting, which reads the column twice.
    std::optional<ThresholdSelection> threshold;
    if (k >= kFewestForThreshold && k <= m / 2) {
        try {
            threshold.emplace(k, m);
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        }
    }
    SortScratch scratch{};
    if (!sortEntries.empty()) {
        scratch = SortScratch{sortEntries.data(), sortEntries.data() + rowCount, sortOffsets.data()};
    }
    if (k == 0) {
        return;  // nothing is selected, and selecting it leaves no trace
    }
    for (std::ptrdiff_t j = 0; j < n; ++j) {
        const double* column = keys + static_cast<std::size_t>(j) * rowCount;
        double* columnValues = values + static_cast<std::size_t>(j) * keptCount;
        double* columnRows = rows == nullptr ? nullptr : rows + static_cast<std::size_t>(j) * keptCount;
        // Without a threshold yet, sorting (when worth it) finds this column's
        // keys and a threshold for the next.
        if (columnSort) {
            if (columnSort->trySelect(column, columnValues, columnRows)) {
                continue;
            }
        } else if (trySorting && !(threshold && threshold->hasThreshold())) {
            if (selectDistinct(column, m, k, scratch, columnValues, columnRows)) {
                if (threshold) {
                    threshold->adoptSelection(columnValues);
                }
                continue;
            }
        } else if (threshold && threshold->trySelect(column, m, columnValues, columnRows)) {
            continue;
        }
        keyedHeapSelect(column, m, k, heap.data());
        for (std::size_t i = 0; i < keptCount; ++i) {
            columnValues[i] = heap[i].key;
        }
        if (columnRows != nullptr) {
            for (std::size_t i = 0; i < keptCount; ++i) {
                columnRows[i] = static_cast<double>(heap[i].row) + 1.0;
            }
        }
    }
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
            columnValues[i] = column[buffer[i]];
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
