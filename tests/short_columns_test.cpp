// Exactness of selectShortColumns: differential against the plain heap driver
// selectColumnsByHeap, bit for bit (values with the sign of zero and NaN
// payloads, and rows), over seeded matrices of every key shape; and which way
// answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "selection/column_selection.h"
#include "selection/short/lane_heaps.h"
#include "selection/short/narrow_lane_heaps.h"
#include "selection/target.h"
#include "selection/short/short_columns.h"
#include "selection/short/smallest_few.h"
#include "short_shapes.h"

namespace {

using colpick::short_shapes::Shape;

int failures = 0;

// Reports the first few failures in full; the test fails on any.
void check(bool ok, const std::string& what) {
    if (!ok && ++failures <= 20) {
        ADD_FAILURE() << what;
    }
}

std::string describe(const char* shape, std::int32_t m, std::int32_t k, std::ptrdiff_t n) {
    return std::string(shape) + " m=" + std::to_string(m) + " k=" + std::to_string(k) +
           " n=" + std::to_string(n);
}

colpick::ShortPlan plan(std::int32_t m, std::int32_t k, bool withRows = true) {
    return colpick::planShortColumns(colpick::ColumnShape{m, k}, withRows);
}

bool sorts(std::int32_t m, std::int32_t k) {
    const colpick::UniqueWay way = plan(m, k).unique;
    return way == colpick::UniqueWay::network || way == colpick::UniqueWay::networkOnFloats;
}
bool inserts(std::int32_t m, std::int32_t k) { return plan(m, k).unique == colpick::UniqueWay::insertion; }
bool onFloats(std::int32_t m, std::int32_t k) { return plan(m, k).unique == colpick::UniqueWay::networkOnFloats; }

// Whether the m keys from `first` on rise or fall strictly down the column:
// such a column takes its known order where the plan tests columns for it
// before the first way (takesKnownOrder); elsewhere only constant columns are
// looked for, among those the first way refuses.
bool inStrictOrder(const double* first, std::int32_t m) {
    bool rising = true;
    bool falling = true;
    for (std::int32_t i = 1; i < m; ++i) {
        rising = rising && first[i - 1] < first[i];
        falling = falling && first[i - 1] > first[i];
    }
    return rising || falling;
}

bool takesKnownOrder(std::int32_t m, std::int32_t k, const double* column) {
    return inStrictOrder(column, m) && plan(m, k).knownOrdersFirst;
}

// Runs both drivers on `keys` and compares every bit of their results, with
// and without row numbers; returns the counts of the short path.
colpick::ShortColumnCounts compare(const std::vector<double>& keys, std::int32_t m, std::ptrdiff_t n,
                                   std::int32_t k, const std::string& what) {
    const std::size_t size = static_cast<std::size_t>(k) * static_cast<std::size_t>(n);
    // One extra slot past the end of each output, which must stay untouched.
    constexpr double kGuard = 12345.678;
    std::vector<double> expectedValues(size + 1, kGuard), expectedRows(size + 1, kGuard);
    std::vector<double> values(size + 1, kGuard), rows(size + 1, kGuard), valuesOnly(size + 1, kGuard);
    colpick::selectColumnsByHeap(keys.data(), m, n, k, expectedValues.data(), expectedRows.data());
    colpick::ShortColumnCounts counts;
    if (k > 0) {
        counts = colpick::selectShortColumns(plan(m, k), keys.data(), n, values.data(), rows.data());
        colpick::selectShortColumns(plan(m, k, false), keys.data(), n, valuesOnly.data(), nullptr);
    }
    const std::size_t bytes = (size + 1) * sizeof(double);
    check(std::memcmp(values.data(), expectedValues.data(), bytes) == 0, what + ": values");
    check(std::memcmp(rows.data(), expectedRows.data(), bytes) == 0, what + ": rows");
    check(std::memcmp(valuesOnly.data(), expectedValues.data(), bytes) == 0, what + ": values without rows");
    check(counts.total() == (k == 0 ? 0 : n), what + ": column count");
    return counts;
}

// Every m up to 70 with every k, each shape in a matrix of its own (runs of
// like columns exercise the skipping after failures), with
// column counts that are no multiple of a group of 2, 4 or 8.
void everyShapeEveryCount() {
    std::uint64_t seed = 1;
    for (std::int32_t m = 1; m <= 70; ++m) {
        for (std::int32_t k = 0; k <= m; ++k) {
            for (const Shape shape : colpick::short_shapes::kAllShapes) {
                const std::ptrdiff_t n = 1 + static_cast<std::ptrdiff_t>(seed % 23);
                const std::vector<double> keys = colpick::short_shapes::makeMatrix(shape, m, n, k, seed++);
                compare(keys, m, n, k, describe(colpick::short_shapes::nameOf(shape), m, k, n));
            }
        }
    }
}

// Longer columns up to the row limit, and matrices whose columns change shape
// at random, so that the skipping after failures meets columns of every shape.
void longerAndMixedColumns() {
    std::mt19937_64 random(77);
    const std::int32_t limits[] = {71, 100, 127, 128, 129, 200, 255, colpick::kMostShortRows};
    for (const std::int32_t m : limits) {
        const std::int32_t counts[] = {0, 1, 2, 3, m / 4, m / 2, m - 2, m - 1, m,
                                       static_cast<std::int32_t>(random() % static_cast<std::uint64_t>(m + 1))};
        for (const std::int32_t k : counts) {
            for (const Shape shape : colpick::short_shapes::kAllShapes) {
                const std::vector<double> keys = colpick::short_shapes::makeMatrix(shape, m, 19, k, random());
                compare(keys, m, 19, k, describe(colpick::short_shapes::nameOf(shape), m, k, 19));
            }
        }
    }
    for (int trial = 0; trial < 3000; ++trial) {
        const auto m = static_cast<std::int32_t>(1 + random() % 80);
        const auto k = static_cast<std::int32_t>(random() % static_cast<std::uint64_t>(m + 1));
        const auto n = static_cast<std::ptrdiff_t>(1 + random() % 40);
        std::vector<double> keys(static_cast<std::size_t>(m) * static_cast<std::size_t>(n));
        const std::vector<double> reference = colpick::short_shapes::referencePoints(m, random);
        // Runs of a few columns of one shape.
        Shape shape = Shape::uniform;
        for (std::ptrdiff_t j = 0; j < n; ++j) {
            if (random() % 4 == 0) {
                shape = colpick::short_shapes::kAllShapes[random() % std::size(colpick::short_shapes::kAllShapes)];
            }
            colpick::short_shapes::fillColumn(keys.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(m),
                                              m, k, shape, random, reference);
        }
        compare(keys, m, n, k, describe("mixed", m, k, n));
    }
}

// The columns that the way for unique results answers, whichever it is.
std::ptrdiff_t uniqueColumns(const colpick::ShortColumnCounts& counts) { return counts.inserted + counts.sorted; }

// A way for unique results answers for a lone column of distinct keys
// wherever it is tried, and never for a column whose k-th key is tied, has a
// NaN among its first k rows or is all equal; k = 1 always goes to the heap
// in registers.
void theWayThatAnswers() {
#if defined(COLPICK_VECTORS)
    // The shapes the floats are for: a gate that shut them all out would
    // pass every comparison.
    for (const auto& [m, k] : {std::pair{32, 8}, std::pair{32, 16}, std::pair{64, 16}, std::pair{64, 32}}) {
        check(onFloats(m, k), describe("on floats", m, k, 1) + ": tried on floats");
    }
#endif
    std::mt19937_64 random(5);
    for (std::int32_t m = 3; m <= colpick::kMostShortRows; m += 1 + m / 8) {
        for (const std::int32_t k : {2, 3, m / 4 > 3 ? m / 4 : 3, m / 2 > 3 ? m / 2 : 3, m}) {
            const std::string what = describe("way", m, k, 1);
            std::vector<double> column(static_cast<std::size_t>(m));
            for (std::int32_t i = 0; i < m; ++i) column[i] = static_cast<double>((i * 7919) % m) - 0.5 * m;
            const std::ptrdiff_t sortedColumns =
                sorts(m, k) || inserts(m, k) ? 1 : 0;
            const colpick::ShortColumnCounts distinct = compare(column, m, 1, k, what);
            check(uniqueColumns(distinct) == sortedColumns, what + ": distinct column answered as unique");
            check(distinct.inserted == (inserts(m, k) ? 1 : 0), what + ": by insertion for few rows");
            std::vector<double> tied = column;
            // The k-th smallest key, copied onto the row of the (k+1)-th, or
            // onto another row when k = m.
            const double kth = -0.5 * m + (k - 1);
            std::int32_t other = 0;
            while (tied[other] != (k < m ? kth + 1 : kth - 1)) ++other;
            tied[other] = kth;
            check(uniqueColumns(compare(tied, m, 1, k, what)) == 0, what + ": tie at the k-th key to the heap");
            // Keys 0..m-1 with the key 1 turned into -0: +0 and -0 are the
            // two smallest, equal keys.
            std::vector<double> zeros = column;
            for (double& x : zeros) {
                x = x + 0.5 * m == 1.0 ? -0.0 : x + 0.5 * m;
            }
            const std::int32_t kZeros = 3;
            check(uniqueColumns(compare(zeros, m, 1, kZeros, what)) == 0, what + ": +0 and -0 tie");
            std::vector<double> nan = column;
            nan[static_cast<std::size_t>(random() % static_cast<std::uint64_t>(k))] = colpick::short_shapes::fromBits(0x7ff8000000000123ULL);
            check(uniqueColumns(compare(nan, m, 1, k, what)) == 0, what + ": NaN in the first k rows to the heap");
            if (k < m) {
                // A NaN past the first k rows never enters the heap; only
                // with k = m - 1 must the network count it among the slots
                // it checks (insertion leaves it out).
                std::vector<double> lateNaN = column;
                lateNaN[static_cast<std::size_t>(k + random() % static_cast<std::uint64_t>(m - k))] =
                    colpick::short_shapes::fromBits(0xfff8000000000456ULL);
                check(uniqueColumns(compare(lateNaN, m, 1, k, what)) ==
                          (k + 1 < m || inserts(m, k) ? sortedColumns : 0),
                      what + ": NaN past the first k rows");
            }
            const std::vector<double> equal(static_cast<std::size_t>(m), 0.25);
            check(uniqueColumns(compare(equal, m, 1, k, what)) == 0, what + ": equal keys to the heap");
        }
        std::vector<double> keys = colpick::short_shapes::makeMatrix(Shape::fewValues, m, 200, 1, 9);
        check(compare(keys, m, 200, 1, describe("way", m, 1, 200)).inRegisters == 200, "k = 1 in registers");
        // Distinct random keys in a long run all go the sorted way, or, in
        // the few short columns where they rise or fall, their known order.
        const std::int32_t k = m / 4 > 3 ? m / 4 : 3;
        keys = colpick::short_shapes::makeMatrix(Shape::uniform, m, 200, k, 10);
        const colpick::ShortColumnCounts run = compare(keys, m, 200, k, describe("run", m, k, 200));
        check(uniqueColumns(run) + run.inOrder == 200,
              describe("run", m, k, 200) + ": unique");
    }
}

// The insertion way keys carry their row in their low bits, which turns an
// infinity into NaN: a +Inf past the first k rows can only be the key after
// the k-th, and changes nothing; -Inf anywhere, or an infinity among the
// first k rows, sends the column to the heap. Keys that differ only in
// those low bits cannot be told apart and go to the heap too.
void insertionAndItsLimits() {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    for (const std::int32_t m : {2, 3, 5, 8, 16, 33, 64, 200, colpick::kMostShortRows}) {
        for (std::int32_t k = 2; k <= colpick::kMostInsertedRows && k <= m; ++k) {
            std::vector<double> column(static_cast<std::size_t>(m));
            for (std::int32_t i = 0; i < m; ++i) column[i] = 1.0 + static_cast<double>((i * 37) % m);
            struct Case {
                const char* name;
                std::int32_t row;  // where the key goes, -1 for none
                double key;
                bool inserted;
            };
            const double kth = 1.0 + (k - 1);
            const Case cases[] = {
                {"distinct", -1, 0.0, true},
                {"+Inf late", m - 1, kInf, k < m},
                {"+Inf first", 0, kInf, false},
                {"-Inf late", m - 1, -kInf, false},
                {"-Inf first", 0, -kInf, false},
                {"low bits", -2, std::nextafter(kth, kInf), false},
            };
            for (const Case& c : cases) {
                std::vector<double> keys = column;
                if (c.row >= 0) {
                    keys[static_cast<std::size_t>(c.row)] = c.key;
                } else if (c.row == -2) {
                    // The key just above the k-th, on the row of the (k+1)-th
                    // (or of the k-th itself's neighbour when k = m).
                    const double replaced = k < m ? kth + 1 : kth - 1;
                    *std::find(keys.begin(), keys.end(), replaced) = c.key;
                }
                const std::string what = describe(c.name, m, k, 1);
                const colpick::ShortColumnCounts counts = compare(keys, m, 1, k, what);
                check(takesKnownOrder(m, k, keys.data()) ? counts.inOrder == 1 && counts.inserted == 0
                                                                     : counts.inserted == (c.inserted ? 1 : 0),
                      what + ": inserted");
            }
        }
    }
}

// The network clamps its keys to the finite doubles (NaN standing in as the
// greatest) before tagging them, so infinities outside the k + 1 smallest
// keys leave a column unique, while an infinity that ties with the greatest
// finite double of its sign among them sends it to the heap, as do keys that
// differ only in the tag bits. 19 like columns: two full passes of eight and one of three.
void theNetworkAndInfinities() {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr double kMax = std::numeric_limits<double>::max();
    constexpr std::ptrdiff_t n = 19;
    for (const std::int32_t m : {5, 6, 15, 16, 17, 31, 33, 64, 100, colpick::kMostShortRows}) {
        for (const std::int32_t k : {5, m / 2, m - 1, m}) {
            if (k < 5 || !sorts(m, k)) continue;
            std::vector<double> column(static_cast<std::size_t>(m));
            for (std::int32_t i = 0; i < m; ++i) column[i] = 1.0 + static_cast<double>((i * 37) % m);
            struct Case {
                const char* name;
                std::int32_t row;   // where `key` goes
                double key;
                std::int32_t row2;  // where `key2` goes, -1 for none
                double key2;
                bool sorted;
            };
            const bool spare = k + 1 < m;  // a key above the k + 1 checked
            const std::int32_t kthRow = static_cast<std::int32_t>(
                std::find(column.begin(), column.end(), 1.0 + (k - 1)) - column.begin());
            const std::int32_t last = m - 1 == kthRow ? m - 2 : m - 1;
            const Case cases[] = {
                {"distinct", 0, column[0], -1, 0.0, true},
                {"+Inf first", 0, kInf, -1, 0.0, spare},
                {"+Inf late", last, kInf, -1, 0.0, spare},
                {"-Inf first", 0, -kInf, -1, 0.0, true},
                {"-Inf late", last, -kInf, -1, 0.0, true},
                {"-Inf and -max", 0, -kInf, last, -kMax, false},
                {"+Inf and max", 0, kInf, last, kMax, k + 2 < m},  // a tie only among the checked
                {"low bits", last, std::nextafter(1.0 + (k - 1), kInf), -1, 0.0, false},
            };
            for (const Case& c : cases) {
                std::vector<double> one = column;
                one[static_cast<std::size_t>(c.row)] = c.key;
                if (c.row2 >= 0) one[static_cast<std::size_t>(c.row2)] = c.key2;
                std::vector<double> keys;
                for (std::ptrdiff_t j = 0; j < n; ++j) keys.insert(keys.end(), one.begin(), one.end());
                const std::string what = describe(c.name, m, k, n);
                const colpick::ShortColumnCounts counts = compare(keys, m, n, k, what);
                check(takesKnownOrder(m, k, one.data()) ? counts.inOrder == n && counts.sorted == 0
                                                                  : counts.sorted == (c.sorted ? n : 0),
                      what + ": sorted");
            }
        }
    }
}

// The network in registers answers its full passes on the keys rounded to
// floats, and sorts again as doubles the passes whose keys floats cannot
// tell apart: keys within a float's step of each other, or beyond the range
// of floats (above their greatest, or rounding to zero). 19 like columns:
// two full passes of eight and one of three, which the doubles take. After a
// run of such passes the floats come back.
void theNetworkOnFloats() {
    std::mt19937_64 random(11);
    // At 64 rows below k = m / 4 too (k = 5, 8), where the merges keep a
    // block of 16 wires, more than k + 1.
    for (const auto& [m, k] : {std::pair{17, 5}, std::pair{24, 12}, std::pair{32, 8}, std::pair{32, 16},
                               std::pair{33, 16}, std::pair{40, 20}, std::pair{64, 5}, std::pair{64, 8},
                               std::pair{64, 16}, std::pair{64, 32}}) {
        if (!onFloats(m, k)) continue;
        std::vector<std::int32_t> order(static_cast<std::size_t>(m));
        for (std::int32_t i = 0; i < m; ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), random);
        struct Case {
            const char* name;
            double start;
            double step;   // row i holds start + order[i] * step
            bool floats;   // answered on floats
        };
        const Case cases[] = {
            {"distinct", -3.0, 0.25, true},
            {"within a float's step", 1.0, 0x1p-30, false},
            {"above floats", 1e39, 1e38, false},
            {"below floats", 1e-50, 1e-50, false},
        };
        constexpr std::ptrdiff_t n = 19;
        for (const Case& c : cases) {
            std::vector<double> keys;
            for (std::ptrdiff_t j = 0; j < n; ++j) {
                for (std::int32_t i = 0; i < m; ++i) keys.push_back(c.start + order[i] * c.step);
            }
            const std::string what = describe(c.name, m, k, n);
            const colpick::ShortColumnCounts counts = compare(keys, m, n, k, what);
            check(counts.sorted == n, what + ": sorted");
            check(counts.sortedAsFloats == (c.floats ? 16 : 0), what + ": on floats");
        }
        // Passes the floats lose, then passes they answer.
        std::vector<double> keys;
        constexpr std::ptrdiff_t kHalf = 8 * 200;
        for (std::ptrdiff_t j = 0; j < 2 * kHalf; ++j) {
            std::shuffle(order.begin(), order.end(), random);
            for (std::int32_t i = 0; i < m; ++i) keys.push_back(j < kHalf ? 1.0 + order[i] * 0x1p-30 : order[i] * 0.5);
        }
        const std::string what = describe("lost, then won", m, k, 2 * kHalf);
        const colpick::ShortColumnCounts counts = compare(keys, m, 2 * kHalf, k, what);
        check(counts.sorted == 2 * kHalf, what + ": sorted");
        check(counts.sortedAsFloats > kHalf / 2 && counts.sortedAsFloats < kHalf, what + ": floats come back");
        // Runs of four passes of ties and four passes the floats answer. The
        // pairs of equal keys among the k + 1 least, which the floats show
        // the doubles would refuse as well, cost no second sort: the floats
        // keep every pass the network answers (passes they lose to keys too
        // close for them send the next ones to the doubles, as above).
        keys.clear();
        for (std::ptrdiff_t j = 0; j < 2 * kHalf; ++j) {
            std::shuffle(order.begin(), order.end(), random);
            const bool ties = j / 8 % 8 < 4;
            for (std::int32_t i = 0; i < m; ++i) keys.push_back(ties ? std::floor(order[i] / 2) : order[i] * 0.5);
        }
        const std::string afterTies = describe("ties, then distinct", m, k, 2 * kHalf);
        const colpick::ShortColumnCounts tieCounts = compare(keys, m, 2 * kHalf, k, afterTies);
        check(tieCounts.sorted >= kHalf / 2, afterTies + ": the distinct passes sorted");
        check(tieCounts.sortedAsFloats == tieCounts.sorted, afterTies + ": floats keep every pass");
    }
}

// The lane heaps take the columns the sorting way leaves where the plan
// gives them, and each of their ways answers: keys 0..9 in 16-bit entries
// where the plan gives the narrow heaps, else as doubles in registers
// (k <= 4) or coded (k >= 5), or in memory in builds without vectors. NaN and
// keys too far apart for a 32-bit code stay in the lane heaps as doubles
// (k <= 8) or in memory, but past the rows where that pays go on to the
// heap: the batched heap from 8 selected rows, else the stack heap. 37
// columns: the last batch is not full.
void theLaneWaysAnswer() {
    constexpr std::ptrdiff_t n = 37;
    for (const std::int32_t m : {2, 3, 5, 8, 9, 16, 17, 31, 64, 65, 100, colpick::kMostShortRows}) {
        for (std::int32_t k = 2; k <= std::min(m, 20); ++k) {
            const std::string what = describe("lockstep", m, k, n);
            const colpick::ShortPlan p = plan(m, k);
            const bool lanes = p.lanes != colpick::LaneWay::none;
            const auto taken = [](const colpick::ShortColumnCounts& c) {
                return c.lockstepInRegisters + c.lockstepCoded + c.lockstepInMemory + c.lockstepNarrow;
            };
            // Keys 0..9: the ways for unique results answer a column only when
            // its result is unique.
            const std::vector<double> few = colpick::short_shapes::makeMatrix(Shape::fewValues, m, n, k, 3);
            const colpick::ShortColumnCounts tied = compare(few, m, n, k, what);
            // Columns of a known order take it; at m = 2 every column with
            // ties is constant.
            check(lanes || p.narrowHeaps ? taken(tied) + tied.sorted + tied.inserted + tied.fixedOrder +
                                                       tied.inOrder ==
                                                   n &&
                                               (taken(tied) > 0 || m == 2)
                                         : taken(tied) == 0,
                  what + ": ties taken");
            if (lanes || p.narrowHeaps) {
                const std::ptrdiff_t way = p.narrowHeaps                         ? tied.lockstepNarrow
                                           : p.lanes == colpick::LaneWay::inMemory ? tied.lockstepInMemory
                                           : p.lanes == colpick::LaneWay::doubles  ? tied.lockstepInRegisters
                                                                                   : tied.lockstepCoded;
                check(way == taken(tied), what + ": ties coded or not");
            }
            // NaN in every column, or keys from 1e-300 to 1e300: never coded;
            // the keys without NaN ranked where the plan ranks them, a column
            // with NaN never.
            std::vector<double> nan = few;
            std::vector<double> wide = few;
            for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j) {
                nan[j * static_cast<std::size_t>(m) + j % static_cast<std::size_t>(m)] = colpick::short_shapes::fromBits(0x7ff8000000000077ULL);
                for (std::size_t i = 0; i < static_cast<std::size_t>(m); ++i) {
                    double& x = wide[j * static_cast<std::size_t>(m) + i];
                    x = x < 5.0 ? x * 1e-300 : x * 1e300;
                }
            }
            for (const auto* keys : {&nan, &wide}) {
                const colpick::ShortColumnCounts c = compare(*keys, m, n, k, what);
                check(c.lockstepCoded == 0 && c.lockstepNarrow == 0, what + ": uncodable columns not coded");
                const std::ptrdiff_t left = n - c.sorted - c.inserted - c.fixedOrder - c.inOrder;
                const bool ranked = keys == &wide && p.rankedHeaps;
                // Keys past the range of floats tag alike and come out of
                // order: the stack heap answers them.
                check(ranked ? c.lockstepRanked + c.sortedByRank + c.stackHeap == left
                             : c.lockstepRanked + c.sortedByRank == 0,
                      what + ": ranked");
                if (ranked) {
                    continue;
                }
                if (p.lanes == colpick::LaneWay::doubles || p.lanes == colpick::LaneWay::inMemory) {
                    check(taken(c) == left && (left > 0 || m == 2), what + ": uncodable columns as doubles");
                } else if (p.lanes == colpick::LaneWay::codedOrDoubles) {
                    check(c.lockstepInRegisters == left && left > 0, what + ": uncodable columns as doubles");
                } else if (p.lanes == colpick::LaneWay::codedOrInMemory) {
                    check(c.lockstepInMemory == left && left > 0, what + ": uncodable columns in memory");
                } else if (p.lanes == colpick::LaneWay::codedOnly) {
                    const std::ptrdiff_t heap = k >= colpick::kFewestForBatchedShortHeap ? c.batchedHeap : c.stackHeap;
                    check(taken(c) == 0 && heap == left && left > 0, what + ": uncodable columns to the heap");
                }
            }
        }
    }
}

// Columns of one key (zeros of both signs being one key, infinities too)
// take the fixed order, each value copied with its own bits, and columns
// strictly rising or falling take their only result; a column that misses
// by one row (a NaN, a smaller or a larger key, a tie, anywhere, the first
// and last rows too) does not, and all agree with the plain heap.
void theKnownOrdersAnswer() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    enum Order { equal, rising, falling };
    struct Column {
        const char* name;
        Order order;
        double key;   // every row's key (equal), or the step (rising, falling)
        bool odd;     // one row off the order, at random
        double oddKey;
        bool known;
    };
    const Column columns[] = {
        {"equal", equal, 0.5, false, 0.0, true},
        {"zeros of both signs", equal, -0.0, false, 0.0, true},
        {"infinities", equal, inf, false, 0.0, true},
        {"rising", rising, 0.25, false, 0.0, true},
        {"falling", falling, 0.25, false, 0.0, true},
        {"equal but a NaN", equal, 0.5, true, nan, false},
        {"equal but a smaller key", equal, 0.5, true, 0.25, false},
        {"equal but a larger key", equal, 0.5, true, 0.75, false},
        {"rising but a NaN", rising, 0.25, true, nan, false},
        {"rising but a tie", rising, 0.25, true, -1.0, false},
        {"falling but a tie", falling, 0.25, true, -1.0, false},
        {"falling but a larger key", falling, 0.25, true, 1e9, false},
    };
    std::mt19937_64 random(5);
    for (const std::int32_t m : {2, 3, 5, 17, 40, 64, 100, 128, 200, colpick::kMostShortRows}) {
        for (const std::int32_t k : {2, 3, 5, 8, 16, m / 2, m}) {
            if (k < 2 || k > m || !colpick::shortColumnsPay(colpick::ColumnShape{m, k})) {
                continue;
            }
            // Nine columns of each kind, so that passes hold known orders
            // alone and beside others.
            std::vector<double> keys;
            std::ptrdiff_t fixed = 0;
            std::ptrdiff_t ordered = 0;
            std::ptrdiff_t unknown = 0;  // columns off the order by a row
            for (const Column& c : columns) {
                for (int copy = 0; copy < 9; ++copy) {
                    const std::size_t start = keys.size();
                    for (std::int32_t i = 0; i < m; ++i) {
                        const double step = c.key * i;
                        keys.push_back(c.order == rising    ? step
                                       : c.order == falling ? -step
                                       : std::signbit(c.key) && c.key == 0.0 && random() % 2 == 0 ? 0.0
                                                                                                 : c.key);
                    }
                    if (c.odd) {
                        // Row 0 and row m - 1 among the rows put off the order.
                        const auto row = static_cast<std::size_t>(copy == 0   ? 0
                                                                  : copy == 1 ? m - 1
                                                                              : random() % static_cast<std::uint64_t>(m));
                        // A tie copies the key of a neighbouring row.
                        const std::size_t other = row + 1 < static_cast<std::size_t>(m) ? row + 1 : row - 1;
                        keys[start + row] = c.oddKey == -1.0 ? keys[start + other] : c.oddKey;
                    }
                    // A row put off the order may leave it whole (a larger
                    // key atop a falling column, any row of a short one).
                    const double* column = keys.data() + start;
                    const bool allEqual = std::all_of(column, column + m, [&](double x) { return x == column[0]; });
                    fixed += allEqual ? 1 : 0;
                    ordered += inStrictOrder(column, m) && !allEqual ? 1 : 0;
                    unknown += c.known || allEqual || inStrictOrder(column, m) ? 0 : 1;
                }
            }
            const auto n = static_cast<std::ptrdiff_t>(keys.size() / static_cast<std::size_t>(m));
            const std::string what = describe("known orders", m, k, n);
            const colpick::ShortColumnCounts counts = compare(keys, m, n, k, what);
            check(counts.fixedOrder == fixed, what + ": equal keys in the fixed order");
            // Up to kMostRowsKnownAfterwards the first way answers keys in
            // order (unique results) unless it skips a pass after refusals.
            check(plan(m, k).knownOrdersFirst ? counts.inOrder == ordered : counts.inOrder <= ordered,
                  what + ": keys in order");
            check(m < 17 || unknown >= 9 * 6, what + ": columns off the order by a row");
        }
    }
}

// k = 1 finds the first row holding the least key by blocks of rows and a
// last block that overlaps the one before (the least key of each block by
// octets, then the row within the octet), or for fewer rows the least key
// and then the first row equal to it: a least key at every row of every
// length, with an equal key (or a zero of the other sign) at some later row,
// NaN elsewhere, columns led by NaN, and columns of infinities and NaN.
void theFirstLeastKeyAtEveryRow() {
    std::mt19937_64 random(11);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<std::int32_t> lengths;
    for (std::int32_t m = 1; m <= 70; ++m) {
        lengths.push_back(m);
    }
    for (const std::int32_t m : {95, 96, 97, 200, 255, colpick::kMostShortRows}) {
        lengths.push_back(m);
    }
    for (const std::int32_t m : lengths) {
        const std::ptrdiff_t n = m + 2;
        std::vector<double> keys(static_cast<std::size_t>(m) * static_cast<std::size_t>(n));
        for (std::ptrdiff_t j = 0; j < n; ++j) {
            double* column = keys.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(m);
            for (std::int32_t i = 0; i < m; ++i) {
                column[i] = random() % 7 == 0 ? nan : 1.0 + static_cast<double>(random() % 9);
            }
            if (j < m) {
                const auto least = static_cast<std::int32_t>(j);
                column[least] = j % 3 == 0 ? -0.0 : 0.0;
                if (least + 1 < m) {
                    const auto later = least + 1 + static_cast<std::int32_t>(random() % static_cast<std::uint64_t>(m - least - 1));
                    column[later] = j % 2 == 0 ? 0.0 : -0.0;
                }
            } else {
                column[0] = nan;  // a NaN root stays, whatever follows
            }
        }
        // Columns of infinities and NaN only: +Inf at row 0 and NaN after
        // it, NaN at row 0 and +Inf after it, and -Inf last behind +Inf.
        const double inf = std::numeric_limits<double>::infinity();
        for (const double lead : {inf, nan}) {
            std::vector<double> column(static_cast<std::size_t>(m), lead == inf ? nan : inf);
            column[0] = lead;
            keys.insert(keys.end(), column.begin(), column.end());
        }
        std::vector<double> lastLeast(static_cast<std::size_t>(m), inf);
        lastLeast.back() = -inf;
        keys.insert(keys.end(), lastLeast.begin(), lastLeast.end());
        const colpick::ShortColumnCounts counts = compare(keys, m, n + 3, 1, describe("first least", m, 1, n + 3));
        check(counts.inRegisters == n + 3, describe("first least", m, 1, n + 3) + ": answered in registers");
    }
}

// k = 2 in lockstep passes over blocks of rows in which no key is below its
// lane's root, after the rows that do not fill a block: in columns of keys
// 2..9, a tied least key -1 at rows r and s > r (so that no column is unique)
// and, in every other column, a key -2 after them, at every row r of the
// lengths around the blocks; every column goes to the heaps in lockstep.
void twoInLockstepAtEveryRow() {
    std::mt19937_64 random(13);
    for (const std::int32_t m : {9, 16, 17, 33, 63, 64}) {
        if (plan(m, 2).lanes == colpick::LaneWay::none) continue;
        const std::ptrdiff_t n = m - 1;
        std::vector<double> keys(static_cast<std::size_t>(m) * static_cast<std::size_t>(n));
        for (std::ptrdiff_t j = 0; j < n; ++j) {
            double* column = keys.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(m);
            for (std::int32_t i = 0; i < m; ++i) {
                column[i] = 2.0 + static_cast<double>(random() % 8);
            }
            const auto r = static_cast<std::int32_t>(j);
            const auto s = r + 1 + static_cast<std::int32_t>(random() % static_cast<std::uint64_t>(m - r - 1));
            column[r] = -1.0;
            column[s] = -1.0;
            if (j % 2 == 1 && s + 1 < m) {
                column[s + 1 + static_cast<std::int32_t>(random() % static_cast<std::uint64_t>(m - s - 1))] = -2.0;
            }
        }
        const std::string what = describe("two at every row", m, 2, n);
        const colpick::ShortColumnCounts counts = compare(keys, m, n, 2, what);
        check(counts.lockstepInRegisters + counts.lockstepInMemory == n, what + ": in lockstep");
    }
}

// The narrow heaps take every column of small integers that the sorting way
// leaves where the plan gives them, and refuse, to the ways behind
// them, a column with a NaN, a key that is not an integer or a range too wide
// for the bits the row leaves (10 at 64 rows, 8 at 256). Zeros of both signs
// and negative integers code. 37 columns: the last batch is not full; in the
// mixed matrix refused columns come between coded ones.
void theNarrowHeapsAnswer() {
    constexpr std::ptrdiff_t n = 37;
    for (const std::int32_t m : {5, 8, 9, 16, 17, 31, 33, 64, 65, 100, 128, 200, colpick::kMostShortRows}) {
        for (std::int32_t k = 2; k <= std::min(m, 40); ++k) {
            const std::string what = describe("narrow", m, k, n);
            const bool narrow = plan(m, k).narrowHeaps;
            const std::int32_t rowBits = std::max(1, colpick::bitWidth(static_cast<std::uint64_t>(m - 1)));
            const double widest = std::ldexp(1.0, colpick::NarrowLaneHeaps::kEntryBits - rowBits) - 1.0;
            const std::vector<double> few = colpick::short_shapes::makeMatrix(Shape::fewValues, m, n, k, 3);
            struct Case {
                const char* name;
                double (*change)(double key, std::size_t row, double widest);
                bool codes;
            };
            const Case cases[] = {
                {"0..9", [](double x, std::size_t, double) { return x; }, true},
                {"shifted, signed zeros", [](double x, std::size_t i, double) { return x == 0.0 && i % 2 == 0 ? -0.0 : x - 3.0; }, true},
                {"widest range", [](double x, std::size_t i, double w) { return x < 5.0 ? -1e6 + (i % 2 == 0 ? w : 0.0) : -1e6 + x; }, true},
                {"one too wide", [](double x, std::size_t i, double w) { return i == 1 ? w + 1.0 : x * 0.0; }, false},
                {"a half", [](double x, std::size_t i, double) { return i == 2 ? 4.5 : x; }, false},
                {"NaN", [](double x, std::size_t i, double) { return i == 0 ? colpick::short_shapes::fromBits(0x7ff8000000000077ULL) : x; }, false},
                {"past 2^31", [](double x, std::size_t i, double) { return i == 1 ? 3e9 : x; }, false},
            };
            for (const Case& c : cases) {
                std::vector<double> keys = few;
                std::vector<double> mixed = few;
                for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j) {
                    for (std::size_t i = 0; i < static_cast<std::size_t>(m); ++i) {
                        const std::size_t at = j * static_cast<std::size_t>(m) + i;
                        keys[at] = c.change(few[at], i, widest);
                        mixed[at] = j % 3 == 1 ? keys[at] : few[at];
                    }
                }
                const colpick::ShortColumnCounts all = compare(keys, m, n, k, what + " " + c.name);
                const colpick::ShortColumnCounts some = compare(mixed, m, n, k, what + " mixed " + c.name);
                const std::ptrdiff_t left = n - all.sorted - all.inserted;
                check(all.lockstepNarrow == (narrow && c.codes ? left : 0) && (!narrow || !c.codes || left > 0),
                      what + " " + c.name + ": narrow");
                if (narrow && !c.codes) {
                    check(some.lockstepNarrow > 0 && some.lockstepNarrow < n - some.sorted - some.inserted,
                          what + " mixed " + c.name + ": coded and refused");
                }
            }
        }
    }
}

// Keys 2^-40 apart, falling down the column, beside keys of 1e300: over
// that range the tags keep apart only keys about 2^-11 apart or more, so
// the close keys share one group, in the order of their rows, which is not
// theirs.
double tooClose(std::size_t i, std::size_t m) {
    return i % 7 == 0 ? 1e300 : 1.0 + std::ldexp(static_cast<double>((m - i) / 2), -40);
}

// Keys that do not code go to the 16-bit heaps by their ranks where
// the plan ranks them, whatever their ties: keys of which some repeat
// (pairs, as distances to repeated points give them), runs of one key,
// every key equal but one, zeros of both signs among the least keys,
// infinities of both signs, keys past the greatest float where the tags are
// not floats; and keys the tags merge though they differ (tooClose, and keys
// past the greatest float where they are), which the stack heap answers unless
// the sort's result is unique, alone or every third column between columns
// ranked in the same batches. A column with NaN is never ranked.
// 37 columns: the last batch is not full; in the mixed matrix refused
// columns come between ranked ones.
void theRankedHeapsAnswer() {
    constexpr std::ptrdiff_t n = 37;
    constexpr double kInf = std::numeric_limits<double>::infinity();
    for (const std::int32_t m : {5, 8, 17, 24, 32, 33, 64, 100, 128, 129, 200, colpick::kMostShortRows}) {
        for (const std::int32_t k : {5, 6, 8, 12, 16, 17, 32}) {
            if (k > m) continue;
            const bool ranks = plan(m, k).rankedHeaps;
            std::mt19937_64 random(static_cast<std::uint64_t>(m * 100 + k));
            std::uniform_real_distribution<double> uniform(0.0, 1.0);
            // Keys a thousandth apart or equal, which the tags keep apart
            // even beside 1e300: one row in four repeats the key of another.
            std::vector<double> spread(static_cast<std::size_t>(m));
            for (std::size_t i = 0; i < spread.size(); ++i) {
                spread[i] = 1.0 + static_cast<double>(i) / 1024.0 + uniform(random) / 4096.0;
            }
            struct Case {
                const char* name;
                bool ranked;    // every column left ranked
                bool refused;   // every column left refused by the ranks
            };
            const Case cases[] = {{"pairs", true, false},       {"runs", true, false},
                                  {"all but one", true, false}, {"signed zeros", true, false},
                                  {"infinities", true, false},
                                  {"past the floats", m > colpick::RankedLaneHeaps::kMostRowsTaggedAsFloats, false},
                                  {"too close", false, false},  {"too close between", false, false},
                                  {"NaN", false, true}};
            for (const Case& c : cases) {
                const std::string what = describe("ranked", m, k, n) + " " + c.name;
                std::vector<double> keys(static_cast<std::size_t>(m) * static_cast<std::size_t>(n));
                for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j) {
                    double* column = keys.data() + j * static_cast<std::size_t>(m);
                    std::shuffle(spread.begin(), spread.end(), random);
                    for (std::size_t i = 0; i < static_cast<std::size_t>(m); ++i) {
                        const double d = i % 4 == 3 ? spread[random() % i] : spread[i];
                        const std::string name = c.name;
                        double& x = column[i];
                        if (name == "pairs") x = d;
                        else if (name == "runs") x = (i / 3) % 2 == 0 ? spread[(i / 3) % 5] : d;
                        else if (name == "all but one") x = i == j % static_cast<std::size_t>(m) ? 0.5 : 0.75;
                        else if (name == "signed zeros") x = i % 3 == 0 ? (i % 2 == 0 ? 0.0 : -0.0) : d - 1.1;
                        else if (name == "infinities") x = i % 5 == 0 ? kInf : i % 5 == 1 ? -kInf : i % 5 == 2 ? 1e30 : d;
                        else if (name == "past the floats") x = i % 5 == 0 ? kInf : i % 5 == 2 ? 1e300 : d;
                        else if (name == "too close") x = tooClose(i, static_cast<std::size_t>(m));
                        else if (name == "too close between") x = j % 3 == 1 ? tooClose(i, static_cast<std::size_t>(m)) : d;
                        else x = i == (j * 7) % static_cast<std::size_t>(m) ? std::nan("") : d;
                    }
                }
                std::vector<double> mixed = keys;
                for (std::size_t j = 0; j < static_cast<std::size_t>(n); j += 3) {
                    std::fill(mixed.begin() + static_cast<std::ptrdiff_t>(j) * m, mixed.begin() + static_cast<std::ptrdiff_t>(j + 1) * m,
                              std::nan(""));
                }
                const colpick::ShortColumnCounts all = compare(keys, m, n, k, what);
                const std::ptrdiff_t left = n - all.sorted - all.inserted - all.lockstepNarrow;
                // Columns whose result is unique the rank sort answers itself;
                // keys it cannot rank go to the stack heap.
                if (std::string(c.name) == "too close between") {
                    check(!ranks || (all.lockstepRanked > 0 && all.stackHeap > 0), what + ": ranked, and by the heap");
                } else if (ranks && !c.ranked && !c.refused) {
                    check(all.lockstepRanked == 0 && all.stackHeap + all.sortedByRank == left,
                          what + ": too close, by the heap");
                } else {
                    check(all.lockstepRanked + all.sortedByRank == (ranks && c.ranked ? left : 0), what + ": ranked");
                }
                const colpick::ShortColumnCounts some = compare(mixed, m, n, k, what + " mixed");
                if (ranks && c.ranked) {
                    const std::ptrdiff_t ranked = some.lockstepRanked + some.sortedByRank;
                    check(ranked > 0 && ranked < n - some.sorted - some.inserted, what + " mixed: ranked and refused");
                }
            }
        }
    }
}

// Which sort goes first follows the share of unique results: the network
// while most columns it and the ranks take are unique, or where the
// insertion finds them (k <= 4);
// the ranks once fewer than half are, until a column with NaN, or passes of
// unique results, turn the network first again.
void theRanksGoFirstWhereTheNetworkRefuses() {
    for (const std::int32_t m : {24, 64, 128, 129}) {
        for (const std::int32_t k : {4, 5, 8, 16}) {
            check(plan(m, k).ranksMayGoFirst == (k > colpick::kMostInsertedRows && plan(m, k).rankedHeaps),
                  describe("ranks may go first", m, k, 0));
        }
    }
    colpick::RankRouting routing(true);
    colpick::RankRouting disabled(false);
    for (int pass = 0; pass < 8; ++pass) {
        routing.afterNetwork(2, 6);
        disabled.afterNetwork(0, 8);
        // Columns of small integers, which neither sort takes, change nothing.
        routing.afterNetwork(0, 0);
    }
    check(!disabled.ranksFirst(), "disabled: the network first");
    check(routing.ranksFirst(), "a quarter unique: the ranks first");
    routing.afterRanks(1, 8, true);
    check(!routing.ranksFirst(), "a NaN: the network first");
    for (int pass = 0; pass < 8; ++pass) {
        routing.afterNetwork(1, 7);
    }
    check(routing.ranksFirst(), "an eighth unique: the ranks first again");
    for (int pass = 0; pass < 8; ++pass) {
        routing.afterRanks(8, 8, false);
    }
    check(!routing.ranksFirst(), "all unique: the network first again");

    // Runs long enough for the choice to turn, every column as the plain
    // heap gives it: distances to points of a line, every third a copy of
    // another (nearly every column ties among its k + 1 least keys), between
    // runs of NaN-laced, plane distance and uniform columns.
    for (const std::int32_t m : {24, 32, 64, 100}) {
        for (const std::int32_t k : {5, 8, 16, 32}) {
            if (k > m || !plan(m, k).rankedHeaps) continue;
            constexpr std::ptrdiff_t kRun = 8 * 40 + 3;
            std::mt19937_64 random(static_cast<std::uint64_t>(m + k));
            std::uniform_real_distribution<double> uniform(0.0, 1.0);
            std::vector<double> points(static_cast<std::size_t>(m));
            for (std::size_t i = 0; i < points.size(); ++i) {
                points[i] = i % 3 == 2 ? points[random() % i] : uniform(random);
            }
            std::vector<double> distances;
            for (std::ptrdiff_t j = 0; j < kRun; ++j) {
                const double query = uniform(random);
                for (const double point : points) distances.push_back(std::fabs(point - query));
            }
            std::vector<double> runs = distances;
            for (const Shape other : {Shape::nanLaced, Shape::distances, Shape::uniform}) {
                const std::vector<double> more = colpick::short_shapes::makeMatrix(other, m, kRun, k, 7);
                runs.insert(runs.end(), more.begin(), more.end());
                runs.insert(runs.end(), distances.begin(), distances.end());
            }
            const std::string what = describe("runs", m, k, 7 * kRun);
            const colpick::ShortColumnCounts counts = compare(runs, m, 7 * kRun, k, what);
            check(counts.lockstepRanked + counts.sortedByRank >= 4 * kRun - kRun / 4, what + ": the line's ranked");
            check(counts.sorted >= kRun / 2, what + ": uniform keys sorted by the network");
        }
    }
}

// Each test counts the failures of its checks, reported in full for the
// first few; any failure fails it.
class ShortColumns : public ::testing::Test {
protected:
    void SetUp() override { failures = 0; }
    void TearDown() override { EXPECT_EQ(failures, 0); }
};

}  // namespace

TEST_F(ShortColumns, InsertionAnswersUniqueResultsAndKnowsItsLimits) {
    insertionAndItsLimits();
}

TEST_F(ShortColumns, TheLockstepHeapsAnswerWhereTheyShould) {
    theLaneWaysAnswer();
}

TEST_F(ShortColumns, TheNarrowHeapsAnswerSmallIntegersAndReferTheRest) {
    theNarrowHeapsAnswer();
}

TEST_F(ShortColumns, TheRankedHeapsAnswerKeysThatDoNotCode) {
    theRankedHeapsAnswer();
}

TEST_F(ShortColumns, TheRanksGoFirstWhereTheNetworkRefuses) {
    theRanksGoFirstWhereTheNetworkRefuses();
}

TEST_F(ShortColumns, EveryShapeEveryCountAgreesWithThePlainHeap) {
    everyShapeEveryCount();
    longerAndMixedColumns();
}

TEST_F(ShortColumns, ColumnsOfAKnownOrderTakeIt) {
    theKnownOrdersAnswer();
}

TEST_F(ShortColumns, TwoInLockstepFindsKeysBelowTheRootAtEveryRow) {
    twoInLockstepAtEveryRow();
}

TEST_F(ShortColumns, TheFirstLeastKeyIsFoundAtEveryRow) {
    theFirstLeastKeyAtEveryRow();
}

TEST_F(ShortColumns, TheSortingWayAnswersWhereItShould) {
    theWayThatAnswers();
}

TEST_F(ShortColumns, TheNetworkAnswersAroundInfinities) {
    theNetworkAndInfinities();
}

TEST_F(ShortColumns, TheNetworkTriesFloatsAndFallsBackToDoubles) {
    theNetworkOnFloats();
}
