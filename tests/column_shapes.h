// Columns built for the shortcuts: distinct keys of several shapes, which
// each shortcut must answer, and uniform keys with one twist that may make
// it refuse.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "random_columns.h"

namespace colpick::testing_support {

// How one column of a sequence differs from uniform keys in 0..1. The
// threshold carried from the previous column is too low after an upward
// shift, too high after a downward one, and the changes that make the result
// depend on the heap's order hide below it. Ties at the k-th key and below
// it change the result; a tie just above it does not. A NaN in the first k
// rows can stay among the selected; one further down cannot.
enum class Twist {
    none, shiftUp, shiftDown, tieAtBoundary, tieInside, tieAbove, earlyNaN, lateNaN, signedZeros,
    negativeZero, ascending, reversed
};

inline constexpr Twist kTwists[] = {Twist::none,         Twist::shiftUp,   Twist::shiftDown,
                                    Twist::tieAtBoundary, Twist::tieInside, Twist::tieAbove,
                                    Twist::earlyNaN,     Twist::lateNaN,   Twist::signedZeros,
                                    Twist::negativeZero, Twist::ascending, Twist::reversed};

inline std::vector<double> twistedColumn(std::mt19937_64& random, std::int32_t m, std::int32_t k, Twist twist) {
    std::vector<double> column = randomColumn(random, static_cast<std::size_t>(m),
                                                               ColumnKind::uniform);
    std::vector<std::size_t> byKey(column.size());
    for (std::size_t i = 0; i < byKey.size(); ++i) {
        byKey[i] = i;
    }
    std::sort(byKey.begin(), byKey.end(), [&](std::size_t a, std::size_t b) { return column[a] < column[b]; });
    const auto rank = [&](std::int32_t r) -> double& { return column[byKey[static_cast<std::size_t>(r)]]; };
    switch (twist) {
        case Twist::none: break;
        case Twist::shiftUp: for (double& x : column) x += 10.0; break;
        case Twist::shiftDown: for (double& x : column) x = x / 1000.0 - 5.0; break;
        case Twist::tieAtBoundary: if (k < m) rank(k) = rank(k - 1); break;
        case Twist::tieInside: if (k > 1) rank(k / 2) = rank(k / 2 - 1); break;
        case Twist::tieAbove: if (k + 1 < m) rank(k + 1) = rank(k); break;
        case Twist::earlyNaN: column[random() % static_cast<std::size_t>(k)] = std::numeric_limits<double>::quiet_NaN(); break;
        case Twist::lateNaN:
            // Beside some of the smallest keys, where a NaN could hide them
            // from a scan that passes over blocks, and near the end.
            for (std::int32_t r = 0; r < std::min(k, 5); ++r) {
                const std::size_t beside = byKey[static_cast<std::size_t>(r)] ^ 1;
                if (beside < column.size() && beside >= static_cast<std::size_t>(k)) {
                    column[beside] = std::numeric_limits<double>::quiet_NaN();
                }
            }
            column[column.size() - 1 - random() % 20] = std::numeric_limits<double>::quiet_NaN();
            break;
        case Twist::signedZeros: rank(0) = -0.0; if (m > 1) rank(1) = 0.0; break;
        case Twist::negativeZero: rank(0) = -0.0; break;  // selected, its sign kept
        case Twist::ascending: std::sort(column.begin(), column.end()); break;
        case Twist::reversed: std::sort(column.begin(), column.end(), std::greater<>()); break;
    }
    return column;
}

// Distinct keys of several shapes: uniform; crowded, which fills buckets
// beyond what insertion handles; spread over 600 binary orders; without a
// finite range; in a range too narrow for a finite bucket scale (subnormal
// keys); descending; and uniform under a unique minus infinity. (Not
// ascending: the values-only sort leaves that to the heap, whose scan is a
// single pass there; the other shortcuts answer it by its leading rows,
// tested apart.)
inline constexpr int kDistinctShapes = 7;

inline std::vector<double> distinctColumn(std::mt19937_64& random, int shape, std::int32_t m) {
    std::vector<double> column(static_cast<std::size_t>(m));
    for (std::int32_t i = 0; i < m; ++i) {
        const double u = std::uniform_real_distribution<double>(0.0, 1.0)(random);
        switch (shape) {
            case 0: column[i] = u; break;
            case 1: column[i] = i % 10 == 0 ? u : 0.5 + i * 1e-12; break;
            case 2: column[i] = std::ldexp(0.5 + u / 2, -(i % 600)); break;
            case 3: column[i] = u; break;
            case 4: column[i] = (i + 1) * std::numeric_limits<double>::denorm_min(); break;
            case 5: column[i] = m - i - u / 2; break;
            default: column[i] = u; break;
        }
    }
    if (shape == 3) {
        column[random() % column.size()] = std::numeric_limits<double>::infinity();
        column[random() % column.size()] = -std::numeric_limits<double>::infinity();
    }
    if (shape == 1 || shape == 4) {
        std::shuffle(column.begin(), column.end(), random);
    }
    if (shape == 6) {
        column[random() % column.size()] = -std::numeric_limits<double>::infinity();
    }
    return column;
}

}  // namespace colpick::testing_support
