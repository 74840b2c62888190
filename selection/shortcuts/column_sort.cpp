#include "selection/shortcuts/column_sort.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "selection/target.h"
#include "selection/vector128.h"

#include "selection/shortcuts/candidate_sort.h"
#include "selection/sorting/bucket_sort.h"
#include "selection/sorting/unique_selection.h"

namespace colpick {
namespace {

// ColumnSort::kFewestForTwoPasses: from it on, the column is sorted in two
// bucket passes; below it, in one pass to a bucket per key. Uniform keys,
// k = m: at 1e6 keys one pass wrote 16 MB of entries to a million places and
// took 16.7 ns a key, two passes 12.0; at 1e5 keys, whose entries and
// counters still mostly hit the second-level cache, one pass took 9.9 ns a
// key and two 10.8.

// The first of two passes aims at this many keys per top bucket, and writes
// to at most kMostTopBuckets of them, so that their write heads and the
// lines they fill stay in the first-level cache (32 KB here) and each top
// bucket's sort stays in the second (512 KB). Of 32 to 2048 keys per bucket
// and 128 to 8192 buckets, 512 and 512 were fastest at 1e6 keys.
constexpr std::int32_t kKeysPerTopBucket = 512;
constexpr std::uint32_t kMostTopBuckets = 512;

std::uint32_t topBucketsFor(std::int32_t m) {
    if (m < ColumnSort::kFewestForTwoPasses) {
        return static_cast<std::uint32_t>(m);  // one pass: a bucket per key
    }
    return static_cast<std::uint32_t>(
        std::clamp<std::int32_t>(m / kKeysPerTopBucket, 1, static_cast<std::int32_t>(kMostTopBuckets)));
}

// The insertion pass's rare step: the entry at in[i] (i >= 2) goes below two
// or more of the keys before it. The hole moves down from i - 1, where the
// greatest of them, held, is not yet written, until the key fits. Returns
// whether it equals the key now below it.
bool sinkKey(const NumberedKey& entry, std::int32_t i, double* values, double* rows) {
    std::int32_t hole = i - 1;
    // Invariant: values[hole + 1..i) and rows[hole + 1..i) hold the keys
    // moved up, all greater than the entry's.
    do {
        values[hole] = values[hole - 1];
        rows[hole] = rows[hole - 1];
        --hole;
    } while (hole > 0 && entry.key < values[hole - 1]);
    values[hole] = entry.key;
    rows[hole] = entry.row;
    return hole > 0 && entry.key == values[hole - 1];
}

// Keys in bucket order are in key order but within buckets, which hold a key
// or two: one pass of insertion sorts `count` of them, and writes each key and
// row to its place in `values` and `rows` as it goes. Returns false when two
// keys are equal.
bool insertInOrder(const NumberedKey* in, std::int32_t count, double* values, double* rows) {
    // Invariant (both versions): values[0..i-1) and rows[0..i-1) hold the
    // first i - 1 keys of in[0..i) in order; the greatest is held, not yet
    // written; below is values[i - 2], or -infinity, and written the same
    // but NaN before any key is written. Equal keys end side by side, so each
    // key written is compared with the one written before it (sinkKey
    // compares the key it moves down with its new neighbour below; the one
    // above is greater): one compare a key, not two, and a key of -infinity
    // written first is no tie.
#if defined(COLPICK_VECTORS)
    // An entry is one register, (key, row): the usual step picks the lower
    // and the greater of the new entry and the held one with a mask, without
    // a branch, as it would be taken at random. The mask comes from a
    // compare with the held key alone, kept apart by a maximum, so that the
    // loop's chain from entry to entry is that maximum and one select (at
    // 1e5 keys, uniform, 3.3 ns a key with the scalar version that converted
    // rows, 2.5 with this one; most of the rest is reading the entries and
    // writing the outputs, beyond the second-level cache).
    vec::Doubles top = vec::loadu_pd(&in[0].key);
    vec::Doubles topKey = top;
    vec::Doubles below = vec::set_sd(-std::numeric_limits<double>::infinity());
    vec::Doubles written = vec::set_sd(std::numeric_limits<double>::quiet_NaN());
    vec::Doubles ties = vec::setzero_pd();
    bool tie = false;
    for (std::int32_t i = 1; i < count; ++i) {
        const vec::Doubles entry = vec::loadu_pd(&in[i].key);
        if (vec::lessLow(entry, below)) {
            // Rare: the key goes below two or more; the held one stays the
            // greatest.
            tie |= sinkKey(in[i], i, values, rows);
            below = vec::load_sd(values + i - 1);
            written = below;
            continue;
        }
        vec::Doubles first = vec::cmplt_sd(entry, topKey);
        first = vec::unpacklo_pd(first, first);
        const vec::Doubles lower = vec::or_pd(vec::and_pd(first, entry), vec::andnot_pd(first, top));
        top = vec::or_pd(vec::and_pd(first, top), vec::andnot_pd(first, entry));
        topKey = vec::max_sd(entry, topKey);
        ties = vec::or_pd(ties, vec::cmpeq_sd(lower, written));
        vec::store_sd(values + i - 1, lower);
        vec::storeh_pd(rows + i - 1, lower);
        below = lower;
        written = lower;
    }
    vec::store_sd(values + count - 1, top);
    vec::storeh_pd(rows + count - 1, top);
    ties = vec::or_pd(ties, vec::cmpeq_sd(top, written));
    return !tie && (vec::movemask_pd(ties) & 1) == 0;
#else
    bool tie = false;
    NumberedKey top = in[0];
    double below = -std::numeric_limits<double>::infinity();
    double written = std::numeric_limits<double>::quiet_NaN();
    for (std::int32_t i = 1; i < count; ++i) {
        const NumberedKey entry = in[i];
        if (entry.key < below) {
            tie |= sinkKey(entry, i, values, rows);
            below = values[i - 1];
            written = below;
            continue;
        }
        // Usual: the key goes above `below`, on either side of `top`.
        const bool keyFirst = entry.key < top.key;
        const NumberedKey lower = keyFirst ? entry : top;
        top = keyFirst ? top : entry;
        tie |= lower.key == written;
        values[i - 1] = lower.key;
        rows[i - 1] = lower.row;
        below = lower.key;
        written = lower.key;
    }
    values[count - 1] = top.key;
    rows[count - 1] = top.row;
    return !tie && top.key != written;
#endif
}

// The least and the greatest of m >= 1 keys, in `lowest` and `highest`
// (of -0 and +0 either may come out, which every bucket takes alike); false
// when a key is NaN. With vectors, over pairs with two sets of accumulators, so
// that the minimum's latency does not bound the pass (0.7 ns a key key by
// key at 1e5 keys, about a tenth of the whole sort).
bool rangeOf(const double* column, std::int32_t m, double* lowest, double* highest) {
    std::int32_t i = 0;
    double least = column[0];
    double most = column[0];
    bool nan = false;
#if defined(COLPICK_VECTORS)
    vec::Doubles low[2] = {vec::set1_pd(least), vec::set1_pd(least)};
    vec::Doubles high[2] = {low[0], low[0]};
    vec::Doubles unordered[2] = {vec::setzero_pd(), vec::setzero_pd()};
    // Invariant: the accumulators cover keys 0..i-1.
    for (; i + 4 <= m; i += 4) {
        for (int set = 0; set < 2; ++set) {
            const vec::Doubles x = vec::loadu_pd(column + i + 2 * set);
            low[set] = vec::min_pd(low[set], x);
            high[set] = vec::max_pd(high[set], x);
            unordered[set] = vec::or_pd(unordered[set], vec::cmpunord_pd(x, x));
        }
    }
    const vec::Doubles lowAll = vec::min_pd(low[0], low[1]);
    const vec::Doubles highAll = vec::max_pd(high[0], high[1]);
    nan = vec::movemask_pd(vec::or_pd(unordered[0], unordered[1])) != 0;
    least = std::min(vec::cvtsd_f64(lowAll), vec::cvtsd_f64(vec::unpackhi_pd(lowAll, lowAll)));
    most = std::max(vec::cvtsd_f64(highAll), vec::cvtsd_f64(vec::unpackhi_pd(highAll, highAll)));
#endif
    for (; i < m; ++i) {
        const double x = column[i];
        nan |= x != x;
        least = x < least ? x : least;
        most = x > most ? x : most;
    }
    *lowest = least;
    *highest = most;
    return !nan;
}

enum class Order { ascending, descending, neither };

// Whether in[0..count) (count >= 2) is strictly ascending or strictly
// descending by key; on keys in no order, found after a few keys.
Order orderOf(const NumberedKey* in, std::int32_t count) {
    std::int32_t up = 1;
    while (up < count && in[up - 1].key < in[up].key) {
        ++up;
    }
    if (up == count) {
        return Order::ascending;
    }
    std::int32_t down = 1;
    while (down < count && in[down].key < in[down - 1].key) {
        ++down;
    }
    return down == count ? Order::descending : Order::neither;
}

}  // namespace

ColumnSort::ColumnSort(ColumnShape shape, bool withRows)
    : shape_(shape),
      topBuckets_(topBucketsFor(shape.m)),
      bucketed_(static_cast<std::size_t>(shape.m)),
      topEnds_(static_cast<std::size_t>(topBuckets_) + 1) {
    if (onePass()) {
        if (shape_.k < shape_.m) {
            sortedValues_ = Scratch<double>(static_cast<std::size_t>(shape_.m));
        }
    } else {
        inBucket_ = Scratch<NumberedKey>(static_cast<std::size_t>(shape_.m));
        ends_ = Scratch<std::uint32_t>(static_cast<std::size_t>(shape_.m) + 1);
        bucketOfEach_ = Scratch<std::uint32_t>(static_cast<std::size_t>(shape_.m));
    }
    if ((onePass() && shape_.k < shape_.m) || !withRows) {
        spareRows_ = Scratch<double>(static_cast<std::size_t>(shape_.m));
    }
}

// The one-pass sort: each bucket holds about one key. Those of more than a
// few are sorted, then one pass of insertion orders the keys up to the
// (k + 1)-th smallest into the spare buffers (into `values` and `rows` for
// k = m with rows), and the k smallest are written when they are the only
// selection possible. Only the buckets up to the one that holds the (k + 1)-th
// smallest key are ordered: every key past them is greater, and equal keys
// past the k + 1 smallest do not matter.
bool ColumnSort::sortInOnePass(const double* column, double lowest, double highest, double* values, double* rows) {
    const std::int32_t m = shape_.m;
    Bucketed bucketed{};
    withBucketsOver(lowest, highest, topBuckets_, [&](auto bucketOf) {
        bucketed = sortByBuckets(NumberedFromColumn{column}, m, topBuckets_, bucketOf, topEnds_.data(),
                                 bucketed_.data(), std::min(shape_.k + 1, m));
    });
    double* sortedValues = shape_.k < m ? sortedValues_.data() : values;
    double* sortedRows = spareRows_.empty() ? rows : spareRows_.data();
    const std::int32_t ordered = bucketed.ordered;
    if (!insertInOrder(bucketed_.data(), ordered, sortedValues, sortedRows) &&
        !smallestAreUnique([sortedValues](std::int32_t i) { return sortedValues[i]; }, ordered, shape_.k)) {
        return false;
    }
    if (sortedValues != values) {
        std::copy(sortedValues, sortedValues + shape_.k, values);
    }
    if (rows != nullptr && sortedRows != rows) {
        std::copy(sortedRows, sortedRows + shape_.k, rows);
    }
    return true;
}

// Sorts the keys of bucketed_[begin, end), the keys of one top bucket, whose
// first sorted position is `begin`, and writes those below k to values[0..]
// and rows[0..], which stand for that position. Returns false when two keys
// equal among the k + 1 smallest show the result is not the only one possible.
bool ColumnSort::sortTopBucket(std::uint32_t begin, std::uint32_t end, double* values,
                               double* rows) {
    const NumberedKey* in = bucketed_.data() + begin;
    const auto count = static_cast<std::int32_t>(end - begin);
    NumberedKey* sorted = inBucket_.data();
    if (count == 1) {
        sorted[0] = in[0];
    } else if (const Order order = orderOf(in, count); order != Order::neither) {
        // Keys strictly in row order, as where the column is sorted either
        // way, are written as they stand: the second pass only cost time there
        // (descending keys, 1e6 of them: 10.0 ns a key, against 7.9 in one
        // pass). No two are equal, and the keys past them are greater.
        const std::int32_t written = std::min(count, shape_.k - static_cast<std::int32_t>(begin));
        for (std::int32_t i = 0; i < written; ++i) {
            const NumberedKey& next = order == Order::ascending ? in[i] : in[count - 1 - i];
            values[i] = next.key;
            rows[i] = next.row;
        }
        return true;
    } else {
        // About one key a bucket, over the keys' own range.
        double lowest = in[0].key;
        double highest = in[0].key;
        for (std::int32_t i = 1; i < count; ++i) {
            lowest = std::min(lowest, in[i].key);
            highest = std::max(highest, in[i].key);
        }
        if (!(lowest < highest)) {
            return false;  // equal keys at `begin` and the next position, both among the k + 1 smallest
        }
        const auto buckets = static_cast<std::uint32_t>(count);
        withBucketsOver(lowest, highest, buckets, [&](auto bucketOf) {
            sortByBuckets(FromEntries<NumberedKey>{in}, count, buckets, bucketOf, ends_.data(), sorted, count,
                          bucketOfEach_.data());
        });
    }
    const std::int32_t wanted = shape_.k - static_cast<std::int32_t>(begin);
    if (count <= wanted) {
        return insertInOrder(sorted, count, values, rows);
    }
    // The bucket of the k-th key, past which equal keys do not matter: sorted
    // whole, and its first `wanted` keys written.
    std::sort(sorted, sorted + count, OrderKeyBefore{});
    if (!smallestAreUnique([sorted](std::int32_t i) { return sorted[i].key; }, count, wanted)) {
        return false;
    }
    for (std::int32_t i = 0; i < wanted; ++i) {
        values[i] = sorted[i].key;
        rows[i] = sorted[i].row;
    }
    return true;
}

bool ColumnSort::trySelect(const double* column, double* values, double* rows) {
    // Ascending keys, which the samples refuse below k = m: a pass answers.
    if (selectLeadingRows(column, shape_, values, rows)) {
        return true;
    }
    if (backoff_.skips()) {
        return false;
    }
    if (!sortColumn(column, values, rows)) {
        backoff_.refused();
        return false;
    }
    backoff_.answered();
    return true;
}

bool ColumnSort::sortColumn(const double* column, double* values, double* rows) {
    double bound = 0.0;  // not used: every key is sorted
    if (!estimateBound(column, shape_, &bound)) {
        return false;
    }
    double lowest = 0.0;
    double highest = 0.0;
    if (!rangeOf(column, shape_.m, &lowest, &highest)) {
        return false;
    }
    if (onePass()) {
        return sortInOnePass(column, lowest, highest, values, rows);
    }
    withBucketsOver(lowest, highest, topBuckets_, [&](auto bucketOf) {
        distributeByBucket(NumberedFromColumn{column}, shape_.m, topBuckets_, bucketOf, topEnds_.data(),
                           bucketed_.data());
    });
    // Invariant: the keys of the top buckets before b, `begin` of them, are
    // sorted into values[0..begin) and, when wanted, rows[0..begin), all
    // below k. Rows not wanted go to the start of the spare buffer, bucket
    // after bucket: only a top bucket's worth of its pages is touched, not
    // the column's (1e7 uniform keys, k = m: 168 ms with the rows spread
    // over all of it, against 139 ms with rows wanted).
    std::uint32_t begin = 0;
    for (std::uint32_t b = 0; b < topBuckets_ && begin < static_cast<std::uint32_t>(shape_.k); ++b) {
        const std::uint32_t end = topEnds_[b];
        double* bucketRows = rows != nullptr ? rows + begin : spareRows_.data();
        if (end > begin && !sortTopBucket(begin, end, values + begin, bucketRows)) {
            return false;
        }
        begin = end;
    }
    return true;
}

}  // namespace colpick
