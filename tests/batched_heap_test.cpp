// Differential test of BatchedHeap against the plain heap driver
// selectColumnsByHeap: every value (sign of zero and NaN payload included) and
// every row must be the same bits, on seeded random matrices of many column
// shapes, for many (m, k) and column counts, with and without rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "random_columns.h"
#include "selection/column_plan.h"
#include "selection/column_selection.h"
#include "selection/heap/batched_heap.h"
#include "selection/heap/key_blocks.h"
#include "selection/heap/paired_settles.h"
#include "selection/sorting/ordered_keys.h"

namespace {

using colpick::BatchedHeap;

// The batched heap as the plan makes it: coding the keys from the k where
// that pays.
BatchedHeap heapFor(colpick::ColumnShape shape, bool withRows) {
    return BatchedHeap(shape, withRows, colpick::batchedHeapCodes(shape), colpick::batchedHeapCodesCoarsely(shape));
}

// The batched heap with coarse codes, in every build (the plan takes them
// only where they pay), both outputs wanted.
BatchedHeap coarseHeapFor(colpick::ColumnShape shape) { return BatchedHeap(shape, true, true, true); }

enum class Shape {
    distinct, integers1000, integers10, rounded24, distances, allEqual, signedZeros, zerosAndOnes,
    nanLaced, nanOnly, nanAndOneValue, specials, rawBits, ascending, descending, tieAtKth,
    tieAboveKth, tieBelowKth, wideRange, adjacentWide,
    // The tie shapes again on keys whose codes fit 4-byte entries with their
    // rows as ordered bits or on a grid, or 8-byte ones; the plain ones mix
    // signs, which no code holds.
    tieAtKthPacked, tieAboveKthPacked, tieBelowKthPacked, tieAtKthGrid, tieAboveKthGrid, tieBelowKthGrid,
    tieAtKthWide, tieAboveKthWide, tieBelowKthWide,
    // A tie at the k-th key, with NaN in the leading rows (in the first
    // heap) or in the trailing ones (met by the scan).
    nanLeading, nanTrailing,
    // Runs of a key just below the root, of a width drawn for each column:
    // the first copy replaces the root and leaves the rest of the run no
    // longer below it, which the scan finds only as it reaches them.
    fallingRuns
};
constexpr Shape kShapes[] = {Shape::distinct,    Shape::integers1000, Shape::integers10,
                             Shape::rounded24,   Shape::distances,    Shape::allEqual,
                             Shape::signedZeros, Shape::zerosAndOnes, Shape::nanLaced,
                             Shape::nanOnly,     Shape::nanAndOneValue, Shape::specials,
                             Shape::rawBits,     Shape::ascending,    Shape::descending,
                             Shape::tieAtKth,    Shape::tieAboveKth,  Shape::tieBelowKth,
                             Shape::wideRange,   Shape::adjacentWide, Shape::tieAtKthPacked,
                             Shape::tieAboveKthPacked, Shape::tieBelowKthPacked, Shape::tieAtKthGrid,
                             Shape::tieAboveKthGrid, Shape::tieBelowKthGrid, Shape::tieAtKthWide,
                             Shape::tieAboveKthWide, Shape::tieBelowKthWide, Shape::nanLeading,
                             Shape::nanTrailing, Shape::fallingRuns};
constexpr int kShapeCount = sizeof kShapes / sizeof kShapes[0];

int indexOf(Shape shape) {
    return static_cast<int>(std::find(std::begin(kShapes), std::end(kShapes), shape) - std::begin(kShapes));
}

using colpick::testing_support::bitsOf;
using colpick::testing_support::nanBits;
using colpick::testing_support::storeBits;
using colpick::testing_support::storeSpecialKey;

double fromBits(std::uint64_t bits) { return colpick::testing_support::doubleFromBits(bits); }

void storeNaN(std::mt19937_64& random, double& slot) {
    storeBits(slot, nanBits(random));
}

// How the tie shapes turn ranks 0..m-1 into keys that keep their order, for
// each kind of coded entry: subnormal multiples of the least one on both
// sides of zero (ordered bits that take 15 bits at most, packed with the
// row), integers 1 + 97 i (packed on a grid, their ordered bits too wide),
// integers times 1 + 2^-24 (on no grid narrow enough; 8-byte entries) and
// quarters from -3, of both signs (no code).
enum class Width { packed, onGrid, eightBytes, none };

double keyOfRank(Width width, std::int32_t rank, std::int32_t m) {
    switch (width) {
        case Width::packed: {
            // Ranks share keys past 30,000 rows, so that the codes keep to 15 bits.
            const double scale = m > 30000 ? 30000.0 / m : 1.0;
            const double steps = std::floor(rank * scale) - std::floor(m * scale / 2);
            return std::ldexp(steps, -1074);
        }
        case Width::onGrid: return static_cast<double>(rank) * 97 + 1;
        case Width::eightBytes: return static_cast<double>(rank) * (1.0 + std::ldexp(1.0, -24));
        case Width::none: break;
    }
    return static_cast<double>(rank) * 0.25 - 3.0;
}

// Distinct keys of ranks 0..m-1 shuffled, then a run of copies of the key at
// rank `rank`; every zero gets a sign at random.
void fillTie(std::mt19937_64& random, Width width, std::int32_t m, std::int32_t rank, double* column) {
    for (std::int32_t i = 0; i < m; ++i) column[i] = keyOfRank(width, i, m);
    std::shuffle(column, column + m, random);
    const double tied = keyOfRank(width, rank < 0 ? 0 : rank >= m ? m - 1 : rank, m);
    const std::int32_t copies = 1 + static_cast<std::int32_t>(random() % static_cast<std::uint64_t>(m / 4 + 1));
    for (std::int32_t c = 0; c < copies; ++c) column[random() % static_cast<std::uint64_t>(m)] = tied;
    for (std::int32_t i = 0; i < m; ++i) {
        if (column[i] == 0) column[i] = random() % 2 != 0 ? -0.0 : 0.0;
    }
}

// Even ranks in the leading k rows, shuffled; then runs of 1 to 40 copies
// of the odd rank just below the greatest leading one, falling by one rank
// a run.
void fillFallingRuns(std::mt19937_64& random, Width width, std::int32_t m, std::int32_t k, double* column) {
    const std::int32_t lead = std::max(k, 1);
    for (std::int32_t i = 0; i < m; ++i) column[i] = keyOfRank(width, 2 * (i % lead), 2 * m);
    std::shuffle(column, column + std::min(lead, m), random);
    std::int32_t rank = 2 * lead - 3;
    for (std::int32_t i = lead; i < m; --rank) {
        const std::int32_t run = 1 + static_cast<std::int32_t>(random() % 40);
        for (std::int32_t c = 0; c < run && i < m; ++c) column[i++] = keyOfRank(width, std::max(rank, 0), 2 * m);
    }
}

// Fills one column of m keys; k is used by the shapes that place a tie
// around the k-th smallest key.
void fillColumn(std::mt19937_64& random, Shape shape, std::int32_t m, std::int32_t k, double* column) {
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const double base = uniform(random);
    const auto signedZero = [&] { return random() % 2 != 0 ? -0.0 : 0.0; };
    switch (shape) {
        case Shape::distinct:
            for (std::int32_t i = 0; i < m; ++i) column[i] = uniform(random);
            break;
        case Shape::integers1000:
            for (std::int32_t i = 0; i < m; ++i) column[i] = std::floor(uniform(random) * 1000);
            break;
        case Shape::integers10:
            for (std::int32_t i = 0; i < m; ++i) column[i] = static_cast<double>(random() % 10) - 4;
            break;
        case Shape::rounded24:
            for (std::int32_t i = 0; i < m; ++i) column[i] = std::round(uniform(random) * 16777216.0) / 16777216.0;
            break;
        case Shape::distances: {
            // |r_i - q| over reference points r of which one in ten copies another.
            std::vector<double> reference(static_cast<std::size_t>(m));
            for (std::int32_t i = 0; i < m; ++i) {
                reference[i] = i % 10 == 9 ? reference[random() % static_cast<std::uint64_t>(i)] : uniform(random);
            }
            const double q = uniform(random);
            for (std::int32_t i = 0; i < m; ++i) column[i] = std::fabs(reference[i] - q);
            break;
        }
        case Shape::allEqual:
            for (std::int32_t i = 0; i < m; ++i) column[i] = base;
            break;
        case Shape::signedZeros:
            for (std::int32_t i = 0; i < m; ++i) column[i] = signedZero();
            break;
        case Shape::zerosAndOnes:
            for (std::int32_t i = 0; i < m; ++i) column[i] = random() % 3 == 0 ? 1.0 : signedZero();
            break;
        case Shape::nanLaced:
            for (std::int32_t i = 0; i < m; ++i) {
                if (random() % 20 == 0) {
                    storeNaN(random, column[i]);
                } else {
                    column[i] = std::floor(uniform(random) * 50);
                }
            }
            break;
        case Shape::nanOnly:
            for (std::int32_t i = 0; i < m; ++i) storeNaN(random, column[i]);
            break;
        case Shape::nanAndOneValue:
            for (std::int32_t i = 0; i < m; ++i) {
                if (random() % 2 != 0) {
                    storeNaN(random, column[i]);
                } else {
                    column[i] = signedZero();
                }
            }
            break;
        case Shape::specials:
            for (std::int32_t i = 0; i < m; ++i) storeSpecialKey(random, column[i]);
            break;
        case Shape::rawBits:
            for (std::int32_t i = 0; i < m; ++i) {
                storeBits(column[i], random());
                if (column[i] != column[i] && random() % 2 != 0) storeBits(column[i], random() >> 12);
            }
            break;
        case Shape::ascending:
            for (std::int32_t i = 0; i < m; ++i) column[i] = static_cast<double>(i / 3);
            break;
        case Shape::descending:
            for (std::int32_t i = 0; i < m; ++i) column[i] = static_cast<double>((m - i) / 2);
            break;
        case Shape::tieAtKth: fillTie(random, Width::none, m, k - 1, column); break;
        case Shape::tieAboveKth: fillTie(random, Width::none, m, k, column); break;
        case Shape::tieBelowKth: fillTie(random, Width::none, m, k / 2, column); break;
        case Shape::tieAtKthPacked: fillTie(random, Width::packed, m, k - 1, column); break;
        case Shape::tieAboveKthPacked: fillTie(random, Width::packed, m, k, column); break;
        case Shape::tieBelowKthPacked: fillTie(random, Width::packed, m, k / 2, column); break;
        case Shape::tieAtKthGrid: fillTie(random, Width::onGrid, m, k - 1, column); break;
        case Shape::tieAboveKthGrid: fillTie(random, Width::onGrid, m, k, column); break;
        case Shape::tieBelowKthGrid:
            // Zeros of both signs below every key, on the grid too.
            fillTie(random, Width::onGrid, m, k / 2, column);
            for (std::int32_t i = 0; i < m; i += 7) column[i] = random() % 2 != 0 ? -0.0 : 0.0;
            break;
        case Shape::tieAtKthWide: fillTie(random, Width::eightBytes, m, k - 1, column); break;
        case Shape::tieAboveKthWide: fillTie(random, Width::eightBytes, m, k, column); break;
        case Shape::tieBelowKthWide: fillTie(random, Width::eightBytes, m, k / 2, column); break;
        case Shape::nanLeading:
        case Shape::nanTrailing: {
            fillTie(random, Width::packed, m, k - 1, column);
            const std::int32_t run = 1 + static_cast<std::int32_t>(random() % static_cast<std::uint64_t>(m / 8 + 1));
            const std::int32_t from = shape == Shape::nanLeading ? 0 : m - std::min(run, m);
            for (std::int32_t i = from; i < from + std::min(run, m); ++i) storeNaN(random, column[i]);
            break;
        }
        case Shape::fallingRuns: {
            const Width widths[] = {Width::packed, Width::onGrid, Width::eightBytes, Width::none};
            fillFallingRuns(random, widths[random() % 4], m, k, column);
            break;
        }
        case Shape::wideRange:
            // Codable only just, or not at all: keys across many binades.
            for (std::int32_t i = 0; i < m; ++i) {
                column[i] = std::ldexp(std::floor(uniform(random) * 64), static_cast<int>(random() % 200) - 100) *
                            (random() % 2 != 0 ? -1 : 1);
            }
            break;
        case Shape::adjacentWide:
            // Keys across the whole range of doubles, so that their codes lose
            // low bits, and runs of neighbouring doubles that then share a
            // code while their keys differ, with exact repeats among them.
            for (std::int32_t i = 0; i < m; ++i) {
                if (random() % 4 == 0) {
                    column[i] = std::ldexp(uniform(random), static_cast<int>(random() % 2000) - 1000);
                } else {
                    const double around[] = {1.0, -3.5, 0.0, 1e-310};
                    double x = around[random() % 4];
                    for (int step = static_cast<int>(random() % 8); step > 0; --step) x = std::nextafter(x, 1e300);
                    column[i] = x;
                }
            }
            break;
    }
}

struct Totals {
    long cases = 0;
    long columns = 0;
    long keys = 0;
    long failures = 0;
    long failedCases = 0;
};

// One case: n columns of m keys, each of a shape drawn at random (or all of
// `only`), selected by BatchedHeap (with `flushEvery` columns between flushes, 0
// for one flush at the end) and by selectColumnsByHeap.
void checkCase(std::mt19937_64& random, std::int32_t m, std::int32_t k, std::int32_t n, int only,
               bool withRows, int flushEvery, Totals& totals) {
    const auto mm = static_cast<std::size_t>(m);
    const auto kk = static_cast<std::size_t>(k);
    std::vector<double> keys(mm * static_cast<std::size_t>(n) + 1);
    std::vector<int> shapes(static_cast<std::size_t>(n));
    for (std::int32_t j = 0; j < n; ++j) {
        shapes[j] = only >= 0 ? only : static_cast<int>(random() % kShapeCount);
        if (m > 0) fillColumn(random, kShapes[shapes[j]], m, k, keys.data() + j * mm);
    }
    std::vector<double> expectedValues(kk * n + 1), expectedRows(kk * n + 1);
    colpick::selectColumnsByHeap(keys.data(), m, n, k, expectedValues.data(), expectedRows.data());

    // A quiet NaN: a signalling one would come out of fromBits quieted in a
    // build that returns doubles in x87 registers.
    const double poison = fromBits(0x7ffcdead0000beefULL);
    std::vector<double> values(kk * n + 1, poison), rows(kk * n + 1, poison);
    BatchedHeap heap = heapFor(colpick::ColumnShape{m, k}, withRows);
    for (std::int32_t j = 0; j < n; ++j) {
        heap.select(keys.data() + j * mm, values.data() + j * kk, withRows ? rows.data() + j * kk : nullptr);
        if (flushEvery > 0 && (j + 1) % flushEvery == 0) heap.flush();
    }
    heap.flush();

    ++totals.cases;
    const long failuresBefore = totals.failures;
    totals.columns += n;
    totals.keys += static_cast<long>(mm) * n;
    for (std::int32_t j = 0; j < n; ++j) {
        for (std::size_t s = 0; s < kk; ++s) {
            const std::size_t at = j * kk + s;
            const bool valueSame = bitsOf(values[at]) == bitsOf(expectedValues[at]);
            const bool rowSame = !withRows || bitsOf(rows[at]) == bitsOf(expectedRows[at]);
            if (!valueSame || !rowSame) {
                if (totals.failures < 20) {
                    std::printf("FAIL m=%d k=%d n=%d column %d shape %d slot %zu: value %016llx want %016llx, "
                                "row %g want %g\n",
                                m, k, n, j, shapes[j], s, static_cast<unsigned long long>(bitsOf(values[at])),
                                static_cast<unsigned long long>(bitsOf(expectedValues[at])),
                                withRows ? rows[at] : 0.0, expectedRows[at]);
                }
                ++totals.failures;
                break;
            }
        }
    }
    // Nothing past the last column's output is written.
    if (bitsOf(values[kk * n]) != bitsOf(poison) || bitsOf(rows[kk * n]) != bitsOf(poison)) {
        std::printf("FAIL m=%d k=%d n=%d: wrote past the output\n", m, k, n);
        ++totals.failures;
    }
    totals.failedCases += totals.failures > failuresBefore ? 1 : 0;
}

}  // namespace

TEST(BatchedHeap, BatchesAgreeWithThePlainHeap) {
    const unsigned seeds = 1;
    Totals totals;
    const std::int32_t sizes[] = {1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 31, 32, 100, 511, 512, 513, 514, 777, 1000, 1024, 1025, 2048, 3001};
    for (unsigned seed = 1; seed <= seeds; ++seed) {
        std::mt19937_64 random(seed);
        for (const std::int32_t m : sizes) {
            std::vector<std::int32_t> counts = {0, 1, 2, 3, m / 2, m - 1, m,
                                                static_cast<std::int32_t>(random() % (m + 1))};
            if (m > 513) counts.insert(counts.end(), {511, 512, 513});
            for (const std::int32_t k : counts) {
                if (k < 0 || k > m) continue;
                // Every shape alone in a batch of an odd count, then mixed shapes
                // in batches of uneven length, with and without rows.
                const std::int32_t n = m > 1000 ? 5 : 9;
                for (int only = 0; only < kShapeCount; ++only) {
                    checkCase(random, m, k, n, only, true, 0, totals);
                }
                checkCase(random, m, k, 11, -1, true, 0, totals);
                checkCase(random, m, k, 10, -1, false, 3, totals);
                checkCase(random, m, k, 7, -1, true, 1, totals);
            }
        }
        // No columns, and no rows at all.
        checkCase(random, 0, 0, 3, -1, true, 0, totals);
        checkCase(random, 5, 3, 0, -1, true, 0, totals);
    }
    // A few large columns of the shapes that exercise the deep heaps; the
    // keyed ones among them (distances, NaN, the plain ties with zeros of
    // both signs) reach the levels of a keyed descent that ask for lines
    // three levels ahead and those above them that do not.
    std::mt19937_64 random(99);
    for (const std::int32_t k : {100000, 50000, 10000, 999}) {
        for (const Shape shape : {Shape::integers1000, Shape::rounded24, Shape::distances, Shape::allEqual,
                                  Shape::signedZeros, Shape::nanLaced, Shape::specials, Shape::tieAtKthPacked,
                                  Shape::tieBelowKthGrid, Shape::tieAboveKthWide, Shape::nanTrailing,
                                  Shape::fallingRuns, Shape::tieAtKth, Shape::tieAboveKth, Shape::tieBelowKth,
                                  Shape::nanLeading}) {
            checkCase(random, 100000, k, 5, indexOf(shape), true, 0, totals);
        }
    }
    std::printf("%ld cases, %ld columns, %ld keys: %ld columns differ\n", totals.cases, totals.columns,
                totals.keys, totals.failures);
    EXPECT_EQ(totals.failures, 0);
}

// Each way of the batched heap answers the columns it is for, and the narrowest
// code that holds a column's keys: a way that silently handed its columns to
// another would keep results right and lose only speed.
TEST(BatchedHeap, EachWayAnswersWhereItShould) {
    const std::int32_t m = 3000;
    const std::int32_t k = 1000;  // past the coding threshold
    std::mt19937_64 random(7);
    enum Way { fixedOrder, packed, packedOnGrid, coded, coarse, keyed };
    // Coarse codes where they pay, else keys beside rows.
    const Way tooWide = colpick::kCoarseCodesPay ? coarse : keyed;
    const char* const names[] = {"fixedOrder", "packed", "packedOnGrid", "coded", "coarse", "keyed"};
    struct Case {
        Shape shape;
        Way way;
    };
    const Case cases[] = {{Shape::tieAtKthPacked, packed},     {Shape::tieBelowKthPacked, packed},
                          {Shape::zerosAndOnes, packed},       {Shape::integers1000, packed},      
                          {Shape::tieAboveKthGrid, packedOnGrid}, {Shape::tieBelowKthGrid, packedOnGrid},
                          {Shape::rounded24, coded},
                          {Shape::tieAtKthWide, coded},        {Shape::distances, tooWide},
                          {Shape::tieAtKth, tooWide},          {Shape::nanLaced, keyed},
                          {Shape::nanLeading, keyed},          {Shape::allEqual, fixedOrder},
                          {Shape::signedZeros, fixedOrder},    {Shape::nanOnly, fixedOrder}};
    for (const Case& c : cases) {
        std::vector<double> column(static_cast<std::size_t>(m));
        fillColumn(random, c.shape, m, k, column.data());
        std::vector<double> values(static_cast<std::size_t>(k)), rows(values.size());
        BatchedHeap heap = heapFor(colpick::ColumnShape{m, k}, true);
        heap.select(column.data(), values.data(), rows.data());
        heap.flush();
        const BatchedHeap::Counts counts = heap.counts();
        const std::int64_t taken[] = {counts.fixedOrder, counts.packed - counts.onGrid, counts.onGrid, counts.coded,
                                      counts.coarse, counts.keyed};
        EXPECT_EQ(counts.refuted, 0) << "shape " << static_cast<int>(c.shape);
        for (int way = fixedOrder; way <= keyed; ++way) {
            EXPECT_EQ(taken[way], way == c.way ? 1 : 0) << names[way] << ", shape " << static_cast<int>(c.shape);
        }
    }
    // Below the coding threshold every column that is not of equal keys is keyed.
    for (const Shape shape : {Shape::tieAtKthPacked, Shape::integers1000, Shape::tieAtKthWide, Shape::distances}) {
        std::vector<double> column(static_cast<std::size_t>(m));
        fillColumn(random, shape, m, 100, column.data());
        std::vector<double> values(100), rows(100);
        BatchedHeap heap = heapFor(colpick::ColumnShape{m, 100}, true);
        heap.select(column.data(), values.data(), rows.data());
        heap.flush();
        EXPECT_EQ(heap.counts().keyed, 1) << "shape " << static_cast<int>(shape);
    }
}

// Keys whose exact codes are too wide, tied in every pattern: each column
// takes coarse codes, proves them and answers as the plain heap does.
TEST(BatchedHeap, CoarseCodesAnswerColumnsTiedInEveryPattern) {
    const std::int32_t m = 3000;
    std::mt19937_64 random(13);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    using Fill = void (*)(std::mt19937_64&, std::vector<double>&);
    struct Case {
        const char* name;
        Fill fill;  // over uniform keys
    };
    const Case cases[] = {
        {"pairs", [](std::mt19937_64&, std::vector<double>& c) {
             for (std::size_t i = 1; i < c.size(); i += 2) c[i] = c[i - 1];
         }},
        {"runs", [](std::mt19937_64& r, std::vector<double>& c) {
             for (std::size_t i = 0; i < c.size();) {
                 const std::size_t run = 1 + r() % 40;
                 for (std::size_t j = 1; j < run && i + j < c.size(); ++j) c[i + j] = c[i];
                 i += run;
             }
         }},
        {"all equal but one", [](std::mt19937_64& r, std::vector<double>& c) {
             std::fill(c.begin(), c.end(), 0.5);
             c[r() % c.size()] = 1e-300;
         }},
        {"zeros of both signs", [](std::mt19937_64& r, std::vector<double>& c) {
             for (double& x : c) x = r() % 3 == 0 ? (r() % 2 != 0 ? -0.0 : 0.0) : x - 0.5;
         }},
        {"infinities", [](std::mt19937_64& r, std::vector<double>& c) {
             const double infinity = std::numeric_limits<double>::infinity();
             for (double& x : c) x = r() % 5 == 0 ? (r() % 2 != 0 ? -infinity : infinity) : x;
         }},
        {"copies of earlier rows", [](std::mt19937_64& r, std::vector<double>& c) {
             for (std::size_t i = 0; i < c.size(); ++i) c[i] = c[r() % (i + 1)];
         }},
    };
    for (const Case& c : cases) {
        for (const std::int32_t k : {512, 1000, m / 2, m - 1, m}) {
            const std::ptrdiff_t n = 5;  // a full batch and one more
            std::vector<double> keys(static_cast<std::size_t>(m) * n);
            for (std::ptrdiff_t j = 0; j < n; ++j) {
                std::vector<double> column(static_cast<std::size_t>(m));
                for (double& x : column) x = uniform(random);
                c.fill(random, column);
                std::copy(column.begin(), column.end(), keys.begin() + j * m);
            }
            const std::size_t out = static_cast<std::size_t>(k) * n;
            std::vector<double> values(out), rows(out), expectedValues(out), expectedRows(out);
            BatchedHeap heap = coarseHeapFor(colpick::ColumnShape{m, k});
            for (std::ptrdiff_t j = 0; j < n; ++j) {
                heap.select(keys.data() + j * m, values.data() + j * k, rows.data() + j * k);
            }
            heap.flush();
            colpick::selectColumnsByHeap(keys.data(), m, n, k, expectedValues.data(), expectedRows.data());
            const std::string what = std::string(c.name) + ", k = " + std::to_string(k);
            EXPECT_EQ(heap.counts().coarse, n) << what;
            for (std::size_t s = 0; s < out; ++s) {
                ASSERT_EQ(colpick::bitsOf(values[s]), colpick::bitsOf(expectedValues[s])) << what << ", slot " << s;
                ASSERT_EQ(rows[s], expectedRows[s]) << what << ", slot " << s;
            }
        }
    }
}

// Coarse codes drop low bits, and two distinct keys may then share a code:
// the heap must find each such pair that it compared (or left unordered in
// its final slots) and select the column again, keyed. Keys 2, 3, 4, ...
// in rows 0..k-1 but where a case puts others; +0 and 1e300 in the last two
// rows fix the codes' span, so that keys of the bits of 1e6 plus 0..2047
// share a code (1e300 takes 63 bits, 12 go to the row: 11 are dropped).
// Each case then puts its keys of that code where one check alone sees
// them; the same keys made equal must be proved and answered coarse.
TEST(BatchedHeap, CoarseCodesSelectAgainTheColumnsTheyCannotProve) {
    const std::int32_t m = 3000;
    const double low = colpick::doubleOf(colpick::bitsOf(1e6) + 4);
    const double high = colpick::doubleOf(colpick::bitsOf(1e6) + 5);
    struct Case {
        const char* name;
        std::int32_t k;
        std::vector<std::pair<std::int32_t, double>> keys;  // (row, key)
    };
    const Case cases[] = {
        // k = m: both in the final slots, side by side.
        {"final slots", m, {{10, high}, {20, low}}},
        // The root `high`, and `low` scanned after it: not below it by its
        // code, though its key is.
        {"passed over", 1000, {{10, high}, {1000, low}}},
        // The two greatest of the first heap, both pushed out by smaller keys.
        {"roots pushed out", 1000, {{10, high}, {20, low}, {1000, 0.5}, {1001, 0.25}}},
        // The root pushed out, and the one left the greatest of the final slots.
        {"last root and final greatest", 1000, {{10, high}, {20, low}, {1000, 0.5}}},
    };
    for (const Case& c : cases) {
        for (const bool distinct : {true, false}) {
            std::vector<double> column(static_cast<std::size_t>(m));
            for (std::int32_t i = 0; i < m; ++i) column[i] = i < c.k ? 2.0 + i : 1e7 + i;
            column[m - 2] = c.k == m ? 0.0 : 1e8;  // above every root where k < m
            column[m - 1] = 1e300;
            if (c.k < m) column[0] = 0.0;
            for (const auto& [row, key] : c.keys) column[row] = distinct || key != low ? key : high;
            std::vector<double> values(static_cast<std::size_t>(c.k)), rows(values.size());
            std::vector<double> expectedValues(values.size()), expectedRows(values.size());
            BatchedHeap heap = coarseHeapFor(colpick::ColumnShape{m, c.k});
            heap.select(column.data(), values.data(), rows.data());
            heap.flush();
            colpick::selectColumnsByHeap(column.data(), m, 1, c.k, expectedValues.data(), expectedRows.data());
            const std::string what = std::string(c.name) + (distinct ? ", distinct" : ", equal");
            EXPECT_EQ(heap.counts().refuted, distinct ? 1 : 0) << what;
            EXPECT_EQ(heap.counts().coarse, distinct ? 0 : 1) << what;
            EXPECT_EQ(heap.counts().keyed, distinct ? 1 : 0) << what;
            for (std::int32_t s = 0; s < c.k; ++s) {
                ASSERT_EQ(colpick::bitsOf(values[s]), colpick::bitsOf(expectedValues[s])) << what << ", slot " << s;
                ASSERT_EQ(rows[s], expectedRows[s]) << what << ", slot " << s;
            }
        }
    }
}

// A column whose coarse codes fail makes the next columns skip them: one,
// then three, ... after each failure in a row. Each column here fails, and
// is flushed before the next one comes.
TEST(BatchedHeap, ColumnsAfterCoarseCodesFailSkipThem) {
    const std::int32_t m = 1000;
    std::vector<double> column(static_cast<std::size_t>(m));
    for (std::int32_t i = 0; i < m; ++i) column[i] = 2.0 + i;
    column[0] = 0.0;
    column[1] = 1e300;
    column[10] = colpick::doubleOf(colpick::bitsOf(1e6) + 4);  // one code with the next: 9 bits dropped
    column[20] = colpick::doubleOf(colpick::bitsOf(1e6) + 5);
    std::vector<double> values(static_cast<std::size_t>(m)), rows(values.size());
    std::vector<double> expectedValues(values.size()), expectedRows(values.size());
    colpick::selectColumnsByHeap(column.data(), m, 1, m, expectedValues.data(), expectedRows.data());
    BatchedHeap heap = coarseHeapFor(colpick::ColumnShape{m, m});
    const std::int64_t refutedAfter[] = {1, 1, 2, 2, 2, 2, 3};  // columns 0, 2 and 6 try them
    for (std::size_t c = 0; c < std::size(refutedAfter); ++c) {
        heap.select(column.data(), values.data(), rows.data());
        heap.flush();
        EXPECT_EQ(heap.counts().refuted, refutedAfter[c]) << "column " << c;
        EXPECT_EQ(heap.counts().keyed, static_cast<std::int64_t>(c) + 1) << "column " << c;
        ASSERT_EQ(values, expectedValues) << "column " << c;
        ASSERT_EQ(rows, expectedRows) << "column " << c;
    }
}

// The coded scans list the rows below the root ahead of the heap, against
// the root of that moment; in a run of copies of a key just below the root
// the first copy replaces it, and the copies listed with it are no longer
// below the new root. Each coded way must pass over them, and only them.
TEST(BatchedHeap, CodedScansPassOverRowsListedBelowAnEarlierRoot) {
    const std::int32_t m = 3000;
    const std::int32_t k = 1000;
    std::mt19937_64 random(11);
    struct Case {
        Width width;
        const char* way;
    };
    for (const Case c : {Case{Width::packed, "packed"}, Case{Width::onGrid, "packedOnGrid"},
                         Case{Width::eightBytes, "coded"}}) {
        std::vector<double> column(static_cast<std::size_t>(m));
        fillFallingRuns(random, c.width, m, k, column.data());
        std::vector<double> expectedValues(static_cast<std::size_t>(k)), expectedRows(expectedValues.size());
        colpick::selectColumnsByHeap(column.data(), m, 1, k, expectedValues.data(), expectedRows.data());
        std::vector<double> values(expectedValues.size()), rows(values.size());
        BatchedHeap heap = heapFor(colpick::ColumnShape{m, k}, true);
        heap.select(column.data(), values.data(), rows.data());
        heap.flush();
        const BatchedHeap::Counts counts = heap.counts();
        const std::int64_t taken = c.width == Width::packed   ? counts.packed - counts.onGrid
                                   : c.width == Width::onGrid ? counts.onGrid
                                                              : counts.coded;
        EXPECT_EQ(taken, 1) << c.way;
        EXPECT_GT(counts.passedOver, 0) << c.way;
        for (std::int32_t s = 0; s < k; ++s) {
            ASSERT_EQ(bitsOf(values[s]), bitsOf(expectedValues[s])) << c.way << ", slot " << s;
            ASSERT_EQ(rows[s], expectedRows[s]) << c.way << ", slot " << s;
        }
    }
    // Keys that only rise after the first heap: no row is ever listed, so
    // none is passed over.
    std::vector<double> rising(static_cast<std::size_t>(m));
    for (std::int32_t i = 0; i < m; ++i) rising[i] = static_cast<double>(i / 3);
    std::vector<double> values(static_cast<std::size_t>(k)), rows(values.size());
    BatchedHeap heap = heapFor(colpick::ColumnShape{m, k}, true);
    heap.select(rising.data(), values.data(), rows.data());
    heap.flush();
    EXPECT_EQ(heap.counts().packed, 1);
    EXPECT_EQ(heap.counts().passedOver, 0);
}

// A lone column's coded scan keeps two settles in flight from
// kFewestForPairedSettles on, and only then: each must still make the
// moves it makes alone, whether the one ahead lets it follow closely
// (integers, ties) or its value rises to the top levels and holds the next
// back (keys just below the root, falling).
TEST(BatchedHeap, LoneColumnsPairTheirSettlesAndAgreeWithThePlainHeap) {
    const std::int32_t m = 60000;
    const std::int32_t paired = colpick::batched::kFewestForPairedSettles;
    std::mt19937_64 random(13);
    struct Case {
        Shape shape;
        std::int32_t k;
        std::ptrdiff_t n;
        bool pairs;  // settles are started while another is in flight
    };
    const Case cases[] = {
        {Shape::integers1000, paired, 1, true},        {Shape::integers1000, 40000, 1, true},
        {Shape::tieAtKthGrid, paired, 1, true},        {Shape::tieBelowKthPacked, 30000, 1, true},
        {Shape::rounded24, paired, 1, true},           {Shape::rounded24, 40000, 1, true},
        {Shape::fallingRuns, paired, 1, false},        {Shape::fallingRuns, 40000, 1, false},
        {Shape::distances, 40000, 1, colpick::kCoarseCodesPay},
        {Shape::integers1000, paired - 1, 1, false},   {Shape::integers1000, paired, 2, false},
    };
    for (const Case& c : cases) {
        const std::size_t keys = static_cast<std::size_t>(m) * static_cast<std::size_t>(c.n);
        std::vector<double> column(keys);
        for (std::ptrdiff_t j = 0; j < c.n; ++j) {
            // Falling runs of codes; fillColumn would draw widths no code holds.
            if (c.shape == Shape::fallingRuns) {
                fillFallingRuns(random, Width::onGrid, m, c.k, column.data() + j * m);
            } else {
                fillColumn(random, c.shape, m, c.k, column.data() + j * m);
            }
        }
        const std::size_t outputs = static_cast<std::size_t>(c.k) * static_cast<std::size_t>(c.n);
        std::vector<double> expectedValues(outputs), expectedRows(outputs);
        colpick::selectColumnsByHeap(column.data(), m, c.n, c.k, expectedValues.data(), expectedRows.data());
        std::vector<double> values(outputs), rows(outputs);
        BatchedHeap heap = heapFor(colpick::ColumnShape{m, c.k}, true);
        for (std::ptrdiff_t j = 0; j < c.n; ++j) {
            heap.select(column.data() + j * m, values.data() + j * c.k, rows.data() + j * c.k);
        }
        heap.flush();
        const BatchedHeap::Counts counts = heap.counts();
        // Distances take coarse codes where they pay, else 16-byte entries.
        EXPECT_EQ(counts.keyed, c.pairs || c.shape != Shape::distances ? 0 : 1) << "shape " << static_cast<int>(c.shape);
        if (c.pairs) {
            EXPECT_GT(counts.pairedSettles, 0) << "shape " << static_cast<int>(c.shape) << ", k " << c.k;
        } else if (c.shape != Shape::fallingRuns) {  // falling runs may pair, or not
            EXPECT_EQ(counts.pairedSettles, 0) << "k " << c.k << ", n " << c.n;
        }
        for (std::size_t s = 0; s < outputs; ++s) {
            ASSERT_EQ(bitsOf(values[s]), bitsOf(expectedValues[s])) << "shape " << static_cast<int>(c.shape)
                                                                    << ", k " << c.k << ", slot " << s;
            ASSERT_EQ(rows[s], expectedRows[s]) << "shape " << static_cast<int>(c.shape) << ", k " << c.k
                                                << ", slot " << s;
        }
    }
}

// A key a hair off the grid that its column's other keys lie on is not coded
// on it: the grid test must round as doubles do wherever intermediates are
// kept wider (a 32-bit x86 build without SSE2 math took 1 + 2^-30 for 1).
TEST(BatchedHeap, KeysJustOffTheGridAreNotCodedOnIt) {
    const std::int32_t m = 512;
    std::vector<double> column(static_cast<std::size_t>(m), 0.0);
    column[0] = colpick::doubleOf(0x3ff0000000400000ull);  // 1 + 2^-30
    column[1] = 1.0;
    std::mt19937_64 random(7);
    std::vector<double> rounded(static_cast<std::size_t>(m) * 3);
    for (double& x : rounded) x = std::floor(std::uniform_real_distribution<double>(0, 1)(random) * 0x1p24) / 0x1p24;
    for (std::size_t i = 0; i < rounded.size(); i += 97) rounded[i] += 0x1p-40;  // off the 24-bit grid
    struct Case {
        const std::vector<double>* keys;
        std::ptrdiff_t n;
    };
    for (const Case c : {Case{&column, 1}, Case{&rounded, 3}}) {
        for (const std::int32_t k : {m, m - 1, m / 2}) {
            const std::size_t out = static_cast<std::size_t>(k) * static_cast<std::size_t>(c.n);
            std::vector<double> values(out), rows(out), expectedValues(out), expectedRows(out);
            BatchedHeap heap = heapFor(colpick::ColumnShape{m, k}, true);
            for (std::ptrdiff_t j = 0; j < c.n; ++j) {
                heap.select(c.keys->data() + j * m, values.data() + j * k, rows.data() + j * k);
            }
            heap.flush();
            colpick::selectColumnsByHeap(c.keys->data(), m, c.n, k, expectedValues.data(), expectedRows.data());
            EXPECT_EQ(heap.counts().onGrid, 0) << "k = " << k;
            for (std::size_t s = 0; s < out; ++s) {
                ASSERT_EQ(colpick::bitsOf(values[s]), colpick::bitsOf(expectedValues[s])) << "k = " << k << ", slot " << s;
                ASSERT_EQ(rows[s], expectedRows[s]) << "k = " << k << ", slot " << s;
            }
        }
    }
}

// The block scan passes over stretches of four blocks with one test, from
// the row its caller says, then looks for the block within the stretch: one
// key below the bound, at every
// row of columns whose lengths end on and off stretches and blocks, with NaN
// beside it (a minimum's second operand, where a NaN can hide a key) and
// keys equal to the bound, must give the first whole block holding it (or an
// earlier one holding the NaN), from every block the scan may start at.
TEST(KeyBlocks, NextBlockBelowFindsTheFirstBlockHoldingAKeyBelow) {
    using colpick::detail::kKeyBlock;
    using colpick::detail::nextBlockBelow;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double bound = 0.5;
    // The first whole block from q on with a key below the bound (or equal,
    // with orEqual), else the first row past the whole blocks.
    const auto expected = [&](const std::vector<double>& column, std::int32_t q, bool orEqual) {
        const auto m = static_cast<std::int32_t>(column.size());
        for (; q + kKeyBlock <= m; q += kKeyBlock) {
            for (std::int32_t i = q; i < q + kKeyBlock; ++i) {
                const double x = column[static_cast<std::size_t>(i)];
                if (x < bound || (orEqual && x == bound)) {
                    return q;
                }
            }
        }
        return q;
    };
    for (const std::int32_t m : {15, 16, 63, 64, 65, 127, 128, 200, 1400}) {
        for (std::int32_t low = -1; low < m; ++low) {
            // A NaN that many rows from it (0: none): in the same lane of
            // the next pair or the one before, or of the next group of four.
            for (const std::int32_t nanOffset : {0, -2, 2, 8}) {
                // Keys above the bound; at `low` (none when -1) a key below
                // it or equal to it.
                std::vector<double> column(static_cast<std::size_t>(m));
                for (std::int32_t i = 0; i < m; ++i) {
                    column[static_cast<std::size_t>(i)] = 1.0 + 0.001 * i;
                }
                const bool equal = low % 3 == 1;
                if (low >= 0) {
                    column[static_cast<std::size_t>(low)] = equal ? bound : 0.25;
                    const std::int32_t beside = low + nanOffset;
                    if (nanOffset != 0 && beside >= 0 && beside < m) {
                        column[static_cast<std::size_t>(beside)] = nan;
                    }
                }
                for (std::int32_t q = 0; q <= m; q += kKeyBlock) {
                    // Stretches from the start, from two blocks on, or none.
                    for (const std::int32_t stretchFrom : {0, q + 2 * kKeyBlock, m}) {
                        const std::string what = "m = " + std::to_string(m) + ", key at " + std::to_string(low) +
                                                 (equal ? " (equal)" : "") + ", NaN at " +
                                                 std::to_string(nanOffset) + ", from " + std::to_string(q) +
                                                 ", stretches from " + std::to_string(stretchFrom);
                        for (const bool orEqual : {false, true}) {
                            const std::int32_t found =
                                orEqual ? nextBlockBelow<true>(column.data(), q, m, bound, stretchFrom)
                                        : nextBlockBelow<false>(column.data(), q, m, bound, stretchFrom);
                            const std::int32_t first = expected(column, q, orEqual);
                            // A block before it only for its NaN.
                            ASSERT_TRUE(found == first ||
                                        (found < first && found % kKeyBlock == q % kKeyBlock &&
                                         std::any_of(column.begin() + found, column.begin() + found + kKeyBlock,
                                                     [](double x) { return x != x; })))
                                << what << (orEqual ? ", or equal" : "") << ": found " << found << ", first "
                                << first;
                        }
                    }
                }
            }
        }
    }
    // Below +inf or equal to it: every block, NaN and +inf keys alike.
    const std::vector<double> column(100, std::numeric_limits<double>::infinity());
    EXPECT_EQ(nextBlockBelow<true>(column.data(), 32, 100, std::numeric_limits<double>::infinity(), 0), 32);
    EXPECT_EQ(nextBlockBelow<false>(column.data(), 32, 100, std::numeric_limits<double>::infinity(), 0), 96);
}
