// selectColumns against the plain heap driver, bit for bit, with the keys
// untouched and every property of a selection holding.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "selection/column_selection.h"

// Decodes the first six input bytes into m, n and k, cycles the rest into keys, then selects from
// the same keys with rows, without rows and by heap. The heap results are the reference for the
// other two. Each column is then checked on its own, which can catch a mistake both drivers share.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    colpick::fuzzing::FuzzInput input(data, size);
    const auto m = static_cast<std::int32_t>(input.number(1500));
    const auto n = static_cast<std::ptrdiff_t>(1 + input.number(4));
    // The bound m + 1 lets k reach both 0 and m; with m = 0 it leaves only k = 0.
    const auto k = static_cast<std::int32_t>(input.number(static_cast<std::uint32_t>(m) + 1));
    const std::vector<double> keys = input.keys(static_cast<std::size_t>(m) * n);
    const std::vector<double> original = keys;

    const std::size_t outputs = static_cast<std::size_t>(k) * n;
    std::vector<double> values(outputs), rows(outputs), plainValues(outputs), plainRows(outputs);
    std::vector<double> valuesAlone(outputs);
    colpick::selectColumns(keys.data(), m, n, k, values.data(), rows.data());
    // Without rows the driver may take other paths; the values must not change.
    colpick::selectColumns(keys.data(), m, n, k, valuesAlone.data(), nullptr);
    colpick::selectColumnsByHeap(keys.data(), m, n, k, plainValues.data(), plainRows.data());

    // An empty vector's data() may be null, which memcmp must not receive. Bytes are compared
    // because == rejects identical NaNs and takes 0.0 for -0.0.
    colpick::fuzzing::require(keys.empty() || std::memcmp(keys.data(), original.data(), keys.size() * sizeof(double)) == 0);
    colpick::fuzzing::require(outputs == 0 || std::memcmp(values.data(), plainValues.data(), outputs * sizeof(double)) == 0);
    colpick::fuzzing::require(rows == plainRows);
    colpick::fuzzing::require(outputs == 0 || std::memcmp(valuesAlone.data(), plainValues.data(), outputs * sizeof(double)) == 0);

    for (std::ptrdiff_t j = 0; j < n; ++j) {
        const double* column = keys.data() + j * m;
        std::vector<bool> seen(static_cast<std::size_t>(m), false);
        for (std::int32_t i = 0; i < k; ++i) {
            const double row = rows[static_cast<std::size_t>(j * k + i)];
            // A NaN row fails here too, so the cast and the index into seen stay in range; row 1
            // gives r = 0.
            colpick::fuzzing::require(row >= 1 && row <= m && row == std::floor(row));
            const auto r = static_cast<std::size_t>(row) - 1;
            colpick::fuzzing::require(!seen[r]);
            seen[r] = true;
            colpick::fuzzing::require(std::memcmp(&values[static_cast<std::size_t>(j * k + i)], &column[r], sizeof(double)) == 0);
        }
        // NaN breaks the strict weak ordering that std::sort needs.
        if (std::none_of(column, column + m, [](double x) { return std::isnan(x); })) {
            std::vector<double> sorted(column, column + m);
            std::sort(sorted.begin(), sorted.end());
            for (std::int32_t i = 0; i < k; ++i) {
                // Compared with ==, since 0.0 and -0.0 tie and may be sorted in either order.
                colpick::fuzzing::require(values[static_cast<std::size_t>(j * k + i)] == sorted[static_cast<std::size_t>(i)]);
            }
        }
    }
    return 0;
}
