// Which ties the sort shortcuts' sample check lets through: a tie above the
// k-th key changes nothing and must not cost the shortcut; a tie at or below
// it must still make the column go to the heap.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "random_columns.h"
#include "selection/column_selection.h"
#include "selection/shortcuts/candidate_sort.h"
#include "selection/shortcuts/column_sort.h"

namespace colpick {
namespace {

using testing_support::bitsOf;

// m distinct keys, the key of rank r being r, in random row order; then the
// keys of ranks first..last (0-based, inclusive) fall into groups of
// `group` equal keys, each group keeping its least key. Ranks outside keep
// their keys, so the order of every other key is unchanged.
std::vector<double> columnWithTiedRanks(std::mt19937_64& random, std::int32_t m, std::int32_t first,
                                        std::int32_t last, std::int32_t group) {
    std::vector<std::int32_t> rowOfRank(static_cast<std::size_t>(m));
    std::iota(rowOfRank.begin(), rowOfRank.end(), 0);
    std::shuffle(rowOfRank.begin(), rowOfRank.end(), random);
    std::vector<double> column(static_cast<std::size_t>(m));
    for (std::int32_t r = 0; r < m; ++r) {
        const bool tied = r >= first && r <= last;
        column[rowOfRank[r]] = tied ? first + (r - first) / group * group : r;
    }
    return column;
}

struct Case {
    const char* what;
    std::int32_t m, k;
    std::int32_t first, last, group;  // the tied ranks, in groups
    bool sorts;                       // must the shortcut answer?
};

// Ties just above the k-th show in the samples (dozens of samples fall in the
// band, in a few groups); before, any tie among the samples up to the bound
// refused the column. A tie at the k-th (ranks k-1 and k) or below it must
// still be refused, whatever the samples show.
const Case kCases[] = {
    {"candidates: ties from the (k+2)-th on", 8192, 1000, 1001, 1400, 40, true},
    {"candidates: ties far above, many", 8192, 1000, 1001, 8191, 100, true},
    {"candidates: tie at the k-th", 8192, 1000, 999, 1000, 2, false},
    {"candidates: ties at and around the k-th", 8192, 1000, 900, 1300, 40, false},
    {"candidates: ties among the smallest", 8192, 1000, 0, 400, 40, false},
    {"whole column: ties from the (k+2)-th on", 8192, 5800, 5801, 8191, 50, true},
    {"whole column: tie at the k-th", 8192, 5800, 5799, 5800, 2, false},
    {"whole column: ties below the k-th", 8192, 5800, 2000, 2500, 50, false},
    {"k = m - 1: tie of the two largest", 8192, 8191, 8190, 8191, 2, false},
    {"k = m: any tie", 8192, 8192, 4000, 4400, 50, false},
};

TEST(SampleTies, OnlyTiesAtOrBelowTheKthRefuse) {
    std::mt19937_64 random(11);
    for (const Case& c : kCases) {
        const std::vector<double> column = columnWithTiedRanks(random, c.m, c.first, c.last, c.group);
        std::vector<double> values(static_cast<std::size_t>(c.k)), rows(values.size());
        const ColumnShape shape{c.m, c.k};
        const bool sorted =
            c.k > c.m / 2 ? ColumnSort(shape, true).trySelect(column.data(), values.data(), rows.data())
                          : CandidateSort(shape).trySelect(column.data(), values.data(), rows.data());
        EXPECT_EQ(sorted, c.sorts) << c.what;
        if (sorted) {
            std::vector<double> plainValues(values.size()), plainRows(values.size());
            selectColumnsByHeap(column.data(), c.m, 1, c.k, plainValues.data(), plainRows.data());
            for (std::int32_t i = 0; i < c.k; ++i) {
                ASSERT_EQ(bitsOf(values[i]), bitsOf(plainValues[i])) << c.what << ": value " << i;
                ASSERT_EQ(rows[i], plainRows[i]) << c.what << ": row " << i;
            }
        }
    }
}

// The same columns through the driver, both outputs and values alone: ties
// that matter must reach the heap, the others give the same result.
TEST(SampleTies, DriverAgreesWithThePlainHeap) {
    std::mt19937_64 random(12);
    for (const Case& c : kCases) {
        std::vector<double> keys;
        for (int j = 0; j < 3; ++j) {
            const std::vector<double> column = columnWithTiedRanks(random, c.m, c.first, c.last, c.group);
            keys.insert(keys.end(), column.begin(), column.end());
        }
        const std::size_t size = 3 * static_cast<std::size_t>(c.k);
        std::vector<double> values(size), rows(size), onlyValues(size), plainValues(size), plainRows(size);
        selectColumns(keys.data(), c.m, 3, c.k, values.data(), rows.data());
        selectColumns(keys.data(), c.m, 3, c.k, onlyValues.data(), nullptr);
        selectColumnsByHeap(keys.data(), c.m, 3, c.k, plainValues.data(), plainRows.data());
        for (std::size_t i = 0; i < size; ++i) {
            ASSERT_EQ(bitsOf(values[i]), bitsOf(plainValues[i])) << c.what << ": value " << i;
            ASSERT_EQ(bitsOf(onlyValues[i]), bitsOf(plainValues[i])) << c.what << ": value " << i;
            ASSERT_EQ(rows[i], plainRows[i]) << c.what << ": row " << i;
        }
    }
}

}  // namespace
}  // namespace colpick
