// The bucket sort behind the candidates' sort, the whole-column sort and the
// values-only sort. Entries go to buckets that never contradict key order:
// linear in the keys' values (LinearBuckets), or, where the range is not a
// finite positive double, by the leading bits of their ordered patterns
// (BitsBucket); one stable counting pass distributes them; buckets of more
// than a few are sorted; one pass of insertion, or the caller's own pass,
// which writes its outputs as it goes, finishes the buckets of a few.
//
// What differs between the callers is a parameter: the entry, a bare key
// (double), a key with its 1-based row as a double (NumberedKey) or ordered
// bits with their row (SortEntry); where the keys come from, a column or
// entries (the sources below); and the buckets themselves.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "selection/sorting/buckets.h"
#include "selection/sorting/ordered_keys.h"
#include "selection/target.h"
#include "selection/vector128.h"

namespace colpick {

// Buckets of more than this many entries are sorted before the insertion
// pass, which would otherwise take time quadratic in their size.
constexpr std::uint32_t kMostToInsert = 16;

// The double an entry's bucket is found from (orderKey, ordered_keys.h,
// is what it is ordered by).
inline double bucketKey(double x) { return x; }
inline double bucketKey(const NumberedKey& e) { return e.key; }
inline double bucketKey(const SortEntry& e) { return keyValue(e.key); }

// Where the entries come from. key(i) is the double item i's bucket is
// found from, entry(i) what is written; kFetchesEnds, whether the
// distribution fetches bucket ends ahead (distributeByBucket).
template <class Entry>
struct FromEntries {
    static constexpr bool kFetchesEnds = false;
    const Entry* in;
    double key(std::int32_t i) const { return bucketKey(in[i]); }
    Entry entry(std::int32_t i) const { return in[i]; }
};

// A column's keys beside their 1-based rows, as the outputs hold them.
struct NumberedFromColumn {
    static constexpr bool kFetchesEnds = true;
    const double* column;
    double key(std::int32_t i) const { return column[i]; }
    NumberedKey entry(std::int32_t i) const { return {column[i], static_cast<double>(i) + 1.0}; }
};

// What a distribution found of its buckets' sizes.
struct BucketSizes {
    bool shared;   // some bucket holds two entries or more
    bool crowded;  // some bucket holds more than kMostToInsert
};

// Turns bucket sizes, in ends[1..buckets] (ends[0] = 0), into their running
// sums, the end of each bucket. With vectors, four counters at a time: key
// by key, with the largest bucket kept, it took 0.75 ns a key at 1e5 keys, a
// bucket each.
inline BucketSizes sumBucketSizes(std::uint32_t* ends, std::uint32_t buckets) {
    std::uint32_t b = 1;
    BucketSizes sizes{false, false};
#if defined(COLPICK_VECTORS)
    const vec::Integers most = vec::set1_epi32(static_cast<int>(kMostToInsert));
    const vec::Integers one = vec::set1_epi32(1);
    vec::Integers carry = vec::setzero_si128();
    vec::Integers over = vec::setzero_si128();
    vec::Integers twoOrMore = vec::setzero_si128();
    // Invariant: ends[1..b) hold their sums; carry holds ends[b - 1] in
    // each lane. Sizes are at most m < 2^31, so compare as signed.
    for (; b + 4 <= buckets + 1; b += 4) {
        vec::Integers x = vec::loadu_si128(ends + b);
        over = vec::or_si128(over, vec::cmpgt_epi32(x, most));
        twoOrMore = vec::or_si128(twoOrMore, vec::cmpgt_epi32(x, one));
        x = vec::add_epi32(x, vec::slli_si128<4>(x));
        x = vec::add_epi32(x, vec::slli_si128<8>(x));
        x = vec::add_epi32(x, carry);
        vec::storeu_si128(ends + b, x);
        carry = vec::shuffle_epi32<0xFF>(x);
    }
    sizes = BucketSizes{vec::movemask_epi8(twoOrMore) != 0, vec::movemask_epi8(over) != 0};
#endif
    for (; b <= buckets; ++b) {
        sizes.shared |= ends[b] > 1;
        sizes.crowded |= ends[b] > kMostToInsert;
        ends[b] += ends[b - 1];
    }
    return sizes;
}

// Items ahead of the one placed whose bucket end is fetched early: the
// stores wait on that load, which misses the first-level cache with a
// bucket per key (the whole-column sort at 1e5 keys: the scatter took 3.7 ns
// a key, 3.1 with 8 keys ahead; 16 and 32 did less, and fetching the entry's
// line as well did worse). Only the whole column is distributed so: the
// values-only sort's candidates, about 1e4 of them at k = m / 10 on 1e5
// rows, whose ends stay in the first-level cache, took 1.02 to 1.07 times
// as long with their ends fetched.
constexpr std::int32_t kEndsAhead = 8;

// Fewer bucket ends than this fill at most the first-level cache (32 KB),
// and fetching them early is only work.
constexpr std::uint32_t kFewestBucketsToFetch = 8192;

// Copies `count` items of `source` into `out` in the order of bucketOf, over
// `buckets` buckets, stable within a bucket; leaves in ends[b] (buckets + 1
// counters) the end of bucket b. With `bucketOfEach` (count of them), each
// item's bucket is found once and kept there; without, a source that
// fetches ends has them fetched ahead where there are many.
template <class Source, class BucketOf, class Entry>
BucketSizes distributeByBucket(const Source& source, std::int32_t count, std::uint32_t buckets, BucketOf bucketOf,
                               std::uint32_t* ends, Entry* out, std::uint32_t* bucketOfEach = nullptr) {
    std::fill(ends, ends + buckets + 1, 0u);
    if (bucketOfEach != nullptr) {
        for (std::int32_t i = 0; i < count; ++i) {
            const std::uint32_t bucket = bucketOf(source.key(i));
            bucketOfEach[i] = bucket;
            ++ends[bucket + 1];
        }
    } else {
        for (std::int32_t i = 0; i < count; ++i) {
            ++ends[bucketOf(source.key(i)) + 1];
        }
    }
    const BucketSizes sizes = sumBucketSizes(ends, buckets);
    // ends[b] starts as the first slot of bucket b and ends as its end.
    std::int32_t i = 0;
    if (bucketOfEach != nullptr) {
        for (; i < count; ++i) {
            out[ends[bucketOfEach[i]]++] = source.entry(i);
        }
        return sizes;
    }
    const std::int32_t fetched =
        !Source::kFetchesEnds || buckets < kFewestBucketsToFetch ? 0 : std::max(count - kEndsAhead, 0);
    // The bucket is found before the entry is read: read first (as the
    // right side of the assignment is), the entry held in registers is where
    // the key was taken from, which a 32-bit build moves to a vector
    // register through the stack (see keyValue): colpick.mexw32, uniform
    // keys 1e5 x 20, k = m / 10, 7.7 to 8.0 ms a call against 5.5.
    for (; i < fetched; ++i) {
        detail::fetchLine(ends + bucketOf(source.key(i + kEndsAhead)));
        const std::uint32_t bucket = bucketOf(source.key(i));
        out[ends[bucket]++] = source.entry(i);
    }
    for (; i < count; ++i) {
        const std::uint32_t bucket = bucketOf(source.key(i));
        out[ends[bucket]++] = source.entry(i);
    }
    return sizes;
}

// Calls sortBy(bucketOf) with `buckets` buckets over lowest..highest
// (lowest <= highest): by value, or by bits where the range is not a finite
// positive double (one bucket takes every key of an empty range).
template <class SortBy>
void withBucketsOver(double lowest, double highest, std::uint32_t buckets, SortBy sortBy) {
    LinearBuckets byValue{};
    if (byValue.set(lowest, highest, buckets)) {
        sortBy(byValue);
    } else {
        sortBy(bitsBucketsOver(lowest, highest, buckets));
    }
}

// A crowded bucket, sorted. With ties it often holds copies of one key
// alone: one pass tells, and nothing moves.
template <class Entry>
void sortCrowdedBucket(Entry* first, Entry* last) {
    const auto key = orderKey(*first);
    if (std::all_of(first + 1, last, [key](const Entry& e) { return orderKey(e) == key; })) {
        return;
    }
    std::sort(first, last, OrderKeyBefore{});
}

// Orders entries that are in key order but within runs of a few: one pass
// of insertion. Invariant: a[0..i-1) holds the first i - 1 entries of
// a[0..i) in order, the greatest of them is held in `top`, not yet written,
// and `below` is the key of a[i - 2], or the least key there is.
template <class Entry>
void insertInPlace(Entry* a, std::int32_t n) {
    using Key = decltype(orderKey(*a));
    Entry top = a[0];
    Key below = std::numeric_limits<Key>::has_infinity ? -std::numeric_limits<Key>::infinity()
                                                       : std::numeric_limits<Key>::lowest();
    for (std::int32_t i = 1; i < n; ++i) {
        const Entry entry = a[i];
        if (orderKey(entry) < below) {
            // Rare: the entry goes below two or more. Slot i - 1 is free; the
            // hole moves down until the entry fits, and top now waits for
            // slot i.
            std::int32_t hole = i - 1;
            while (hole > 0 && orderKey(entry) < orderKey(a[hole - 1])) {
                a[hole] = a[hole - 1];
                --hole;
            }
            a[hole] = entry;
            below = orderKey(a[i - 1]);
            continue;
        }
        // Usual: the entry goes above `below`, on either side of `top`;
        // chosen without a branch, as it would be taken at random.
        const bool first = orderKey(entry) < orderKey(top);
        const Entry lower = first ? entry : top;
        top = first ? top : entry;
        a[i - 1] = lower;
        below = orderKey(lower);
    }
    a[n - 1] = top;
}

// What sortByBuckets leaves: out[0..ordered) is in key order but within the
// buckets of a few, which one pass of insertion, insertInPlace or the
// caller's own, then orders; or, `inOrder`, every bucket holds one entry and
// it is in order already.
struct Bucketed {
    std::int32_t ordered;
    bool inOrder;
};

// The bucket sort: distributes `count` items of `source` into `out` over
// `buckets` buckets of bucketOf (with `bucketOfEach`, as distributeByBucket
// takes it) and sorts the crowded buckets among those that begin before slot
// `needed` (1 <= needed <= count). The entries in order but within buckets
// run to the end of the bucket that holds slot needed - 1 (equal keys share
// a bucket, so it holds every copy of its keys).
template <class Source, class BucketOf, class Entry>
Bucketed sortByBuckets(const Source& source, std::int32_t count, std::uint32_t buckets, BucketOf bucketOf,
                       std::uint32_t* ends, Entry* out, std::int32_t needed, std::uint32_t* bucketOfEach = nullptr) {
    const BucketSizes sizes = distributeByBucket(source, count, buckets, bucketOf, ends, out, bucketOfEach);
    const auto through = static_cast<std::uint32_t>(needed);
    if (!sizes.shared) {
        return Bucketed{needed, true};
    }
    if (sizes.crowded) {
        std::uint32_t begin = 0;
        for (std::uint32_t b = 0; b < buckets && begin < through; ++b) {
            const std::uint32_t end = ends[b];
            if (end - begin > kMostToInsert) {
                sortCrowdedBucket(out + begin, out + end);
            }
            begin = end;
        }
    }
    return Bucketed{static_cast<std::int32_t>(*std::lower_bound(ends, ends + buckets, through)), false};
}

}  // namespace colpick
