// Every strategy of the column plan on its own, against the plain heap driver.
//
// A shortcut that refused every column would leave the driver's results
// right (the heap would answer them), so the driver's tests cannot see it:
// here each strategy must answer the distinct-key columns of its range, and
// whatever it answers must be the plain heap driver's result, bit for bit.
// A new strategy gets these tests by a traits struct in the type list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "column_shapes.h"
#include "random_columns.h"
#include "selection/column_plan.h"
#include "selection/column_selection.h"
#include "selection/heap/keyed_heap.h"
#include "selection/heap/batched_heap.h"
#include "selection/heap/long_heap.h"
#include "selection/short/lane_heaps.h"
#include "selection/short/narrow_lane_heaps.h"
#include "selection/short/rank_codes.h"
#include "selection/short/short_plan.h"
#include "selection/short/stack_heap.h"
#include "selection/shortcuts/candidate_sort.h"
#include "selection/shortcuts/column_sort.h"
#include "selection/shortcuts/threshold_selection.h"
#include "selection/shortcuts/value_selection.h"

namespace colpick {
namespace {

using testing_support::bitsOf;

// Traits: the strategy, how it is made, the (m, k) where the plan lets it try
// columns, whether it may refuse one, whether it must answer columns of keys
// ascending from the first row, and whether the plan offers it only to calls
// that want no rows. A strategy that answers only the columns whose keys code
// into its entries (small integers, say) says so with `codesKeys`: it need
// not answer distinct or ascending doubles, but must answer integers 0..9.
// One that refuses exactly the columns with NaN says so with `refusesNaN`.
// A heap as a strategy that never refuses: each column selected and its
// writes flushed at once.
template <class Heap>
struct AnsweringHeap {
    Heap heap;
    bool trySelect(const double* column, double* values, double* rows) {
        heap.select(column, values, rows);
        heap.flush();
        return true;
    }
};

// A lane heap as a strategy: each column queued, and its batch run at once
// (the other lanes repeat it, as in a batch that is not full).
template <class Lanes>
struct AnsweringLanes {
    Lanes lanes;
    bool trySelect(const double* column, double* values, double* rows) {
        if (!lanes.trySelect(column, values, rows)) {
            return false;
        }
        lanes.flush();
        return true;
    }
};

struct KeyedHeapAlone {
    static constexpr bool mayRefuse = false;
    static constexpr bool valuesOnly = false;
    static bool covers(ColumnShape) { return true; }
    static AnsweringHeap<KeyedHeap> make(ColumnShape shape, bool) { return {KeyedHeap(shape)}; }
};

// The heap of bare row numbers that answers where no other heap's buffers
// can be had.
struct RowHeapAlone {
    static constexpr bool mayRefuse = false;
    static constexpr bool valuesOnly = false;
    static bool covers(ColumnShape) { return true; }
    static AnsweringHeap<RowHeap> make(ColumnShape shape, bool) { return {RowHeap(shape)}; }
};

struct BatchedHeapAlone {
    static constexpr bool mayRefuse = false;
    static constexpr bool valuesOnly = false;
    static bool covers(ColumnShape) { return true; }
    static AnsweringHeap<BatchedHeap> make(ColumnShape shape, bool withRows) {
        return {BatchedHeap(shape, withRows, batchedHeapCodes(shape), batchedHeapCodesCoarsely(shape))};
    }
};

// The batched heap's coarse codes alone, in every build (the plan takes
// them only where they pay): it answers the columns that took them and
// proved them exact, and refuses the rest, which it selects some other way
// (a column with NaN among them).
class CoarseCodedHeap {
public:
    CoarseCodedHeap(ColumnShape shape, bool withRows) : m_(shape.m), heap_(shape, withRows, true, true) {}
    bool trySelect(const double* column, double* values, double* rows) {
        const std::int64_t before = heap_.counts().coarse;
        heap_.select(column, values, rows);
        heap_.flush();
        const bool nan = std::any_of(column, column + m_, [](double x) { return x != x; });
        const bool answered = heap_.counts().coarse > before;
        EXPECT_FALSE(nan && answered) << "a column with NaN took coarse codes";
        return answered;
    }

private:
    std::int32_t m_;
    BatchedHeap heap_;
};

struct CoarseCodesAlone {
    static constexpr bool mayRefuse = true;
    static constexpr bool valuesOnly = false;
    static bool covers(ColumnShape shape) { return batchedHeapCodes(shape); }
    static CoarseCodedHeap make(ColumnShape shape, bool withRows) { return CoarseCodedHeap(shape, withRows); }
};

struct LongHeapAlone {
    static constexpr bool mayRefuse = false;
    static constexpr bool valuesOnly = false;
    static bool covers(ColumnShape) { return true; }
    static AnsweringHeap<LongHeap> make(ColumnShape shape, bool) { return {LongHeap(shape)}; }
};

// The lane heaps in each of their ways, over the shapes the class takes
// (the plan gives each of them a part of these).
template <LaneWay kWay>
struct LaneHeapsIn {
    // Coded entries work from k = 3 in every build, though the plan codes
    // k = 3 and 4 only in 32-bit builds: coded alone, those heaps are tested
    // in the native builds too.
    static constexpr std::int32_t kFewestCodedInAnyBuild = 3;
    static constexpr bool mayRefuse = kWay == LaneWay::codedOnly && kHaveVectors;
    static constexpr bool valuesOnly = false;
    static constexpr bool codesKeys = kWay == LaneWay::codedOnly;
    static bool covers(ColumnShape shape) {
        const std::int32_t k = shape.k;
        const bool fits = kWay == LaneWay::doubles           ? k >= 2 && k < LaneHeaps::kFewestCodedSlots
                          : kWay == LaneWay::codedOrDoubles  ? k >= LaneHeaps::kFewestCodedSlots &&
                                                                  k <= LaneHeaps::kMostDoubleSlots
                          : kWay == LaneWay::codedOrInMemory ? k > LaneHeaps::kMostDoubleSlots &&
                                                                   k <= LaneHeaps::kMostCodedSlots
                                                             : k >= kFewestCodedInAnyBuild &&
                                                                   k <= LaneHeaps::kMostCodedSlots;
        return shape.m <= LaneHeaps::kMostRows && fits;
    }
    static AnsweringLanes<LaneHeaps> make(ColumnShape shape, bool) {
        return {LaneHeaps(shape, kHaveVectors ? kWay : LaneWay::inMemory)};
    }
};
using LaneHeapsOnDoubles = LaneHeapsIn<LaneWay::doubles>;
using LaneHeapsCodedOrDoubles = LaneHeapsIn<LaneWay::codedOrDoubles>;
using LaneHeapsCodedOrInMemory = LaneHeapsIn<LaneWay::codedOrInMemory>;
using LaneHeapsCodedOnly = LaneHeapsIn<LaneWay::codedOnly>;

struct NarrowLaneHeapsAlone {
    static constexpr bool mayRefuse = true;
    static constexpr bool valuesOnly = false;
    static constexpr bool codesKeys = kHaveVectors;  // without vectors every column is refused
    static bool covers(ColumnShape shape) {
        return shape.m <= NarrowLaneHeaps::kMostRows && shape.k >= NarrowLaneHeaps::kFewestSlots &&
               shape.k <= NarrowLaneHeaps::kMostSlots;
    }
    static AnsweringLanes<NarrowLaneHeaps> make(ColumnShape shape, bool) { return {NarrowLaneHeaps(shape)}; }
};

// The ranked lane heaps, each column queued and its batch run at once, with
// the narrow lane heaps that step their ranks and the stack heap that takes
// the keys they cannot rank. Without vectors they refuse every column.
class RankedLanes {
public:
    explicit RankedLanes(ColumnShape shape)
        : narrow_(std::make_unique<NarrowLaneHeaps>(shape)),
          heap_(std::make_unique<StackHeap>(shape)),
          ranked_(shape, *narrow_, *heap_) {}
    bool trySelect(const double* column, double* values, double* rows) {
        if (!ranked_.trySelect(column, values, rows)) {
            return false;
        }
        ranked_.flush();
        return true;
    }

private:
    std::unique_ptr<NarrowLaneHeaps> narrow_;
    std::unique_ptr<StackHeap> heap_;
    RankedLaneHeaps ranked_;
};

struct RankedLaneHeapsAlone {
    static constexpr bool mayRefuse = true;
    static constexpr bool valuesOnly = false;
    static constexpr bool refusesNaN = kHaveVectors;
    static bool covers(ColumnShape shape) {
        return shape.m <= RankedLaneHeaps::kMostRows && shape.k >= NarrowLaneHeaps::kFewestSlots &&
               shape.k <= NarrowLaneHeaps::kMostSlots;
    }
    static RankedLanes make(ColumnShape shape, bool) { return RankedLanes(shape); }
};

struct WholeColumnSort {
    static constexpr bool mayRefuse = true;
    static constexpr bool valuesOnly = false;
    static bool covers(ColumnShape shape) { return sortingPays(shape) && pastHalf(shape); }
    static ColumnSort make(ColumnShape shape, bool withRows) { return ColumnSort(shape, withRows); }
};

// The seed of the threshold where sorting pays, tried on its own.
struct CandidateSortAlone {
    static constexpr bool mayRefuse = true;
    static constexpr bool valuesOnly = false;
    static bool covers(ColumnShape shape) { return sortingPays(shape) && !pastHalf(shape); }
    static CandidateSort make(ColumnShape shape, bool) { return CandidateSort(shape); }
};

struct SeededThreshold {
    static constexpr bool mayRefuse = true;
    static constexpr bool valuesOnly = false;
    static bool covers(ColumnShape shape) { return sortingPays(shape) && !pastHalf(shape); }
    static ThresholdSelection make(ColumnShape shape, bool) {
        return ThresholdSelection(shape, Seeding::byCandidateSort);
    }
};

struct ThresholdAlone {
    static constexpr bool mayRefuse = true;
    static constexpr bool valuesOnly = false;
    static bool covers(ColumnShape shape) {
        return shape.k >= kFewestForThreshold && !pastHalf(shape);
    }
    static ThresholdSelection make(ColumnShape shape, bool) {
        return ThresholdSelection(shape, Seeding::none);
    }
};

struct ValuesAlone {
    static constexpr bool mayRefuse = true;
    static constexpr bool valuesOnly = true;
    static bool covers(ColumnShape shape) { return sortingPays(shape); }
    static ValueSelection make(ColumnShape shape, bool) { return ValueSelection(shape); }
};

// Values alone past half of the column: the whole-column sort, then the sort
// of values for what it refuses.
struct SortThenValuesPastHalf {
    static constexpr bool mayRefuse = true;
    static constexpr bool valuesOnly = true;
    static bool covers(ColumnShape shape) { return sortingPays(shape) && pastHalf(shape); }
    static SortThenValues make(ColumnShape shape, bool) { return SortThenValues(shape); }
};

using Strategies = ::testing::Types<KeyedHeapAlone, RowHeapAlone, BatchedHeapAlone, CoarseCodesAlone, LongHeapAlone,
                                    LaneHeapsOnDoubles,
                                    LaneHeapsCodedOrDoubles, LaneHeapsCodedOrInMemory, LaneHeapsCodedOnly,
                                    NarrowLaneHeapsAlone, RankedLaneHeapsAlone, WholeColumnSort, CandidateSortAlone, SeededThreshold,
                                    ThresholdAlone, ValuesAlone, SortThenValuesPastHalf>;

// Whether a strategy's traits say it answers only columns whose keys code.
template <class T, class = void>
struct CodesKeys : std::false_type {};
template <class T>
struct CodesKeys<T, std::void_t<decltype(T::codesKeys)>> : std::bool_constant<T::codesKeys> {};

// Whether its traits say it refuses exactly the columns with NaN.
template <class T, class = void>
struct RefusesNaN : std::false_type {};
template <class T>
struct RefusesNaN<T, std::void_t<decltype(T::refusesNaN)>> : std::bool_constant<T::refusesNaN> {};

// Whether it must answer a column of distinct or ascending doubles (without
// NaN, for a strategy that refuses NaN). The coarse codes take only the
// columns whose exact codes are too wide, and must answer the twisted ones.
template <class T>
constexpr bool answersDoubles() {
    return !CodesKeys<T>::value && !(std::is_same_v<T, NarrowLaneHeapsAlone>) &&
           !(std::is_same_v<T, CoarseCodesAlone>) &&
           !(std::is_same_v<T, RankedLaneHeapsAlone> && !kHaveVectors);
}

struct StrategyNames {
    template <class T>
    static std::string GetName(int) {
        if (std::is_same_v<T, KeyedHeapAlone>) return "KeyedHeap";
        if (std::is_same_v<T, RowHeapAlone>) return "RowHeap";
        if (std::is_same_v<T, BatchedHeapAlone>) return "BatchedHeap";
        if (std::is_same_v<T, CoarseCodesAlone>) return "CoarseCodes";
        if (std::is_same_v<T, LongHeapAlone>) return "LongHeap";
        if (std::is_same_v<T, LaneHeapsOnDoubles>) return "LaneHeapsOnDoubles";
        if (std::is_same_v<T, LaneHeapsCodedOrDoubles>) return "LaneHeapsCodedOrDoubles";
        if (std::is_same_v<T, LaneHeapsCodedOrInMemory>) return "LaneHeapsCodedOrInMemory";
        if (std::is_same_v<T, LaneHeapsCodedOnly>) return "LaneHeapsCodedOnly";
        if (std::is_same_v<T, NarrowLaneHeapsAlone>) return "NarrowLaneHeaps";
        if (std::is_same_v<T, RankedLaneHeapsAlone>) return "RankedLaneHeaps";
        if (std::is_same_v<T, WholeColumnSort>) return "WholeColumnSort";
        if (std::is_same_v<T, CandidateSortAlone>) return "CandidateSortAlone";
        if (std::is_same_v<T, SeededThreshold>) return "SeededThreshold";
        if (std::is_same_v<T, ThresholdAlone>) return "ThresholdAlone";
        if (std::is_same_v<T, ValuesAlone>) return "ValuesAlone";
        return "SortThenValuesPastHalf";
    }
};

// The shapes of a strategy's range among a grid that holds every rung's
// edges: k = 8, 64, m / 256 and m / 2 on both sides, and the short ways'
// k = 3, 4, 5, 16, 32 and 33.
template <class Traits>
std::vector<ColumnShape> shapesCovered(std::initializer_list<std::int32_t> sizes) {
    std::vector<ColumnShape> shapes;
    for (const std::int32_t m : sizes) {
        for (const std::int32_t k : {1, 2, 3, 4, 5, 7, 8, 16, 32, 33, 63, 64, m / 256 - 1, m / 256, m / 10, m / 2,
                                     m / 2 + 1, m - 1, m}) {
            const ColumnShape shape{m, k};
            if (k >= 1 && k <= m && Traits::covers(shape)) {
                shapes.push_back(shape);
            }
        }
    }
    return shapes;
}

// One column's outputs, with canaries before and after, which nothing may
// write: on refusal a strategy may leave the column's k values and rows
// holding anything, but nothing else.
class GuardedOutputs {
public:
    explicit GuardedOutputs(std::int32_t k)
        : values_(static_cast<std::size_t>(k) + 2 * kGuard, kCanary),
          rows_(values_.size(), kCanary),
          k_(static_cast<std::size_t>(k)) {}

    double* values() { return values_.data() + kGuard; }
    double* rows() { return rows_.data() + kGuard; }
    std::vector<double> selectedValues() const { return inside(values_); }
    std::vector<double> selectedRows() const { return inside(rows_); }

    // True when nothing past the column's k outputs was written, nor any
    // row when rows were not wanted.
    bool onlySelectionWritten(bool withRows) const {
        for (std::size_t i = 0; i < values_.size(); ++i) {
            const bool selected = i >= kGuard && i < kGuard + k_;
            if ((!selected && bitsOf(values_[i]) != bitsOf(kCanary)) ||
                ((!selected || !withRows) && bitsOf(rows_[i]) != bitsOf(kCanary))) {
                return false;
            }
        }
        return true;
    }

    // True when not even the column's k outputs were written.
    bool nothingWritten() const {
        for (std::size_t i = 0; i < values_.size(); ++i) {
            if (bitsOf(values_[i]) != bitsOf(kCanary) || bitsOf(rows_[i]) != bitsOf(kCanary)) {
                return false;
            }
        }
        return true;
    }

private:
    static constexpr std::size_t kGuard = 8;
    static constexpr double kCanary = -12345.0;

    std::vector<double> inside(const std::vector<double>& all) const {
        return {all.begin() + kGuard, all.begin() + static_cast<std::ptrdiff_t>(kGuard + k_)};
    }

    std::vector<double> values_;
    std::vector<double> rows_;
    std::size_t k_;
};

struct Expected {
    std::vector<double> values;
    std::vector<double> rows;
};

Expected byPlainHeap(const double* column, ColumnShape shape) {
    Expected out{std::vector<double>(static_cast<std::size_t>(shape.k)),
                 std::vector<double>(static_cast<std::size_t>(shape.k))};
    selectColumnsByHeap(column, shape.m, 1, shape.k, out.values.data(), out.rows.data());
    return out;
}

void expectSameBits(const std::vector<double>& actual, const std::vector<double>& expected,
                    const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        ASSERT_EQ(bitsOf(actual[i]), bitsOf(expected[i]))
            << what << ", element " << i << ": " << actual[i] << " vs " << expected[i];
    }
}

std::string describe(ColumnShape shape, bool withRows) {
    return "m=" + std::to_string(shape.m) + " k=" + std::to_string(shape.k) +
           (withRows ? " with rows" : " without rows");
}

// With rows and without, or without alone for a values-only strategy.
template <class Traits>
std::vector<bool> rowChoices() {
    return Traits::valuesOnly ? std::vector<bool>{false} : std::vector<bool>{true, false};
}

template <class Traits>
class StrategyTest : public ::testing::Test {};

TYPED_TEST_SUITE(StrategyTest, Strategies, StrategyNames);

TYPED_TEST(StrategyTest, AnswersDistinctColumnsAsThePlainHeapDoes) {
    std::mt19937_64 random(41);
    const std::vector<ColumnShape> shapes = shapesCovered<TypeParam>({40, 100, 200, 3000, 60000});
    ASSERT_FALSE(shapes.empty());
    for (const ColumnShape shape : shapes) {
        for (int kind = 0; kind < testing_support::kDistinctShapes; ++kind) {
            const std::vector<double> column = testing_support::distinctColumn(random, kind, shape.m);
            const Expected expected = byPlainHeap(column.data(), shape);
            for (const bool withRows : rowChoices<TypeParam>()) {
                const std::string what = describe(shape, withRows) + ", distinct shape " + std::to_string(kind);
                auto strategy = TypeParam::make(shape, withRows);
                GuardedOutputs out(shape.k);
                const bool answers = strategy.trySelect(column.data(), out.values(), withRows ? out.rows() : nullptr);
                ASSERT_TRUE(answers || !answersDoubles<TypeParam>()) << "refused: " << what;
                if (!answers) {
                    continue;
                }
                ASSERT_TRUE(out.onlySelectionWritten(withRows)) << what;
                expectSameBits(out.selectedValues(), expected.values, what);
                if (withRows) {
                    expectSameBits(out.selectedRows(), expected.rows, what);
                }
            }
        }
    }
}

TYPED_TEST(StrategyTest, AnswersAscendingColumns) {
    // Keys ascending from the first row, the k-th followed by a key equal to
    // it and by NaN (by 1e300, for a strategy that refuses NaN): the samples
    // refuse them, the leading rows answer.
    for (const ColumnShape shape : shapesCovered<TypeParam>({40, 100, 200, 3000, 60000})) {
        std::vector<double> column(static_cast<std::size_t>(shape.m));
        for (std::int32_t i = 0; i < shape.m; ++i) {
            column[static_cast<std::size_t>(i)] = 0.25 * i - 7.0;
        }
        if (shape.k + 3 < shape.m) {
            column[static_cast<std::size_t>(shape.k)] = column[static_cast<std::size_t>(shape.k) - 1];
            column[static_cast<std::size_t>(shape.k) + 2] =
                RefusesNaN<TypeParam>::value ? 1e300 : std::numeric_limits<double>::quiet_NaN();
        }
        const Expected expected = byPlainHeap(column.data(), shape);
        for (const bool withRows : rowChoices<TypeParam>()) {
            const std::string what = describe(shape, withRows) + ", ascending";
            auto strategy = TypeParam::make(shape, withRows);
            // Twice: the second column meets what the first one left.
            for (int pass = 0; pass < 2; ++pass) {
                GuardedOutputs out(shape.k);
                const bool answers = strategy.trySelect(column.data(), out.values(), withRows ? out.rows() : nullptr);
                ASSERT_TRUE(answers || !answersDoubles<TypeParam>()) << "refused: " << what << ", pass " << pass;
                if (!answers) {
                    continue;
                }
                ASSERT_TRUE(out.onlySelectionWritten(withRows)) << what;
                expectSameBits(out.selectedValues(), expected.values, what);
                if (withRows) {
                    expectSameBits(out.selectedRows(), expected.rows, what);
                }
            }
        }
    }
}

TYPED_TEST(StrategyTest, AnswersOnlyAsThePlainHeapDoesAndRefusesCleanly) {
    // Runs of uniform columns, each followed by a twisted one (ties at, below
    // and above the k-th key, signed zeros, NaN among the first k rows and
    // after them, shifted, ascending, descending), all through one strategy,
    // which carries what it learnt from column to column.
    long long answered = 0;
    long long refused = 0;
    for (std::uint64_t seed = 1; seed <= 2; ++seed) {
        std::mt19937_64 random(seed);
        for (const ColumnShape shape : shapesCovered<TypeParam>({40, 100, 700, 20000})) {
            for (const bool withRows : rowChoices<TypeParam>()) {
                auto strategy = TypeParam::make(shape, withRows);
                for (const testing_support::Twist twist : testing_support::kTwists) {
                    for (const testing_support::Twist each : {testing_support::Twist::none, twist}) {
                        const std::vector<double> column =
                            testing_support::twistedColumn(random, shape.m, shape.k, each);
                        const std::vector<double> original = column;
                        const std::string what = describe(shape, withRows) + ", twist " +
                                                 std::to_string(static_cast<int>(each)) + ", seed " +
                                                 std::to_string(seed);
                        GuardedOutputs out(shape.k);
                        const bool answers =
                            strategy.trySelect(column.data(), out.values(), withRows ? out.rows() : nullptr);
                        ASSERT_TRUE(out.onlySelectionWritten(withRows)) << what;
                        ASSERT_EQ(std::memcmp(column.data(), original.data(), column.size() * sizeof(double)), 0)
                            << "the column changed: " << what;
                        if (RefusesNaN<TypeParam>::value) {
                            const bool nan =
                                std::any_of(column.begin(), column.end(), [](double x) { return x != x; });
                            ASSERT_EQ(answers, !nan) << "a column with NaN answered, or one without refused: " << what;
                        }
                        if (!answers) {
                            ASSERT_TRUE(TypeParam::mayRefuse) << "refused: " << what;
                            ++refused;
                            continue;
                        }
                        ++answered;
                        const Expected expected = byPlainHeap(column.data(), shape);
                        expectSameBits(out.selectedValues(), expected.values, what);
                        if (withRows) {
                            expectSameBits(out.selectedRows(), expected.rows, what);
                        }
                    }
                }
            }
        }
    }
    EXPECT_TRUE(answered > 0 || !(answersDoubles<TypeParam>() || std::is_same_v<TypeParam, CoarseCodesAlone>));
    std::printf("columns answered: %lld, refused: %lld\n", answered, refused);
}

TYPED_TEST(StrategyTest, AnswersSmallIntegersAsThePlainHeapDoes) {
    // Integers 0..9 (ties everywhere) with zeros of both signs, which the
    // heaps and every way that codes keys must answer, and shifted to -3..6,
    // which the codes by ordered bits cannot span; a shortcut may refuse
    // either. Runs of columns, so that the ways that batch columns meet the
    // previous ones' state.
    std::mt19937_64 random(43);
    for (const ColumnShape shape : shapesCovered<TypeParam>({40, 200, 3000})) {
        for (const bool withRows : rowChoices<TypeParam>()) {
            auto strategy = TypeParam::make(shape, withRows);
            for (int c = 0; c < 6; ++c) {
                std::vector<double> column(static_cast<std::size_t>(shape.m));
                for (double& x : column) {
                    x = static_cast<double>(random() % 10);
                    x = x == 0.0 && random() % 2 == 0 ? -0.0 : x;
                    x = c % 2 == 1 ? x - 3.0 : x;
                }
                const bool mustAnswer = !TypeParam::mayRefuse || (CodesKeys<TypeParam>::value && c % 2 == 0);
                const std::string what = describe(shape, withRows) + ", integers, column " + std::to_string(c);
                GuardedOutputs out(shape.k);
                const bool answers = strategy.trySelect(column.data(), out.values(), withRows ? out.rows() : nullptr);
                ASSERT_TRUE(answers || !mustAnswer) << "refused: " << what;
                ASSERT_TRUE(out.onlySelectionWritten(withRows)) << what;
                if (!answers) {
                    continue;
                }
                const Expected expected = byPlainHeap(column.data(), shape);
                expectSameBits(out.selectedValues(), expected.values, what);
                if (withRows) {
                    expectSameBits(out.selectedRows(), expected.rows, what);
                }
            }
        }
    }
}

}  // namespace
}  // namespace colpick

namespace colpick {
namespace {

// The leading rows answer exactly the columns whose first k keys strictly
// increase with no later key below the k-th; each case is named by what it
// puts where (m = 100, so the later keys span whole blocks and a tail).
TEST(LeadingRows, AnswersExactlyTheColumnsTheyLead) {
    constexpr std::int32_t m = 100;
    const double nan = testing_support::doubleFromBits(0x7ff8000000000abcULL);
    struct Case {
        const char* name;
        std::int32_t k;
        std::vector<std::pair<std::int32_t, double>> changes;  // (row, key) over keys 0, 1, 2, ...
        bool answers;
    };
    const Case cases[] = {
        {"ascending", 5, {}, true},
        {"all rows", m, {}, true},
        {"one row, a NaN first", 1, {{0, nan}}, true},
        {"NaN after the k-th", 5, {{6, nan}, {50, nan}, {99, nan}}, true},
        {"the k-th repeated after it", 5, {{5, 4.0}, {70, 4.0}}, true},
        {"-0 first", 5, {{0, -0.0}}, true},
        {"+0 after a leading -0, past the k-th", 1, {{0, -0.0}, {1, 0.0}}, true},
        {"a key below the k-th in a block", 5, {{40, 3.5}}, false},
        {"a key below the k-th in the tail", 5, {{99, -1.0}}, false},
        {"a tie among the first k", 5, {{2, 1.0}}, false},
        {"zeros of both signs among the first k", 5, {{0, -0.0}, {1, 0.0}}, false},
        {"a NaN among the first k", 5, {{3, nan}}, false},
        {"a descent among the first k", 5, {{3, 1.5}}, false},
    };
    for (const Case& c : cases) {
        std::vector<double> column(static_cast<std::size_t>(m));
        for (std::int32_t i = 0; i < m; ++i) {
            column[static_cast<std::size_t>(i)] = i;
        }
        for (const auto& [row, key] : c.changes) {
            column[static_cast<std::size_t>(row)] = key;
        }
        const ColumnShape shape{m, c.k};
        for (const bool withRows : {true, false}) {
            const std::string what = std::string(c.name) + (withRows ? ", with rows" : ", without rows");
            GuardedOutputs out(c.k);
            ASSERT_EQ(selectLeadingRows(column.data(), shape, out.values(), withRows ? out.rows() : nullptr),
                      c.answers)
                << what;
            if (!c.answers) {
                ASSERT_TRUE(out.nothingWritten()) << "a refusal wrote: " << what;
                continue;
            }
            ASSERT_TRUE(out.onlySelectionWritten(withRows)) << what;
            const Expected expected = byPlainHeap(column.data(), shape);
            expectSameBits(out.selectedValues(), expected.values, what);
            if (withRows) {
                expectSameBits(out.selectedRows(), expected.rows, what);
            }
        }
    }
}

// Where each heap and the short-column path take over: a rung that never
// fired would leave results right and only speed lost.
TEST(Plan, PicksTheHeapAndThePathForTheShape) {
    EXPECT_TRUE(std::holds_alternative<KeyedHeap>(planHeap(ColumnShape{100000, kFewestForBatchedHeap - 1}, true)));
    EXPECT_TRUE(std::holds_alternative<BatchedHeap>(planHeap(ColumnShape{100000, kFewestForBatchedHeap}, true)));
    EXPECT_TRUE(std::holds_alternative<BatchedHeap>(planHeap(ColumnShape{kFewestForLongHeap, kFewestForLongHeap - 1}, true)));
    EXPECT_TRUE(std::holds_alternative<LongHeap>(
        planHeap(ColumnShape{kFewestForLongHeap, kFewestForLongHeap}, false)));
    EXPECT_TRUE(shortColumnsTakeTheCall(ColumnShape{16, 4}));
    EXPECT_TRUE(shortColumnsTakeTheCall(ColumnShape{64, 1}));
    EXPECT_FALSE(shortColumnsTakeTheCall(ColumnShape{kMostShortRows + 1, 2}));
    // Keys that do not code go by their ranks where the narrow lane heaps
    // are, up to the rows the ranks fit.
    EXPECT_EQ(planShortColumns(ColumnShape{64, 16}, true).rankedHeaps, kHaveVectors);
    EXPECT_EQ(planShortColumns(ColumnShape{24, 5}, false).rankedHeaps, kHaveVectors);
    EXPECT_EQ(planShortColumns(ColumnShape{RankedLaneHeaps::kMostRows, 32}, true).rankedHeaps, kHaveVectors);
    EXPECT_FALSE(planShortColumns(ColumnShape{64, 4}, true).rankedHeaps);
    EXPECT_FALSE(planShortColumns(ColumnShape{RankedLaneHeaps::kMostRows + 1, 16}, true).rankedHeaps);
    EXPECT_TRUE(std::holds_alternative<ValueSelection>(planShortcut(ColumnShape{100000, 10000}, false)));
    EXPECT_TRUE(std::holds_alternative<ThresholdSelection>(planShortcut(ColumnShape{100000, 10000}, true)));
    EXPECT_TRUE(std::holds_alternative<ColumnSort>(planShortcut(ColumnShape{100000, 60000}, true)));
    EXPECT_TRUE(std::holds_alternative<SortThenValues>(planShortcut(ColumnShape{100000, 60000}, false)));
    EXPECT_TRUE(std::holds_alternative<NoShortcut>(planShortcut(ColumnShape{100000, 4}, true)));
}

}  // namespace
}  // namespace colpick
