// selectColumns against the plain heap driver, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "column_shapes.h"
#include "random_columns.h"
#include "selection/column_selection.h"
#include "selection/shortcuts/column_sort.h"
#include "selection/sorting/entry_sort.h"

namespace colpick {
namespace {

using testing_support::bitsOf;
using testing_support::ColumnKind;
using testing_support::distinctColumn;
using testing_support::kTwists;
using testing_support::Twist;
using testing_support::twistedColumn;

// Disturbs a column in the ways that make the sort shortcut invalid without
// showing in evenly spaced samples: a copy of one key elsewhere (a tie), a
// lone NaN, or a pair of signed zeros.
void plant(std::mt19937_64& random, std::vector<double>& column) {
    if (column.size() < 2) {
        return;
    }
    // Each call draws a fresh row, so the two calls in a case can land on the same one. Case 0
    // then leaves the column as it was, and case 2 leaves a lone -0.0 instead of a pair. Both are
    // still valid inputs, since the tests only compare two drivers on the same keys. The size
    // check above also keeps the modulus from being zero.
    const auto at = [&] { return random() % column.size(); };
    switch (random() % 4) {
        case 0: column[at()] = column[at()]; break;
        case 1: column[at()] = std::numeric_limits<double>::quiet_NaN(); break;
        case 2: column[at()] = 0.0; column[at()] = -0.0; break;
        default: break;
    }
}

// One driver's results for n columns: k entries per column, one column after another, in both
// vectors. Rows are held as doubles because that is the type the drivers write.
struct Outputs {
    std::vector<double> values, rows;
};

// Takes the driver as a function pointer so that both are called with identical arguments. Both
// vectors start at -7.0, which is no row number, so a row entry written by one driver and left
// alone by the other shows up as a difference.
Outputs run(void (*select)(const double*, std::int32_t, std::ptrdiff_t, std::int32_t, double*, double*),
            const std::vector<double>& keys, std::int32_t m, std::ptrdiff_t n, std::int32_t k) {
    Outputs out{std::vector<double>(static_cast<std::size_t>(k) * n, -7.0),
                std::vector<double>(static_cast<std::size_t>(k) * n, -7.0)};
    select(keys.data(), m, n, k, out.values.data(), out.rows.data());
    return out;
}

// Values are compared by their bits: -0 and +0 must not pass as equal, and a NaN must be able to
// match itself, which == would deny. A failed ASSERT only returns from this helper, so callers
// that loop check HasFatalFailure to stop and report their parameters.
void expectIdentical(const Outputs& fast, const Outputs& plain, const char* what) {
    ASSERT_EQ(fast.values.size(), plain.values.size());
    for (std::size_t i = 0; i < fast.values.size(); ++i) {
        ASSERT_EQ(bitsOf(fast.values[i]), bitsOf(plain.values[i])) << what << ": value " << i;
        ASSERT_EQ(fast.rows[i], plain.rows[i]) << what << ": row " << i;
    }
}

// k values that reach every rung of the plan: the edges, both sides of where
// the threshold and the sorts take over (k = 8, k = 64 with k >= m / 256,
// k = m / 2), and random.
std::vector<std::int32_t> interestingCounts(std::mt19937_64& random, std::int32_t m) {
    std::vector<std::int32_t> counts = {0, 1, 2, 7, 8, 63, 64, m - 1, m, m / 2, m / 2 + 1,
                                        m / 64, m / 10,
                                        static_cast<std::int32_t>(random() % (m + 1))};
    // Small m pushes many of these out of range: for m = 0 the list holds -1 (m - 1) and 1 (m / 2
    // + 1), and only zeros survive. Duplicates are kept; they merely repeat a comparison.
    counts.erase(std::remove_if(counts.begin(), counts.end(),
                                [m](std::int32_t k) { return k < 0 || k > m; }),
                 counts.end());
    return counts;
}

TEST(FastSelection, AgreesWithThePlainHeapDriver) {
    long long columns = 0;
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        // Reseeded for each seed, so the seed in a failure message is enough to regenerate its
        // columns. All later draws, those in interestingCounts included, come from this generator,
        // so adding or removing one changes the columns that follow.
        std::mt19937_64 random(seed);
        const std::int32_t sizes[] = {0, 1, 3, 17, 300, 1500, 5000};
        for (const std::int32_t m : sizes) {
            for (const ColumnKind kind : testing_support::kAllKinds) {
                const std::ptrdiff_t n = 3;
                std::vector<double> keys;
                for (std::ptrdiff_t j = 0; j < n; ++j) {
                    std::vector<double> column =
                        testing_support::randomColumn(random, static_cast<std::size_t>(m), kind);
                    // The first column stays as generated; only the later ones are disturbed,
                    // after the driver has already handled a column in the same call.
                    if (j > 0) {
                        plant(random, column);
                    }
                    keys.insert(keys.end(), column.begin(), column.end());
                }
                for (const std::int32_t k : interestingCounts(random, m)) {
                    const Outputs fast = run(selectColumns, keys, m, n, k);
                    const Outputs plain = run(selectColumnsByHeap, keys, m, n, k);
                    expectIdentical(fast, plain, "selectColumns");
                    if (::testing::Test::HasFatalFailure()) {
                        FAIL() << "seed " << seed << " m=" << m << " k=" << k << " kind "
                               << static_cast<int>(kind);
                    }
                    columns += n;
                }
            }
        }
    }
    std::printf("columns compared with the plain heap driver: %lld\n", columns);
}

TEST(FastSelection, ThresholdCarriedAcrossColumnsAgrees) {
    long long columns = 0;
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        std::mt19937_64 random(seed);
        for (const std::int32_t m : {40, 700, 20000}) {
            // For m = 40 these are 8, 10, 33, 63, a random count in 8..63, 4 and 20; the check
            // below drops those above 40. It also keeps k at 1 or more, which twistedColumn needs
            // because earlyNaN draws a row modulo k.
            const std::int32_t counts[] = {8, 10, 33, 63, 8 + static_cast<std::int32_t>(random() % 56), m / 10, m / 2};
            for (const std::int32_t k : counts) {
                if (k < 1 || k > m) {
                    continue;
                }
                // Runs of plain columns, each run followed by a twisted one,
                // so that every twist meets a carried threshold.
                std::vector<double> keys;
                std::ptrdiff_t n = 0;
                for (int repeat = 0; repeat < 2; ++repeat) {
                    for (const Twist twist : kTwists) {
                        // Two repeats of twelve twists, three columns each, make n = 72 columns
                        // per k. The second repeat starts after the reversed column that ended the
                        // first.
                        for (const Twist each : {Twist::none, Twist::none, twist}) {
                            const std::vector<double> column = twistedColumn(random, m, k, each);
                            keys.insert(keys.end(), column.begin(), column.end());
                            ++n;
                        }
                    }
                }
                // The whole sequence goes through one call per driver. Splitting it into one call
                // per column would leave nothing carried from column to column to test.
                expectIdentical(run(selectColumns, keys, m, n, k), run(selectColumnsByHeap, keys, m, n, k),
                                "column sequence");
                if (::testing::Test::HasFatalFailure()) {
                    FAIL() << "seed " << seed << " m=" << m << " k=" << k;
                }
                columns += n;
            }
        }
    }
    std::printf("columns of twisted sequences compared: %lld\n", columns);
}

TEST(FastSelection, SortShortcutRefusesEveryHiddenTie) {
    // Distinct keys with one tie planted at the boundary, just inside, and
    // just outside the selection; only the first two change the result.
    std::mt19937_64 random(99);
    const std::int32_t m = 4000, k = 1000;
    std::vector<double> column(static_cast<std::size_t>(m));
    for (std::int32_t i = 0; i < m; ++i) {
        column[static_cast<std::size_t>(i)] = static_cast<double>(i);
    }
    std::shuffle(column.begin(), column.end(), random);
    // Keys are 0..3999, so a key equals its zero-based rank. Tied value 999 turns 1000 into 999,
    // making the k-th and (k+1)-th equal; 998 turns 999 into 998, a tie inside the selection; 1000
    // turns 1001 into 1000, just outside it; 0 makes the two smallest equal.
    const double tiedValues[] = {k - 1.0, k - 2.0, k + 0.0, 0.0};
    for (const double tied : tiedValues) {
        std::vector<double> keys = column;
        // Exact comparison finds the key because small integers are represented exactly in a
        // double, and tied + 1.0 is at most 1001, well within the column.
        const auto target = std::find(keys.begin(), keys.end(), tied + 1.0) - keys.begin();
        keys[static_cast<std::size_t>(target)] = tied;  // now two keys equal `tied`
        expectIdentical(run(selectColumns, keys, m, 1, k), run(selectColumnsByHeap, keys, m, 1, k),
                        "planted tie");
    }
}

TEST(FastSelection, KeysWithoutAFiniteRangeAgree) {
    // Infinities, or values spanning more than the largest double, leave the
    // value buckets without a finite scale; the radix sort takes over.
    std::mt19937_64 random(17);
    // In the last pair both ends are finite, but their difference overflows to infinity.
    const double extremes[][2] = {{-std::numeric_limits<double>::infinity(), 0.5},
                                  {0.5, std::numeric_limits<double>::infinity()},
                                  {std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max()}};
    for (const auto& extreme : extremes) {
        for (const std::int32_t m : {300, 70000}) {
            std::vector<double> keys = testing_support::randomColumn(random, m, ColumnKind::uniform);
            keys[random() % keys.size()] = extreme[0];
            keys[random() % keys.size()] = extreme[1];
            // For m = 300, k = 64 is above m / 256 = 1; for m = 70000 it is below 273. A greatest
            // key of +infinity is selected only at k = m, while at k = m - 1 it is the one key
            // left out.
            for (const std::int32_t k : {64, m / 2, m - 1, m}) {
                expectIdentical(run(selectColumns, keys, m, 1, k), run(selectColumnsByHeap, keys, m, 1, k),
                                "extreme keys");
            }
        }
    }
}

// Keys for the large sorts: uniform; crowded into 1e-9 of their range; spread
// over 600 binary orders of magnitude (these two fill a few value buckets and
// leave the rest empty); with minus infinities (no finite range); or three
// values.
enum class SortShape { uniform, crowded, spread, infinities, fewValues };

// The index i decides a key's role within its shape, so callers pass a row number. The draw of u
// comes first for every shape, fewValues included, though that one does not use it.
double shapedKey(std::mt19937_64& random, SortShape shape, std::int32_t i) {
    const double u = std::uniform_real_distribution<double>(0.0, 1.0)(random);
    switch (shape) {
        case SortShape::uniform: return u;
        case SortShape::crowded: return i % 10 == 0 ? u : 0.5 + u * 1e-9;
        // The factor lies in 0.5..1, so each step of i halves the magnitude: i = 0 gives a key in
        // 0.5..1, i = 599 one near 2^-600, still far above the subnormals.
        case SortShape::spread: return std::ldexp(0.5 + u / 2, -(i % 600));
        case SortShape::infinities: return i % 7 == 0 ? -std::numeric_limits<double>::infinity() : u;
        case SortShape::fewValues: break;
    }
    return static_cast<double>(random() % 3);
}

TEST(FastSelection, ManyCandidatesAgree) {
    // Tens of thousands of candidates are sorted in two levels of value
    // buckets.
    std::mt19937_64 random(23);
    const std::int32_t m = 50000;
    // The infinities and fewValues shapes are left out: they repeat their smallest keys thousands
    // of times, and such ties belong to the heap rather than to the sort meant here.
    for (const SortShape shape : {SortShape::uniform, SortShape::crowded, SortShape::spread}) {
        std::vector<double> keys;
        for (std::int32_t i = 0; i < 3 * m; ++i) {
            // Keys for three columns are built in one run; i % m restarts the row number at 0 in
            // each, so every column has the same pattern of roles.
            keys.push_back(shapedKey(random, shape, i % m));
        }
        for (const std::int32_t k : {m / 3, m / 2 + 1, m}) {
            expectIdentical(run(selectColumns, keys, m, 3, k), run(selectColumnsByHeap, keys, m, 3, k),
                            "many candidates");
            if (::testing::Test::HasFatalFailure()) {
                FAIL() << "shape " << static_cast<int>(shape) << " k=" << k;
            }
        }
    }
}

TEST(FastSelection, CandidateSortOrdersEveryEntry) {
    // The sort behind both shortcuts, on its own: a fault in it would only
    // send columns to the heap (the final check refuses unordered keys), so
    // the differential tests could not see it.
    std::mt19937_64 random(31);
    for (const std::int32_t count : {5, 100, 5000, 20000, 100000}) {
        for (const SortShape shape : {SortShape::uniform, SortShape::crowded, SortShape::spread,
                                      SortShape::infinities, SortShape::fewValues}) {
            std::vector<SortEntry> entries(static_cast<std::size_t>(count)), temp(entries.size());
            std::vector<std::uint32_t> offsets(entries.size() + 1);
            for (std::int32_t i = 0; i < count; ++i) {
                entries[static_cast<std::size_t>(i)] = SortEntry{orderedBits(shapedKey(random, shape, i)), i};
            }
            // Copied before the call below, which receives the entries as writable storage.
            std::vector<SortEntry> expected = entries;
            // Rows are distinct, so this order is total and gives one expected sequence even where
            // fewValues repeats a key.
            const auto byKeyThenRow = [](const SortEntry& a, const SortEntry& b) {
                return a.key != b.key ? a.key < b.key : a.row < b.row;
            };
            std::sort(expected.begin(), expected.end(), byKeyThenRow);
            // The result is read through the returned pointer, not assumed to lie in entries.
            SortEntry* sorted = sortEntries(entries.data(), temp.data(), offsets.data(), count);
            for (std::int32_t i = 1; i < count; ++i) {
                ASSERT_LE(sorted[i - 1].key, sorted[i].key) << "count " << count << " shape " << static_cast<int>(shape) << " at " << i;
            }
            std::vector<SortEntry> got(sorted, sorted + count);
            // The loop above lets equal keys come in any row order. Sorting by row within a key
            // removes that freedom: rows 9, 4 under one key become 4, 9, as in expected. As each
            // row occurs once, a lost or doubled entry then shows as a mismatch.
            std::sort(got.begin(), got.end(), byKeyThenRow);
            for (std::size_t i = 0; i < got.size(); ++i) {
                ASSERT_EQ(got[i].row, expected[i].row) << "count " << count << " shape " << static_cast<int>(shape);
            }
        }
    }
}

TEST(FastSelection, ColumnSortRefusesOnlyTiesThatMatter) {
    std::mt19937_64 random(43);
    const std::int32_t m = 1000, k = 900;
    const std::vector<double> plain = distinctColumn(random, 0, m);
    // byKey[r] is the row of the key with zero-based rank r, so the k-th smallest is at rank k - 1
    // = 899 and the (k+1)-th at rank 900.
    std::vector<std::int32_t> byKey(m);
    for (std::int32_t i = 0; i < m; ++i) {
        byKey[i] = i;
    }
    std::sort(byKey.begin(), byKey.end(), [&](std::int32_t a, std::int32_t b) { return plain[a] < plain[b]; });
    struct Change {
        std::int32_t rank;   // the key of this rank ...
        double replacement;  // ... becomes this
    };
    struct Case {
        const char* what;
        std::vector<Change> changes;
        bool sorts;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Replacements are read from the undisturbed column. Rank 900 taking the key of rank 899 ties
    // across the boundary and must be refused; rank 999 taking that of rank 998 ties beyond it and
    // must not. A NaN is refused even at rank 999, outside the selection. The zeros go to the
    // lowest ranks of keys in 0..1, so they remain the smallest.
    const Case cases[] = {
        {"tie at the k-th and (k+1)-th", {{k, plain[byKey[k - 1]]}}, false},
        {"tie among the smallest", {{1, plain[byKey[0]]}}, false},
        {"tie past the (k+1)-th", {{m - 1, plain[byKey[m - 2]]}}, true},
        {"NaN in the last rank", {{m - 1, nan}}, false},
        {"-0 beside +0", {{0, -0.0}, {1, 0.0}}, false},
        {"lone -0, its sign kept", {{0, -0.0}}, true},
    };
    for (const Case& c : cases) {
        std::vector<double> column = plain;
        for (const Change& change : c.changes) {
            column[byKey[change.rank]] = change.replacement;
        }
        Outputs got{std::vector<double>(k), std::vector<double>(k)};
        // A new sorter for each case: one that has refused several columns passes over some later
        // ones unseen, which would make the answer depend on the order of the cases.
        const bool sorted = ColumnSort(ColumnShape{m, k}, true).trySelect(column.data(), got.values.data(), got.rows.data());
        EXPECT_EQ(sorted, c.sorts) << c.what;
        // The outputs are meaningful only after an acceptance. The bitwise comparison is what
        // checks that a lone -0 keeps its sign.
        if (sorted && c.sorts) {
            expectIdentical(got, run(selectColumnsByHeap, column, m, 1, k), c.what);
        }
    }
}

TEST(FastSelection, OutputsWithoutRowsMatch) {
    std::mt19937_64 random(5);
    const std::int32_t m = 2000, k = 500;
    const std::vector<double> keys = testing_support::randomColumn(random, m, ColumnKind::uniform);
    std::vector<double> values(k), plain(k), rows(k);
    // A null rows pointer asks for values only. The heap driver still gets a buffer for its rows,
    // which are not compared.
    selectColumns(keys.data(), m, 1, k, values.data(), nullptr);
    selectColumnsByHeap(keys.data(), m, 1, k, plain.data(), rows.data());
    EXPECT_EQ(values, plain);
}

}  // namespace
}  // namespace colpick
