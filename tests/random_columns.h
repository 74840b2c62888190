// Seeded random key columns of the kinds that matter for tie and NaN placement.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace colpick::testing_support {

enum class ColumnKind { uniform, fewValues, allEqual, descending, ascending, nanLaced, special };

// The one-argument-shorter randomColumn draws from this list, so a kind missing here is never
// picked at random, and reordering it changes the columns a seed yields.
inline constexpr ColumnKind kAllKinds[] = {ColumnKind::uniform,    ColumnKind::fewValues,
                                           ColumnKind::allEqual,   ColumnKind::descending,
                                           ColumnKind::ascending,  ColumnKind::nanLaced,
                                           ColumnKind::special};

// Copying the bytes keeps the exact pattern and avoids the undefined behaviour of reading through
// a cast pointer.
inline double doubleFromBits(std::uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Reads and writes keys as bits. A build that keeps doubles in x87 registers
// quiets a signalling NaN it loads as a double (7ff0...0123 becomes
// 7ff8...0123), so keys that must stay signalling, and results whose bits are
// checked, never pass by value.
inline std::uint64_t bitsOf(const double& value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline void storeBits(double& slot, std::uint64_t bits) { std::memcpy(&slot, &bits, sizeof slot); }

// A NaN of either sign with a payload, signalling or quiet.
inline std::uint64_t nanBits(std::mt19937_64& random) {
    return 0x7ff0000000000001ULL | (random() & 0x800fffffffffffffULL);
}

// One key of the "special" kind: signed zeros, infinities, NaN with payloads
// and either sign, subnormals, extremes, and small integers that tie often.
inline std::uint64_t specialKeyBits(std::mt19937_64& random) {
    constexpr double specials[] = {0.0,
                                   -0.0,
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::denorm_min(),
                                   -std::numeric_limits<double>::denorm_min(),
                                   std::numeric_limits<double>::max(),
                                   std::numeric_limits<double>::lowest(),
                                   1.0,
                                   -1.0};
    switch (random() % 4) {
        case 0: return bitsOf(specials[random() % (sizeof specials / sizeof specials[0])]);
        case 1: return nanBits(random);
        case 2: return bitsOf(static_cast<double>(static_cast<int>(random() % 5) - 2));
        default: return random();  // any bit pattern
    }
}

inline void storeSpecialKey(std::mt19937_64& random, double& slot) { storeBits(slot, specialKeyBits(random)); }

inline std::vector<double> randomColumn(std::mt19937_64& random, std::size_t m,
                                        ColumnKind kind) {
    std::vector<double> keys(m);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const double base = uniform(random);
    for (std::size_t i = 0; i < m; ++i) {
        switch (kind) {
            case ColumnKind::uniform: keys[i] = uniform(random); break;
            case ColumnKind::fewValues: keys[i] = static_cast<double>(random() % 10); break;
            case ColumnKind::allEqual: keys[i] = base; break;
            case ColumnKind::descending: keys[i] = static_cast<double>(m - i); break;
            case ColumnKind::ascending: keys[i] = static_cast<double>(i); break;
            case ColumnKind::nanLaced:
                keys[i] = random() % 100 == 0 ? std::numeric_limits<double>::quiet_NaN()
                                              : uniform(random);
                break;
            case ColumnKind::special: storeSpecialKey(random, keys[i]); break;
        }
    }
    return keys;
}

// A column of a kind chosen at random.
inline std::vector<double> randomColumn(std::mt19937_64& random, std::size_t m) {
    const auto kind = kAllKinds[random() % (sizeof kAllKinds / sizeof kAllKinds[0])];
    return randomColumn(random, m, kind);
}

// A selection count in 0..m, favouring the edges 0, 1, m-1 and m.
inline std::int32_t randomCount(std::mt19937_64& random, std::int32_t m) {
    const std::int32_t edges[] = {0, 1, m - 1, m};
    // Four draws in six take an edge; the other two pick from 0..m, with the + 1 done in 64 bits
    // so that the largest m cannot overflow.
    const auto pick = random() % 6;
    std::int32_t k = pick < 4 ? edges[pick] : static_cast<std::int32_t>(random() % (static_cast<std::uint64_t>(m) + 1));
    // Needed for m = 0, where the edges are 0, 1, -1 and 0: both 1 and -1 must become 0.
    return k < 0 ? 0 : (k > m ? m : k);
}

}  // namespace colpick::testing_support
