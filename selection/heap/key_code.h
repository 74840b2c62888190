// Heap entries of 8 bytes that order like their keys: an integer code of the
// key above the row number.
//
// A column without NaN is coded as follows. u(x) = orderedBits(x), which
// maps both zeros to +0 and orders like the doubles. With lowest = min u and
// `shift` the number of low bits on which every u agrees, the code of x is
// (u(x) - lowest) >> shift: exact, and in the same order as the keys, equal
// exactly for equal keys. The entry is code << rowBits | row, where rowBits
// holds every row below m. Then, for entries a and b,
//   a's key < b's key  <=>  a < (b & ~rowMask)
// (if a's code is less, a <= code_a << rowBits | rowMask < b & ~rowMask; if not,
// a >= code_a << rowBits >= b & ~rowMask), one AND and one integer compare.
// A column is codable when the code and the row fit in 64 bits together.
//
// Values are read back from the codes (the column would be read in random
// order); a zero is read from the column for its sign.
#pragma once

#include <cstdint>

#include "selection/sorting/ordered_keys.h"

namespace colpick {

// The bits that x needs: 0 for 0.
inline int bitWidth(std::uint64_t x) {
#if defined(__GNUC__)
    return x == 0 ? 0 : 64 - __builtin_clzll(x);
#else
    int width = 0;
    for (; x != 0; x >>= 1) {
        ++width;
    }
    return width;
#endif
}

// The low zero bits of x != 0.
inline int trailingZeros(std::uint64_t x) {
#if defined(__GNUC__)
    return __builtin_ctzll(x);
#else
    int zeros = 0;
    for (; (x & 1) == 0; x >>= 1) {
        ++zeros;
    }
    return zeros;
#endif
}

// How the keys of one column are coded.
struct KeyCode {
    std::uint64_t lowest;   // the least ordered bits
    int shift;              // low bits common to every key's ordered bits
    int rowBits;            // bits of the row number
    std::uint64_t rowMask;  // (1 << rowBits) - 1

    std::uint64_t entry(double x, std::int32_t row) const {
        return ((orderedBits(x) - lowest) >> shift) << rowBits | static_cast<std::uint64_t>(row);
    }
    std::int32_t row(std::uint64_t entry) const { return static_cast<std::int32_t>(entry & rowMask); }
    // The key's value; a zero comes back as +0 (the caller reads its sign).
    double value(std::uint64_t entry) const { return keyValue(((entry >> rowBits) << shift) + lowest); }
};

// The strict key comparison of two entries.
struct CodedLess {
    std::uint64_t keyMask;  // ~rowMask
    bool operator()(std::uint64_t a, std::uint64_t b) const { return a < (b & keyMask); }
};

enum class ColumnCoding { codable, allEqual, notCodable };

// Reads the column (m >= 1 keys) once: NaN or a code too wide make it
// notCodable; a column of equal keys (zeros of both signs included) is
// allEqual.
inline ColumnCoding codeColumn(const double* column, std::int32_t m, KeyCode* code) {
    const std::uint64_t first = orderedBits(column[0]);
    std::uint64_t lowest = first;
    std::uint64_t highest = first;
    std::uint64_t differing = 0;
    int nan = 0;
    for (std::int32_t i = 0; i < m; ++i) {
        const double x = column[i];
        nan |= static_cast<int>(x != x);
        const std::uint64_t u = orderedBits(x);
        lowest = u < lowest ? u : lowest;
        highest = u > highest ? u : highest;
        differing |= u ^ first;
    }
    if (nan != 0) {
        return ColumnCoding::notCodable;
    }
    if (differing == 0) {
        return ColumnCoding::allEqual;
    }
    const int shift = trailingZeros(differing);
    const int rowBits = m > 1 ? bitWidth(static_cast<std::uint64_t>(m - 1)) : 1;
    if (bitWidth((highest - lowest) >> shift) + rowBits > 64) {
        return ColumnCoding::notCodable;
    }
    *code = KeyCode{lowest, shift, rowBits, (std::uint64_t{1} << rowBits) - 1};
    return ColumnCoding::codable;
}

}  // namespace colpick
