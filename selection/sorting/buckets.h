// The buckets of the bucket sort (bucket_sort.h): by value, or by the bits
// of the keys' ordered patterns.
#pragma once

#include <algorithm>
#include <cstdint>

#include "selection/sorting/ordered_keys.h"
#include "selection/target.h"

namespace colpick {

// Buckets linear in the keys' values: (x - lowest) * scale, truncated, never
// decreases as x grows, under any rounding, so bucket order never contradicts
// key order. Keys above the range share the last bucket.
struct LinearBuckets {
    double lowest;
    double scale;
    std::uint32_t buckets;
    double last = 0;  // the last bucket (at most 2^31 - 1, which takes the keys above)

    // `count` buckets over least..most, for keys not below least. False when
    // the range is not a finite positive double, or too narrow for a finite
    // scale.
    bool set(double least, double most, std::uint32_t count);

    // Clamped to the last bucket before it is truncated, the bucket fits a
    // signed 32-bit conversion, one instruction in every x86 build (an
    // unsigned one takes several in a 32-bit build).
    std::uint32_t operator()(double x) const {
        const double bucket = detail::roundedToDouble(detail::roundedToDouble(x - lowest) * scale);
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(bucket < last ? bucket : last));
    }
};

// For keys whose range is not a finite positive double (an infinity, or keys
// so close that buckets / range overflows): the leading bits of the key's
// ordered bit pattern above the lowest one, which also never decrease,
// as the key grows. Both zeros have the same pattern, hence the same bucket.
struct BitsBucket {
    std::uint64_t lowest;
    int shift;

    std::uint32_t operator()(double x) const {
        return static_cast<std::uint32_t>((orderedBits(x) - lowest) >> shift);
    }
};

// Buckets by bits over lowest..highest, the fewest leading bits that give
// at most `buckets` of them.
inline BitsBucket bitsBucketsOver(double lowest, double highest, std::uint32_t buckets) {
    const std::uint64_t lowestBits = orderedBits(lowest);
    const std::uint64_t spread = orderedBits(highest) - lowestBits;
    int shift = 0;
    while ((spread >> shift) >= buckets) {
        ++shift;
    }
    return BitsBucket{lowestBits, shift};
}

}  // namespace colpick
