#include "selection/shortcuts/column_sort.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "selection/shortcuts/candidate_sort.h"
#include "selection/sorting/buckets.h"
#include "selection/sorting/unique_selection.h"

namespace colpick {
namespace {

// Buckets of more than this many keys are sorted before the insertion pass,
// which would otherwise take time quadratic in their size.
constexpr std::uint32_t kMostToInsert = 16;

// Copies the keys of `column` with their rows into `out` in bucket order,
// stable within a bucket; `ends` (buckets + 1 counters) is left holding the
// end of each bucket. Returns the size of the largest bucket.
template <class BucketOf>
std::uint32_t scatter(const double* column, std::int32_t m, BucketOf bucketOf,
                      std::uint32_t buckets, std::uint32_t* ends, KeyedRow* out) {
    return distributeByBucket(
        m, buckets, ends, [&](std::int32_t i) { return bucketOf(column[i]); },
        [&](std::int32_t i, std::uint32_t slot) { out[slot] = {column[i], i}; });
}

}  // namespace

ColumnSort::ColumnSort(ColumnShape shape, bool withRows)
    : shape_(shape),
      bucketed_(static_cast<std::size_t>(shape.m)),
      ends_(static_cast<std::size_t>(shape.m) + 1) {
    if (shape_.k < shape_.m) {
        sortedValues_ = Scratch<double>(static_cast<std::size_t>(shape_.m));
    }
    if (shape_.k < shape_.m || !withRows) {
        sortedRows_ = Scratch<double>(static_cast<std::size_t>(shape_.m));
    }
}

std::uint32_t ColumnSort::scatterByBuckets(const double* column, double lowest, double highest) {
    const auto buckets = static_cast<std::uint32_t>(shape_.m);
    LinearBuckets byValue{};
    if (byValue.set(lowest, highest, buckets)) {
        return scatter(column, shape_.m, byValue, buckets, ends_.data(), bucketed_.data());
    }
    return scatter(column, shape_.m, bitsBucketsOver(lowest, highest, buckets), buckets, ends_.data(),
                   bucketed_.data());
}

// Keys in bucket order are in key order but within buckets, which hold a key
// or two: one pass of insertion sorts them, and writes each key and row to
// its place in `values` and `rows` as it goes. Returns false when two keys
// are equal.
bool ColumnSort::insertInOrder(double* values, double* rows) const {
    const KeyedRow* in = bucketed_.data();
    const std::int32_t m = shape_.m;
    bool tie = false;
    // Invariant: values[0..i-1) and rows[0..i-1) hold the first i - 1 keys of
    // in[0..i) in order; the greatest, held in (top, topRow), is not yet
    // written; below is values[i - 2], or -infinity.
    double top = in[0].key;
    std::int32_t topRow = in[0].row;
    double below = -std::numeric_limits<double>::infinity();
    for (std::int32_t i = 1; i < m; ++i) {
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
    values[m - 1] = top;
    rows[m - 1] = static_cast<double>(topRow) + 1.0;
    return !tie;
}

bool ColumnSort::trySelect(const double* column, double* values, double* rows) {
    // Ascending keys, which the samples refuse below k = m: a pass answers.
    if (selectLeadingRows(column, shape_, values, rows)) {
        return true;
    }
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
    if (scatterByBuckets(column, lowest, highest) > kMostToInsert) {
        std::uint32_t begin = 0;
        for (const std::uint32_t end : ends_) {
            if (end - begin > kMostToInsert) {
                std::sort(bucketed_.begin() + begin, bucketed_.begin() + end, KeyedRowBefore{});
            }
            begin = end;
        }
    }
    double* sortedValues = shape_.k < shape_.m ? sortedValues_.data() : values;
    double* sortedRows = sortedRows_.empty() ? rows : sortedRows_.data();
    // Equal keys past the k + 1 smallest do not matter.
    if (!insertInOrder(sortedValues, sortedRows) &&
        !smallestAreUnique([sortedValues](std::int32_t i) { return sortedValues[i]; }, shape_.m,
                           shape_.k)) {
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

}  // namespace colpick
