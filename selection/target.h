// What this build may use beyond standard C++: its vector instructions and
// its compiler's bit and prefetch intrinsics. Decided here and nowhere else;
// every other file tests COLPICK_VECTORS (and vector128.h the form) and calls
// the helpers below.
//
// COLPICK_SSE2 is set when the compiler may emit SSE2 for us:
//   - g++ and clang: __SSE2__ (every x86-64 build; a 32-bit x86 build with
//     -msse2 -mfpmath=sse). A 32-bit build with SSE2 but x87 math (-msse2
//     alone) is not among them: its doubles pass through x87 registers
//     between the vector steps, which quiets the signalling NaNs the vector
//     paths hold, so it compiles the portable branches, as an x87 build does;
//   - MSVC: _M_X64 (SSE2 belongs to x86-64), or _M_IX86_FP >= 2 (a 32-bit build
//     with /arch:SSE2 or above, MSVC's default).
// COLPICK_NEON is set for arm64 (below). A build may define COLPICK_PORTABLE
// to compile the portable branches only, as a build for a processor without
// either does; the tests build that way too, so that those branches give the
// same results.
//
// Every result is the same in every build: the vector paths and the portable
// branches compute the same bits, and neither relies on how the compiler
// rounds intermediate doubles (a 32-bit x86 build without SSE2 math keeps
// them in 80-bit registers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if !defined(COLPICK_PORTABLE) &&                                                                \
    ((defined(__SSE2__) && (!defined(__i386__) || defined(__SSE2_MATH__))) || defined(_M_X64) || \
     (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#define COLPICK_SSE2 1
#include <emmintrin.h>
#endif

// COLPICK_NEON is set for arm64 with g++ or clang (NEON is part of every
// arm64 processor), little-endian as every arm64 host is. MSVC's arm64
// compiler is not among them: its NEON types differ, and no build here tries
// them; it compiles the portable branches.
#if !defined(COLPICK_PORTABLE) && defined(__aarch64__) && defined(__ARM_NEON) && \
    !defined(__ARM_BIG_ENDIAN) && !defined(_MSC_VER)
#define COLPICK_NEON 1
#endif

// COLPICK_VECTORS: the build has 128-bit vectors, in either form; the vector
// paths are written once over vector128.h, which holds both forms.
#if defined(COLPICK_SSE2) || defined(COLPICK_NEON)
#define COLPICK_VECTORS 1
#endif

// COLPICK_X87_MATH is set when the build does its double arithmetic in x87
// registers (a 32-bit x86 build without SSE2 math: g++'s default there, or
// MSVC's /arch:IA32). Such a build moves doubles through those registers too,
// and loading a signalling NaN there quiets it (7ff0...0123 becomes
// 7ff8...0123): where a NaN can reach the values returned, they are copied
// from the column as bits (copyBits), and a copy a path holds is written only
// when this is unset (writeHeldKey, writeDecodedKey). _M_IX86 is read for
// MSVC only: MinGW-w64's headers define it too (as 600), without
// _M_IX86_FP, whatever the arithmetic.
#if (defined(__i386__) && !defined(__SSE2_MATH__)) ||                      \
    ((defined(_MSC_VER) || defined(COLPICK_AS_MSVC)) && defined(_M_IX86) && \
     !(defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#define COLPICK_X87_MATH 1
#endif

// COLPICK_SSE2_32BIT: SSE2 on 32-bit x86, where a 64-bit integer takes two
// general registers and moves to and from a vector register through memory
// (two 4-byte stores read back as one 8-byte load, which the processor
// cannot forward). Code that turns key bits into doubles and back does it in
// vector registers there.
#if defined(COLPICK_SSE2) && (defined(__i386__) || defined(_M_IX86))
#define COLPICK_SSE2_32BIT 1
#endif

// COLPICK_AS_MSVC stands for _MSC_VER in the test build that compiles the
// MSVC branches with g++ (tests/builds): defining _MSC_VER itself there would
// send GoogleTest and the standard library down their MSVC paths too.
#if (defined(_MSC_VER) && !defined(__clang__)) || defined(COLPICK_AS_MSVC)
#define COLPICK_MSVC_INTRINSICS 1
#include <intrin.h>
#elif defined(__GNUC__) || defined(__clang__)
#define COLPICK_GNU_BUILTINS 1
#endif

namespace colpick {

// COLPICK_VECTORS as a constant, for the plans that choose a way by it.
constexpr bool kHaveVectors =
#if defined(COLPICK_VECTORS)
    true;
#else
    false;
#endif

// The vector registers that a build's lanes have: 16 on x86-64, 8 on 32-bit
// x86, 32 with NEON, none without vectors. The plans read it where a way's
// registers run out.
constexpr int kVectorRegisters =
#if defined(COLPICK_SSE2_32BIT)
    8;
#elif defined(COLPICK_SSE2)
    16;
#elif defined(COLPICK_NEON)
    32;
#else
    0;
#endif

// The bits that x needs: 0 for 0.
inline int bitWidth(std::uint64_t x) {
#if defined(COLPICK_GNU_BUILTINS)
    return x == 0 ? 0 : 64 - __builtin_clzll(x);
#elif defined(COLPICK_MSVC_INTRINSICS) && (defined(_M_X64) || defined(_M_ARM64))
    unsigned long index = 0;
    return _BitScanReverse64(&index, x) ? static_cast<int>(index) + 1 : 0;
#elif defined(COLPICK_MSVC_INTRINSICS)
    unsigned long index = 0;
    if (_BitScanReverse(&index, static_cast<unsigned long>(x >> 32))) {
        return static_cast<int>(index) + 33;
    }
    return _BitScanReverse(&index, static_cast<unsigned long>(x)) ? static_cast<int>(index) + 1 : 0;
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
#if defined(COLPICK_GNU_BUILTINS)
    return __builtin_ctzll(x);
#elif defined(COLPICK_MSVC_INTRINSICS) && (defined(_M_X64) || defined(_M_ARM64))
    unsigned long index = 0;
    _BitScanForward64(&index, x);
    return static_cast<int>(index);
#elif defined(COLPICK_MSVC_INTRINSICS)
    unsigned long index = 0;
    if (_BitScanForward(&index, static_cast<unsigned long>(x))) {
        return static_cast<int>(index);
    }
    _BitScanForward(&index, static_cast<unsigned long>(x >> 32));
    return static_cast<int>(index) + 32;
#else
    int zeros = 0;
    for (; (x & 1) == 0; x >>= 1) {
        ++zeros;
    }
    return zeros;
#endif
}

// The low zero bits of x != 0, for 32-bit masks.
inline int trailingZeros32(std::uint32_t x) {
#if defined(COLPICK_GNU_BUILTINS)
    return __builtin_ctz(x);
#else
    return trailingZeros(std::uint64_t{x});
#endif
}

namespace detail {

// Copies the double at `from` to `to` as its bits: a copy through a double
// variable quiets a signalling NaN in a build with COLPICK_X87_MATH. Other
// builds copy a double unchanged, and copy it as one: the copy of bytes cost
// the first minimum of columns of 8 keys 1.4 times its time.
inline void copyBits(double* to, const double* from) {
#if defined(COLPICK_X87_MATH)
    std::memcpy(to, from, sizeof *to);
#else
    *to = *from;
#endif
}

// x as a double. With COLPICK_X87_MATH one expression may stay in an 80-bit
// register where it is computed once and be stored as a double where it is
// computed again, giving two results: a key's bucket in a counting pass and
// in the scatter after it could differ, and the scatter overrun its bucket.
// Each operation of a bucket goes through this, so that it is the same
// wherever it is computed; other builds round every operation already.
inline double roundedToDouble(double x) {
#if defined(COLPICK_X87_MATH)
    volatile double stored = x;
    return stored;
#else
    return x;
#endif
}

// Writes the key at `key` that a heap or buffer holds as `held`, a copy made
// through a double. With COLPICK_X87_MATH the copy of a signalling NaN is
// quieted, and the bits are read from `key` instead.
inline void writeHeldKey(double* to, double held, const double* key) {
#if defined(COLPICK_X87_MATH)
    static_cast<void>(held);
    copyBits(to, key);
#else
    static_cast<void>(key);
    *to = held;
#endif
}

// Writes the key at `key` of which `decoded` is the value decoded from a code:
// the same key but for a zero's sign, which is read from `key` (as are the
// bits of every key with COLPICK_X87_MATH, whose decoding passes through x87).
inline void writeDecodedKey(double* to, double decoded, const double* key) {
#if defined(COLPICK_X87_MATH)
    static_cast<void>(decoded);
    copyBits(to, key);
#else
    *to = decoded == 0.0 ? *key : decoded;
#endif
}

// Asks for the cache line that holds `address`, without waiting for it.
inline void fetchLine(const void* address) {
#if defined(COLPICK_GNU_BUILTINS)
    __builtin_prefetch(address);
#elif defined(COLPICK_MSVC_INTRINSICS) && (defined(_M_X64) || defined(_M_IX86))
    _mm_prefetch(static_cast<const char*>(address), _MM_HINT_T0);
#elif defined(COLPICK_MSVC_INTRINSICS) && defined(_M_ARM64)
    __prefetch(address);
#else
    static_cast<void>(address);
#endif
}

// Asks for the cache lines of keys[0..count-1].
inline void fetchKeys(const double* keys, std::size_t count) {
    const char* start = reinterpret_cast<const char*>(keys);
    for (std::size_t b = 0; b < count * sizeof(double); b += 64) {
        fetchLine(start + b);
    }
}

}  // namespace detail
}  // namespace colpick
