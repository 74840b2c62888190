// Selection by sorting, for columns where only one result is possible.
//
// When a column has no NaN, its k smallest keys are strictly increasing, and
// the k-th of them is strictly less than every key left out, the heap
// selection can only yield those k rows in ascending order; so can any exact
// sort. This sorts the candidate keys (by value buckets, several times faster
// than a heap sort for large k), proves those conditions, and
// reports failure otherwise, so that the caller runs the heap selection.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace colpick {

// The bits of x, mapped so that unsigned order is the order of the doubles.
// +0 and -0 are equal keys, so both map to the pattern of +0.
inline std::uint64_t orderedBits(double x) {
    constexpr std::uint64_t signBit = std::uint64_t{1} << 63;
    std::uint64_t bits = 0;
    if (x != 0.0) {
        std::memcpy(&bits, &x, sizeof bits);
    }
    return (bits & signBit) != 0 ? ~bits : bits | signBit;
}

// The double whose orderedBits are `key`, except that both zeros give +0.
inline double keyValue(std::uint64_t key) {
    constexpr std::uint64_t signBit = std::uint64_t{1} << 63;
    const std::uint64_t bits = (key & signBit) != 0 ? key ^ signBit : ~key;
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// Buckets linear in the keys' values: (x - lowest) * scale, truncated, never
// decreases as x grows, under any rounding, so bucket order never contradicts
// key order. Keys above the range share the last bucket.
struct LinearBuckets {
    double lowest;
    double scale;
    std::uint32_t buckets;

    // `count` buckets over least..most, for keys not below least. False when
    // the range is not a finite positive double, or too narrow for a finite
    // scale.
    bool set(double least, double most, std::uint32_t count);

    std::uint32_t operator()(double x) const {
        const auto bucket = static_cast<std::uint32_t>((x - lowest) * scale);
        return bucket < buckets ? bucket : buckets - 1;
    }
};

// A counting sort's distribution of `count` items over `buckets` buckets,
// stable within a bucket: bucketOf(i) is item i's bucket, place(i, slot)
// puts item i at `slot`. Leaves in ends[b] (buckets + 1 counters) the end of
// bucket b; returns the size of the largest bucket.
template <class BucketOf, class Place>
std::uint32_t distributeByBucket(std::int32_t count, std::uint32_t buckets, std::uint32_t* ends,
                                 BucketOf bucketOf, Place place) {
    std::fill(ends, ends + buckets + 1, 0u);
    for (std::int32_t i = 0; i < count; ++i) {
        ++ends[bucketOf(i) + 1];
    }
    std::uint32_t largest = 0;
    for (std::uint32_t b = 1; b <= buckets; ++b) {
        largest = std::max(largest, ends[b]);
        ends[b] += ends[b - 1];
    }
    // ends[b] starts as the first slot of bucket b and ends as its end.
    for (std::int32_t i = 0; i < count; ++i) {
        place(i, ends[bucketOf(i)]++);
    }
    return largest;
}

struct SortEntry {
    std::uint64_t key;  // the key's bits, ordered like the doubles
    std::int32_t row;
};

// Orders entries by key, for the standard algorithms (an object, not a
// function pointer, so that the comparison is inlined).
struct KeyBefore {
    bool operator()(const SortEntry& a, const SortEntry& b) const { return a.key < b.key; }
};

// Working storage for a column of m keys.
struct SortScratch {
    SortEntry* entries;      // m entries
    SortEntry* temp;         // m entries
    std::uint32_t* offsets;  // m + 1 counters
};

// An upper bound on the k-th smallest key of `column` (m keys), estimated
// from evenly spaced samples, infinite for k = m. Returns false when the
// samples show a NaN, a tie below the bound, or keys in ascending order:
// then the heap selection is cheaper, or bound to decide anyway.
bool estimateBound(const double* column, std::int32_t m, std::int32_t k, double* bound);

// Tries the selection of k >= 1 rows of `column` (m keys). On success writes
// the k values and 1-based rows (unless `rows` is null) and returns true; on
// failure writes nothing and returns false.
bool selectDistinct(const double* column, std::int32_t m, std::int32_t k,
                    const SortScratch& scratch, double* values, double* rows);

// Sorts `count` entries of keys that are not NaN by key, using `temp` (count
// entries) and `offsets` (count + 1 counters). Returns the array (entries or
// temp) that holds the result.
SortEntry* sortCandidates(SortEntry* entries, SortEntry* temp,
                          std::uint32_t* offsets, std::int32_t count);

// Given the candidates sorted by key, every key of the column that is not a
// candidate being greater than each candidate's: when the k smallest are
// strictly increasing and the k-th is strictly less than the next, writes
// their values and 1-based rows (unless `rows` is null) and returns true;
// otherwise writes nothing and returns false.
bool writeUniqueSelection(const double* column, const SortEntry* sorted, std::int32_t count,
                          std::int32_t k, double* values, double* rows);

}  // namespace colpick
