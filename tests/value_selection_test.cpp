// ValueSelection against the plain heap driver, bit for bit.
//
// Every column of every shape goes through ValueSelection::trySelect; where it
// answers, its values must equal, bit for bit (the sign of zero included),
// the values selectColumnsByHeap gives, and it must answer exactly when its
// contract says one values column alone is possible: no NaN among the first
// k rows, and no zero selected while the column holds zeros of both signs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "random_columns.h"
#include "selection/column_selection.h"
#include "selection/shortcuts/value_selection.h"

namespace {

using colpick::testing_support::bitsOf;
using colpick::testing_support::doubleFromBits;

int failures = 0;

// Reports the first few failures in full; the test fails on any.
void fail(const std::string& what) {
    if (++failures <= 20) {
        ADD_FAILURE() << what;
    }
}

enum class Shape {
    integers,       // floor(rand * 1000)
    fewIntegers,    // 0..9
    rounded24,      // round(rand * 2^24) / 2^24
    distances,      // |r_i - q| with every tenth reference point a copy
    uniform,
    allEqual,
    mixedZeros,     // every key a zero of random sign
    zerosAmong,     // half the keys zeros of random sign, the rest in (0, 1)
    signedSmall,    // integers -5..5, zeros of random sign
    special,        // NaN payloads, infinities, subnormals, raw bit patterns
    tinyRange,      // subnormal multiples: buckets by bits
    withInfinity,   // uniform with a few infinities of either sign
    ascending,
    descending,
    nanLaced,       // 1 % NaN
    nanDense,       // 30 % NaN
    tieBelowKth,    // distinct, but for one tie among the k smallest
    tieAtKth,       // the k-th and (k+1)-th smallest equal
    tieAboveKth,    // the (k+1)-th and (k+2)-th smallest equal
    negativeIntegers,  // -500..499, the column's zeros all +0 or all -0
    wideIntegers,   // 0..999999: too many codes to count, sorted by radix
    integersNanLate,   // integers 0..999, NaN in some rows from row k on
    integersInfinite,  // integers 0..999 and an infinity: off any grid
    rounded26,      // round(rand * 2^26) / 2^26: too fine for two digits
    tinyIntegers,   // integers 0..999 times 2^-1000: a grid of normal steps near the least normal
};

constexpr Shape kShapes[] = {
    Shape::integers,  Shape::fewIntegers, Shape::rounded24,   Shape::distances,    Shape::uniform,
    Shape::allEqual,  Shape::mixedZeros,  Shape::zerosAmong,  Shape::signedSmall,  Shape::special,
    Shape::tinyRange, Shape::withInfinity, Shape::ascending,  Shape::descending,   Shape::nanLaced,
    Shape::nanDense,  Shape::tieBelowKth, Shape::tieAtKth,    Shape::tieAboveKth, Shape::negativeIntegers,
    Shape::wideIntegers, Shape::integersNanLate, Shape::integersInfinite, Shape::rounded26, Shape::tinyIntegers};

const char* name(Shape shape) {
    static const char* const names[] = {
        "integers", "fewIntegers", "rounded24", "distances", "uniform", "allEqual", "mixedZeros",
        "zerosAmong", "signedSmall", "special", "tinyRange", "withInfinity", "ascending",
        "descending", "nanLaced", "nanDense", "tieBelowKth", "tieAtKth", "tieAboveKth",
        "negativeIntegers", "wideIntegers", "integersNanLate", "integersInfinite", "rounded26", "tinyIntegers"};
    static_assert(std::size(names) == std::size(kShapes), "a name for every shape");
    return names[static_cast<int>(shape)];
}

double randomZero(std::mt19937_64& random) { return random() % 2 == 0 ? 0.0 : -0.0; }

// Makes the key of rank `to` (0-based, in key order) equal to that of rank
// `from`, in a column of distinct keys.
void tieRanks(std::vector<double>& column, std::int32_t to, std::int32_t from) {
    const auto m = static_cast<std::int32_t>(column.size());
    if (to < 0 || from < 0 || to >= m || from >= m || to == from) {
        return;
    }
    std::vector<std::int32_t> byKey(column.size());
    for (std::int32_t i = 0; i < m; ++i) {
        byKey[i] = i;
    }
    std::sort(byKey.begin(), byKey.end(), [&](std::int32_t a, std::int32_t b) { return column[a] < column[b]; });
    column[byKey[to]] = column[byKey[from]];
}

std::vector<double> makeColumn(std::mt19937_64& random, Shape shape, std::int32_t m, std::int32_t k,
                               const std::vector<double>& reference) {
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<double> column(static_cast<std::size_t>(m));
    const double base = uniform(random) * 10.0 - 5.0;
    const double query = uniform(random);
    const double inf = std::numeric_limits<double>::infinity();
    const double zero = randomZero(random);
    for (std::int32_t i = 0; i < m; ++i) {
        double& x = column[i];
        switch (shape) {
            case Shape::integers: x = std::floor(uniform(random) * 1000.0); break;
            case Shape::fewIntegers: x = static_cast<double>(random() % 10); break;
            case Shape::rounded24: x = std::round(uniform(random) * 16777216.0) / 16777216.0; break;
            case Shape::distances: x = std::fabs(reference[i] - query); break;
            case Shape::uniform:
            case Shape::tieBelowKth:
            case Shape::tieAtKth:
            case Shape::tieAboveKth: x = uniform(random); break;
            case Shape::allEqual: x = base; break;
            case Shape::mixedZeros: x = randomZero(random); break;
            case Shape::zerosAmong: x = random() % 2 == 0 ? randomZero(random) : uniform(random); break;
            case Shape::signedSmall: {
                const auto v = static_cast<int>(random() % 11) - 5;
                x = v == 0 ? randomZero(random) : v;
                break;
            }
            case Shape::special: colpick::testing_support::storeSpecialKey(random, x); break;
            case Shape::tinyRange:
                x = std::numeric_limits<double>::denorm_min() * static_cast<double>(random() % 50);
                break;
            case Shape::withInfinity:
                x = random() % 50 == 0 ? (random() % 2 == 0 ? inf : -inf) : uniform(random);
                break;
            case Shape::ascending: x = i; break;
            case Shape::descending: x = m - i; break;
            case Shape::nanLaced:
                x = random() % 100 == 0 ? doubleFromBits(0x7ff8000000000000ULL | (random() & 0xfffff))
                                        : uniform(random);
                break;
            case Shape::nanDense:
                x = random() % 10 < 3 ? doubleFromBits(0xfff0000000000001ULL | (random() & 0xfffff))
                                      : uniform(random);
                break;
            case Shape::negativeIntegers: {
                const double v = std::floor(uniform(random) * 1000.0) - 500.0;
                x = v == 0.0 ? zero : v;
                break;
            }
            case Shape::wideIntegers: x = std::floor(uniform(random) * 1e6); break;
            case Shape::tinyIntegers: x = std::ldexp(std::floor(uniform(random) * 1000.0), -1000); break;
            case Shape::integersNanLate:
                x = i >= k && random() % 20 == 0 ? doubleFromBits(0x7ff8000000000000ULL | (random() & 0xfffff))
                                                 : std::floor(uniform(random) * 1000.0);
                break;
            case Shape::integersInfinite:
                x = i == m / 2 ? (random() % 2 == 0 ? inf : -inf) : std::floor(uniform(random) * 1000.0);
                break;
            case Shape::rounded26: x = std::round(uniform(random) * 67108864.0) / 67108864.0; break;
        }
    }
    if (shape == Shape::tieBelowKth) {
        tieRanks(column, k / 2, k / 2 - 1);
    } else if (shape == Shape::tieAtKth) {
        tieRanks(column, k, k - 1);
    } else if (shape == Shape::tieAboveKth) {
        tieRanks(column, k + 1, k);
    }
    return column;
}

// A reference set of m points on [0, 1) in which every tenth is a copy of
// another: their distances to any query tie, at the same rows in every column.
std::vector<double> makeReference(std::mt19937_64& random, std::int32_t m) {
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<double> reference(static_cast<std::size_t>(m));
    for (double& r : reference) {
        r = uniform(random);
    }
    for (std::int32_t i = 0; i < m; i += 10) {
        reference[i] = reference[random() % static_cast<std::uint64_t>(m)];
    }
    return reference;
}

// What the contract says about the column: the shortcut must answer exactly
// when no NaN is among the first k rows and no zero is selected while the
// column holds zeros of both signs (read from the heap's own values).
bool mustAnswer(const std::vector<double>& column, std::int32_t k, const double* heapValues) {
    if (std::any_of(column.begin(), column.begin() + k, [](double x) { return x != x; })) {
        return false;
    }
    const bool zeroSelected = std::any_of(heapValues, heapValues + k, [](double x) { return x == 0.0; });
    const bool positiveZero = std::any_of(column.begin(), column.end(),
                                          [](double x) { return x == 0.0 && !std::signbit(x); });
    const bool negativeZero = std::any_of(column.begin(), column.end(),
                                          [](double x) { return x == 0.0 && std::signbit(x); });
    return !(zeroSelected && positiveZero && negativeZero);
}

struct Tally {
    long long columns = 0;
    long long answered = 0;
};

// Runs n columns through one ValueSelection (reused from column to column, as
// a driver would) and checks each against the heap driver.
void check(const std::vector<std::vector<double>>& columns, std::int32_t m, std::int32_t k,
           const std::string& label, Tally& tally) {
    colpick::ValueSelection selection(colpick::ColumnShape{m, k});
    const double poison = doubleFromBits(0x7ff4dead0000beefULL);
    for (std::size_t j = 0; j < columns.size(); ++j) {
        const std::vector<double>& column = columns[j];
        std::vector<double> expected(static_cast<std::size_t>(k));
        colpick::selectColumnsByHeap(column.data(), m, 1, k, expected.data(), nullptr);
        std::vector<double> got(static_cast<std::size_t>(k), poison);
        const bool skips = selection.skipsNextColumn();
        const bool answered = selection.trySelect(column.data(), got.data(), nullptr);
        ++tally.columns;
        const std::string where = label + " column " + std::to_string(j);
        if (skips ? answered : answered != mustAnswer(column, k, expected.data())) {
            fail(where + (answered ? ": answered" : ": refused") + " against its contract");
        }
        if (!answered) {
            continue;
        }
        ++tally.answered;
        for (std::int32_t i = 0; i < k; ++i) {
            if (bitsOf(got[i]) != bitsOf(expected[i])) {
                char detail[160];
                std::snprintf(detail, sizeof detail, ": value %d is %a (bits %016llx), the heap gives %a (%016llx)",
                              i, got[i], static_cast<unsigned long long>(bitsOf(got[i])), expected[i],
                              static_cast<unsigned long long>(bitsOf(expected[i])));
                fail(where + detail);
                break;
            }
        }
    }
}

// Counts that reach every path: the edges, both sides of half the column,
// both sides of the point where the gather passes over blocks, and random.
std::vector<std::int32_t> countsFor(std::mt19937_64& random, std::int32_t m) {
    std::vector<std::int32_t> counts = {1, 2, m - 1, m, m / 2, m / 2 + 1, m / 10, m / 32, m / 32 + 1,
                                        1 + static_cast<std::int32_t>(random() % static_cast<std::uint64_t>(m))};
    counts.erase(std::remove_if(counts.begin(), counts.end(), [m](std::int32_t k) { return k < 1 || k > m; }),
                 counts.end());
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    return counts;
}

void differential(int seeds, Tally& tally) {
    const std::int32_t sizes[] = {1, 2, 3, 4, 5, 16, 17, 31, 32, 33, 64, 100, 257, 1000, 1001, 4096, 5003, 40000};
    for (int seed = 1; seed <= seeds; ++seed) {
        std::mt19937_64 random(static_cast<std::uint64_t>(seed));
        for (const std::int32_t m : sizes) {
            const std::vector<double> reference = makeReference(random, m);
            for (const std::int32_t k : countsFor(random, m)) {
                for (const Shape shape : kShapes) {
                    // 3 or 7 columns: the selection object carries state
                    // (its buffers) from column to column.
                    const int n = m >= 40000 ? 1 : (seed % 2 == 0 ? 3 : 7);
                    std::vector<std::vector<double>> columns;
                    for (int j = 0; j < n; ++j) {
                        columns.push_back(makeColumn(random, shape, m, k, reference));
                    }
                    check(columns, m, k,
                          "seed " + std::to_string(seed) + " m=" + std::to_string(m) + " k=" +
                              std::to_string(k) + " " + name(shape),
                          tally);
                }
            }
        }
    }
}

// The sign-of-zero and NaN rules, one small column each, with the answer the
// contract requires.
void fixtures(Tally& tally) {
    const double nan = doubleFromBits(0x7ff8000000000123ULL);
    struct Case {
        const char* what;
        std::vector<double> column;
        std::int32_t k;
        bool answers;
    };
    const Case cases[] = {
        {"lone -0 selected, its sign kept", {3.0, -0.0, 2.0, 5.0, 4.0}, 2, true},
        {"-0 twice, no +0", {-0.0, 3.0, -0.0, 1.0, 7.0, 9.0}, 3, true},
        {"both zeros, one selected", {3.0, -0.0, 2.0, 0.0, 4.0}, 1, false},
        {"both zeros, both selected", {3.0, -0.0, 2.0, 0.0, 4.0}, 4, false},
        {"both zeros, none selected", {-3.0, -0.0, -2.0, 0.0, 4.0, -1.0}, 3, true},
        {"both zeros, the k-th below zero by a hair",
         {0.0, -std::numeric_limits<double>::denorm_min(), -0.0, -1.0, 0.0, 2.0, 3.0, 4.0, 5.0}, 2, true},
        {"zeros of one sign only", {0.0, 0.0, 0.0, 0.0}, 3, true},
        {"zeros of both signs only", {0.0, -0.0, 0.0, 0.0}, 3, false},
        {"NaN in row k-1", {1.0, 2.0, nan, 0.5, 0.25}, 3, false},
        {"NaN in row k, never selected", {1.0, 2.0, 3.0, nan, 0.25, 0.5}, 3, true},
        {"every key past row k-1 NaN", {2.0, 1.0, nan, nan, nan, nan}, 2, true},
        {"ties at the k-th", {5.0, 5.0, 5.0, 1.0, 5.0, 5.0, 9.0, 5.0}, 3, true},
    };
    // Long columns of zeros, whose samples are all zeros: of both signs they
    // are refused before any gather, unless keys between the samples are
    // below them.
    std::mt19937_64 random(5);
    std::vector<double> zeros(1000);
    for (double& x : zeros) x = randomZero(random);
    std::vector<double> zerosUnder = zeros;
    for (std::size_t i = 7; i < zerosUnder.size(); i += 50) zerosUnder[i] = -1.0 / static_cast<double>(i);
    const Case longCases[] = {
        {"1000 zeros of both signs", zeros, 10, false},
        {"1000 zeros of both signs, 20 keys below them", zerosUnder, 10, true},
        {"1000 zeros of both signs, 20 keys below them, a zero selected", zerosUnder, 21, false},
        {"1000 zeros of one sign", std::vector<double>(1000, -0.0), 10, true},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.insert(all.end(), std::begin(longCases), std::end(longCases));
    for (const Case& c : all) {
        const std::int32_t m = static_cast<std::int32_t>(c.column.size());
        std::vector<double> expected(static_cast<std::size_t>(c.k));
        colpick::selectColumnsByHeap(c.column.data(), m, 1, c.k, expected.data(), nullptr);
        if (mustAnswer(c.column, c.k, expected.data()) != c.answers) {
            fail(std::string(c.what) + ": the fixture does not say what the contract says");
        }
        check({c.column}, m, c.k, c.what, tally);
    }
}

}  // namespace

TEST(ValueSelection, AnswersExactlyWhereOneValuesColumnIsPossible) {
    failures = 0;
    Tally tally;
    fixtures(tally);
    differential(2, tally);
    std::printf("columns compared with selectColumnsByHeap: %lld, answered by the value path: %lld\n",
                tally.columns, tally.answered);
    EXPECT_EQ(failures, 0);
    // Most columns hold no NaN among their first k rows and no zeros of both
    // signs: a path that refused them all would fail the contract check, but
    // say so plainly too.
    EXPECT_GT(tally.answered, tally.columns / 2);
}

// Each sort of every key answers the columns it is for, exactly: counted
// where the keys are on a grid of few codes, by radix where on one of more,
// by buckets where on none (or on one too fine for two digits); below half
// the column, only keys that are counted are sorted whole, and only from
// k = m / 6 on (none: every column from below a bound).
TEST(ValueSelection, EachSortAnswersWhereItShould) {
    failures = 0;
    enum Sort { counting, radix, buckets, none };
    struct Case {
        const char* what;
        Shape shape;
        std::int32_t m;
        std::int32_t k;
        Sort sort;
    };
    const Case cases[] = {
        {"integers 0..999, k = m", Shape::integers, 10000, 10000, counting},
        {"integers 0..9, k = m - 1", Shape::fewIntegers, 5000, 4999, counting},
        {"integers -500..499, zeros of one sign", Shape::negativeIntegers, 10000, 10000, counting},
        {"integers 0..999, NaN from row k on", Shape::integersNanLate, 10000, 6000, counting},
        {"rounded to 24 bits", Shape::rounded24, 10000, 10000, radix},
        {"integers 0..999999", Shape::wideIntegers, 10000, 9000, radix},
        {"integers and an infinity", Shape::integersInfinite, 10000, 10000, buckets},
        {"rounded to 26 bits", Shape::rounded26, 10000, 10000, buckets},
        {"integers 0..999 times 2^-1000", Shape::tinyIntegers, 10000, 10000, counting},
        {"uniform", Shape::uniform, 10000, 10000, buckets},
        {"integers 0..999, k = m / 2", Shape::integers, 10000, 5000, counting},
        {"integers -500..499, k = m / 6", Shape::negativeIntegers, 12000, 2000, counting},
        {"integers 0..999, k = m / 10", Shape::integers, 10000, 1000, none},
        {"rounded to 24 bits, k = m / 2", Shape::rounded24, 10000, 5000, none},
        {"integers 0..999999, k = m / 4", Shape::wideIntegers, 10000, 2500, none},
    };
    constexpr int kColumns = 5;
    std::mt19937_64 random(7);
    for (const Case& c : cases) {
        const std::vector<double> reference = makeReference(random, c.m);
        colpick::ValueSelection selection(colpick::ColumnShape{c.m, c.k});
        for (int j = 0; j < kColumns; ++j) {
            const std::vector<double> column = makeColumn(random, c.shape, c.m, c.k, reference);
            std::vector<double> expected(static_cast<std::size_t>(c.k));
            colpick::selectColumnsByHeap(column.data(), c.m, 1, c.k, expected.data(), nullptr);
            std::vector<double> got(static_cast<std::size_t>(c.k));
            ASSERT_TRUE(selection.trySelect(column.data(), got.data(), nullptr)) << c.what << " column " << j;
            for (std::int32_t i = 0; i < c.k; ++i) {
                if (bitsOf(got[i]) != bitsOf(expected[i])) {
                    fail(std::string(c.what) + " column " + std::to_string(j) + ": value " + std::to_string(i) +
                         " differs from the heap's");
                    break;
                }
            }
        }
        const colpick::ValueSelection::Counts counts = selection.counts();
        const std::int64_t answered[] = {counts.counting, counts.radix, counts.buckets};
        for (int sort = counting; sort <= buckets; ++sort) {
            EXPECT_EQ(answered[sort], sort == c.sort ? kColumns : 0) << c.what << ", sort " << sort;
        }
    }
    EXPECT_EQ(failures, 0);
}
