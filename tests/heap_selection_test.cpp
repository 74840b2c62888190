/*
 * Checks which row heapSelect leaves in each slot, ties and NaN included, not just which keys it
 * selects. Each test starts from an identity buffer, so expected rows are defined against one
 * starting order. A table of small cases lists the rows outright, a linear scan predicts the k = 1
 * result for random columns, and with libstdc++ partial_sort supplies the whole expected buffer.
 * The random generators have fixed seeds, so a failing trial recurs on the next run.
 */
#include "selection/heap_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "random_columns.h"

namespace colpick {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Slot i holds row i; this also equals the sorted form of any permutation of the rows.
std::vector<RowNumber> identity(std::size_t m) {
    std::vector<RowNumber> buffer(m);
    std::iota(buffer.begin(), buffer.end(), 0);
    return buffer;
}

struct HeapCase {
    // Becomes the test's name suffix, so it must be unique and made of letters, digits or
    // underscores, as GoogleTest requires.
    const char* name;
    std::vector<double> keys;
    Slot k;
    std::vector<RowNumber> selected;  // slots 0..k-1, or the whole buffer when k = 0
};

class HeapSelectCases : public ::testing::TestWithParam<HeapCase> {};

TEST_P(HeapSelectCases, PlacesRowsAsTheHeapProcedureDoes) {
    const HeapCase& c = GetParam();
    const std::vector<double> keys = c.keys;
    const auto m = static_cast<Slot>(keys.size());
    std::vector<RowNumber> buffer = identity(keys.size());

    heapSelect(buffer.data(), c.k, m, keys.data());

    // A k = 0 case lists the whole buffer because it has no selected slots to show the effect:
    // keys {2, 1} end as rows {1, 0}.
    const std::size_t compared = c.k == 0 ? buffer.size() : static_cast<std::size_t>(c.k);
    EXPECT_EQ(std::vector<RowNumber>(buffer.begin(), buffer.begin() + compared), c.selected);
    std::vector<RowNumber> sorted = buffer;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, identity(keys.size())) << "slots 0..m-1 must stay a permutation";
    // Bytes are compared because NaN is unequal to itself and == would miss a changed zero sign.
    EXPECT_TRUE(keys.empty() || std::memcmp(keys.data(), c.keys.data(), keys.size() * sizeof(double)) == 0)
        << "keys must not change";
}

// In nanHidesSmallerKey, row 1's NaN is at the heap's root when row 2 is tried; 1 < NaN is false,
// so the smaller key stays out and rows {0, 1} remain.
INSTANTIATE_TEST_SUITE_P(
    Table, HeapSelectCases,
    ::testing::Values(
        HeapCase{"distinct", {3, 1, 2}, 2, {1, 2}},
        HeapCase{"allEqualPartial", {5, 5, 5, 5}, 2, {0, 1}},
        HeapCase{"allEqualFull", {5, 5, 5, 5}, 4, {1, 3, 0, 2}},
        HeapCase{"sixEqualPartial", {1, 1, 1, 1, 1, 1}, 3, {0, 1, 2}},
        HeapCase{"sixEqualFull", {1, 1, 1, 1, 1, 1}, 6, {3, 4, 1, 0, 2, 5}},
        HeapCase{"tiesAtBoundary", {2, 1, 1, 2, 1}, 3, {4, 1, 2}},
        HeapCase{"smallestInMiddle", {7, 7, 1, 7, 7}, 3, {2, 0, 1}},
        HeapCase{"signedZerosAreEqual", {0.0, -0.0, 0.0}, 2, {0, 1}},
        HeapCase{"nanFirstSingle", {kNaN, 1, 2}, 1, {0}},
        HeapCase{"nanFirstPair", {kNaN, 1, 2}, 2, {0, 1}},
        HeapCase{"nanSkippedBySingle", {1, kNaN, 0}, 1, {2}},
        HeapCase{"nanReachesRootInBuild", {1, kNaN, 0, 2}, 2, {0, 1}},
        HeapCase{"nanFullSort", {1, kNaN, 0, 2}, 4, {2, 1, 0, 3}},
        HeapCase{"nanHidesSmallerKey", {2, kNaN, 1}, 2, {0, 1}},
        HeapCase{"nanPulledUpByLoneLeftChild", {kNaN, 2, 1}, 2, {2, 0}},
        HeapCase{"nanBreaksOrder", {1, 2, 1, kNaN}, 4, {0, 3, 1, 2}},
        HeapCase{"nanLastPartial", {1, 2, 1, kNaN}, 2, {2, 0}},
        HeapCase{"zeroKExchangesSlotZero", {2, 1}, 0, {1, 0}},
        HeapCase{"emptyRange", {}, 0, {}}),
    [](const ::testing::TestParamInfo<HeapCase>& info) { return std::string(info.param.name); });

TEST(HeapSelect, SingleSelectionIsFirstSmallestUnlessRowZeroIsNaN) {
    std::mt19937_64 random(7);
    for (int trial = 0; trial < 2000; ++trial) {
        // Sizes run from 1 to 40, never 0, since keys[0] is read below.
        const std::vector<double> keys = testing_support::randomColumn(random, 1 + trial % 40);
        std::vector<RowNumber> buffer = identity(keys.size());
        heapSelect(buffer.data(), 1, static_cast<Slot>(keys.size()), keys.data());

        RowNumber expected = 0;
        // Nothing compares less than NaN, so a NaN in row 0 keeps its place. Later NaN rows lose
        // every comparison, and strict < keeps the earliest of equal keys: {1, NaN, 0} gives row
        // 2.
        if (!std::isnan(keys[0])) {
            for (std::size_t i = 1; i < keys.size(); ++i) {
                if (keys[i] < keys[static_cast<std::size_t>(expected)]) {
                    expected = static_cast<RowNumber>(i);
                }
            }
        }
        ASSERT_EQ(buffer[0], expected) << "trial " << trial;
    }
}

#if defined(__GLIBCXX__)
// libstdc++ implements partial_sort as the same heap selection (a max-heap with
// the hole technique, strict comparisons, the right child on ties), so it is an
// independent oracle for every slot, including ties and NaN. Nothing documents
// that order: a change in the library would show here first.
TEST(HeapSelect, MatchesLibstdcxxPartialSortSlotForSlot) {
    std::mt19937_64 random(11);
    for (int trial = 0; trial < 3000; ++trial) {
        // Sizes run from 0 to 69, so empty columns are covered too; randomCount then returns 0.
        const std::vector<double> keys = testing_support::randomColumn(random, trial % 70);
        const auto m = static_cast<Slot>(keys.size());
        const Slot k = testing_support::randomCount(random, m);
        std::vector<RowNumber> buffer = identity(keys.size());
        std::vector<RowNumber> oracle = buffer;

        heapSelect(buffer.data(), k, m, keys.data());
        std::partial_sort(oracle.begin(), oracle.begin() + k, oracle.end(),
                          [&](RowNumber a, RowNumber b) { return keys[a] < keys[b]; });
        // For k > 0 even the unselected slots from k on must match. With k = 0 nothing is
        // selected, so only the set of rows is compared.
        if (k > 0) {
            ASSERT_EQ(buffer, oracle) << "trial " << trial << " m=" << m << " k=" << k;
        } else {
            ASSERT_TRUE(std::is_permutation(buffer.begin(), buffer.end(), oracle.begin()));
        }
    }
}
#endif

}  // namespace
}  // namespace colpick
