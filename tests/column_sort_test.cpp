// The whole-column sort on columns long enough for its two bucket passes,
// against the plain heap driver. The strategy suite's columns are all sorted
// in one pass; here the top buckets, the sort within each, and the top bucket
// of the k-th key (sorted whole, its keys past k left out) are reached on
// every distinct shape, and the ties at and around the k-th key must be
// refused or answered as the heap decides.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "column_shapes.h"
#include "random_columns.h"
#include "selection/column_selection.h"
#include "selection/shortcuts/column_sort.h"
#include "selection/sorting/unique_selection.h"

namespace colpick {
namespace {

using testing_support::bitsOf;
using testing_support::Twist;

constexpr std::int32_t kRows = ColumnSort::kFewestForTwoPasses;

struct Outcome {
    bool answered;
    std::vector<double> values;
    std::vector<double> rows;
};

Outcome sortColumn(const std::vector<double>& column, std::int32_t k, bool withRows) {
    ColumnSort sort(ColumnShape{kRows, k}, withRows);
    EXPECT_TRUE(sort.sortsInTwoPasses());
    Outcome out{false, std::vector<double>(static_cast<std::size_t>(k)), std::vector<double>(static_cast<std::size_t>(k))};
    out.answered = sort.trySelect(column.data(), out.values.data(), withRows ? out.rows.data() : nullptr);
    return out;
}

// Expects the heap's values (and rows, when wanted), bit for bit.
void expectTheHeapsResult(const std::vector<double>& column, std::int32_t k, const Outcome& out, bool withRows,
                          const std::string& what) {
    std::vector<double> values(static_cast<std::size_t>(k));
    std::vector<double> rows(static_cast<std::size_t>(k));
    selectColumnsByHeap(column.data(), kRows, 1, k, values.data(), rows.data());
    for (std::size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(bitsOf(out.values[i]), bitsOf(values[i])) << what << ", value " << i;
        if (withRows) {
            ASSERT_EQ(out.rows[i], rows[i]) << what << ", row " << i;
        }
    }
}

const std::int32_t kCounts[] = {kRows, kRows - 1, 3 * (kRows / 4) + 5, kRows / 2 + 1};

TEST(ColumnSortInTwoPasses, AnswersEveryDistinctShapeAsThePlainHeapDoes) {
    std::mt19937_64 random(5);
    for (int shape = 0; shape < testing_support::kDistinctShapes; ++shape) {
        const std::vector<double> column = testing_support::distinctColumn(random, shape, kRows);
        for (const std::int32_t k : kCounts) {
            for (const bool withRows : {true, false}) {
                const std::string what = "shape " + std::to_string(shape) + ", k=" + std::to_string(k) +
                                         (withRows ? " with rows" : " without rows");
                const Outcome out = sortColumn(column, k, withRows);
                ASSERT_TRUE(out.answered) << "refused: " << what;
                expectTheHeapsResult(column, k, out, withRows, what);
            }
        }
    }
}

// Equal keys among the k + 1 smallest (zeros of both signs included) must be
// refused; equal keys above them, or a lone -0, change nothing and must be
// answered; NaN anywhere is refused.
TEST(ColumnSortInTwoPasses, RefusesExactlyWhereTheResultIsNotTheOnlyOne) {
    struct Case {
        Twist twist;
        bool answered;
    };
    const Case cases[] = {{Twist::tieAtBoundary, false}, {Twist::tieInside, false}, {Twist::signedZeros, false},
                          {Twist::earlyNaN, false},      {Twist::lateNaN, false},   {Twist::tieAbove, true},
                          {Twist::negativeZero, true},   {Twist::shiftDown, true},  {Twist::reversed, true}};
    std::mt19937_64 random(6);
    for (const Case& c : cases) {
        for (const std::int32_t k : {kRows - 1, 3 * (kRows / 4) + 5}) {
            const std::vector<double> column = testing_support::twistedColumn(random, kRows, k, c.twist);
            const std::string what = "twist " + std::to_string(static_cast<int>(c.twist)) + ", k=" + std::to_string(k);
            const Outcome out = sortColumn(column, k, true);
            ASSERT_EQ(out.answered, c.answered) << what;
            if (out.answered) {
                expectTheHeapsResult(column, k, out, true, what);
            }
        }
    }
}

// Top buckets whose keys come in row order, either way, skip the second
// pass; with k = m the whole column is answered.
TEST(ColumnSortInTwoPasses, AnswersColumnsSortedEitherWay) {
    std::mt19937_64 random(7);
    for (const Twist twist : {Twist::ascending, Twist::reversed}) {
        const std::vector<double> column = testing_support::twistedColumn(random, kRows, kRows, twist);
        const std::string what = "twist " + std::to_string(static_cast<int>(twist));
        const Outcome out = sortColumn(column, kRows, true);
        ASSERT_TRUE(out.answered) << what;
        expectTheHeapsResult(column, kRows, out, true, what);
    }
}

// After a run of columns it refuses, the sort passes over a few more unseen
// (the heap answers them), then answers again from the first column it can,
// and every one after it.
TEST(ColumnSortOverColumns, AnswersAgainAfterARunOfRefusals) {
    constexpr std::int32_t m = 2000;
    constexpr int kRefused = 6;
    constexpr int kColumns = 40;
    std::mt19937_64 random(8);
    ColumnSort sort(ColumnShape{m, m}, true);
    std::vector<double> values(m), rows(m);
    int firstAnswer = -1;
    for (int j = 0; j < kColumns; ++j) {
        const std::vector<double> column =
            j < kRefused ? testing_support::twistedColumn(random, m, m, Twist::tieInside)
                         : testing_support::distinctColumn(random, 0, m);
        const bool answered = sort.trySelect(column.data(), values.data(), rows.data());
        if (j < kRefused) {
            ASSERT_FALSE(answered) << "column " << j << " has a tie that matters";
        } else if (firstAnswer < 0 && answered) {
            firstAnswer = j;
        } else if (firstAnswer >= 0) {
            ASSERT_TRUE(answered) << "column " << j << " refused after an answer";
        }
    }
    ASSERT_GE(firstAnswer, kRefused) << "no column answered after the run";
    EXPECT_LE(firstAnswer, 3 * kRefused) << "too many columns passed over";
}

// Buckets of a bucket per key that hold a few keys in any order: the
// insertion pass moves a key down past two or more of them, and finds a tie
// there too. Groups of four keys close enough to share a bucket, in every
// order, and in half of the columns one of them equal to another (where it
// is the one moved down, or the one it stops above), must be refused exactly
// when tied and otherwise answered as the heap does.
TEST(ColumnSortInOnePass, OrdersAFewKeysInABucketInAnyOrder) {
    constexpr std::int32_t m = 4096;
    constexpr int kGroups = 40;
    std::mt19937_64 random(9);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (int trial = 0; trial < 60; ++trial) {
        const bool tied = trial % 2 == 1;
        std::vector<double> column(m);
        for (double& x : column) {
            x = uniform(random);
        }
        for (int g = 0; g < kGroups; ++g) {
            const double base = uniform(random);
            double group[4] = {base, base + 1e-12, base + 2e-12, base + 3e-12};
            std::shuffle(group, group + 4, random);
            if (tied && g == 0) {
                group[3] = group[random() % 3];
            }
            for (const double x : group) {
                column[random() % m] = x;
            }
        }
        for (const std::int32_t k : {m, m - 1}) {
            ColumnSort sort(ColumnShape{m, k}, true);
            ASSERT_FALSE(sort.sortsInTwoPasses());
            std::vector<double> values(m), rows(m);
            const bool answered = sort.trySelect(column.data(), values.data(), rows.data());
            std::vector<double> expectedValues(m), expectedRows(m);
            selectColumnsByHeap(column.data(), m, 1, k, expectedValues.data(), expectedRows.data());
            // Only one result: the k smallest strictly increasing, and the
            // k-th strictly below the rest.
            std::vector<double> sorted = column;
            std::sort(sorted.begin(), sorted.end());
            const auto checked = sorted.begin() + std::min(k + 1, m);
            const bool unique = std::adjacent_find(sorted.begin(), checked, std::greater_equal<double>()) == checked;
            const std::string what = "trial " + std::to_string(trial) + ", k=" + std::to_string(k);
            ASSERT_EQ(answered, unique) << what;
            if (answered) {
                for (std::int32_t i = 0; i < k; ++i) {
                    ASSERT_EQ(bitsOf(values[i]), bitsOf(expectedValues[i])) << what << ", value " << i;
                    ASSERT_EQ(rows[i], expectedRows[i]) << what << ", row " << i;
                }
            }
        }
    }
}

// The insertion pass compares each key it writes with the one written before
// it, and the greatest, held to the end, with the last: equal keys at either
// end of the column, zeros of both signs, infinities, and a lone -infinity
// written first (no key before it to equal) must be refused exactly where
// they are among the k + 1 smallest, and otherwise answered as the heap does.
TEST(ColumnSortInOnePass, FindsTiesAtEitherEndOfTheColumn) {
    constexpr std::int32_t m = 4096;
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        double low[2];   // the two smallest keys (NaN: left uniform)
        double high[2];  // the two greatest
        bool answeredAtM;
        bool answeredBelowM;  // at k = m - 2, where the two greatest do not matter
    };
    const double none = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"distinct", {none, none}, {none, none}, true, true},
        {"two smallest equal", {-2.0, -2.0}, {none, none}, false, false},
        {"zeros of both signs smallest", {-0.0, 0.0}, {none, none}, false, false},
        {"a lone -infinity smallest", {-inf, none}, {none, none}, true, true},
        {"two -infinities smallest", {-inf, -inf}, {none, none}, false, false},
        {"two greatest equal", {none, none}, {3.0, 3.0}, false, true},
        {"zeros of both signs greatest", {none, none}, {0.0, -0.0}, false, true},
        {"two +infinities greatest", {none, none}, {inf, inf}, false, true},
        {"a lone +infinity greatest", {none, none}, {inf, none}, true, true},
    };
    std::mt19937_64 random(10);
    for (const Case& c : cases) {
        // The rest below the greatest placed, or above the smallest: zeros
        // and 3.0 can be either.
        const bool placesGreatest = c.high[0] == c.high[0];
        std::uniform_real_distribution<double> uniform(placesGreatest ? -2.0 : 1.0, placesGreatest ? -1.0 : 2.0);
        std::vector<double> column(m);
        for (double& x : column) {
            x = uniform(random);
        }
        const double placed[] = {c.low[0], c.low[1], c.high[0], c.high[1]};
        for (const double x : placed) {
            if (x == x) {
                column[random() % m] = x;
            }
        }
        for (const std::int32_t k : {m, m - 2}) {
            ColumnSort sort(ColumnShape{m, k}, true);
            ASSERT_FALSE(sort.sortsInTwoPasses());
            std::vector<double> values(m), rows(m), expectedValues(m), expectedRows(m);
            const bool answered = sort.trySelect(column.data(), values.data(), rows.data());
            const std::string what = std::string(c.what) + ", k=" + std::to_string(k);
            ASSERT_EQ(answered, k == m ? c.answeredAtM : c.answeredBelowM) << what;
            if (answered) {
                selectColumnsByHeap(column.data(), m, 1, k, expectedValues.data(), expectedRows.data());
                for (std::int32_t i = 0; i < k; ++i) {
                    ASSERT_EQ(bitsOf(values[i]), bitsOf(expectedValues[i])) << what << ", value " << i;
                    ASSERT_EQ(rows[i], expectedRows[i]) << what << ", row " << i;
                }
            }
        }
    }
}

// For k >= m - 1 every tie among the samples refuses the column, found by
// the sample check's table of ordered bits rather than a sort: a tie between
// any two samples (zeros of both signs alike, keys equal in all but the sign
// of zero, runs of equal keys) must refuse, distinct samples must pass, and
// the bound is infinite. Samples that differ in one low bit, or only in
// their high bits, must not collide into a false tie.
TEST(ColumnSortSampleCheck, RefusesExactlyTheColumnsWhoseSamplesTie) {
    constexpr std::int32_t m = 100000;
    const int samples = sampleCountFor(m);
    const auto sampleRow = [samples](int s) { return static_cast<std::size_t>(static_cast<std::int64_t>(s) * m / samples); };
    struct Case {
        const char* what;
        int first, second;      // samples made equal (second < 0: none)
        double a, b;            // the keys they get
        bool lowBits;           // every sample one low bit from the next
        bool passes;
    };
    const Case cases[] = {
        {"distinct samples", 0, -1, 0.0, 0.0, false, true},
        {"distinct in one low bit", 0, -1, 0.0, 0.0, true, true},
        {"first and last sample tie", 0, samples - 1, 0.25, 0.25, false, false},
        {"two middle samples tie", 100, 101, 0.75, 0.75, false, false},
        {"zeros of both signs", 7, 300, 0.0, -0.0, false, false},
        {"equal negative keys", 2, 511, -3.5, -3.5, false, false},
        {"equal in the high bits only", 10, 20, 1.0, 1.0 + 0x1p-52, false, true},
    };
    std::mt19937_64 random(12);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (const Case& c : cases) {
        std::vector<double> column(m);
        for (double& x : column) {
            x = uniform(random);
        }
        if (c.lowBits) {
            for (int s = 0; s < samples; ++s) {
                column[sampleRow(s)] = 1.0 + (samples - s) * 0x1p-52;  // descending: ascending samples refuse below k = m
            }
        }
        if (c.second >= 0) {
            column[sampleRow(c.first)] = c.a;
            column[sampleRow(c.second)] = c.b;
        }
        for (const std::int32_t k : {m, m - 1}) {
            double bound = 0.0;
            const bool passes = estimateBound(column.data(), ColumnShape{m, k}, &bound);
            EXPECT_EQ(passes, c.passes) << c.what << ", k=" << k;
            if (passes) {
                EXPECT_EQ(bound, std::numeric_limits<double>::infinity()) << c.what << ", k=" << k;
            }
        }
    }
}

TEST(ColumnSortInTwoPasses, SortsShorterColumnsInOnePass) {
    EXPECT_FALSE(ColumnSort(ColumnShape{kRows - 1, kRows - 1}, true).sortsInTwoPasses());
}

}  // namespace
}  // namespace colpick
