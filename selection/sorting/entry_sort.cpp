#include "selection/sorting/entry_sort.h"

#include <algorithm>
#include <cstddef>

#include "selection/sorting/bucket_sort.h"

namespace colpick {
namespace {

constexpr std::int32_t kSmallSort = 64;

// Sorts entries by key: least significant digit first, each pass stable,
// passes on which every key has the same digit left out. Returns the array
// (entries or temp) that holds the result.
SortEntry* radixSort(SortEntry* entries, SortEntry* temp, std::int32_t count) {
    constexpr int digitBits = 11;
    constexpr int digits = (64 + digitBits - 1) / digitBits;
    constexpr std::uint32_t buckets = 1u << digitBits;
    std::uint32_t histogram[digits][buckets] = {};
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint64_t key = entries[i].key;
        for (int d = 0; d < digits; ++d) {
            ++histogram[d][(key >> (d * digitBits)) & (buckets - 1)];
        }
    }
    SortEntry* from = entries;
    SortEntry* to = temp;
    for (int d = 0; d < digits; ++d) {
        const int shift = d * digitBits;
        std::uint32_t* offsets = histogram[d];
        if (offsets[(from[0].key >> shift) & (buckets - 1)] == static_cast<std::uint32_t>(count)) {
            continue;
        }
        std::uint32_t total = 0;
        for (std::uint32_t b = 0; b < buckets; ++b) {
            const std::uint32_t size = offsets[b];
            offsets[b] = total;
            total += size;
        }
        for (std::int32_t i = 0; i < count; ++i) {
            to[offsets[(from[i].key >> shift) & (buckets - 1)]++] = from[i];
        }
        std::swap(from, to);
    }
    return from;
}

// `buckets` buckets by value over the range of `count` entries, found from
// their bits: the entries may not be in row order, and reading the column in
// random order costs more. False when the range is not a finite positive
// double (the radix sort takes those).
bool valueBucketsOver(const SortEntry* entries, std::int32_t count, std::uint32_t buckets,
                      LinearBuckets* byValue) {
    std::uint64_t least = entries[0].key;
    std::uint64_t most = least;
    for (std::int32_t i = 1; i < count; ++i) {
        least = std::min(least, entries[i].key);
        most = std::max(most, entries[i].key);
    }
    return byValue->set(keyValue(least), keyValue(most), buckets);
}

// Sorts entries by key with a bucket per entry or so, the bucket growing
// linearly with the key's value (LinearBuckets). Keys spread over their range
// give buckets of an entry or two; crowded keys fall back to a comparison sort
// inside their bucket. Columns whose range is not a finite positive double go
// to the radix sort. `offsets` has room for
// `room` + 1 counters, room >= count. Returns the array that holds the result.
SortEntry* valueBucketSort(SortEntry* entries, SortEntry* temp,
                           std::uint32_t* offsets, std::int32_t count, std::uint32_t room) {
    // At least one bucket for two entries; up to two for one where there is
    // room: buckets of more than one entry are then rare, and the pass over
    // the buckets seldom stops to sort one.
    const auto entryCount = static_cast<std::uint64_t>(count);
    std::uint64_t wanted = 1;
    while (wanted <= entryCount / 2 || (wanted < 2 * entryCount && 2 * wanted <= room)) {
        wanted *= 2;
    }
    const auto buckets = static_cast<std::uint32_t>(wanted);
    LinearBuckets byValue{};
    if (!valueBucketsOver(entries, count, buckets, &byValue)) {
        return radixSort(entries, temp, count);
    }
    const Bucketed bucketed =
        sortByBuckets(FromEntries<SortEntry>{entries}, count, buckets, byValue, offsets, temp, count);
    if (!bucketed.inOrder) {
        insertInPlace(temp, bucketed.ordered);
    }
    return temp;
}

SortEntry* sortWithinCache(SortEntry* entries, SortEntry* temp, std::uint32_t* offsets,
                           std::int32_t count, std::uint32_t room) {
    if (count < kSmallSort) {
        std::sort(entries, entries + count, OrderKeyBefore{});
        return entries;
    }
    return valueBucketSort(entries, temp, offsets, count, room);
}

constexpr std::int32_t kTwoLevels = 1 << 14;
constexpr std::uint32_t kMostCoarseBuckets = 1024;

// For many entries, one bucket per entry means scattering them across memory
// far larger than the caches. A first pass into at most 1,024 coarse buckets
// by value (the same linear map, coarser) writes a few streams at a time;
// each coarse bucket, a few hundred entries, is then sorted in cache.
// Returns the array that holds the result.
SortEntry* twoLevelBucketSort(SortEntry* entries, SortEntry* temp, std::uint32_t* offsets,
                              std::int32_t count) {
    std::uint32_t buckets = 1;
    while (buckets < kMostCoarseBuckets && buckets <= static_cast<std::uint32_t>(count) / 512) {
        buckets *= 2;
    }
    LinearBuckets coarse{};
    if (!valueBucketsOver(entries, count, buckets, &coarse)) {
        return radixSort(entries, temp, count);
    }
    // Kept apart from `offsets`, which each coarse bucket's sort uses.
    std::uint32_t bounds[kMostCoarseBuckets + 1];
    distributeByBucket(FromEntries<SortEntry>{entries}, count, buckets, coarse, bounds, temp);
    std::uint32_t begin = 0;
    for (std::uint32_t b = 0; b < buckets; ++b) {
        const std::uint32_t end = bounds[b];
        const auto size = static_cast<std::int32_t>(end - begin);
        if (size > 0) {
            const SortEntry* sorted = sortWithinCache(temp + begin, entries + begin, offsets, size,
                                                      static_cast<std::uint32_t>(count));
            if (sorted != entries + begin) {
                std::copy(sorted, sorted + size, entries + begin);
            }
        }
        begin = end;
    }
    return entries;
}

}  // namespace

SortEntry* sortEntries(SortEntry* entries, SortEntry* temp, std::uint32_t* offsets,
                       std::int32_t count) {
    if (count < kTwoLevels) {
        return sortWithinCache(entries, temp, offsets, count, static_cast<std::uint32_t>(count));
    }
    return twoLevelBucketSort(entries, temp, offsets, count);
}

}  // namespace colpick
