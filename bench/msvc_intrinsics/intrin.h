// The MSVC bit-scan intrinsics that selection/target.h calls, for the
// benchmark of its MSVC branches built with g++ (msvc_branch_bench.sh). MSVC
// compiles each to one bsf or bsr instruction; here each is that instruction
// through the GCC builtin, so that the benchmark times the MSVC branches' own
// code around them. (The test build's shim in tests/builds/msvc is written as
// plain loops instead, to share nothing with the builtins it stands in for.)
// When mask is 0 the intrinsic returns 0 and leaves *index undefined, and no
// caller reads it then.
#pragma once

#include <cstdint>
#include <xmmintrin.h>

inline unsigned char _BitScanForward(unsigned long* index, unsigned long mask) {
    *index = mask != 0 ? static_cast<unsigned long>(__builtin_ctz(static_cast<std::uint32_t>(mask))) : 0;
    return mask != 0;
}
inline unsigned char _BitScanReverse(unsigned long* index, unsigned long mask) {
    *index = mask != 0 ? static_cast<unsigned long>(31 - __builtin_clz(static_cast<std::uint32_t>(mask))) : 0;
    return mask != 0;
}
inline unsigned char _BitScanForward64(unsigned long* index, std::uint64_t mask) {
    *index = mask != 0 ? static_cast<unsigned long>(__builtin_ctzll(mask)) : 0;
    return mask != 0;
}
inline unsigned char _BitScanReverse64(unsigned long* index, std::uint64_t mask) {
    *index = mask != 0 ? static_cast<unsigned long>(63 - __builtin_clzll(mask)) : 0;
    return mask != 0;
}
