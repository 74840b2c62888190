// The 128-bit vector operations that the vector paths use, in two forms: SSE2
// (x86-64, and 32-bit x86 with SSE2) and NEON (arm64). target.h decides which
// form a build compiles, or neither (COLPICK_VECTORS unset: the portable
// branches alone).
//
// The operations keep SSE2's names and meanings, lane for lane and bit for
// bit, so that a vector path reads as the SSE2 code it is on x86 and gives the
// same results on arm64. The SSE2 form forwards to the intrinsic of the same
// name, and compiles to the same instructions. The NEON form computes what
// SSE2 computes where the two instruction sets differ:
//   - min_pd(a, b) is a < b ? a : b and max_pd(a, b) is a > b ? a : b, lane
//     by lane: b when the lanes are equal (-0 and +0 among them) or either is
//     NaN. NEON's own minimum returns NaN there and orders -0 below +0.
//   - cvttpd_epi32 gives 0x80000000 for a NaN or a double whose integer part
//     is outside int32, where NEON's conversion saturates.
//   - movemask_* gather sign bits, which NEON has no one instruction for.
// Scalar compares of the low lanes are lessLow and notEqualLow, plain C++
// compares: the compiler's comi intrinsics disagree on NaN (g++ 12's
// _mm_comilt_sd is true for a NaN, clang's false).
//
// Floating-point arithmetic (add, sub, mul, conversions) rounds to nearest in
// both forms. Given two NaNs, the forms may keep different payloads; no path
// lets such a NaN reach a result, since the compares and conversions after it
// treat every NaN alike.
#pragma once

#include "selection/target.h"

#if defined(COLPICK_VECTORS)

#if defined(COLPICK_SSE2)
#include <emmintrin.h>
#else
#include <arm_neon.h>
#endif

#include <cstdint>

namespace colpick {
namespace vec {

// The selector of shuffle_ps and shuffle_epi32: lanes (w, z, y, x) from the
// high lane to the low, as SSE's _MM_SHUFFLE.
constexpr int shuffleOrder(int w, int z, int y, int x) { return (w << 6) | (z << 4) | (y << 2) | x; }

#if defined(COLPICK_SSE2)

using Doubles = __m128d;   // two doubles
using Integers = __m128i;  // 128 bits of integer lanes (8, 16, 32 or 64 bits)
using Floats = __m128;     // four floats

// Doubles.
inline Doubles set1_pd(double x) { return _mm_set1_pd(x); }
inline Doubles setzero_pd() { return _mm_setzero_pd(); }
// Arguments run from the high lane down: set_pd(2.0, 1.0) holds 1.0 in the low lane, so storeu_pd
// then writes 1.0 first and 2.0 second.
inline Doubles set_pd(double high, double low) { return _mm_set_pd(high, low); }
inline Doubles set_sd(double x) { return _mm_set_sd(x); }
// `p` must be 16-byte aligned, here and in store_pd, or the instruction may fault; loadu_pd and
// storeu_pd take unaligned addresses. The NEON form makes no such demand, so a misaligned address
// may show only on x86.
inline Doubles load_pd(const double* p) { return _mm_load_pd(p); }
inline Doubles loadu_pd(const double* p) { return _mm_loadu_pd(p); }
// Reads 8 bytes and zeroes the high lane. With loadh_pd, which replaces the high lane and keeps
// the low one, it gathers two doubles from separate addresses.
inline Doubles load_sd(const double* p) { return _mm_load_sd(p); }
inline Doubles loadh_pd(Doubles a, const double* p) { return _mm_loadh_pd(a, p); }
inline void store_pd(double* p, Doubles a) { _mm_store_pd(p, a); }
inline void storeu_pd(double* p, Doubles a) { _mm_storeu_pd(p, a); }
inline void store_sd(double* p, Doubles a) { _mm_store_sd(p, a); }
inline void storel_pd(double* p, Doubles a) { _mm_storel_pd(p, a); }
inline void storeh_pd(double* p, Doubles a) { _mm_storeh_pd(p, a); }
inline double cvtsd_f64(Doubles a) { return _mm_cvtsd_f64(a); }
// The operands do not commute: with a NaN key, min_pd(key, best) gives best, but min_pd(best, key)
// gives the NaN. Swapping them in a running minimum changes what a NaN does.
inline Doubles min_pd(Doubles a, Doubles b) { return _mm_min_pd(a, b); }
inline Doubles max_pd(Doubles a, Doubles b) { return _mm_max_pd(a, b); }
// Works on the low lane; the high lane of the result is a's, not the minimum of the high lanes.
inline Doubles min_sd(Doubles a, Doubles b) { return _mm_min_sd(a, b); }
inline Doubles max_sd(Doubles a, Doubles b) { return _mm_max_sd(a, b); }
inline Doubles add_pd(Doubles a, Doubles b) { return _mm_add_pd(a, b); }
inline Doubles sub_pd(Doubles a, Doubles b) { return _mm_sub_pd(a, b); }
inline Doubles mul_pd(Doubles a, Doubles b) { return _mm_mul_pd(a, b); }
// A compare gives a mask, not a number: a lane is all ones where it holds and all zeros where it
// does not. All ones read as a double is a NaN, so the mask belongs in the bitwise operations or
// in movemask_pd, not in arithmetic.
inline Doubles cmplt_pd(Doubles a, Doubles b) { return _mm_cmplt_pd(a, b); }
inline Doubles cmple_pd(Doubles a, Doubles b) { return _mm_cmple_pd(a, b); }
inline Doubles cmpgt_pd(Doubles a, Doubles b) { return _mm_cmpgt_pd(a, b); }
inline Doubles cmpeq_pd(Doubles a, Doubles b) { return _mm_cmpeq_pd(a, b); }
// True where either lane is NaN, unlike the other compares beside it, which are false there. So it
// is the exact complement of cmpeq_pd, while cmple_pd and cmpgt_pd are both false for a NaN and do
// not complement each other.
inline Doubles cmpneq_pd(Doubles a, Doubles b) { return _mm_cmpneq_pd(a, b); }
// All ones where either lane is NaN; cmpunord_pd(a, a) therefore marks the NaN lanes of a.
inline Doubles cmpunord_pd(Doubles a, Doubles b) { return _mm_cmpunord_pd(a, b); }
// The mask fills the low lane alone and the high lane stays a's value, so a movemask_pd of the
// result must be reduced to bit 0.
inline Doubles cmplt_sd(Doubles a, Doubles b) { return _mm_cmplt_sd(a, b); }
inline Doubles cmpeq_sd(Doubles a, Doubles b) { return _mm_cmpeq_sd(a, b); }
inline Doubles cmpneq_sd(Doubles a, Doubles b) { return _mm_cmpneq_sd(a, b); }
inline Doubles and_pd(Doubles a, Doubles b) { return _mm_and_pd(a, b); }
inline Doubles or_pd(Doubles a, Doubles b) { return _mm_or_pd(a, b); }
// The first operand is the one inverted: (~a) & b. With a mask from a compare, or_pd(and_pd(mask,
// x), andnot_pd(mask, y)) takes x where the mask is set and y elsewhere.
inline Doubles andnot_pd(Doubles a, Doubles b) { return _mm_andnot_pd(a, b); }
// Bit 0 is the low lane's sign and bit 1 the high lane's. It reads the sign bit whatever the lane
// holds, so -0.0 counts as set too.
inline int movemask_pd(Doubles a) { return _mm_movemask_pd(a); }
inline Doubles unpacklo_pd(Doubles a, Doubles b) { return _mm_unpacklo_pd(a, b); }
inline Doubles unpackhi_pd(Doubles a, Doubles b) { return _mm_unpackhi_pd(a, b); }
// Bit 0 of the selector picks the lane of a that becomes the low lane, bit 1 the lane of b that
// becomes the high one: with 1 the result is a's high lane below b's low lane. The intrinsic needs
// a compile-time constant, hence the template parameter.
template <int kSelector>
inline Doubles shuffle_pd(Doubles a, Doubles b) { return _mm_shuffle_pd(a, b, kSelector); }
// Converts the two low integer lanes and ignores the two high ones. Exact, since a double holds
// any int32.
inline Doubles cvtepi32_pd(Integers a) { return _mm_cvtepi32_pd(a); }
// Truncates toward zero, so -2.7 gives -2. The two results are in the low lanes and the two high
// lanes are zero.
inline Integers cvttpd_epi32(Doubles a) { return _mm_cvttpd_epi32(a); }
// A NaN or a value out of range gives INT32_MIN, which cannot be told from a true -2^31; a caller
// that cares must check the range itself.
inline int cvttsd_si32(Doubles a) { return _mm_cvttsd_si32(a); }
inline Doubles cvtsi32_sd(Doubles a, int x) { return _mm_cvtsi32_sd(a, x); }
// The two floats are in the low lanes, the high lanes zero. Rounding can make different doubles
// equal (1 and 1 + 2^-40 both become 1.0f) and can turn a large finite double into infinity, so
// order among the floats is weaker than order among the doubles.
inline Floats cvtpd_ps(Doubles a) { return _mm_cvtpd_ps(a); }
// The casts reinterpret the same 128 bits and convert nothing: 1.0 becomes the integer
// 0x3ff0000000000000, not 1.
inline Integers castpd_si128(Doubles a) { return _mm_castpd_si128(a); }
inline Doubles castsi128_pd(Integers a) { return _mm_castsi128_pd(a); }

// Integers.
inline Integers setzero_si128() { return _mm_setzero_si128(); }
inline Integers set1_epi16(std::int16_t x) { return _mm_set1_epi16(x); }
inline Integers set1_epi32(std::int32_t x) { return _mm_set1_epi32(x); }
inline Integers set1_epi64x(std::int64_t x) { return _mm_set1_epi64x(x); }
// High lane first; setr_epi32 takes the lanes in memory order. set_epi32(3, 2, 1, 0) and
// setr_epi32(0, 1, 2, 3) are the same vector.
inline Integers set_epi32(std::int32_t e3, std::int32_t e2, std::int32_t e1, std::int32_t e0) {
    return _mm_set_epi32(e3, e2, e1, e0);
}
inline Integers setr_epi32(std::int32_t e0, std::int32_t e1, std::int32_t e2, std::int32_t e3) {
    return _mm_setr_epi32(e0, e1, e2, e3);
}
inline Integers cvtsi32_si128(std::int32_t x) { return _mm_cvtsi32_si128(x); }
inline std::int32_t cvtsi128_si32(Integers a) { return _mm_cvtsi128_si32(a); }
// As with load_pd, `p` must be 16-byte aligned here and in store_si128.
inline Integers load_si128(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
inline Integers loadu_si128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
// Reads 8 bytes, not 16, and zeroes the upper half, so it can be used on the last 8 bytes of a
// buffer; storel_epi64 likewise writes 8.
inline Integers loadl_epi64(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
inline void store_si128(void* p, Integers a) { _mm_store_si128(static_cast<__m128i*>(p), a); }
inline void storeu_si128(void* p, Integers a) { _mm_storeu_si128(static_cast<__m128i*>(p), a); }
inline void storel_epi64(void* p, Integers a) { _mm_storel_epi64(static_cast<__m128i*>(p), a); }
inline Integers and_si128(Integers a, Integers b) { return _mm_and_si128(a, b); }
inline Integers or_si128(Integers a, Integers b) { return _mm_or_si128(a, b); }
inline Integers xor_si128(Integers a, Integers b) { return _mm_xor_si128(a, b); }
inline Integers andnot_si128(Integers a, Integers b) { return _mm_andnot_si128(a, b); }
// The integer additions and subtractions wrap in their lane without a carry into the next: 32767 +
// 1 gives -32768 in a 16-bit lane.
inline Integers add_epi16(Integers a, Integers b) { return _mm_add_epi16(a, b); }
inline Integers add_epi32(Integers a, Integers b) { return _mm_add_epi32(a, b); }
inline Integers add_epi64(Integers a, Integers b) { return _mm_add_epi64(a, b); }
inline Integers sub_epi64(Integers a, Integers b) { return _mm_sub_epi64(a, b); }
// The integer compares are signed: an unsigned 16-bit value of 32768 or more reads as negative
// here, and so sorts below 0.
inline Integers cmplt_epi16(Integers a, Integers b) { return _mm_cmplt_epi16(a, b); }
inline Integers cmplt_epi32(Integers a, Integers b) { return _mm_cmplt_epi32(a, b); }
inline Integers cmpgt_epi32(Integers a, Integers b) { return _mm_cmpgt_epi32(a, b); }
inline Integers cmpeq_epi32(Integers a, Integers b) { return _mm_cmpeq_epi32(a, b); }
inline Integers min_epi16(Integers a, Integers b) { return _mm_min_epi16(a, b); }
// Narrowing saturates instead of dropping high bits: 40000 becomes 32767. Compare masks survive
// it, as -1 stays -1 and 0 stays 0, so two masks of four lanes pack into one of eight, a's lanes
// in the low half.
inline Integers packs_epi32(Integers a, Integers b) { return _mm_packs_epi32(a, b); }
inline Integers packs_epi16(Integers a, Integers b) { return _mm_packs_epi16(a, b); }
// One bit for each of the 16 bytes, so a 32-bit lane of a mask gives four equal bits: if only lane
// 2 is set the result is 0x0f00, and its 8 trailing zeros divided by 4 give the lane.
inline int movemask_epi8(Integers a) { return _mm_movemask_epi8(a); }
// Interleaves the low halves, a's byte first. With zero as b this widens unsigned bytes to 16
// bits.
inline Integers unpacklo_epi8(Integers a, Integers b) { return _mm_unpacklo_epi8(a, b); }
inline Integers unpacklo_epi16(Integers a, Integers b) { return _mm_unpacklo_epi16(a, b); }
inline Integers unpackhi_epi16(Integers a, Integers b) { return _mm_unpackhi_epi16(a, b); }
inline Integers unpacklo_epi32(Integers a, Integers b) { return _mm_unpacklo_epi32(a, b); }
inline Integers unpackhi_epi32(Integers a, Integers b) { return _mm_unpackhi_epi32(a, b); }
inline Integers unpacklo_epi64(Integers a, Integers b) { return _mm_unpacklo_epi64(a, b); }
inline Integers unpackhi_epi64(Integers a, Integers b) { return _mm_unpackhi_epi64(a, b); }
// Two bits of the selector name the source of each result lane, from the low lane up.
// shuffleOrder(3, 2, 1, 0) is 228 and leaves a as it is; shuffleOrder(1, 0, 3, 2) is 78 and swaps
// the halves.
template <int kSelector>
inline Integers shuffle_epi32(Integers a) { return _mm_shuffle_epi32(a, kSelector); }
// Shifts the whole register toward the high lanes, counted in bytes: 4 moves 32-bit lane 0 to lane
// 1 and clears lane 0.
template <int kBytes>
inline Integers slli_si128(Integers a) { return _mm_slli_si128(a, kBytes); }
// Arithmetic shift: copies of the sign come in from the left, so a shift by 31 turns a lane into
// -1 when negative and 0 otherwise.
template <int kBits>
inline Integers srai_epi32(Integers a) { return _mm_srai_epi32(a, kBits); }
// The count is the low 64 bits of `count` taken as one number, the same for all lanes.
// cvtsi32_si128(3) shifts by 3, but set1_epi32(3) reads as 0x0000000300000003, which is past the
// width and clears everything.
inline Integers sll_epi32(Integers a, Integers count) { return _mm_sll_epi32(a, count); }
inline Integers srl_epi32(Integers a, Integers count) { return _mm_srl_epi32(a, count); }
inline Integers sll_epi64(Integers a, Integers count) { return _mm_sll_epi64(a, count); }
inline Integers srl_epi64(Integers a, Integers count) { return _mm_srl_epi64(a, count); }
inline Integers castps_si128(Floats a) { return _mm_castps_si128(a); }
inline Floats castsi128_ps(Integers a) { return _mm_castsi128_ps(a); }

// Floats.
inline Floats set1_ps(float x) { return _mm_set1_ps(x); }
inline Floats setzero_ps() { return _mm_setzero_ps(); }
inline Floats load_ps(const float* p) { return _mm_load_ps(p); }
inline void store_ps(float* p, Floats a) { _mm_store_ps(p, a); }
// As in min_pd, the second operand wins when the lanes are equal or either is NaN, so the order of
// the arguments matters.
inline Floats min_ps(Floats a, Floats b) { return _mm_min_ps(a, b); }
inline Floats max_ps(Floats a, Floats b) { return _mm_max_ps(a, b); }
inline Floats cmplt_ps(Floats a, Floats b) { return _mm_cmplt_ps(a, b); }
inline Floats cmpeq_ps(Floats a, Floats b) { return _mm_cmpeq_ps(a, b); }
inline Floats cmpunord_ps(Floats a, Floats b) { return _mm_cmpunord_ps(a, b); }
inline Floats and_ps(Floats a, Floats b) { return _mm_and_ps(a, b); }
inline Floats or_ps(Floats a, Floats b) { return _mm_or_ps(a, b); }
inline Floats andnot_ps(Floats a, Floats b) { return _mm_andnot_ps(a, b); }
inline int movemask_ps(Floats a) { return _mm_movemask_ps(a); }
// Joins two low halves, a's below b's; two results of cvtpd_ps become one vector of four floats
// this way.
inline Floats movelh_ps(Floats a, Floats b) { return _mm_movelh_ps(a, b); }
// The two low lanes of the result come from a and the two high lanes from b, unlike shuffle_epi32,
// which has one source.
template <int kSelector>
inline Floats shuffle_ps(Floats a, Floats b) { return _mm_shuffle_ps(a, b, kSelector); }

// Whether the processor reads subnormal inputs as zero (MXCSR's DAZ), as a
// host may set it: compares then see a subnormal key equal to zero.
inline bool readsSubnormalsAsZero() {
    constexpr unsigned kDenormalsAreZero = 0x0040;
    // MXCSR belongs to the calling thread, so the answer holds for this thread and until something
    // sets the register again.
    return (_mm_getcsr() & kDenormalsAreZero) != 0;
}

#else  // NEON

using Doubles = float64x2_t;
using Integers = int32x4_t;
using Floats = float32x4_t;

namespace detail {
// The overloads of `bits` and their inverses change the type alone and leave the bits, a NaN's
// payload among them, as they are.
inline uint64x2_t bits(Doubles a) { return vreinterpretq_u64_f64(a); }
inline Doubles doubles(uint64x2_t a) { return vreinterpretq_f64_u64(a); }
inline uint32x4_t bits(Floats a) { return vreinterpretq_u32_f32(a); }
inline Floats floats(uint32x4_t a) { return vreinterpretq_f32_u32(a); }
// Read as unsigned 64 bits, so that a negative count becomes a huge one and clears the lanes in
// the shifts below.
inline std::uint64_t shiftCount(Integers count) {
    return vgetq_lane_u64(vreinterpretq_u64_s32(count), 0);
}
}  // namespace detail

// Doubles.
inline Doubles set1_pd(double x) { return vdupq_n_f64(x); }
inline Doubles setzero_pd() { return vdupq_n_f64(0.0); }
// vcombine_f64 takes the low half first, so the arguments change places.
inline Doubles set_pd(double high, double low) { return vcombine_f64(vdup_n_f64(low), vdup_n_f64(high)); }
inline Doubles set_sd(double x) { return set_pd(0.0, x); }
inline Doubles load_pd(const double* p) { return vld1q_f64(p); }
inline Doubles loadu_pd(const double* p) { return vld1q_f64(p); }
// Starts from zeros and fills lane 0, so that 8 bytes are read and the high lane is zero, as with
// the SSE2 load.
inline Doubles load_sd(const double* p) { return vld1q_lane_f64(p, vdupq_n_f64(0.0), 0); }
inline Doubles loadh_pd(Doubles a, const double* p) { return vld1q_lane_f64(p, a, 1); }
inline void store_pd(double* p, Doubles a) { vst1q_f64(p, a); }
inline void storeu_pd(double* p, Doubles a) { vst1q_f64(p, a); }
inline void store_sd(double* p, Doubles a) { vst1q_lane_f64(p, a, 0); }
inline void storel_pd(double* p, Doubles a) { vst1q_lane_f64(p, a, 0); }
inline void storeh_pd(double* p, Doubles a) { vst1q_lane_f64(p, a, 1); }
inline double cvtsd_f64(Doubles a) { return vgetq_lane_f64(a, 0); }
// The compare is false for equal lanes and for a NaN, and the bit select then takes b: min_pd(+0,
// -0) is -0 and min_pd(-0, +0) is +0.
inline Doubles min_pd(Doubles a, Doubles b) { return vbslq_f64(vcltq_f64(a, b), a, b); }
inline Doubles max_pd(Doubles a, Doubles b) { return vbslq_f64(vcgtq_f64(a, b), a, b); }
// Computes both lanes but moves only the low one into a, which keeps a's high lane.
inline Doubles min_sd(Doubles a, Doubles b) { return vsetq_lane_f64(cvtsd_f64(min_pd(a, b)), a, 0); }
inline Doubles max_sd(Doubles a, Doubles b) { return vsetq_lane_f64(cvtsd_f64(max_pd(a, b)), a, 0); }
inline Doubles add_pd(Doubles a, Doubles b) { return vaddq_f64(a, b); }
inline Doubles sub_pd(Doubles a, Doubles b) { return vsubq_f64(a, b); }
inline Doubles mul_pd(Doubles a, Doubles b) { return vmulq_f64(a, b); }
inline Doubles cmplt_pd(Doubles a, Doubles b) { return detail::doubles(vcltq_f64(a, b)); }
inline Doubles cmple_pd(Doubles a, Doubles b) { return detail::doubles(vcleq_f64(a, b)); }
inline Doubles cmpgt_pd(Doubles a, Doubles b) { return detail::doubles(vcgtq_f64(a, b)); }
inline Doubles cmpeq_pd(Doubles a, Doubles b) { return detail::doubles(vceqq_f64(a, b)); }
inline Doubles cmpneq_pd(Doubles a, Doubles b) {
    // Inverts equality, which is false for a NaN, so a NaN lane comes out as all ones. The xor
    // with all ones is the inversion.
    return detail::doubles(veorq_u64(vceqq_f64(a, b), vdupq_n_u64(~std::uint64_t{0})));
}
inline Doubles cmpunord_pd(Doubles a, Doubles b) {
    // A lane equals itself unless it is NaN, so `ordered` is set where neither operand is NaN.
    const uint64x2_t ordered = vandq_u64(vceqq_f64(a, a), vceqq_f64(b, b));
    return detail::doubles(veorq_u64(ordered, vdupq_n_u64(~std::uint64_t{0})));
}
// Copies lane 0 of the mask over lane 0 of a; the high lane must stay a's value, as in the SSE2
// form.
inline Doubles cmplt_sd(Doubles a, Doubles b) { return vcopyq_laneq_f64(a, 0, cmplt_pd(a, b), 0); }
inline Doubles cmpeq_sd(Doubles a, Doubles b) { return vcopyq_laneq_f64(a, 0, cmpeq_pd(a, b), 0); }
inline Doubles cmpneq_sd(Doubles a, Doubles b) { return vcopyq_laneq_f64(a, 0, cmpneq_pd(a, b), 0); }
inline Doubles and_pd(Doubles a, Doubles b) { return detail::doubles(vandq_u64(detail::bits(a), detail::bits(b))); }
inline Doubles or_pd(Doubles a, Doubles b) { return detail::doubles(vorrq_u64(detail::bits(a), detail::bits(b))); }
inline Doubles andnot_pd(Doubles a, Doubles b) {
    // vbicq_u64(x, y) is x & ~y, so the operands are swapped to invert a.
    return detail::doubles(vbicq_u64(detail::bits(b), detail::bits(a)));
}
inline int movemask_pd(Doubles a) {
    // Leaves each sign as 0 or 1 at the bottom of its lane; the high lane's is then moved to bit
    // 1. Lanes of -1.0 (low) and 2.0 (high) give 1.
    const uint64x2_t signs = vshrq_n_u64(detail::bits(a), 63);
    return static_cast<int>(vgetq_lane_u64(signs, 0) | (vgetq_lane_u64(signs, 1) << 1));
}
inline Doubles unpacklo_pd(Doubles a, Doubles b) { return vzip1q_f64(a, b); }
inline Doubles unpackhi_pd(Doubles a, Doubles b) { return vzip2q_f64(a, b); }
template <int kSelector>
inline Doubles shuffle_pd(Doubles a, Doubles b) {
    // vdup_laneq_f64 needs a constant lane, which the template parameter supplies. A selector of 2
    // gives a's low lane below b's high lane.
    return vcombine_f64(vdup_laneq_f64(a, kSelector & 1), vdup_laneq_f64(b, (kSelector >> 1) & 1));
}
// Widens to 64 bits first, since the conversion to double takes 64-bit lanes; the values stay
// exact.
inline Doubles cvtepi32_pd(Integers a) { return vcvtq_f64_s64(vmovl_s32(vget_low_s32(a))); }
inline Integers cvttpd_epi32(Doubles a) {
    // In range when -2^31 - 1 < a < 2^31, which a NaN is not.
    const uint64x2_t inRange =
        vandq_u64(vcltq_f64(a, vdupq_n_f64(2147483648.0)), vcgtq_f64(a, vdupq_n_f64(-2147483649.0)));
    // The lower limit is -2^31 - 1, exclusive, because truncation comes after it: -2147483648.5 is
    // in range and gives -2147483648, while 2147483648.0 is out and takes INT32_MIN.
    const int64x2_t whole = vbslq_s64(inRange, vcvtq_s64_f64(a), vdupq_n_s64(INT32_MIN));
    // The narrowing drops the high 32 bits, which loses nothing as both lanes are within int32 by
    // now. The upper lanes are zeroed to match SSE2.
    return vcombine_s32(vmovn_s64(whole), vdup_n_s32(0));
}
// Goes through the vector conversion instead of a C++ cast, whose behaviour is undefined for a NaN
// or a value out of range.
inline int cvttsd_si32(Doubles a) { return vgetq_lane_s32(cvttpd_epi32(a), 0); }
inline Doubles cvtsi32_sd(Doubles a, int x) { return vsetq_lane_f64(static_cast<double>(x), a, 0); }
inline Floats cvtpd_ps(Doubles a) { return vcombine_f32(vcvt_f32_f64(a), vdup_n_f32(0.0f)); }
inline Integers castpd_si128(Doubles a) { return vreinterpretq_s32_f64(a); }
inline Doubles castsi128_pd(Integers a) { return vreinterpretq_f64_s32(a); }

// Integers.
inline Integers setzero_si128() { return vdupq_n_s32(0); }
// Integers is int32x4_t in this form, so operations on lanes of other widths reinterpret their
// operands and the result around the NEON call.
inline Integers set1_epi16(std::int16_t x) { return vreinterpretq_s32_s16(vdupq_n_s16(x)); }
inline Integers set1_epi32(std::int32_t x) { return vdupq_n_s32(x); }
inline Integers set1_epi64x(std::int64_t x) { return vreinterpretq_s32_s64(vdupq_n_s64(x)); }
inline Integers setr_epi32(std::int32_t e0, std::int32_t e1, std::int32_t e2, std::int32_t e3) {
    // The first element in memory becomes the low lane, which gives setr_epi32 its order.
    const std::int32_t lanes[4] = {e0, e1, e2, e3};
    return vld1q_s32(lanes);
}
inline Integers set_epi32(std::int32_t e3, std::int32_t e2, std::int32_t e1, std::int32_t e0) {
    return setr_epi32(e0, e1, e2, e3);
}
inline Integers cvtsi32_si128(std::int32_t x) { return vsetq_lane_s32(x, vdupq_n_s32(0), 0); }
inline std::int32_t cvtsi128_si32(Integers a) { return vgetq_lane_s32(a, 0); }
inline Integers load_si128(const void* p) { return vld1q_s32(static_cast<const std::int32_t*>(p)); }
inline Integers loadu_si128(const void* p) { return vld1q_s32(static_cast<const std::int32_t*>(p)); }
inline Integers loadl_epi64(const void* p) {
    // The 8-byte load leaves the bytes after it untouched; a full load cut down afterwards could
    // read past a buffer.
    return vreinterpretq_s32_s64(vcombine_s64(vld1_s64(static_cast<const std::int64_t*>(p)), vdup_n_s64(0)));
}
inline void store_si128(void* p, Integers a) { vst1q_s32(static_cast<std::int32_t*>(p), a); }
inline void storeu_si128(void* p, Integers a) { vst1q_s32(static_cast<std::int32_t*>(p), a); }
inline void storel_epi64(void* p, Integers a) {
    vst1_s64(static_cast<std::int64_t*>(p), vget_low_s64(vreinterpretq_s64_s32(a)));
}
inline Integers and_si128(Integers a, Integers b) { return vandq_s32(a, b); }
inline Integers or_si128(Integers a, Integers b) { return vorrq_s32(a, b); }
inline Integers xor_si128(Integers a, Integers b) { return veorq_s32(a, b); }
// Swapped for the same reason as in andnot_pd: vbicq_s32 inverts its second operand.
inline Integers andnot_si128(Integers a, Integers b) { return vbicq_s32(b, a); }
inline Integers add_epi16(Integers a, Integers b) {
    return vreinterpretq_s32_s16(vaddq_s16(vreinterpretq_s16_s32(a), vreinterpretq_s16_s32(b)));
}
inline Integers add_epi32(Integers a, Integers b) { return vaddq_s32(a, b); }
inline Integers add_epi64(Integers a, Integers b) {
    return vreinterpretq_s32_s64(vaddq_s64(vreinterpretq_s64_s32(a), vreinterpretq_s64_s32(b)));
}
inline Integers sub_epi64(Integers a, Integers b) {
    return vreinterpretq_s32_s64(vsubq_s64(vreinterpretq_s64_s32(a), vreinterpretq_s64_s32(b)));
}
inline Integers cmplt_epi16(Integers a, Integers b) {
    return vreinterpretq_s32_u16(vcltq_s16(vreinterpretq_s16_s32(a), vreinterpretq_s16_s32(b)));
}
inline Integers cmplt_epi32(Integers a, Integers b) { return vreinterpretq_s32_u32(vcltq_s32(a, b)); }
inline Integers cmpgt_epi32(Integers a, Integers b) { return vreinterpretq_s32_u32(vcgtq_s32(a, b)); }
inline Integers cmpeq_epi32(Integers a, Integers b) { return vreinterpretq_s32_u32(vceqq_s32(a, b)); }
inline Integers min_epi16(Integers a, Integers b) {
    return vreinterpretq_s32_s16(vminq_s16(vreinterpretq_s16_s32(a), vreinterpretq_s16_s32(b)));
}
inline Integers packs_epi32(Integers a, Integers b) {
    // vqmovn_s32 saturates; the plain vmovn_s32 would keep the low bits and turn 65536 into 0
    // instead of 32767.
    return vreinterpretq_s32_s16(vcombine_s16(vqmovn_s32(a), vqmovn_s32(b)));
}
inline Integers packs_epi16(Integers a, Integers b) {
    return vreinterpretq_s32_s8(
        vcombine_s8(vqmovn_s16(vreinterpretq_s16_s32(a)), vqmovn_s16(vreinterpretq_s16_s32(b))));
}
inline int movemask_epi8(Integers a) {
    // Each byte's sign moved to its place in its half, then each half summed.
    static const std::int8_t kPlaces[16] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7};
    // An unsigned shift, so each byte becomes exactly 0 or 1; an arithmetic one would smear the
    // sign over the byte.
    const uint8x16_t signs = vshrq_n_u8(vreinterpretq_u8_s32(a), 7);
    const uint8x16_t placed = vshlq_u8(signs, vld1q_s8(kPlaces));
    // The bits of a half are at different places, so the sum has no carries and acts as an or. It
    // is at most 255, which just fits the byte that vaddv_u8 returns; this is why the halves are
    // summed apart.
    return static_cast<int>(vaddv_u8(vget_low_u8(placed))) |
           (static_cast<int>(vaddv_u8(vget_high_u8(placed))) << 8);
}
inline Integers unpacklo_epi8(Integers a, Integers b) {
    return vreinterpretq_s32_s8(vzip1q_s8(vreinterpretq_s8_s32(a), vreinterpretq_s8_s32(b)));
}
inline Integers unpacklo_epi16(Integers a, Integers b) {
    return vreinterpretq_s32_s16(vzip1q_s16(vreinterpretq_s16_s32(a), vreinterpretq_s16_s32(b)));
}
inline Integers unpackhi_epi16(Integers a, Integers b) {
    return vreinterpretq_s32_s16(vzip2q_s16(vreinterpretq_s16_s32(a), vreinterpretq_s16_s32(b)));
}
inline Integers unpacklo_epi32(Integers a, Integers b) { return vzip1q_s32(a, b); }
inline Integers unpackhi_epi32(Integers a, Integers b) { return vzip2q_s32(a, b); }
inline Integers unpacklo_epi64(Integers a, Integers b) {
    return vreinterpretq_s32_s64(vzip1q_s64(vreinterpretq_s64_s32(a), vreinterpretq_s64_s32(b)));
}
inline Integers unpackhi_epi64(Integers a, Integers b) {
    return vreinterpretq_s32_s64(vzip2q_s64(vreinterpretq_s64_s32(a), vreinterpretq_s64_s32(b)));
}
template <int kSelector>
inline Integers shuffle_epi32(Integers a) {
    // Reads all four lanes from a and builds the result in r, so no lane is overwritten before it
    // is used.
    Integers r = vdupq_n_s32(vgetq_lane_s32(a, kSelector & 3));
    r = vsetq_lane_s32(vgetq_lane_s32(a, (kSelector >> 2) & 3), r, 1);
    r = vsetq_lane_s32(vgetq_lane_s32(a, (kSelector >> 4) & 3), r, 2);
    return vsetq_lane_s32(vgetq_lane_s32(a, (kSelector >> 6) & 3), r, 3);
}
template <int kBytes>
inline Integers slli_si128(Integers a) {
    // vextq_u8 takes a start from 0 to 15, and a shift by 0 would need 16. A caller cannot use 0
    // here even though SSE2 would accept it.
    static_assert(kBytes > 0 && kBytes < 16, "a shift by whole bytes within the register");
    // Takes 16 bytes out of zeros followed by a. For a shift of 4 it starts at byte 12: four zero
    // bytes, then a's first 12.
    return vreinterpretq_s32_u8(vextq_u8(vdupq_n_u8(0), vreinterpretq_u8_s32(a), 16 - kBytes));
}
template <int kBits>
inline Integers srai_epi32(Integers a) {
    // NEON's immediate shift does not take 0, so this form accepts 1 to 31 at compile time.
    static_assert(kBits > 0 && kBits < 32, "a shift within the lane");
    return vshrq_n_s32(a, kBits);
}
// Shifts by the count in the low 64 bits of `count`; a count past the lane's
// width clears it, as in SSE2.
inline Integers sll_epi32(Integers a, Integers count) {
    const std::uint64_t c = detail::shiftCount(count);
    // The test is needed because vshlq_u32 looks at the low byte of the count alone, as a signed
    // number: a count of 256 would leave the lane unshifted instead of clearing it.
    return c > 31 ? vdupq_n_s32(0)
                  : vreinterpretq_s32_u32(vshlq_u32(vreinterpretq_u32_s32(a), vdupq_n_s32(static_cast<int>(c))));
}
inline Integers srl_epi32(Integers a, Integers count) {
    const std::uint64_t c = detail::shiftCount(count);
    // A negative count makes vshlq_u32 shift right. The lanes are unsigned, so zeros come in:
    // 0x80000000 shifted by 31 is 1, not -1.
    return c > 31 ? vdupq_n_s32(0)
                  : vreinterpretq_s32_u32(vshlq_u32(vreinterpretq_u32_s32(a), vdupq_n_s32(-static_cast<int>(c))));
}
inline Integers sll_epi64(Integers a, Integers count) {
    const std::uint64_t c = detail::shiftCount(count);
    // The limit is 63 here, for lanes of 64 bits; a zero of any lane type has the same 128 bits,
    // so the 32-bit one serves.
    return c > 63 ? vdupq_n_s32(0)
                  : vreinterpretq_s32_u64(vshlq_u64(vreinterpretq_u64_s32(a), vdupq_n_s64(static_cast<int>(c))));
}
inline Integers srl_epi64(Integers a, Integers count) {
    const std::uint64_t c = detail::shiftCount(count);
    return c > 63 ? vdupq_n_s32(0)
                  : vreinterpretq_s32_u64(vshlq_u64(vreinterpretq_u64_s32(a), vdupq_n_s64(-static_cast<int>(c))));
}
inline Integers castps_si128(Floats a) { return vreinterpretq_s32_f32(a); }
inline Floats castsi128_ps(Integers a) { return vreinterpretq_f32_s32(a); }

// Floats.
inline Floats set1_ps(float x) { return vdupq_n_f32(x); }
inline Floats setzero_ps() { return vdupq_n_f32(0.0f); }
inline Floats load_ps(const float* p) { return vld1q_f32(p); }
inline void store_ps(float* p, Floats a) { vst1q_f32(p, a); }
inline Floats min_ps(Floats a, Floats b) { return vbslq_f32(vcltq_f32(a, b), a, b); }
inline Floats max_ps(Floats a, Floats b) { return vbslq_f32(vcgtq_f32(a, b), a, b); }
inline Floats cmplt_ps(Floats a, Floats b) { return detail::floats(vcltq_f32(a, b)); }
inline Floats cmpeq_ps(Floats a, Floats b) { return detail::floats(vceqq_f32(a, b)); }
inline Floats cmpunord_ps(Floats a, Floats b) {
    return detail::floats(vmvnq_u32(vandq_u32(vceqq_f32(a, a), vceqq_f32(b, b))));
}
inline Floats and_ps(Floats a, Floats b) { return detail::floats(vandq_u32(detail::bits(a), detail::bits(b))); }
inline Floats or_ps(Floats a, Floats b) { return detail::floats(vorrq_u32(detail::bits(a), detail::bits(b))); }
inline Floats andnot_ps(Floats a, Floats b) { return detail::floats(vbicq_u32(detail::bits(b), detail::bits(a))); }
inline int movemask_ps(Floats a) {
    static const std::int32_t kPlaces[4] = {0, 1, 2, 3};
    const uint32x4_t signs = vshrq_n_u32(detail::bits(a), 31);
    // Signs in lanes 0 and 2 become 1 and 4 and sum to 5; with all four set the sum is 15, so the
    // places do not overlap.
    return static_cast<int>(vaddvq_u32(vshlq_u32(signs, vld1q_s32(kPlaces))));
}
inline Floats movelh_ps(Floats a, Floats b) { return vcombine_f32(vget_low_f32(a), vget_low_f32(b)); }
template <int kSelector>
inline Floats shuffle_ps(Floats a, Floats b) {
    // The two low fields of the selector index a and the two high ones index b, as in SSE.
    Floats r = vdupq_n_f32(vgetq_lane_f32(a, kSelector & 3));
    r = vsetq_lane_f32(vgetq_lane_f32(a, (kSelector >> 2) & 3), r, 1);
    r = vsetq_lane_f32(vgetq_lane_f32(b, (kSelector >> 4) & 3), r, 2);
    return vsetq_lane_f32(vgetq_lane_f32(b, (kSelector >> 6) & 3), r, 3);
}

// Whether the processor reads subnormal inputs as zero (FPCR's FZ, which
// flushes subnormal inputs and results alike), as a host may set it:
// compares then see a subnormal key equal to zero.
inline bool readsSubnormalsAsZero() {
    std::uint64_t fpcr = 0;
    // Reads the calling thread's control register. The volatile keeps the compiler from dropping
    // the read or treating it as a constant computation.
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
    constexpr std::uint64_t kFlushToZero = std::uint64_t{1} << 24;
    return (fpcr & kFlushToZero) != 0;
}

#endif

// The low lanes' keys compared: a NaN is less than nothing and unequal to
// everything.
inline bool lessLow(Doubles a, Doubles b) { return cvtsd_f64(a) < cvtsd_f64(b); }
// True when either key is NaN, so notEqualLow(a, a) tests the low lane for NaN; -0 and +0 count as
// equal.
inline bool notEqualLow(Doubles a, Doubles b) { return cvtsd_f64(a) != cvtsd_f64(b); }

}  // namespace vec
}  // namespace colpick

#endif  // COLPICK_VECTORS
