// Keys and the (key, row) entries that the fast heap and the sorts move.
#pragma once

#include <cstdint>
#include <cstring>

#include "selection/heap_selection.h"

namespace colpick {

// A key beside its row: the fast heap's entry, and the whole-column sort's.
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

struct NumberedKeyBefore {
    bool operator()(const NumberedKey& a, const NumberedKey& b) const { return a.key < b.key; }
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

// A candidate's entry: its key as ordered bits, which the radix sort takes
// digits of and which compare as integers (both zeros equal). KeyedRow keeps
// the double itself, for scans that compare it with the column's keys.
struct SortEntry {
    std::uint64_t key;
    RowNumber row;
};

// Orders entries by key, for the standard algorithms (an object, not a
// function pointer, so that the comparison is inlined).
struct KeyBefore {
    bool operator()(const SortEntry& a, const SortEntry& b) const { return a.key < b.key; }
};

}  // namespace colpick
