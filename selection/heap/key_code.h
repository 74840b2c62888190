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
//
// Keys on a grid of a power of two (integers, keys rounded to a number of
// binary places) have a narrower code still, their distance from the least
// key in steps of the grid: a Grid, found by codeColumnOnGrid.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "selection/heap/key_blocks.h"
#include "selection/target.h"
#include "selection/vector128.h"
#include "selection/sorting/grid.h"
#include "selection/sorting/ordered_keys.h"

namespace colpick {

// How the keys of one column are coded.
struct KeyCode {
    std::uint64_t lowest;   // the least ordered bits
    int shift;              // low bits common to every key's ordered bits
    int rowBits;            // bits of the row number
    std::uint64_t rowMask;  // (1 << rowBits) - 1
    int codeBits = 0;       // bits of the greatest code, at most 64 - rowBits
    std::uint64_t highest = 0;  // the greatest ordered bits

    std::uint64_t entry(double x, std::int32_t row) const {
        return ((orderedBits(x) - lowest) >> shift) << rowBits | static_cast<std::uint64_t>(row);
    }
    std::int32_t row(std::uint64_t entry) const { return static_cast<std::int32_t>(entry & rowMask); }
    // The key's value; a zero comes back as +0 (the caller reads its sign).
    double value(std::uint64_t entry) const { return keyValue(((entry >> rowBits) << shift) + lowest); }

    // The code alone, for heaps that keep the rows apart: codes compare as
    // their keys do, and equal keys have equal codes.
    std::uint64_t code(double x) const { return (orderedBits(x) - lowest) >> shift; }
    // The key of a code; a zero comes back as +0.
    double codeValue(std::uint64_t code) const { return keyValue((code << shift) + lowest); }

    // code() and codeValue() for codes below 2^32. In 32-bit builds they work
    // in a vector register, where the 64-bit subtraction, addition and
    // shifts take one instruction each.
    std::uint32_t narrowCode(double x) const {
#if defined(COLPICK_SSE2_32BIT)
        const vec::Integers least = vec::loadl_epi64(reinterpret_cast<const vec::Integers*>(&lowest));
        const vec::Integers offset = vec::sub_epi64(orderedBitsVector(vec::set_sd(x)), least);
        return static_cast<std::uint32_t>(vec::cvtsi128_si32(vec::srl_epi64(offset, vec::cvtsi32_si128(shift))));
#else
        return static_cast<std::uint32_t>(code(x));
#endif
    }
    double narrowCodeValue(std::uint32_t narrow) const {
#if defined(COLPICK_SSE2_32BIT)
        const vec::Integers least = vec::loadl_epi64(reinterpret_cast<const vec::Integers*>(&lowest));
        const vec::Integers shifted = vec::sll_epi64(vec::cvtsi32_si128(static_cast<int>(narrow)), vec::cvtsi32_si128(shift));
        return keyValueVector(vec::add_epi64(shifted, least));
#else
        return codeValue(narrow);
#endif
    }
};

// The strict key comparison of two entries.
struct CodedLess {
    std::uint64_t keyMask;  // ~rowMask
    bool operator()(std::uint64_t a, std::uint64_t b) const { return a < (b & keyMask); }
};

// tooWide: no NaN and not all equal, but the code and the row need more
// than 64 bits; `code` is then filled as for a codable column, with its
// codeBits past 64 - rowBits (coarse_codes.h narrows it).
enum class ColumnCoding { codable, allEqual, tooWide, notCodable };

#if defined(COLPICK_VECTORS)
namespace detail {

// codeColumn's pass over pairs of keys, for m >= 2.
inline ColumnCoding codeColumnByPairs(const double* column, std::int32_t m, KeyCode* code) {
    constexpr std::int32_t kScanAhead = kFetchAhead;
    const std::uint64_t first = orderedBits(column[0]);
    const std::uint64_t firstPair[2] = {first, first};
    const vec::Integers firstBits = vec::loadu_si128(reinterpret_cast<const vec::Integers*>(firstPair));
    // Two sets of accumulators, so that the minimum's latency does not bound
    // the pass.
    vec::Doubles lowest[2] = {vec::set1_pd(column[0]), vec::set1_pd(column[0])};
    vec::Doubles highest[2] = {lowest[0], lowest[0]};
    vec::Doubles unordered[2] = {vec::setzero_pd(), vec::setzero_pd()};
    vec::Integers differing[2] = {vec::setzero_si128(), vec::setzero_si128()};
    const auto take = [&](int set, const double* pair) {
        const vec::Doubles x = vec::loadu_pd(pair);
        lowest[set] = vec::min_pd(lowest[set], x);
        highest[set] = vec::max_pd(highest[set], x);
        unordered[set] = vec::or_pd(unordered[set], vec::cmpunord_pd(x, x));
        differing[set] = vec::or_si128(differing[set], vec::xor_si128(orderedBitsPair(x), firstBits));
    };
    std::int32_t i = 0;
    // Invariant: the accumulators cover rows 0..i-1 (and row 0 once more).
    for (; i + 4 <= m; i += 4) {
        if (m - i > kScanAhead) {
            fetchLine(column + i + kScanAhead);
        }
        take(0, column + i);
        take(1, column + i + 2);
    }
    for (; i + 2 <= m; i += 2) {
        take(0, column + i);
    }
    lowest[0] = vec::min_pd(lowest[0], lowest[1]);
    highest[0] = vec::max_pd(highest[0], highest[1]);
    const vec::Doubles unorderedAll = vec::or_pd(unordered[0], unordered[1]);
    const vec::Integers differingAll = vec::or_si128(differing[0], differing[1]);
    std::uint64_t differPair[2];
    vec::storeu_si128(reinterpret_cast<vec::Integers*>(differPair), differingAll);
    std::uint64_t differ = differPair[0] | differPair[1];
    bool nan = vec::movemask_pd(unorderedAll) != 0;
    vec::Doubles lowestAll = lowest[0];
    vec::Doubles highestAll = highest[0];
    if (i < m) {
        const double x = column[i];
        lowestAll = vec::min_pd(lowestAll, vec::set1_pd(x));
        highestAll = vec::max_pd(highestAll, vec::set1_pd(x));
        nan = nan || x != x;
        differ |= orderedBits(x) ^ first;
    }
    if (nan) {
        return ColumnCoding::notCodable;
    }
    if (differ == 0) {
        return ColumnCoding::allEqual;
    }
    const double least = std::min(vec::cvtsd_f64(lowestAll), vec::cvtsd_f64(vec::unpackhi_pd(lowestAll, lowestAll)));
    const double greatest =
        std::max(vec::cvtsd_f64(highestAll), vec::cvtsd_f64(vec::unpackhi_pd(highestAll, highestAll)));
    const std::uint64_t low = orderedBits(least);
    const int shift = trailingZeros(differ);
    const int rowBits = bitWidth(static_cast<std::uint64_t>(m - 1));
    const int codeBits = bitWidth((orderedBits(greatest) - low) >> shift);
    *code = KeyCode{low, shift, rowBits, (std::uint64_t{1} << rowBits) - 1, codeBits, orderedBits(greatest)};
    return codeBits + rowBits > 64 ? ColumnCoding::tooWide : ColumnCoding::codable;
}

}  // namespace detail
#endif

// Reads the column (m >= 1 keys) once: NaN makes it notCodable, a code too
// wide tooWide; a column of equal keys (zeros of both signs included) is
// allEqual. With vectors, in one pass over pairs of keys: the least and the
// greatest key are found as doubles (a minimum of -0 and +0 may be either,
// which code alike), NaN is noted on the way, and the ordered bits of each
// key are formed in the vector to collect the bits on which they differ
// (0.6 ns a key, against 2 key by key, on a column beyond the second-level
// cache).
inline ColumnCoding codeColumn(const double* column, std::int32_t m, KeyCode* code) {
#if defined(COLPICK_VECTORS)
    if (m >= 2) {
        return detail::codeColumnByPairs(column, m, code);
    }
#endif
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
    const int codeBits = bitWidth((highest - lowest) >> shift);
    *code = KeyCode{lowest, shift, rowBits, (std::uint64_t{1} << rowBits) - 1, codeBits, highest};
    return codeBits + rowBits > 64 ? ColumnCoding::tooWide : ColumnCoding::codable;
}

namespace detail {

// The vector test of the grid works in doubles: y = x / step is an integer,
// found by adding and taking away 1.5 * 2^52, which rounds any |y| < 2^51 to
// an integer (larger ones are refused), and y * step is x again (so no bit
// was lost below the least normal).
constexpr double kRoundingOffset = 6755399441055744.0;  // 1.5 * 2^52
constexpr double kLargestRounded = 2251799813685248.0;  // 2^51

// The same test of one key on its bits: x is an integer below 2^51 in
// magnitude times 2^e. That trick is not used here, because it only rounds
// where doubles are computed as doubles: a 32-bit x86 build without SSE2 math
// keeps intermediates in 80-bit registers, where (y + 1.5 * 2^52) - 1.5 * 2^52
// is y again for every y, and a key off the grid would pass.
inline bool onGrid(double x, int e) {
    constexpr int kMantissaBits = 52;
    constexpr int kExponentBias = 1075;  // x = significand * 2^(field - 1075)
    const std::uint64_t bits = bitsOf(x) & ~(std::uint64_t{1} << 63);
    if (bits == 0) {
        return true;  // a zero of either sign: 0 steps
    }
    const int field = static_cast<int>(bits >> kMantissaBits);
    if (field == 0x7ff) {
        return false;  // infinite or NaN
    }
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << kMantissaBits) - 1);
    const std::uint64_t significand = field == 0 ? fraction : fraction | std::uint64_t{1} << kMantissaBits;
    const int power = (field == 0 ? 1 : field) - kExponentBias;  // x = significand * 2^power
    // x / 2^e = significand * 2^(power - e): an integer when the shift keeps
    // every set bit, below 2^51 when it is at most 51 bits wide.
    const int shift = power - e;
    return shift + trailingZeros(significand) >= 0 && bitWidth(significand) + shift <= 51;
}

}  // namespace detail

// For a codable column (codeColumn's `code`), finds the grid whose codes
// take `bits` bits (at most 31) and tests that every key lies on it, in one
// pass that stops at the first key off the grid: a narrower code than the
// ordered bits (integers 0..999 take 10 bits so, where their ordered bits
// differ in 20).
inline bool codeColumnOnGrid(const double* column, std::int32_t m, const KeyCode& code, int bits, Grid* grid) {
    const double least = keyValue(code.lowest);
    Grid found{};
    if (!gridOver(least, keyValue(code.highest) - least, bits, &found)) {
        return false;
    }
    const int e = std::ilogb(found.step);  // step = 2^e, exactly
    std::int32_t i = 0;
#if defined(COLPICK_VECTORS)
    const vec::Doubles scales = vec::set1_pd(found.scale);
    const vec::Doubles steps = vec::set1_pd(found.step);
    const vec::Doubles offset = vec::set1_pd(detail::kRoundingOffset);
    const vec::Doubles largest = vec::set1_pd(detail::kLargestRounded);
    const vec::Doubles signBits = vec::set1_pd(-0.0);
    // Invariant: rows 0..i-1 lie on the grid.
    for (; i + detail::kKeyBlock <= m; i += detail::kKeyBlock) {
        if (m - i > detail::kFetchAhead) {
            detail::fetchLine(column + i + detail::kFetchAhead);
            detail::fetchLine(column + i + detail::kFetchAhead + detail::kKeyBlock / 2);
        }
        vec::Doubles off = vec::setzero_pd();
        for (std::int32_t j = 0; j < detail::kKeyBlock; j += 2) {
            const vec::Doubles x = vec::loadu_pd(column + i + j);
            const vec::Doubles y = vec::mul_pd(x, scales);
            const vec::Doubles rounded = vec::sub_pd(vec::add_pd(y, offset), offset);
            const vec::Doubles fits = vec::cmplt_pd(vec::andnot_pd(signBits, y), largest);
            const vec::Doubles exact = vec::and_pd(vec::cmpeq_pd(rounded, y), vec::cmpeq_pd(vec::mul_pd(y, steps), x));
            off = vec::or_pd(off, vec::andnot_pd(vec::and_pd(fits, exact), vec::castsi128_pd(vec::set1_epi32(-1))));
        }
        if (vec::movemask_pd(off) != 0) {
            return false;
        }
    }
#endif
    for (; i < m; ++i) {
        if (!detail::onGrid(column[i], e)) {
            return false;
        }
    }
    *grid = found;
    return true;
}

}  // namespace colpick
