#include "selection/shortcuts/column_sort.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "selection/sorting/buckets.h"
#include "selection/sorting/unique_selection.h"

namespace colpick {
namespace {

// Buckets of more than this many keys are sorted before the insertion pass,
// which would otherwise take time quadratic in their size.
constexpr std::uint32_t kMostToInsert = 16;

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

// Keys in bucket order are in key order but within buckets, which hold a key
// or two: one pass of insertion sorts `count` of them, and writes each key and
// row to its place in `values` and `rows` as it goes. Returns false when two
// keys are equal.
bool insertInOrder(const KeyedRow* in, std::int32_t count, double* values, double* rows) {
    bool tie = false;
    // Invariant: values[0..i-1) and rows[0..i-1) hold the first i - 1 keys of
    // in[0..i) in order; the greatest, held in (top, topRow), is not yet
    // written; below is values[i - 2], or -infinity.
    double top = in[0].key;
    std::int32_t topRow = in[0].row;
    double below = -std::numeric_limits<double>::infinity();
    for (std::int32_t i = 1; i < count; ++i) {
        const double key = in[i].key;
        const std::int32_t row = in[i].row;
        if (key < below) {
            // Rare: the key goes below two or more. The hole moves down from
            // i - 1 until the key fits.
            values[i] = top;
            rows[i] = static_cast<double>(topRow) + 1.0;
            std::int32_t hole = i - 1;
            do {
                values[hole] = values[hole - 1];
                rows[hole] = rows[hole - 1];
                --hole;
            } while (hole > 0 && key < values[hole - 1]);
            tie |= hole > 0 && key == values[hole - 1];
            values[hole] = key;
            rows[hole] = static_cast<double>(row) + 1.0;
            below = values[i - 1];
            continue;
        }
        // Usual: the key goes above `below`, on either side of `top`. Chosen
        // without a branch, as it would be taken at random.
        tie |= (key == top) | (key == below);
        const std::int32_t keyFirst = -static_cast<std::int32_t>(key < top);
        const double lower = std::min(key, top);
        const std::int32_t lowerRow = (row & keyFirst) | (topRow & ~keyFirst);
        topRow = (topRow & keyFirst) | (row & ~keyFirst);
        top = std::max(key, top);
        values[i - 1] = lower;
        rows[i - 1] = static_cast<double>(lowerRow) + 1.0;
        below = lower;
    }
    values[count - 1] = top;
    rows[count - 1] = static_cast<double>(topRow) + 1.0;
    return !tie;
}

// A top bucket's buckets by value: (x - lowest) * scale, truncated, then
// held to 0..last. Never decreases as x grows, under any rounding, so bucket
// order never contradicts key order; keys a rounding outside the top bucket's
// nominal range fall in its first or last bucket.
struct HeldBuckets {
    double lowest;
    double scale;
    std::int64_t last;

    std::uint32_t operator()(double x) const {
        const auto bucket = static_cast<std::int64_t>((x - lowest) * scale);
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(bucket, 0, last));
    }
};

// Copies in[0..count) into `out` in the order of bucketOf, over `count`
// buckets, stable within a bucket; `ends` (count + 1 counters) is left
// holding the end of each bucket and `bucketOfEach` (count) each key's
// bucket, computed once. Returns the size of the largest bucket.
template <class BucketOf>
std::uint32_t distributeInBucket(const KeyedRow* in, std::int32_t count, BucketOf bucketOf, std::uint32_t* ends,
                                 std::uint32_t* bucketOfEach, KeyedRow* out) {
    std::fill(ends, ends + count + 1, 0u);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint32_t bucket = bucketOf(in[i].key);
        bucketOfEach[i] = bucket;
        ++ends[bucket + 1];
    }
    std::uint32_t largest = 0;
    for (std::int32_t b = 1; b <= count; ++b) {
        largest = std::max(largest, ends[b]);
        ends[b] += ends[b - 1];
    }
    // ends[b] starts as the first slot of bucket b and ends as its end.
    for (std::int32_t i = 0; i < count; ++i) {
        out[ends[bucketOfEach[i]]++] = in[i];
    }
    return largest;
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
        inBucket_ = Scratch<KeyedRow>(static_cast<std::size_t>(shape_.m));
        ends_ = Scratch<std::uint32_t>(static_cast<std::size_t>(shape_.m) + 1);
        bucketOfEach_ = Scratch<std::uint32_t>(static_cast<std::size_t>(shape_.m));
    }
    if ((onePass() && shape_.k < shape_.m) || !withRows) {
        spareRows_ = Scratch<double>(static_cast<std::size_t>(shape_.m));
    }
}

// The one-pass sort: each bucket holds about one key. Those of more than a
// few are sorted, then one pass of insertion orders all m keys into the
// spare buffers (into `values` and `rows` for k = m with rows), and the k
// smallest are written when they are the only selection possible.
bool ColumnSort::sortInOnePass(double* values, double* rows) {
    const std::int32_t m = shape_.m;
    std::uint32_t begin = 0;
    for (std::uint32_t b = 0; b < topBuckets_; ++b) {
        const std::uint32_t end = topEnds_[b];
        if (end - begin > kMostToInsert) {
            std::sort(bucketed_.begin() + begin, bucketed_.begin() + end, KeyedRowBefore{});
        }
        begin = end;
    }
    double* sortedValues = shape_.k < m ? sortedValues_.data() : values;
    double* sortedRows = spareRows_.empty() ? rows : spareRows_.data();
    // Equal keys past the k + 1 smallest do not matter.
    if (!insertInOrder(bucketed_.data(), m, sortedValues, sortedRows) &&
        !smallestAreUnique([sortedValues](std::int32_t i) { return sortedValues[i]; }, m, shape_.k)) {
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

void ColumnSort::scatterToTopBuckets(const double* column, double lowest, double highest) {
    const std::int32_t m = shape_.m;
    KeyedRow* out = bucketed_.data();
    const auto place = [&](std::int32_t i, std::uint32_t slot) { out[slot] = {column[i], i}; };
    topByValue_ = topValue_.set(lowest, highest, topBuckets_);
    if (topByValue_) {
        const LinearBuckets byValue = topValue_;
        distributeByBucket(m, topBuckets_, topEnds_.data(), [&](std::int32_t i) { return byValue(column[i]); },
                           place);
        return;
    }
    const BitsBucket byBits = bitsBucketsOver(lowest, highest, topBuckets_);
    distributeByBucket(m, topBuckets_, topEnds_.data(), [&](std::int32_t i) { return byBits(column[i]); }, place);
}

// Sorts the keys of bucketed_[begin, end), the keys of top bucket `top`, whose
// first sorted position is `begin`, and writes those below k to
// values[begin..] and rows[begin..]. Returns false when two keys equal among
// the k + 1 smallest show the result is not the only one possible.
bool ColumnSort::sortTopBucket(std::uint32_t top, std::uint32_t begin, std::uint32_t end, double* values,
                               double* rows) {
    const KeyedRow* in = bucketed_.data() + begin;
    const auto count = static_cast<std::int32_t>(end - begin);
    KeyedRow* sorted = inBucket_.data();
    std::uint32_t largest = 1;
    if (count == 1) {
        sorted[0] = in[0];
    } else if (topByValue_) {
        // About one key a bucket, over the top bucket's nominal range.
        const double width = 1.0 / topValue_.scale;
        const HeldBuckets held{topValue_.lowest + static_cast<double>(top) * width, count * topValue_.scale,
                               count - 1};
        largest = distributeInBucket(in, count, held, ends_.data(), bucketOfEach_.data(), sorted);
    } else {
        double lowest = in[0].key;
        double highest = in[0].key;
        for (std::int32_t i = 1; i < count; ++i) {
            lowest = std::min(lowest, in[i].key);
            highest = std::max(highest, in[i].key);
        }
        if (!(lowest < highest)) {
            return false;  // equal keys at `begin` and the next position, both among the k + 1 smallest
        }
        LinearBuckets byValue{};
        const auto buckets = static_cast<std::uint32_t>(count);
        largest = byValue.set(lowest, highest, buckets)
                      ? distributeInBucket(in, count, byValue, ends_.data(), bucketOfEach_.data(), sorted)
                      : distributeInBucket(in, count, bitsBucketsOver(lowest, highest, buckets), ends_.data(),
                                           bucketOfEach_.data(), sorted);
    }
    if (largest > kMostToInsert) {
        std::uint32_t from = 0;
        for (std::int32_t b = 0; b < count; ++b) {
            if (ends_[b] - from > kMostToInsert) {
                std::sort(sorted + from, sorted + ends_[b], KeyedRowBefore{});
            }
            from = ends_[b];
        }
    }
    const std::int32_t wanted = shape_.k - static_cast<std::int32_t>(begin);
    if (count <= wanted) {
        return insertInOrder(sorted, count, values + begin, rows + begin);
    }
    // The bucket of the k-th key, past which equal keys do not matter: sorted
    // whole, and its first `wanted` keys written.
    std::sort(sorted, sorted + count, KeyedRowBefore{});
    if (!smallestAreUnique([sorted](std::int32_t i) { return sorted[i].key; }, count, wanted)) {
        return false;
    }
    for (std::int32_t i = 0; i < wanted; ++i) {
        values[begin + i] = sorted[i].key;
        rows[begin + i] = static_cast<double>(sorted[i].row) + 1.0;
    }
    return true;
}

bool ColumnSort::trySelect(const double* column, double* values, double* rows) {
    double bound = 0.0;  // not used: every key is sorted
    if (!estimateBound(column, shape_, &bound)) {
        return false;
    }
    double lowest = column[0];
    double highest = column[0];
    bool nan = false;
    for (std::int32_t i = 0; i < shape_.m; ++i) {
        const double x = column[i];
        nan |= x != x;
        lowest = x < lowest ? x : lowest;
        highest = x > highest ? x : highest;
    }
    if (nan) {
        return false;
    }
    scatterToTopBuckets(column, lowest, highest);
    if (onePass()) {
        return sortInOnePass(values, rows);
    }
    double* sortedRows = rows != nullptr ? rows : spareRows_.data();
    // Invariant: the keys of the top buckets before b, `begin` of them, are
    // sorted into values[0..begin) and sortedRows[0..begin), all below k.
    std::uint32_t begin = 0;
    for (std::uint32_t b = 0; b < topBuckets_ && begin < static_cast<std::uint32_t>(shape_.k); ++b) {
        const std::uint32_t end = topEnds_[b];
        if (end > begin && !sortTopBucket(b, begin, end, values, sortedRows)) {
            return false;
        }
        begin = end;
    }
    return true;
}

}  // namespace colpick
