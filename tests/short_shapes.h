// Seeded key matrices of the shapes that short columns meet, for the test and
// the benchmark of short_columns.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "random_columns.h"

namespace colpick::short_shapes {

enum class Shape {
    uniform,      // distinct random keys in [0, 1)
    integers,     // floor(rand * 1000)
    bits24,       // round(rand * 2^24) / 2^24
    distances,    // |r_i - q_j| in the plane, every tenth r_i a copy of another
    allEqual,
    signedZeros,  // zeros of both signs at random
    fewValues,    // integers 0..9
    ascending,
    descending,
    nanLaced,     // uniform with a NaN in about one key of twenty
    special,      // +-0, +-Inf, subnormals, extremes, NaN payloads, raw bits
    tiedAtKth,    // distinct, but the k-th key repeated once just above, at or below it
};

inline constexpr Shape kAllShapes[] = {
    Shape::uniform,   Shape::integers,  Shape::bits24,   Shape::distances,
    Shape::allEqual,  Shape::signedZeros, Shape::fewValues, Shape::ascending,
    Shape::descending, Shape::nanLaced, Shape::special,  Shape::tiedAtKth};

inline const char* nameOf(Shape shape) {
    constexpr const char* names[] = {"uniform",   "integers",  "bits24",    "distances",
                                     "allEqual",  "signedZeros", "fewValues", "ascending",
                                     "descending", "nanLaced", "special",   "tiedAtKth"};
    return names[static_cast<int>(shape)];
}

using testing_support::storeSpecialKey;

inline double fromBits(std::uint64_t bits) { return testing_support::doubleFromBits(bits); }


// Fills column j (m keys) of the given shape; `k` places the tie of tiedAtKth.
inline void fillColumn(double* column, std::int32_t m, std::int32_t k, Shape shape,
                       std::mt19937_64& random, const std::vector<double>& reference) {
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    switch (shape) {
        case Shape::uniform:
            for (std::int32_t i = 0; i < m; ++i) column[i] = uniform(random);
            break;
        case Shape::integers:
            for (std::int32_t i = 0; i < m; ++i) column[i] = std::floor(uniform(random) * 1000.0);
            break;
        case Shape::bits24:
            for (std::int32_t i = 0; i < m; ++i) column[i] = std::round(uniform(random) * 16777216.0) / 16777216.0;
            break;
        case Shape::distances: {
            const double qx = uniform(random);
            const double qy = uniform(random);
            for (std::int32_t i = 0; i < m; ++i) {
                const double dx = reference[2 * i] - qx;
                const double dy = reference[2 * i + 1] - qy;
                column[i] = std::sqrt(dx * dx + dy * dy);
            }
            break;
        }
        case Shape::allEqual: {
            const double base = uniform(random);
            for (std::int32_t i = 0; i < m; ++i) column[i] = base;
            break;
        }
        case Shape::signedZeros:
            for (std::int32_t i = 0; i < m; ++i) {
                column[i] = random() % 3 == 0 ? uniform(random) : (random() % 2 != 0 ? -0.0 : 0.0);
            }
            break;
        case Shape::fewValues:
            for (std::int32_t i = 0; i < m; ++i) column[i] = static_cast<double>(random() % 10);
            break;
        case Shape::ascending:
            for (std::int32_t i = 0; i < m; ++i) column[i] = static_cast<double>(i);
            break;
        case Shape::descending:
            for (std::int32_t i = 0; i < m; ++i) column[i] = static_cast<double>(m - i);
            break;
        case Shape::nanLaced:
            for (std::int32_t i = 0; i < m; ++i) {
                column[i] = random() % 20 == 0 ? fromBits(0x7ff8000000000000ULL | (random() & 0xfffff))
                                               : uniform(random);
            }
            break;
        case Shape::special:
            for (std::int32_t i = 0; i < m; ++i) storeSpecialKey(random, column[i]);
            break;
        case Shape::tiedAtKth: {
            // Distinct keys 0..m-1 shuffled, then the key of rank k - 1 + d
            // (d in -1..1) copied over another row: ties at, above or below
            // the k-th key.
            for (std::int32_t i = 0; i < m; ++i) column[i] = static_cast<double>(i);
            std::shuffle(column, column + m, random);
            if (m >= 2) {
                const std::int32_t rank =
                    std::max<std::int32_t>(0, std::min<std::int32_t>(m - 1, k - 1 + static_cast<std::int32_t>(random() % 3) - 1));
                std::int32_t from = 0;
                while (column[from] != static_cast<double>(rank)) ++from;
                std::int32_t to = static_cast<std::int32_t>(random() % static_cast<std::uint64_t>(m));
                if (to == from) to = (to + 1) % m;
                column[to] = column[from];
            }
            break;
        }
    }
}

// Reference points for `distances`: m points of the unit square, every tenth
// one a copy of an earlier one, so that every column has ties at the same rows.
inline std::vector<double> referencePoints(std::int32_t m, std::mt19937_64& random) {
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<double> points(2 * static_cast<std::size_t>(m));
    for (std::int32_t i = 0; i < m; ++i) {
        if (i % 10 == 9) {
            const auto from = static_cast<std::size_t>(random() % static_cast<std::uint64_t>(i));
            points[2 * i] = points[2 * from];
            points[2 * i + 1] = points[2 * from + 1];
        } else {
            points[2 * i] = uniform(random);
            points[2 * i + 1] = uniform(random);
        }
    }
    return points;
}

inline std::vector<double> makeMatrix(Shape shape, std::int32_t m, std::ptrdiff_t n, std::int32_t k,
                                      std::uint64_t seed) {
    std::mt19937_64 random(seed);
    const std::vector<double> reference = referencePoints(m, random);
    std::vector<double> keys(static_cast<std::size_t>(m) * static_cast<std::size_t>(n));
    for (std::ptrdiff_t j = 0; j < n; ++j) {
        fillColumn(keys.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(m), m, k, shape,
                   random, reference);
    }
    return keys;
}

}  // namespace colpick::short_shapes
