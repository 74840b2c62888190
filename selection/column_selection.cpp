#include "column_selection.h"

#include <vector>

#include "heap_selection.h"

namespace colpick {

void selectColumns(const double* keys, std::int32_t m, std::ptrdiff_t n, std::int32_t k,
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
