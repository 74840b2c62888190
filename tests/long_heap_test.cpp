// Differential test of LongHeap against selectColumnsByHeap: every
// value (bit for bit: sign of zero, NaN payload) and every row must agree, on
// every way of choosing the child, with settles one at a time and pipelined,
// for seeded random columns.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "random_columns.h"
#include "selection/column_selection.h"
#include "selection/heap/long_heap.h"

namespace {

using colpick::LongHeap;
using colpick::LongHeapTuning;

using colpick::testing_support::bitsOf;

double fromBits(std::uint64_t bits) { return colpick::testing_support::doubleFromBits(bits); }

enum Kind {
    integers,     // floor(rand * 1000)
    rounded24,    // round(rand * 2^24) / 2^24
    distances,    // |r_i - q| with every tenth reference point a copy of another
    allEqual,
    signedZeros,  // zeros of both signs, now and then a one
    distinct,
    fewValues,    // three values: long runs of ties at and around the k-th key
    ascending,
    descending,
    nanLaced,     // uniform with about 2% NaN of varied payload and sign
    special,      // +-0, +-Inf, subnormals, extremes, NaN, raw bit patterns
    wideCodes,    // keys spread over the whole range, codes too wide for 64 bits
    kindCount
};

const char* const kKindNames[] = {"integers",  "rounded24",  "distances", "allEqual",
                                  "signedZeros", "distinct", "fewValues", "ascending",
                                  "descending", "nanLaced",  "special",   "wideCodes"};

using colpick::testing_support::nanBits;
using colpick::testing_support::storeBits;
using colpick::testing_support::storeSpecialKey;

std::vector<double> makeColumn(Kind kind, std::int32_t m, std::mt19937_64& random) {
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<double> column(static_cast<std::size_t>(m));
    std::vector<double> reference;
    if (kind == distances) {
        reference.resize(column.size());
        for (std::size_t i = 0; i < reference.size(); ++i) {
            reference[i] = i % 10 == 9 ? reference[random() % i] : uniform(random);
        }
    }
    const double query = uniform(random);
    const double base = uniform(random) * 100 - 50;
    for (std::int32_t i = 0; i < m; ++i) {
        double& x = column[static_cast<std::size_t>(i)];
        switch (kind) {
            case integers: x = std::floor(uniform(random) * 1000); break;
            case rounded24: x = std::round(uniform(random) * 16777216.0) / 16777216.0; break;
            case distances: x = std::fabs(reference[static_cast<std::size_t>(i)] - query); break;
            case allEqual: x = base; break;
            case signedZeros: x = random() % 8 == 0 ? 1.0 : (random() % 2 != 0 ? -0.0 : 0.0); break;
            case distinct: x = uniform(random); break;
            case fewValues: x = static_cast<double>(random() % 3) - 1.0; break;
            case ascending: x = static_cast<double>(i / 3); break;
            case descending: x = static_cast<double>(m - i); break;
            case nanLaced:
                if (random() % 50 == 0) {
                    storeBits(x, nanBits(random));
                } else {
                    x = std::floor(uniform(random) * 100) - 50;
                }
                break;
            case special: storeSpecialKey(random, x); break;
            case wideCodes: x = fromBits(random() & 0xffefffffffffffffULL); break;
            default: break;
        }
    }
    if (kind == allEqual && m > 0 && random() % 2 == 0) {
        // Zeros of both signs are equal keys too.
        for (std::int32_t i = 0; i < m; ++i) {
            column[static_cast<std::size_t>(i)] = random() % 2 != 0 ? -0.0 : 0.0;
        }
    }
    return column;
}

// Heap sizes around the edges of the layouts: full trees, one slot more and
// less, and block heights of 2 and 3 levels filled exactly.
std::vector<std::int32_t> countsFor(std::int32_t m, std::mt19937_64& random) {
    std::vector<std::int32_t> ks = {0, 1, 2, 3, m / 2, m - 1, m};
    for (std::int32_t full = 4; full <= m + 1; full *= 2) {
        for (std::int32_t k : {full - 2, full - 1, full}) {
            if (k >= 0 && k <= m) {
                ks.push_back(k);
            }
        }
    }
    for (int i = 0; i < 4; ++i) {
        ks.push_back(static_cast<std::int32_t>(random() % static_cast<std::uint64_t>(m + 1)));
    }
    std::vector<std::int32_t> kept;
    for (std::int32_t k : ks) {
        if (k >= 0 && k <= m) {
            kept.push_back(k);
        }
    }
    return kept;
}

struct Variant {
    const char* name;
    LongHeapTuning tuning;
};

int failures = 0;

// Returns the selector's counts: which kind of heap answered.
LongHeap::Counts check(const std::vector<double>& column, std::int32_t k, LongHeapTuning tuning,
                                 const char* variant, const char* kind, bool withRows) {
    const auto m = static_cast<std::int32_t>(column.size());
    LongHeap selector(colpick::ColumnShape{m, k}, tuning);
    const auto kept = static_cast<std::size_t>(k);
    std::vector<double> wantValues(kept), wantRows(kept), values(kept, 7.5), rows(kept, 7.5);
    colpick::selectColumnsByHeap(column.data(), m, 1, k, wantValues.data(), wantRows.data());
    selector.select(column.data(), values.data(), withRows ? rows.data() : nullptr);
    for (std::size_t i = 0; i < kept; ++i) {
        const bool valueOk = bitsOf(values[i]) == bitsOf(wantValues[i]);
        const bool rowOk = !withRows || rows[i] == wantRows[i];
        if (!valueOk || !rowOk) {
            if (++failures <= 10) {
                ADD_FAILURE() << "mismatch"; std::printf("MISMATCH %s %s m=%d k=%d slot %zu: value %016llx want %016llx, row %g want %g\n",
                            variant, kind, m, k, i, static_cast<unsigned long long>(bitsOf(values[i])),
                            static_cast<unsigned long long>(bitsOf(wantValues[i])), rows[i],
                            wantRows[i]);
            }
            break;
        }
    }
    return selector.counts();
}

}  // namespace

TEST(LongHeap, EveryWayOfChoosingAgreesWithThePlainHeap) {
    failures = 0;
    using Branching = LongHeapTuning::Branching;
    const Variant variants[] = {
        {"measured", {Branching::measured, true}},
        {"computed", {Branching::computed, true}},
        {"predicted, no prefetch", {Branching::predicted, false}},
        {"predicted", {Branching::predicted, true}},
        {"default", {}},
        {"pipelined", {Branching::measured, true, 1}},
        {"pipelined, no prefetch", {Branching::measured, false, 1}},
    };
    const std::int32_t sizes[] = {1, 2, 3, 5, 8, 9, 16, 17, 64, 65, 100, 511, 512, 513, 1000, 4097, 30000};
    long cases = 0;
    for (const Variant& variant : variants) {
        std::mt19937_64 random(17);
        for (std::int32_t m : sizes) {
            for (int kind = 0; kind < kindCount; ++kind) {
                const std::vector<double> column = makeColumn(static_cast<Kind>(kind), m, random);
                for (std::int32_t k : countsFor(m, random)) {
                    check(column, k, variant.tuning, variant.name, kKindNames[kind], (cases & 3) != 3);
                    ++cases;
                }
            }
        }
    }
    // Heaps long enough for the measured choice to change its mind between
    // rounds.
    std::mt19937_64 random(99);
    for (int kind = 0; kind < kindCount; ++kind) {
        const std::int32_t m = 300001;
        const std::vector<double> column = makeColumn(static_cast<Kind>(kind), m, random);
        for (std::int32_t k : {m, m / 2 + 1, 131072, 131073}) {
            check(column, k, LongHeapTuning{}, "default/large", kKindNames[kind], true);
            ++cases;
        }
    }
    std::printf("%ld cases, %d mismatches\n", cases, failures);
    EXPECT_EQ(failures, 0);
}

// The pipelined settles answer where their threshold lets them, and only
// there: with the threshold lowered, a heap of a few thousand keys overlaps
// its settles (and still agrees with the plain heap, ties and NaN included);
// with the default threshold, a heap below it never does.
TEST(LongHeap, PipelinedSettlesAnswerFromTheirThreshold) {
    failures = 0;
    std::mt19937_64 random(5);
    LongHeapTuning lowered;
    lowered.pipelinedFrom = 2;
    for (const Kind kind : {integers, fewValues, nanLaced, signedZeros}) {
        const std::int32_t m = 4096;
        const std::vector<double> column = makeColumn(kind, m, random);
        for (const std::int32_t k : {m, m / 2, m - 1}) {
            LongHeap pipelined(colpick::ColumnShape{m, k}, lowered);
            LongHeap alone(colpick::ColumnShape{m, k});
            std::vector<double> values(static_cast<std::size_t>(k)), rows(values.size());
            pipelined.select(column.data(), values.data(), rows.data());
            alone.select(column.data(), values.data(), rows.data());
            EXPECT_GT(pipelined.counts().overlapped, 0u) << kKindNames[kind] << " k=" << k;
            EXPECT_EQ(alone.counts().overlapped, 0u) << kKindNames[kind] << " k=" << k;
            EXPECT_EQ(alone.counts().mostInFlight, 0) << kKindNames[kind] << " k=" << k;
            check(column, k, lowered, "pipelined", kKindNames[kind], true);
        }
    }
    EXPECT_EQ(failures, 0);
}

// A heap deep enough for the whole ring of settles (each two levels or more
// below the one before) fills it, in the scan and the sort, and still agrees
// with the plain heap: every kind of entry, ties at and around the k-th key,
// zeros of both signs, NaN, heap sizes about a full tree.
TEST(LongHeap, DeepHeapsFillTheRingOfSettles) {
    failures = 0;
    std::mt19937_64 random(41);
    LongHeapTuning lowered;
    lowered.pipelinedFrom = 2;
    const std::int32_t m = 1 << 17;
    for (const Kind kind : {integers, rounded24, fewValues, signedZeros, nanLaced, allEqual}) {
        const std::vector<double> column = makeColumn(kind, m, random);
        for (const std::int32_t k : {m, m - 1, m / 2 + 1, (1 << 16) - 1, 1 << 16, (1 << 16) + 1}) {
            const LongHeap::Counts counts = check(column, k, lowered, "ring", kKindNames[kind], true);
            EXPECT_EQ(counts.mostInFlight, LongHeap::kSettlesInFlight) << kKindNames[kind] << " k=" << k;
        }
    }
    EXPECT_EQ(failures, 0);
}

// Each kind of heap answers the columns it is made for, and only those, and
// agrees with the plain heap there (one at a time and pipelined, sizes around
// full trees, ties at and around the k-th key): keys whose ordered bits and
// row fit in 8 bytes take 8-byte entries; NaN or codes too wide take keyed
// entries; equal keys, rows alone.
TEST(LongHeap, EachKindOfEntryAnswersTheColumnsItHolds) {
    failures = 0;
    enum Width { coded, keyed, rowsAlone };
    const char* const widthNames[] = {"8-byte entries", "keyed", "rows alone"};
    struct Case {
        const char* name;
        Width width;
        std::vector<double> (*make)(std::int32_t m, std::mt19937_64& random);
    };
    using Random = std::mt19937_64;
    static const auto steps = [](std::int32_t m, Random& random, double least, double step, std::uint64_t n) {
        std::vector<double> column(static_cast<std::size_t>(m));
        for (double& x : column) {
            x = least + step * static_cast<double>(random() % n);
        }
        // The range's ends, so that the width is the one intended.
        column[0] = least;
        column[1] = least + step * static_cast<double>(n - 1);
        return column;
    };
    const Case cases[] = {
        {"integers 0..999", coded,
         [](std::int32_t m, Random& random) { return makeColumn(integers, m, random); }},
        {"signed zeros and ones", coded,
         [](std::int32_t m, Random& random) { return makeColumn(signedZeros, m, random); }},
        {"three values", keyed,
         [](std::int32_t m, Random& random) { return makeColumn(fewValues, m, random); }},
        {"negative quarters and zeros of both signs", keyed,
         [](std::int32_t m, Random& random) {
             std::vector<double> column = steps(m, random, -40.0, 0.25, 200);
             for (std::size_t i = 2; i < column.size(); i += 7) {
                 column[i] = random() % 2 != 0 ? -0.0 : 0.0;
             }
             return column;
         }},
        {"2^16 steps", coded, [](std::int32_t m, Random& random) { return steps(m, random, 7.0, 1.0, 65536); }},
        {"2^16 + 1 steps", coded,
         [](std::int32_t m, Random& random) { return steps(m, random, 7.0, 1.0, 65537); }},
        {"steps of 2 near 2^53", coded,
         [](std::int32_t m, Random& random) { return steps(m, random, 9007199254740992.0, 2.0, 3000); }},
        {"keys rounded to 24 bits", coded,
         [](std::int32_t m, Random& random) { return makeColumn(rounded24, m, random); }},
        {"2^32 steps", keyed,
         [](std::int32_t m, Random& random) { return steps(m, random, -2147483648.0, 1.0, 4294967296ULL); }},
        {"2^32 + 1 steps", keyed,
         [](std::int32_t m, Random& random) { return steps(m, random, -2147483648.0, 1.0, 4294967297ULL); }},
        {"tenths (not exact in binary)", keyed,
         [](std::int32_t m, Random& random) {
             std::vector<double> column = steps(m, random, 0.0, 1.0, 50);
             for (double& x : column) {
                 x *= 0.1;
             }
             return column;
         }},
        {"integers beside -1e16 (rounded apart)", keyed,
         [](std::int32_t m, Random& random) {
             std::vector<double> column = steps(m, random, 0.0, 1.0, 5);
             column[2] = -1e16;
             return column;
         }},
        {"2^40 steps", coded,
         [](std::int32_t m, Random& random) { return steps(m, random, 1.0, std::ldexp(1.0, -40), std::uint64_t{1} << 40); }},
        {"with infinity", coded,
         [](std::int32_t m, Random& random) {
             std::vector<double> column = makeColumn(integers, m, random);
             column[3] = std::numeric_limits<double>::infinity();
             return column;
         }},
        {"with NaN", keyed, [](std::int32_t m, Random& random) { return makeColumn(nanLaced, m, random); }},
        {"whole range", keyed, [](std::int32_t m, Random& random) { return makeColumn(wideCodes, m, random); }},
        {"equal keys", rowsAlone, [](std::int32_t m, Random& random) { return makeColumn(allEqual, m, random); }},
    };
    const LongHeapTuning alone;
    LongHeapTuning pipelined;
    pipelined.pipelinedFrom = 1;
    Random random(23);
    for (const Case& c : cases) {
        for (const std::int32_t m : {1023, 1024, 4097}) {
            const std::vector<double> column = c.make(m, random);
            for (const std::int32_t k : countsFor(m, random)) {
                if (k == 0) {
                    continue;
                }
                for (const LongHeapTuning& tuning : {alone, pipelined}) {
                    const LongHeap::Counts counts = check(column, k, tuning, widthNames[c.width], c.name, true);
                    const std::uint64_t answered[] = {counts.coded, counts.keyed, counts.rowsAlone};
                    for (int w = coded; w <= rowsAlone; ++w) {
                        EXPECT_EQ(answered[w], w == c.width ? 1u : 0u)
                            << c.name << " m=" << m << " k=" << k << ": " << widthNames[w];
                    }
                }
            }
        }
    }
    EXPECT_EQ(failures, 0);
}
