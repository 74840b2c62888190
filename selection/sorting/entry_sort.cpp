#include "selection/sorting/entry_sort.h"

#include <algorithm>
#include <cstddef>

#include "selection/sorting/buckets.h"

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

constexpr KeyBefore keyBefore{};

void insertionSort(SortEntry* first, SortEntry* last) {
    for (SortEntry* next = first + 1; next < last; ++next) {
        const SortEntry entry = *next;
        SortEntry* hole = next;
        // Invariant: first..hole-1 is sorted and every entry moved lies above entry.
        for (; hole > first && entry.key < hole[-1].key; --hole) {
            *hole = hole[-1];
        }
        *hole = entry;
    }
}

constexpr std::int32_t kInsertionSort = 16;

// Value buckets over the range of `count` entries. Keys are read back from
// their bits: the entries may not be in row order, and reading the column in
// random order costs more.
struct ValueBuckets {
    LinearBuckets linear;

    bool set(const SortEntry* entries, std::int32_t count, std::uint32_t bucketCount) {
        std::uint64_t least = entries[0].key;
        std::uint64_t most = least;
        for (std::int32_t i = 1; i < count; ++i) {
            least = std::min(least, entries[i].key);
            most = std::max(most, entries[i].key);
        }
        return linear.set(keyValue(least), keyValue(most), bucketCount);
    }

    std::uint32_t of(const SortEntry& entry) const { return linear(keyValue(entry.key)); }

    // Copies the entries into `out` in bucket order, stable within a bucket,
    // and leaves in ends[b] the end of bucket b in `out`. `ends` has room for
    // buckets + 1 counters.
    void scatter(const SortEntry* entries, std::int32_t count, SortEntry* out,
                 std::uint32_t* ends) const {
        distributeByBucket(
            count, linear.buckets, ends, [&](std::int32_t i) { return of(entries[i]); },
            [&](std::int32_t i, std::uint32_t slot) { out[slot] = entries[i]; });
    }
};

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
    ValueBuckets value{};
    if (!value.set(entries, count, buckets)) {
        return radixSort(entries, temp, count);
    }
    value.scatter(entries, count, temp, offsets);
    std::uint32_t begin = 0;
    for (std::uint32_t b = 0; b < buckets; ++b) {
        const std::uint32_t end = offsets[b];
        if (end - begin > static_cast<std::uint32_t>(kInsertionSort)) {
            std::sort(temp + begin, temp + end, keyBefore);
        } else if (end - begin > 1) {
            insertionSort(temp + begin, temp + end);
        }
        begin = end;
    }
    return temp;
}

SortEntry* sortWithinCache(SortEntry* entries, SortEntry* temp, std::uint32_t* offsets,
                           std::int32_t count, std::uint32_t room) {
    if (count < kSmallSort) {
        std::sort(entries, entries + count, keyBefore);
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
    ValueBuckets coarse{};
    if (!coarse.set(entries, count, buckets)) {
        return radixSort(entries, temp, count);
    }
    // Kept apart from `offsets`, which each coarse bucket's sort uses.
    std::uint32_t bounds[kMostCoarseBuckets + 1];
    coarse.scatter(entries, count, temp, bounds);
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
