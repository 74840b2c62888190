// The bucket sort behind the candidates', the whole-column and the values-only
// sorts, on its own. A fault in it (a prefix left out of order, an entry
// lost) would mostly send columns to the heap, whose final checks refuse
// unordered keys, so the differential suites could miss it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "selection/sorting/bucket_sort.h"

namespace {

using colpick::Bucketed;
using colpick::NumberedKey;

enum class Keys {
    distinct,    // uniform doubles: a bucket per key or so
    fewValues,   // ten values: crowded buckets of copies of one key
    crowded,     // a few keys spread far; the rest in one bucket, copies of one key
                 // ahead of keys within 1e-9 of it
    infinite,    // an infinity in the range: buckets by bits
    zeros,       // zeros of both signs among a few small integers
};

std::vector<double> makeKeys(Keys kind, std::int32_t count, std::mt19937_64& random) {
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<double> keys(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        const double u = uniform(random);
        double x = u;
        switch (kind) {
            case Keys::distinct: break;
            case Keys::fewValues: x = std::floor(u * 10.0); break;
            case Keys::crowded: x = i % 50 == 0 ? u * 1e6 : i < count / 2 ? 1.0 : 1.0 + u * 1e-9; break;
            case Keys::infinite: x = i == count / 2 ? -std::numeric_limits<double>::infinity() : u; break;
            case Keys::zeros: x = i % 3 == 0 ? (i % 2 == 0 ? 0.0 : -0.0) : std::floor(u * 4.0); break;
        }
        keys[static_cast<std::size_t>(i)] = x;
    }
    return keys;
}

struct Range {
    double lowest;
    double highest;
};

Range rangeOf(const std::vector<double>& keys) {
    return {*std::min_element(keys.begin(), keys.end()), *std::max_element(keys.begin(), keys.end())};
}

// The whole contract of sortByBuckets followed by the insertion pass, on the
// sorted entries' keys: a permutation of the input; out[0..ordered) in key
// order with ordered >= needed; no key past it below the last key in it.
template <class Entry>
void expectSortedPrefix(const std::vector<double>& in, const std::vector<Entry>& out, std::int32_t needed,
                        std::int32_t ordered, const std::string& where) {
    const auto keyOf = [](const Entry& e) { return static_cast<double>(colpick::bucketKey(e)); };
    std::vector<double> got;
    for (const Entry& e : out) {
        got.push_back(keyOf(e));
    }
    std::vector<double> expected = in;
    std::sort(expected.begin(), expected.end());
    ASSERT_GE(ordered, needed) << where;
    for (std::int32_t i = 0; i < needed; ++i) {
        ASSERT_EQ(got[i], expected[i]) << where << " at " << i;
    }
    for (std::int32_t i = 1; i < ordered; ++i) {
        ASSERT_LE(got[i - 1], got[i]) << where << " at " << i;
    }
    for (std::size_t i = static_cast<std::size_t>(ordered); i < got.size(); ++i) {
        ASSERT_GE(got[i], got[ordered - 1]) << where << " past the prefix, at " << i;
    }
    // Bit for bit: the values-only sort writes the keys it sorts, zero signs
    // and all.
    const auto sortedBits = [](const std::vector<double>& keys) {
        std::vector<std::uint64_t> bits(keys.size());
        std::memcpy(bits.data(), keys.data(), keys.size() * sizeof(double));
        std::sort(bits.begin(), bits.end());
        return bits;
    };
    ASSERT_EQ(sortedBits(got), sortedBits(in)) << where << ": not a permutation";
}

TEST(BucketSort, OrdersThePrefixNeededOfBareKeys) {
    std::mt19937_64 random(5);
    for (const Keys kind : {Keys::distinct, Keys::fewValues, Keys::crowded, Keys::infinite, Keys::zeros}) {
        for (const std::int32_t count : {2, 17, 1000, 20000}) {
            const std::vector<double> in = makeKeys(kind, count, random);
            const Range range = rangeOf(in);
            for (const std::int32_t needed : {1, count / 3 + 1, count}) {
                const std::string where = "kind " + std::to_string(static_cast<int>(kind)) + " count " +
                                          std::to_string(count) + " needed " + std::to_string(needed);
                std::vector<double> out(in.size());
                std::vector<std::uint32_t> ends(in.size() + 1);
                const auto buckets = static_cast<std::uint32_t>(count);
                Bucketed bucketed{};
                colpick::withBucketsOver(range.lowest, range.highest, buckets, [&](auto bucketOf) {
                    bucketed = colpick::sortByBuckets(colpick::FromEntries<double>{in.data()}, count, buckets,
                                                      bucketOf, ends.data(), out.data(), needed);
                });
                if (!bucketed.inOrder) {
                    colpick::insertInPlace(out.data(), bucketed.ordered);
                }
                expectSortedPrefix(in, out, needed, bucketed.ordered, where);
            }
        }
    }
}

TEST(BucketSort, ColumnEntriesKeepTheirRowsWithOrWithoutBucketsKeptPerEntry) {
    // The whole-column sort's entries carry their 1-based rows; within a
    // bucket they stay in row order, and keeping each entry's bucket changes
    // nothing of the distribution.
    std::mt19937_64 random(9);
    for (const Keys kind : {Keys::distinct, Keys::fewValues, Keys::infinite}) {
        for (const std::int32_t count : {3, 500, 40000}) {
            const std::vector<double> column = makeKeys(kind, count, random);
            const Range range = rangeOf(column);
            const auto buckets = static_cast<std::uint32_t>(count);
            std::vector<NumberedKey> plain(column.size()), kept(column.size());
            std::vector<std::uint32_t> ends(column.size() + 1), keptEnds(column.size() + 1), each(column.size());
            colpick::withBucketsOver(range.lowest, range.highest, buckets, [&](auto bucketOf) {
                colpick::distributeByBucket(colpick::NumberedFromColumn{column.data()}, count, buckets, bucketOf,
                                            ends.data(), plain.data());
                colpick::distributeByBucket(colpick::FromEntries<NumberedKey>{plain.data()}, count, buckets,
                                            bucketOf, keptEnds.data(), kept.data(), each.data());
            });
            const std::string where = "kind " + std::to_string(static_cast<int>(kind)) + " count " +
                                      std::to_string(count);
            ASSERT_EQ(ends, keptEnds) << where;
            std::uint32_t begin = 0;
            for (std::uint32_t b = 0; b < buckets; ++b) {
                for (std::uint32_t i = begin; i < ends[b]; ++i) {
                    const NumberedKey& e = plain[i];
                    ASSERT_EQ(std::memcmp(&e.key, &column[static_cast<std::size_t>(e.row) - 1], sizeof e.key), 0)
                        << where << ": key and row apart at " << i;
                    ASSERT_TRUE(i == begin || plain[i - 1].row < e.row) << where << ": not stable at " << i;
                    ASSERT_EQ(kept[i].row, e.row) << where << " at " << i;
                }
                begin = ends[b];
            }
            ASSERT_EQ(begin, static_cast<std::uint32_t>(count)) << where;
        }
    }
}

}  // namespace
