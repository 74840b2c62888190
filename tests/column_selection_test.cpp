#include "selection/column_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "random_columns.h"

namespace colpick {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using testing_support::bitsOf;

struct Selection {
    std::vector<double> values;
    std::vector<double> rows;
};

// k * n is computed in std::ptrdiff_t, since n has that type. Rows are requested here, so a test
// of null rows has to call selectColumns itself.
Selection select(const std::vector<double>& keys, std::int32_t m, std::ptrdiff_t n,
                 std::int32_t k) {
    // Sentinels show any element that is left unwritten.
    Selection out{std::vector<double>(static_cast<std::size_t>(k * n), -12345.0),
                  std::vector<double>(static_cast<std::size_t>(k * n), -12345.0)};
    selectColumns(keys.data(), m, n, k, out.values.data(), out.rows.data());
    return out;
}

// Compares doubles bit for bit, so NaN equals NaN and -0 differs from +0.
void expectSameBits(const std::vector<double>& actual, const std::vector<double>& expected) {
    // A size mismatch must end the helper, because the loop indexes both vectors by the first
    // one's size. The elements use EXPECT instead, so one run reports every differing position.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(bitsOf(actual[i]), bitsOf(expected[i])) << "element " << i << ": " << actual[i]
                                                          << " vs " << expected[i];
    }
}

// One table row: the input columns with their m and k, and the complete expected output, k values
// and k one-based rows per column.
struct ColumnCase {
    const char* name;
    std::vector<double> keys;  // column-major
    std::int32_t m;
    std::int32_t k;
    std::vector<double> values;
    std::vector<double> rows;
};

class SelectColumnsCases : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(SelectColumnsCases, WritesValuesAndOneBasedRows) {
    const ColumnCase& c = GetParam();
    // The column count follows from the key count, so twoColumns with 8 keys and m = 4 gives n =
    // 2. An empty column height would divide by zero, hence the separate case.
    const std::ptrdiff_t n = c.m == 0 ? 0 : static_cast<std::ptrdiff_t>(c.keys.size()) / c.m;
    // Selecting from a copy leaves c.keys untouched, so the last comparison below shows any write
    // to the input.
    const std::vector<double> keys = c.keys;
    const Selection out = select(keys, c.m, n, c.k);
    expectSameBits(out.values, c.values);
    expectSameBits(out.rows, c.rows);
    expectSameBits(keys, c.keys);
}

// Where keys tie, the expected rows pin one particular order, not ascending rows: four equal keys
// give 2, 4, 1, 3. A change that orders ties differently fails here even if its values are right.
// A NaN among the first k rows stays selected, even at the cost of a smaller key: 2, NaN, 1 with k
// = 2 gives 2, NaN. The names become test name suffixes, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Table, SelectColumnsCases,
    ::testing::Values(
        ColumnCase{"twoColumns", {4, 3, 2, 1, 1, 2, 3, 4}, 4, 2, {1, 2, 1, 2}, {4, 3, 1, 2}},
        ColumnCase{"allEqual", {5, 5, 5, 5}, 4, 4, {5, 5, 5, 5}, {2, 4, 1, 3}},
        ColumnCase{"tiesAtBoundary", {2, 1, 1, 2, 1}, 5, 3, {1, 1, 1}, {5, 2, 3}},
        ColumnCase{"nanFirst", {kNaN, 1, 2}, 3, 2, {kNaN, 1}, {1, 2}},
        ColumnCase{"nanSkipped", {1, kNaN, 0}, 3, 1, {0}, {3}},
        ColumnCase{"nanHidesSmallerKey", {2, kNaN, 1}, 3, 2, {2, kNaN}, {1, 2}},
        ColumnCase{"zeroK", {2, 1, 3, 0}, 2, 0, {}, {}},
        ColumnCase{"signedZeroKeepsItsSign", {0.0, -0.0, 1.0}, 3, 2, {0.0, -0.0}, {1, 2}},
        ColumnCase{"infinities",
                   {std::numeric_limits<double>::infinity(), 1,
                    -std::numeric_limits<double>::infinity()},
                   3, 3, {-std::numeric_limits<double>::infinity(), 1,
                          std::numeric_limits<double>::infinity()},
                   {3, 2, 1}}),
    [](const ::testing::TestParamInfo<ColumnCase>& info) { return std::string(info.param.name); });

// Long columns falling strictly down the column take their only result, and
// columns of equal keys (zeros of both signs among them) their fixed order,
// before any shortcut or heap; rising ones are left to them. Columns off
// those orders by one row (a tie, a NaN, a key out of place, at the first, a
// middle or the last row) must take neither, and every one must agree with
// the plain heap, with rows and without.
TEST(SelectColumns, ColumnsInAKnownOrderAndNearlySo) {
    enum Order { rising, falling, equal };
    for (const std::int32_t m : {300, 5000}) {
        for (const Order order : {rising, falling, equal}) {
            for (const std::int32_t row : {-1, 0, 1, m / 2, m - 1}) {
                for (const double odd : {kNaN, -1.0, 0.5, 1e9}) {
                    std::vector<double> column(static_cast<std::size_t>(m));
                    for (std::int32_t i = 0; i < m; ++i) {
                        column[i] = order == rising ? i : order == falling ? m - i : i % 3 == 0 ? -0.0 : 0.0;
                    }
                    if (row >= 0) {
                        // -1 stands for a tie with the neighbouring row.
                        const std::int32_t other = row + 1 < m ? row + 1 : row - 1;
                        column[row] = odd == -1.0 ? column[other] : odd;
                    }
                    // Three copies, so that a carried threshold meets them.
                    std::vector<double> keys;
                    for (int copy = 0; copy < 3; ++copy) keys.insert(keys.end(), column.begin(), column.end());
                    for (const std::int32_t k : {1, 2, 5, 8, 64, 256, 257, m / 10, m / 2, m}) {
                        const auto size = static_cast<std::size_t>(k) * 3;
                        std::vector<double> expectedValues(size), expectedRows(size);
                        selectColumnsByHeap(keys.data(), m, 3, k, expectedValues.data(), expectedRows.data());
                        const Selection out = select(keys, m, 3, k);
                        std::vector<double> valuesAlone(size);
                        selectColumns(keys.data(), m, 3, k, valuesAlone.data(), nullptr);
                        SCOPED_TRACE(testing::Message() << "m " << m << ", order " << order << ", row " << row
                                                        << ", key " << odd << ", k " << k);
                        expectSameBits(out.values, expectedValues);
                        expectSameBits(out.rows, expectedRows);
                        expectSameBits(valuesAlone, expectedValues);
                    }
                    if (row < 0) break;  // the whole column in order: no odd key to vary
                }
            }
        }
    }
}

TEST(SelectColumns, NoColumnsWritesNothing) {
    double values[1] = {-1.0};
    double rows[1] = {-1.0};
    const double keys[1] = {3.0};
    // The first call passes usable buffers and the second null keys with m = k = 0; neither may
    // touch the outputs.
    selectColumns(keys, 1, 0, 1, values, rows);
    selectColumns(nullptr, 0, 0, 0, values, rows);
    EXPECT_EQ(values[0], -1.0);
    EXPECT_EQ(rows[0], -1.0);
    // With no column nothing is selected, so no buffer is asked for: at the
    // largest m and k the buffers would take more than 100 GB.
    constexpr std::int32_t kLargest = std::numeric_limits<std::int32_t>::max();
    EXPECT_NO_THROW(selectColumns(nullptr, kLargest, 0, kLargest, nullptr, nullptr));
}

TEST(SelectColumns, NullRowsWritesValuesOnly) {
    const std::vector<double> keys = {4, 3, 2, 1, 1, 2, 3, 4};
    std::vector<double> values(4, -1.0);
    selectColumns(keys.data(), 4, 2, 2, values.data(), nullptr);
    expectSameBits(values, {1, 2, 1, 2});
}

// Signalling NaN payloads come out with every bit, on the paths that copy a
// key (one output and two; columns of one repeated key, where the sort of
// values writes copies of the first; NaN among ties), in every build: one
// that moves doubles through x87 registers quiets them unless it copies bits.
TEST(SelectColumns, SignallingNaNsKeepTheirBits) {
    std::mt19937_64 random(23);
    const std::uint64_t signalling[] = {0x7ff0000000000123ULL, 0xfff4000000000abcULL};
    for (const std::int32_t m : {16, 1000, 100000}) {
        for (const bool repeated : {true, false}) {
            const std::ptrdiff_t n = 3;
            std::vector<double> keys(static_cast<std::size_t>(m) * n);
            for (std::size_t i = 0; i < keys.size(); ++i) {
                if (repeated || random() % 8 == 0) {
                    testing_support::storeBits(keys[i], signalling[repeated ? (i / m) % 2 : random() % 2]);
                } else {
                    keys[i] = static_cast<double>(random() % 10);
                }
            }
            std::size_t signallingOut = 0;
            for (const std::int32_t k : {1, 10, m / 2, m}) {
                const auto size = static_cast<std::size_t>(k) * n;
                std::vector<double> expected(size), expectedRows(size), values(size), rows(size), alone(size);
                selectColumnsByHeap(keys.data(), m, n, k, expected.data(), expectedRows.data());
                selectColumns(keys.data(), m, n, k, values.data(), rows.data());
                selectColumns(keys.data(), m, n, k, alone.data(), nullptr);
                for (std::size_t i = 0; i < size; ++i) {
                    const std::size_t at = i / k * m + static_cast<std::size_t>(expectedRows[i]) - 1;
                    ASSERT_EQ(bitsOf(expected[i]), bitsOf(keys[at])) << "m=" << m << " k=" << k;
                    signallingOut += (bitsOf(expected[i]) & 0x7ff8000000000000ULL) == 0x7ff0000000000000ULL;
                }
                expectSameBits(values, expected);
                expectSameBits(rows, expectedRows);
                expectSameBits(alone, expected);
                if (::testing::Test::HasFailure()) {
                    FAIL() << "m=" << m << " k=" << k << (repeated ? " one key repeated" : " among ties");
                }
            }
            EXPECT_GT(signallingOut, 0u) << "m=" << m;
        }
    }
}

TEST(SelectColumns, ColumnResultDependsOnlyOnItsKeys) {
    // The third column repeats the first after a column that scrambles the
    // buffer; both must come out alike.
    const std::vector<double> column = {3, 1, 3, 2, 1, 2, 3, 1};
    std::vector<double> keys = column;
    keys.insert(keys.end(), {8, 7, 6, 5, 4, 3, 2, 1});
    keys.insert(keys.end(), column.begin(), column.end());
    const Selection out = select(keys, 8, 3, 5);
    // With k = 5, the first column's results are elements 0 to 4 and the third's are 10 to 14. The
    // five smallest keys are 1, 1, 1, 2, 2, so the row comparison below also requires ties to be
    // ordered alike.
    expectSameBits({out.values.begin(), out.values.begin() + 5},
                   {out.values.begin() + 10, out.values.end()});
    expectSameBits({out.rows.begin(), out.rows.begin() + 5},
                   {out.rows.begin() + 10, out.rows.end()});
}

// Properties that hold for every column, whatever its keys.
void checkColumnProperties(const double* column, std::int32_t m, std::int32_t k,
                           const double* values, const double* rows) {
    // Marks the rows already returned, so that a repeated row is caught even when its key is a
    // duplicate in the column.
    std::vector<bool> seen(static_cast<std::size_t>(m), false);
    bool hasNaN = std::any_of(column, column + m, [](double x) { return std::isnan(x); });
    for (std::int32_t i = 0; i < k; ++i) {
        const double row = rows[i];
        // The row must be a whole number within 1..m before it is converted to an index; otherwise
        // the accesses below could leave the arrays.
        ASSERT_EQ(row, std::floor(row));
        ASSERT_GE(row, 1);
        ASSERT_LE(row, m);
        const auto r = static_cast<std::size_t>(row) - 1;
        ASSERT_FALSE(seen[r]) << "row " << row << " selected twice";
        seen[r] = true;
        ASSERT_EQ(bitsOf(values[i]), bitsOf(column[r])) << "value is not the key at its row";
    }
    // A selected NaN can displace a smaller key, so the sorted prefix need not match. NaN would
    // also break the strict weak ordering that std::sort requires.
    if (hasNaN) {
        return;
    }
    std::vector<double> sorted(column, column + m);
    std::sort(sorted.begin(), sorted.end());
    for (std::int32_t i = 0; i < k; ++i) {
        // Compared by value, not by bits: +0 and -0 are equal keys, and the sort may leave them in
        // either order.
        ASSERT_EQ(values[i], sorted[static_cast<std::size_t>(i)])
            << "not the sorted prefix at " << i;
    }
}

TEST(SelectColumns, RandomColumnsKeepEveryProperty) {
    // The fixed seed makes each run draw the same sequence, so a reported trial number can be
    // reproduced.
    std::mt19937_64 random(2026);
    long long columnsChecked = 0;
    for (int trial = 0; trial < 400; ++trial) {
        // m runs from 0 to 299, so empty columns occur too.
        const auto m = static_cast<std::int32_t>(random() % 300);
        const auto n = static_cast<std::ptrdiff_t>(1 + random() % 12);
        const std::int32_t k = testing_support::randomCount(random, m);
        std::vector<double> keys;
        for (std::ptrdiff_t j = 0; j < n; ++j) {
            const std::vector<double> column = testing_support::randomColumn(random, static_cast<std::size_t>(m));
            keys.insert(keys.end(), column.begin(), column.end());
        }
        // Repeat a random earlier column at the end: it must give the same result.
        const auto copied = static_cast<std::ptrdiff_t>(random() % static_cast<std::uint64_t>(n));
        keys.insert(keys.end(), keys.begin() + copied * m, keys.begin() + (copied + 1) * m);
        const std::vector<double> original = keys;

        // n + 1 counts the repeated column at the end.
        const Selection out = select(keys, m, n + 1, k);

        expectSameBits(keys, original);
        for (std::ptrdiff_t j = 0; j <= n; ++j) {
            checkColumnProperties(keys.data() + j * m, m, k, out.values.data() + j * k,
                                  out.rows.data() + j * k);
            ++columnsChecked;
        }
        // Comparing rows is enough: the property check has already tied each value to the key at
        // its row, and both columns hold the same keys. With copied = 1, n = 3 and k = 5, elements
        // 5 to 9 are matched against 15 to 19.
        for (std::int32_t i = 0; i < k; ++i) {
            ASSERT_EQ(out.rows[static_cast<std::size_t>(copied * k + i)],
                      out.rows[static_cast<std::size_t>(n * k + i)]);
        }
        // A fatal assertion inside a helper returns from that helper only, so the test has to ask
        // for it here to stop and report the trial's sizes.
        if (::testing::Test::HasFatalFailure()) {
            FAIL() << "trial " << trial << " m=" << m << " k=" << k;
        }
    }
    // At most 400 trials of 13 columns, 5,200 in all, so the count fits an int.
    RecordProperty("columnsChecked", static_cast<int>(columnsChecked));
    std::printf("random columns checked: %lld\n", columnsChecked);
}

}  // namespace
}  // namespace colpick
