// A matrix of more than 2^31 elements: element positions must be computed in
// 64 bits. The matrix is an anonymous mapping without reserve, so its zero
// pages cost no memory; a few keys are planted in columns that lie past 2^31
// elements, and selectColumns must find them at their rows.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "selection/column_selection.h"

namespace colpick {
namespace {

constexpr std::int32_t kRows = 1 << 16;
constexpr std::ptrdiff_t kColumns = (std::ptrdiff_t{1} << 15) + 4;  // 2^31 + 2^18 elements

struct Planted {
    std::ptrdiff_t column;
    std::int32_t row;
    double key;
};

TEST(LargeMatrix, FindsKeysPlantedPastTwoToTheThirtyOne) {
    const std::size_t elements = static_cast<std::size_t>(kRows) * static_cast<std::size_t>(kColumns);
    ASSERT_GT(elements, std::size_t{1} << 31);
    void* mapping = mmap(nullptr, elements * sizeof(double), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) {
        GTEST_SKIP() << "cannot map " << elements * sizeof(double) << " bytes";
    }
    auto* keys = static_cast<double*>(mapping);

    // Column 32768 starts exactly at element 2^31; a 32-bit position would
    // wrap to column 0.
    const Planted planted[] = {{32768, 3, -7.0},       {32768, 65535, -8.0}, {kColumns - 2, 0, -0.0},
                               {kColumns - 2, 65535, -5.0}, {kColumns - 1, 7, -2.0},
                               {kColumns - 1, 65000, -1.0}};
    for (const Planted& p : planted) {
        keys[static_cast<std::size_t>(p.column) * kRows + static_cast<std::size_t>(p.row)] = p.key;
    }

    const std::int32_t k = 3;
    std::vector<double> values(static_cast<std::size_t>(k) * kColumns);
    std::vector<double> rows(values.size());
    const auto start = std::chrono::steady_clock::now();
    selectColumns(keys, kRows, kColumns, k, values.data(), rows.data());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("selected %d rows in each of %td columns (%zu elements) in %.1f s\n", k, kColumns,
                elements, seconds);

    // Each checked column against the plain driver on a copy of that column.
    for (const std::ptrdiff_t column : {std::ptrdiff_t{0}, std::ptrdiff_t{32767}, std::ptrdiff_t{32768},
                                        kColumns - 2, kColumns - 1}) {
        const double* source = keys + static_cast<std::size_t>(column) * kRows;
        const std::vector<double> copy(source, source + kRows);
        double expectedValues[k];
        double expectedRows[k];
        selectColumnsByHeap(copy.data(), kRows, 1, k, expectedValues, expectedRows);
        for (std::int32_t i = 0; i < k; ++i) {
            const std::size_t at = static_cast<std::size_t>(column) * k + static_cast<std::size_t>(i);
            EXPECT_EQ(values[at], expectedValues[i]) << "column " << column << " slot " << i;
            EXPECT_EQ(rows[at], expectedRows[i]) << "column " << column << " slot " << i;
        }
    }
    EXPECT_EQ(values[32768 * k], -8.0);
    EXPECT_EQ(rows[32768 * k], 65536.0);
    EXPECT_EQ(values[32768 * k + 1], -7.0);
    EXPECT_EQ(rows[32768 * k + 1], 4.0);
    EXPECT_EQ(values[(kColumns - 1) * k], -2.0);
    EXPECT_EQ(rows[(kColumns - 1) * k], 8.0);
    EXPECT_EQ(rows[(kColumns - 1) * k + 1], 65001.0);
    EXPECT_EQ(values[(kColumns - 2) * k], -5.0);
    munmap(mapping, elements * sizeof(double));
}

}  // namespace
}  // namespace colpick
