// The few MSVC intrinsics that selection/target.h calls, for the test build
// that compiles the core's MSVC branches with g++ (tests/builds). Each does
// what Microsoft's documentation of the intrinsic says, written as plain
// loops so that it shares nothing with the GCC builtins it stands in for:
//   _BitScanForward / _BitScanForward64: the index of the lowest set bit of
//     mask into *index; returns 0 when mask is 0 (then *index is undefined),
//     nonzero otherwise;
//   _BitScanReverse / _BitScanReverse64: the same for the highest set bit;
//   _mm_prefetch: a hint only (xmmintrin.h, which MSVC's intrin.h includes).
// Where the documentation leaves *index undefined, these write a value no
// caller may use, so that a caller reading it gives wrong results.
#pragma once

#include <cstdint>
#include <xmmintrin.h>

namespace colpick_msvc_shim {
constexpr unsigned long kUndefinedIndex = 0xbadu;

template <typename Word>
unsigned char scanForward(unsigned long* index, Word mask) {
    if (mask == 0) {
        *index = kUndefinedIndex;
        return 0;
    }
    unsigned long bit = 0;
    while (((mask >> bit) & 1u) == 0) {
        ++bit;
    }
    *index = bit;
    return 1;
}

template <typename Word>
unsigned char scanReverse(unsigned long* index, Word mask) {
    if (mask == 0) {
        *index = kUndefinedIndex;
        return 0;
    }
    unsigned long bit = sizeof(Word) * 8 - 1;
    while (((mask >> bit) & 1u) == 0) {
        --bit;
    }
    *index = bit;
    return 1;
}
}  // namespace colpick_msvc_shim

// MSVC's unsigned long is 32 bits wide; the masks are passed as such.
inline unsigned char _BitScanForward(unsigned long* index, unsigned long mask) {
    return colpick_msvc_shim::scanForward(index, static_cast<std::uint32_t>(mask));
}
inline unsigned char _BitScanReverse(unsigned long* index, unsigned long mask) {
    return colpick_msvc_shim::scanReverse(index, static_cast<std::uint32_t>(mask));
}
inline unsigned char _BitScanForward64(unsigned long* index, std::uint64_t mask) {
    return colpick_msvc_shim::scanForward(index, mask);
}
inline unsigned char _BitScanReverse64(unsigned long* index, std::uint64_t mask) {
    return colpick_msvc_shim::scanReverse(index, mask);
}
