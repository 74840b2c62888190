// The vector layer against SSE2's definitions, written as scalar C++, on the
// values where instruction sets part ways: NaN, signalling NaN, signed zeros,
// infinities, subnormals, and doubles at and past the edges of int32. In an
// x86 build this checks the definitions against the processor; in an arm64
// build it checks the NEON form against them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "selection/target.h"
#include "selection/vector128.h"

#if defined(COLPICK_VECTORS)
namespace colpick {
namespace {

// Results are compared as bit patterns because == would take -0.0 for 0.0 and would never match a
// NaN, not even with itself. The memcpy reads the object's bytes without breaking the aliasing
// rules.
std::uint64_t bitsOf(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}
// The inverse of bitsOf, for values with no literal, such as the signalling NaN in specialDoubles:
// exponent bits all ones, top fraction bit clear, the rest of the fraction nonzero.
double fromBits(std::uint64_t b) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}
// Chosen by overload when the argument is a float, so the float's own 32 bits are read and not
// those of a value widened to double.
std::uint32_t bitsOf(float x) {
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Built once and handed out by reference. The tests that nest two loops over it run all 484
// ordered pairs of its 22 values. Near the int32 limits, 2147483647.75 and -2147483648.75 still
// truncate into range, while 2147483648.0 and -2147483649.0 are the first whole numbers outside
// it.
const std::vector<double>& specialDoubles() {
    static const std::vector<double> values = {
        0.0, -0.0, 1.0, -1.0, 0.5, -2.5,
        std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
        fromBits(0x7ff0000000000123), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::denorm_min(),
        -std::numeric_limits<double>::denorm_min(), 2147483647.0, 2147483647.75, 2147483648.0,
        -2147483648.0, -2147483648.75, -2147483649.0, 3e9, -3e9, 1e300};
    return values;
}

// A vector's two doubles in memory order: low is the one stored at the lower address.
struct Lanes {
    double low;
    double high;
};
Lanes lanesOf(vec::Doubles a) {
    double out[2];
    vec::storeu_pd(out, a);
    return {out[0], out[1]};
}
// A vector compare fills a lane with ones or zeros. Read as a double, all ones is a NaN, so masks
// are compared through bitsOf.
std::uint64_t mask(bool b) { return b ? ~std::uint64_t{0} : 0; }

// Every pair of special values, in both lanes at once (a's lanes are x and
// y, b's are y and x), against the scalar definition of each operation.
TEST(VectorLayer, DoublesFollowSse2OnSpecialValues) {
    // One two-operand operation beside its scalar rule. The rule returns bits, not a double, so
    // that masks, NaN and signed zeros can all be checked by the same integer comparison.
    struct Case {
        const char* name;
        vec::Doubles (*op)(vec::Doubles, vec::Doubles);
        std::uint64_t (*definition)(double, double);
    };
    // min_pd and max_pd give the second operand whenever the comparison is false, which covers NaN
    // and equal zeros: min_pd(0.0, -0.0) is -0.0, but min_pd(-0.0, 0.0) is 0.0. The conditional
    // expressions keep that operand order, which std::min does not. andnot_pd complements its
    // first operand, not its second.
    const Case cases[] = {
        {"min_pd", vec::min_pd, [](double a, double b) { return bitsOf(a < b ? a : b); }},
        {"max_pd", vec::max_pd, [](double a, double b) { return bitsOf(a > b ? a : b); }},
        {"cmplt_pd", vec::cmplt_pd, [](double a, double b) { return mask(a < b); }},
        {"cmple_pd", vec::cmple_pd, [](double a, double b) { return mask(a <= b); }},
        {"cmpgt_pd", vec::cmpgt_pd, [](double a, double b) { return mask(a > b); }},
        {"cmpeq_pd", vec::cmpeq_pd, [](double a, double b) { return mask(a == b); }},
        {"cmpneq_pd", vec::cmpneq_pd, [](double a, double b) { return mask(!(a == b)); }},
        {"cmpunord_pd", vec::cmpunord_pd,
         [](double a, double b) { return mask(std::isnan(a) || std::isnan(b)); }},
        {"and_pd", vec::and_pd, [](double a, double b) { return bitsOf(a) & bitsOf(b); }},
        {"or_pd", vec::or_pd, [](double a, double b) { return bitsOf(a) | bitsOf(b); }},
        {"andnot_pd", vec::andnot_pd, [](double a, double b) { return ~bitsOf(a) & bitsOf(b); }},
    };
    for (const Case& c : cases) {
        for (double x : specialDoubles()) {
            for (double y : specialDoubles()) {
                // set_pd takes the high lane first, so a holds x low and y high, and b the
                // reverse. The low lane therefore computes op(x, y) and the high lane op(y, x),
                // and an operation that mixed up its operands or lanes would show.
                const Lanes r = lanesOf(c.op(vec::set_pd(y, x), vec::set_pd(x, y)));
                EXPECT_EQ(bitsOf(r.low), c.definition(x, y)) << c.name << "(" << x << ", " << y << ")";
                EXPECT_EQ(bitsOf(r.high), c.definition(y, x)) << c.name << "(" << y << ", " << x << ")";
            }
        }
    }
}

TEST(VectorLayer, LowLaneOperationsKeepTheHighLane) {
    for (double x : specialDoubles()) {
        for (double y : specialDoubles()) {
            // The high lanes differ, so the result shows which operand its high lane came from. A
            // max over both lanes would leave 9.0 there, and a less-than over both would leave a
            // mask of ones, which is a NaN; neither equals -7.0.
            const vec::Doubles a = vec::set_pd(-7.0, x);
            const vec::Doubles b = vec::set_pd(9.0, y);
            const Lanes least = lanesOf(vec::min_sd(a, b));
            const Lanes most = lanesOf(vec::max_sd(a, b));
            const Lanes less = lanesOf(vec::cmplt_sd(a, b));
            const Lanes equal = lanesOf(vec::cmpeq_sd(a, b));
            const Lanes unequal = lanesOf(vec::cmpneq_sd(a, b));
            EXPECT_EQ(bitsOf(least.low), bitsOf(x < y ? x : y)) << x << " " << y;
            EXPECT_EQ(bitsOf(most.low), bitsOf(x > y ? x : y)) << x << " " << y;
            EXPECT_EQ(bitsOf(less.low), mask(x < y)) << x << " " << y;
            EXPECT_EQ(bitsOf(equal.low), mask(x == y)) << x << " " << y;
            EXPECT_EQ(bitsOf(unequal.low), mask(!(x == y))) << x << " " << y;
            for (const Lanes& r : {least, most, less, equal, unequal}) {
                EXPECT_EQ(r.high, -7.0);
            }
            // With a NaN on either side, lessLow must be false and notEqualLow true, as the scalar
            // operators give.
            EXPECT_EQ(vec::lessLow(a, b), x < y);
            EXPECT_EQ(vec::notEqualLow(a, b), x != y);
        }
    }
}

TEST(VectorLayer, ConversionsGiveSse2sIntegerIndefinite) {
    for (double x : specialDoubles()) {
        // The bounds are exclusive and lie one past each end because conversion truncates toward
        // zero: -2147483648.75 becomes -2147483648. NaN fails both comparisons and so expects
        // INT32_MIN. The test must come before the cast, since casting a double out of range to
        // int32 is undefined in C++.
        const bool inRange = x > -2147483649.0 && x < 2147483648.0;
        const std::int32_t expected = inRange ? static_cast<std::int32_t>(x) : INT32_MIN;
        std::int32_t lanes[4];
        vec::storeu_si128(lanes, vec::cvttpd_epi32(vec::set_pd(x, x)));
        EXPECT_EQ(lanes[0], expected) << x;
        EXPECT_EQ(lanes[1], expected) << x;
        // Two doubles yield only two integers; the upper half of the register must be cleared, not
        // left with old contents.
        EXPECT_EQ(lanes[2], 0);
        EXPECT_EQ(lanes[3], 0);
        EXPECT_EQ(vec::cvttsd_si32(vec::set_sd(x)), expected) << x;

        float floats[4];
        vec::store_ps(floats, vec::cvtpd_ps(vec::set_pd(1.5, x)));
        // For NaN only NaN-ness is required, not a particular payload. Other values must match the
        // scalar narrowing bit for bit, including the sign of a zero.
        if (!std::isnan(x)) {
            EXPECT_EQ(bitsOf(floats[0]), bitsOf(static_cast<float>(x))) << x;
        } else {
            EXPECT_TRUE(std::isnan(floats[0]));
        }
        EXPECT_EQ(floats[1], 1.5f);
        // The OR is zero only if both upper floats are +0; a -0.0 there would leave its sign bit.
        EXPECT_EQ(bitsOf(floats[2]) | bitsOf(floats[3]), 0u);
    }
    // Only the low two integers are converted, so 5 and 6 must not appear. Every int32 is exact in
    // a double, so equality is the right check even at the limits.
    const Lanes r = lanesOf(vec::cvtepi32_pd(vec::setr_epi32(INT32_MIN, INT32_MAX, 5, 6)));
    EXPECT_EQ(r.low, -2147483648.0);
    EXPECT_EQ(r.high, 2147483647.0);
    EXPECT_EQ(lanesOf(vec::cvtsi32_sd(vec::set_pd(4.0, 1.0), -3)).low, -3.0);
    EXPECT_EQ(lanesOf(vec::cvtsi32_sd(vec::set_pd(4.0, 1.0), -3)).high, 4.0);
}

TEST(VectorLayer, SignMasksGatherEveryLane) {
    for (int bits = 0; bits < 4; ++bits) {
        // Bit 0 of the mask comes from the low lane and bit 1 from the high one. The -0.0 shows
        // that the sign bit itself is read, as a comparison with zero would miss it.
        const vec::Doubles d = vec::set_pd(bits & 2 ? -0.0 : 0.0, bits & 1 ? -1.0 : 1.0);
        EXPECT_EQ(vec::movemask_pd(d), bits);
    }
    for (int bits = 0; bits < 16; ++bits) {
        alignas(16) float lanes[4];
        for (int i = 0; i < 4; ++i) {
            lanes[i] = bits >> i & 1 ? -0.0f : 1.0f;
        }
        EXPECT_EQ(vec::movemask_ps(vec::load_ps(lanes)), bits);
    }
    for (int bits : {0x0000, 0x0001, 0x8000, 0x00ff, 0xff00, 0x5a3c, 0xffff}) {
        std::uint8_t bytes[16];
        for (int i = 0; i < 16; ++i) {
            // Set bits become bytes 0x80 to 0x8f and clear bits 0x7f down to 0x70. The lower seven
            // bits vary from byte to byte, so only the top bit can account for the mask.
            bytes[i] = static_cast<std::uint8_t>(bits >> i & 1 ? 0x80 + i : 0x7f - i);
        }
        EXPECT_EQ(vec::movemask_epi8(vec::loadu_si128(bytes)), bits);
    }
}

TEST(VectorLayer, IntegerLanesFollowSse2) {
    std::int32_t lanes[4];
    // Stores into the shared array lanes before copying it out, so after each call lanes holds the
    // latest result. The loadl_epi64 check further down reads it.
    auto lanesAfter = [&](vec::Integers v) {
        vec::storeu_si128(lanes, v);
        return std::vector<std::int32_t>(lanes, lanes + 4);
    };
    using V = std::vector<std::int32_t>;
    const vec::Integers a = vec::setr_epi32(1, -2, 70000, INT32_MIN);
    const vec::Integers b = vec::setr_epi32(-40000, 3, INT32_MAX, 9);
    // Saturating packs, then a pack to bytes.
    std::int16_t halves[8];
    vec::storeu_si128(halves, vec::packs_epi32(a, b));
    // The four lanes of a come first, then those of b. Values outside int16 clamp to the nearest
    // limit: 70000 to 32767 and -40000 to -32768, where plain truncation would give 4464 and
    // 25536.
    const std::int16_t packed[8] = {1, -2, 32767, -32768, -32768, 3, 32767, 9};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(halves[i], packed[i]) << i;
    }
    std::int8_t bytes[16];
    vec::storeu_si128(bytes, vec::packs_epi16(vec::packs_epi32(a, b), vec::setzero_si128()));
    const std::int8_t packedBytes[8] = {1, -2, 127, -128, -128, 3, 127, 9};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(bytes[i], packedBytes[i]) << i;
        EXPECT_EQ(bytes[8 + i], 0);
    }
    // Signed compares, 32 and 16 bits.
    EXPECT_EQ(lanesAfter(vec::cmplt_epi32(a, b)), (V{0, -1, -1, -1}));
    EXPECT_EQ(lanesAfter(vec::cmpgt_epi32(a, b)), (V{-1, 0, 0, 0}));
    EXPECT_EQ(lanesAfter(vec::cmpeq_epi32(a, a)), (V{-1, -1, -1, -1}));
    std::int16_t h[8];
    // Signed order matters here: taken as unsigned, -1 would be 65535 and not below 0. All eight
    // lanes hold the same values, so one is looked at.
    vec::storeu_si128(h, vec::cmplt_epi16(vec::set1_epi16(-1), vec::set1_epi16(0)));
    EXPECT_EQ(h[3], -1);
    vec::storeu_si128(h, vec::min_epi16(vec::set1_epi16(-5), vec::set1_epi16(4)));
    EXPECT_EQ(h[7], -5);
    // 16-bit sums wrap within their lanes, carrying nothing to the next.
    vec::storeu_si128(h, vec::add_epi16(vec::packs_epi32(a, b), vec::set1_epi16(1)));
    // 32767 + 1 must come out as -32768; a saturating add would stay at 32767.
    const std::int16_t summed[8] = {2, -1, -32768, -32767, -32767, 4, -32768, 10};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(h[i], summed[i]) << i;
    }
    // Lane moves.
    EXPECT_EQ(lanesAfter(vec::shuffle_epi32<vec::shuffleOrder(0, 1, 2, 3)>(a)), (V{INT32_MIN, 70000, -2, 1}));
    // Each two-bit field of 0xFF is 3, so lane 3 is copied to all four places.
    EXPECT_EQ(lanesAfter(vec::shuffle_epi32<0xFF>(a)), (V{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN}));
    // The count is in bytes, not bits: 4 moves everything up one 32-bit lane, with zero entering
    // at lane 0.
    EXPECT_EQ(lanesAfter(vec::slli_si128<4>(a)), (V{0, 1, -2, 70000}));
    EXPECT_EQ(lanesAfter(vec::slli_si128<8>(a)), (V{0, 0, 1, -2}));
    // An arithmetic shift by 31 spreads the sign over the lane: 0 for non-negative values, -1 for
    // negative ones.
    EXPECT_EQ(lanesAfter(vec::srai_epi32<31>(a)), (V{0, -1, 0, -1}));
    EXPECT_EQ(lanesAfter(vec::unpacklo_epi32(a, b)), (V{1, -40000, -2, 3}));
    EXPECT_EQ(lanesAfter(vec::unpackhi_epi32(a, b)), (V{70000, INT32_MAX, INT32_MIN, 9}));
    EXPECT_EQ(lanesAfter(vec::unpacklo_epi64(a, b)), (V{1, -2, -40000, 3}));
    EXPECT_EQ(lanesAfter(vec::unpackhi_epi64(a, b)), (V{70000, INT32_MIN, INT32_MAX, 9}));
    // Depends on the line before it: lanes still holds {70000, INT32_MIN, INT32_MAX, 9} from
    // unpackhi_epi64. The low 64 bits are loaded and the upper two lanes cleared. A check put
    // between the two would change the expected values.
    EXPECT_EQ(lanesAfter(vec::loadl_epi64(lanes)), (V{70000, INT32_MIN, 0, 0}));
    // Shifts by a count in a register: past the lane's width, zero.
    const vec::Integers ones = vec::set1_epi32(-1);
    EXPECT_EQ(lanesAfter(vec::sll_epi32(ones, vec::cvtsi32_si128(4))), (V{-16, -16, -16, -16}));
    EXPECT_EQ(lanesAfter(vec::srl_epi32(ones, vec::cvtsi32_si128(28))), (V{15, 15, 15, 15}));
    EXPECT_EQ(lanesAfter(vec::sll_epi32(ones, vec::cvtsi32_si128(32))), (V{0, 0, 0, 0}));
    EXPECT_EQ(lanesAfter(vec::srl_epi64(ones, vec::cvtsi32_si128(60))), (V{15, 0, 15, 0}));
    // Shifting 64 ones left by 36 empties the low half and leaves the high half shifted by 4,
    // which is -16. Two separate 32-bit shifts would give zero in both.
    EXPECT_EQ(lanesAfter(vec::sll_epi64(ones, vec::cvtsi32_si128(36))), (V{0, -16, 0, -16}));
    EXPECT_EQ(lanesAfter(vec::srl_epi64(ones, vec::cvtsi32_si128(64))), (V{0, 0, 0, 0}));
    // 64-bit lanes carry.
    EXPECT_EQ(lanesAfter(vec::add_epi64(vec::set1_epi64x(0xffffffff), vec::set1_epi64x(1))), (V{0, 1, 0, 1}));
    // The borrow must cross from the low half to the high half: 0 - 1 is all ones over 64 bits,
    // whereas separate 32-bit subtractions would give {-1, 0}.
    EXPECT_EQ(lanesAfter(vec::sub_epi64(vec::setzero_si128(), vec::set1_epi64x(1))), (V{-1, -1, -1, -1}));
}

TEST(VectorLayer, FloatsFollowSse2OnSpecialValues) {
    const float values[] = {0.0f, -0.0f, 1.0f, -3.5f, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min()};
    for (float x : values) {
        for (float y : values) {
            // Lanes 0 and 1 meet the pair in both orders; lanes 2 and 3 compare x and y each with
            // itself. The arrays are aligned to 16 bytes because load_ps and store_ps require it.
            alignas(16) float a[4] = {x, y, x, y};
            alignas(16) float b[4] = {y, x, x, y};
            alignas(16) float least[4];
            alignas(16) float most[4];
            vec::store_ps(least, vec::min_ps(vec::load_ps(a), vec::load_ps(b)));
            vec::store_ps(most, vec::max_ps(vec::load_ps(a), vec::load_ps(b)));
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(bitsOf(least[i]), bitsOf(a[i] < b[i] ? a[i] : b[i])) << a[i] << " " << b[i];
                EXPECT_EQ(bitsOf(most[i]), bitsOf(a[i] > b[i] ? a[i] : b[i])) << a[i] << " " << b[i];
            }
            int unordered = 0;
            for (int i = 0; i < 4; ++i) {
                // Lane i sets bit i, the order in which movemask_ps gathers the signs.
                unordered |= (std::isnan(a[i]) || std::isnan(b[i])) << i;
            }
            EXPECT_EQ(vec::movemask_ps(vec::cmpunord_ps(vec::load_ps(a), vec::load_ps(b))), unordered);
        }
    }
    alignas(16) const float a[4] = {1, 2, 3, 4};
    alignas(16) const float b[4] = {5, 6, 7, 8};
    alignas(16) float r[4];
    // The order is written from the highest lane down. The last two numbers, 2 and 0, pick a[0]
    // and a[2] for the low half; 3 and 1 pick b[1] and b[3] for the high half.
    vec::store_ps(r, vec::shuffle_ps<vec::shuffleOrder(3, 1, 2, 0)>(vec::load_ps(a), vec::load_ps(b)));
    EXPECT_EQ(std::vector<float>(r, r + 4), (std::vector<float>{1, 3, 6, 8}));
    vec::store_ps(r, vec::movelh_ps(vec::load_ps(a), vec::load_ps(b)));
    EXPECT_EQ(std::vector<float>(r, r + 4), (std::vector<float>{1, 2, 5, 6}));
}

TEST(VectorLayer, PartialLoadsAndStoresTouchTheirLanesOnly) {
    const double pair[2] = {3.0, 4.0};
    // Bit 0 of the selector takes the high lane of the first operand, and the clear bit 1 takes
    // the low lane of the second. With the same pair given twice, that is a swap.
    const Lanes swapped = lanesOf(vec::shuffle_pd<1>(vec::loadu_pd(pair), vec::loadu_pd(pair)));
    EXPECT_EQ(swapped.low, 4.0);
    EXPECT_EQ(swapped.high, 3.0);
    EXPECT_EQ(lanesOf(vec::load_sd(pair)).high, 0.0);
    EXPECT_EQ(lanesOf(vec::loadh_pd(vec::set_sd(1.0), pair + 1)).high, 4.0);
    double out[3] = {-1.0, -1.0, -1.0};
    vec::storeh_pd(out, vec::loadu_pd(pair));
    vec::store_sd(out + 1, vec::loadu_pd(pair));
    EXPECT_EQ(out[0], 4.0);
    EXPECT_EQ(out[1], 3.0);
    // The guard value past the end shows that store_sd wrote one double and not two.
    EXPECT_EQ(out[2], -1.0);
    const Lanes zipped = lanesOf(vec::unpackhi_pd(vec::loadu_pd(pair), vec::set_pd(8.0, 7.0)));
    EXPECT_EQ(zipped.low, 4.0);
    EXPECT_EQ(zipped.high, 8.0);
}

// The tests above rely on this mode: were subnormals read as zero, a vector compare would find
// denorm_min equal to 0.0 and not above it.
TEST(VectorLayer, SubnormalsAreReadAsThemselvesByDefault) {
    EXPECT_FALSE(vec::readsSubnormalsAsZero());
}

}  // namespace
}  // namespace colpick
#endif
