// Keys and the (key, row) entries that the fast heap and the sorts move.
#pragma once

#include <cstdint>
#include <cstring>

#include "selection/heap_selection.h"
#include "selection/target.h"
#include "selection/vector128.h"

namespace colpick {

// A key beside its row: the entry of the keyed heap, and of the batched and
// long-column heaps for columns whose keys do not code.
struct KeyedRow {
    double key;
    RowNumber row;
};

// Orders keyed rows by key, strictly (an object, so that it is inlined).
struct KeyedRowBefore {
    bool operator()(const KeyedRow& a, const KeyedRow& b) const { return a.key < b.key; }
};

// A key beside its 1-based row number as a double, as the outputs hold it:
// the whole-column sort's entry, whose last pass then copies both halves out
// without converting the row (a conversion a key in that pass, which is most
// of what it does besides).
struct NumberedKey {
    double key;
    double row;
};

// The bits of a double, and the double of some bits.
inline std::uint64_t bitsOf(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

inline double doubleOf(std::uint64_t bits) {
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

#if defined(COLPICK_VECTORS)
// orderedBits below on both lanes of a vector: a zero as +0, a negative key's
// bits inverted, the sign bit set on the others.
inline vec::Integers orderedBitsPair(vec::Doubles x) {
    const vec::Integers signBit = vec::set_epi32(static_cast<int>(0x80000000u), 0, static_cast<int>(0x80000000u), 0);
    const vec::Integers bits = vec::and_si128(vec::castpd_si128(x), vec::castpd_si128(vec::cmpneq_pd(x, vec::setzero_pd())));
    const vec::Integers negative = vec::shuffle_epi32<vec::shuffleOrder(3, 3, 1, 1)>(vec::srai_epi32<31>(bits));
    return vec::xor_si128(bits, vec::or_si128(negative, signBit));
}
#endif

#if defined(COLPICK_SSE2_32BIT)
// orderedBits and keyValue below on the low lane of a vector, for 32-bit
// builds (target.h). orderedBits: negative keys flip every bit, others the
// sign bit alone; a zero is first made +0. The sign of each half, spread
// over its half, is taken from the high one.
inline vec::Integers orderedBitsVector(vec::Doubles value) {
    const vec::Integers bits = vec::and_si128(vec::castpd_si128(value),
                                       vec::castpd_si128(vec::cmpneq_sd(value, vec::setzero_pd())));
    const vec::Integers negative = vec::shuffle_epi32<vec::shuffleOrder(1, 1, 1, 1)>(vec::srai_epi32<31>(bits));
    return vec::xor_si128(bits, vec::or_si128(negative, vec::set_epi32(0, 0, static_cast<int>(0x80000000u), 0)));
}

// Keys with the sign bit set (non-negative doubles) flip it alone, others
// every bit.
inline double keyValueVector(vec::Integers key) {
    const vec::Integers high = vec::shuffle_epi32<vec::shuffleOrder(1, 1, 1, 1)>(vec::srai_epi32<31>(key));
    const vec::Integers flip = vec::or_si128(vec::xor_si128(high, vec::set1_epi32(-1)),
                                      vec::set_epi32(0, 0, static_cast<int>(0x80000000u), 0));
    return vec::cvtsd_f64(vec::castsi128_pd(vec::xor_si128(key, flip)));
}
#endif

// The bits of x, mapped so that unsigned order is the order of the doubles.
// +0 and -0 are equal keys, so both map to the pattern of +0.
inline std::uint64_t orderedBits(double x) {
#if defined(COLPICK_SSE2_32BIT)
    std::uint64_t key;
    vec::storel_epi64(reinterpret_cast<vec::Integers*>(&key), orderedBitsVector(vec::set_sd(x)));
    return key;
#else
    constexpr std::uint64_t signBit = std::uint64_t{1} << 63;
    std::uint64_t bits = 0;
    if (x != 0.0) {
        std::memcpy(&bits, &x, sizeof bits);
    }
    return (bits & signBit) != 0 ? ~bits : bits | signBit;
#endif
}

// The double whose orderedBits are `key`, except that both zeros give +0.
// Taken by reference, so that in a 32-bit build a key in memory, such as an
// entry's, can be loaded straight into a vector register: a copy in general
// registers goes there through the stack as two 32-bit halves, and the
// 8-byte load waits on both stores.
inline double keyValue(const std::uint64_t& key) {
#if defined(COLPICK_SSE2_32BIT)
    return keyValueVector(vec::loadl_epi64(reinterpret_cast<const vec::Integers*>(&key)));
#else
    constexpr std::uint64_t signBit = std::uint64_t{1} << 63;
    const std::uint64_t bits = (key & signBit) != 0 ? key ^ signBit : ~key;
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
#endif
}

// A candidate's entry: its key as ordered bits, which the radix sort takes
// digits of and which compare as integers (both zeros equal). KeyedRow keeps
// the double itself, for scans that compare it with the column's keys.
struct SortEntry {
    std::uint64_t key;
    RowNumber row;
};

// The key an entry of the sorts is ordered by (both zeros are equal as it
// compares): a bare key, a NumberedKey's or a SortEntry's.
inline double orderKey(double x) { return x; }
inline double orderKey(const NumberedKey& e) { return e.key; }
inline std::uint64_t orderKey(const SortEntry& e) { return e.key; }

// Orders the sorts' entries by key, strictly, for the standard algorithms
// (an object, not a function pointer, so that the comparison is inlined).
struct OrderKeyBefore {
    template <class Entry>
    bool operator()(const Entry& a, const Entry& b) const {
        return orderKey(a) < orderKey(b);
    }
};

}  // namespace colpick
