// What the benchmarks share: the key columns they time, and the streaming
// bound (a column minimum that reads every key once).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "selection/target.h"

namespace colpick::bench {

// The least key of a column, every key read once, with eight accumulators
// (four SSE2 registers of two) so that the loop runs at memory speed.
inline double columnMinimum(const double* column, std::int32_t m) {
    double smallest = std::numeric_limits<double>::infinity();
    std::int32_t i = 0;
#if defined(COLPICK_SSE2)
    __m128d acc[4];
    for (auto& a : acc) a = _mm_set1_pd(smallest);
    for (; i + 8 <= m; i += 8) {
        for (int l = 0; l < 4; ++l) {
            acc[l] = _mm_min_pd(_mm_loadu_pd(column + i + 2 * l), acc[l]);
        }
    }
    double lanes[8];
    for (int l = 0; l < 4; ++l) _mm_storeu_pd(lanes + 2 * l, acc[l]);
    smallest = *std::min_element(lanes, lanes + 8);
#endif
    for (; i < m; ++i) {
        smallest = column[i] < smallest ? column[i] : smallest;
    }
    return smallest;
}

// The dimensions of the reference points of a kind of distance columns:
// "distances" and "dist8" on a line, "space8" in 8 dimensions; 0 for the
// other kinds.
inline int dimensionsOf(const std::string& kind) {
    return kind == "distances" || kind == "dist8" ? 1 : kind == "space8" ? 8 : 0;
}

// Reference points for the distance columns: uniform in the unit cube, but
// every tenth point (every eighth for "dist8") a copy of another.
inline std::vector<double> referenceFor(const std::string& kind, std::int32_t m, std::mt19937_64& random) {
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const auto d = static_cast<std::size_t>(dimensionsOf(kind));
    std::vector<double> points(static_cast<std::size_t>(m) * d);
    const std::int32_t period = kind == "dist8" ? 8 : 10;
    for (std::int32_t i = 0; i < m; ++i) {
        const auto copied = static_cast<std::size_t>(i % period == period - 1 ? random() % static_cast<std::uint64_t>(i) : i);
        for (std::size_t t = 0; t < d; ++t) {
            points[static_cast<std::size_t>(i) * d + t] =
                copied != static_cast<std::size_t>(i) ? points[copied * d + t] : uniform(random);
        }
    }
    return points;
}

// One column of keys of the given kind.
inline void fillColumn(const std::string& kind, std::int32_t m, std::mt19937_64& random,
                       const std::vector<double>& reference, double* column) {
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    if (dimensionsOf(kind) == 1) {
        // |r_i - q|: the reference points repeat (see referenceFor), so every
        // column ties at the same rows. Over a line the order of the keys
        // follows q closely, which the branches of std::partial_sort learn.
        const double query = uniform(random);
        for (std::int32_t i = 0; i < m; ++i) {
            column[i] = std::fabs(reference[static_cast<std::size_t>(i)] - query);
        }
        return;
    }
    if (dimensionsOf(kind) == 8) {
        // |r_i - q|^2 in 8 dimensions, as a search for nearest neighbours
        // computes it: ties at the same rows, and an order of the keys that
        // changes from one query to the next.
        double query[8];
        for (double& x : query) x = uniform(random);
        for (std::int32_t i = 0; i < m; ++i) {
            double sum = 0.0;
            for (std::size_t t = 0; t < 8; ++t) {
                const double e = reference[static_cast<std::size_t>(i) * 8 + t] - query[t];
                sum += e * e;
            }
            column[i] = sum;
        }
        return;
    }
    for (std::int32_t i = 0; i < m; ++i) {
        double& x = column[i];
        if (kind == "uniform") x = uniform(random);
        else if (kind == "ties") x = static_cast<double>(random() % 10);
        else if (kind == "int1000") x = std::floor(uniform(random) * 1000.0);
        else if (kind == "round24") x = std::round(uniform(random) * 16777216.0) / 16777216.0;
        else if (kind == "equal") x = 0.5;
        else if (kind == "zeros") x = random() % 2 == 0 ? 0.0 : -0.0;
        else if (kind == "signed0") x = i == 1 ? 0.0 : i == m / 2 ? -0.0 : uniform(random) - 0.5;
        else if (kind == "descending") x = static_cast<double>(m - i);
        else if (kind == "ascending") x = static_cast<double>(i);
        else if (kind == "nan1%") x = random() % 100 == 0 ? std::numeric_limits<double>::quiet_NaN() : uniform(random);
        else x = std::nan("");
    }
}

// An m-by-n matrix of keys of the given kind, the same for every run.
inline std::vector<double> makeKeys(const std::string& kind, std::int32_t m, std::ptrdiff_t n) {
    std::mt19937_64 random(12345);
    const std::vector<double> reference = dimensionsOf(kind) > 0 ? referenceFor(kind, m, random) : std::vector<double>{};
    std::vector<double> keys(static_cast<std::size_t>(m) * static_cast<std::size_t>(n));
    for (std::ptrdiff_t j = 0; j < n; ++j) {
        fillColumn(kind, m, random, reference, keys.data() + static_cast<std::size_t>(j) * m);
    }
    return keys;
}

// The first anchor of every benchmark: std::partial_sort over a row buffer,
// with the same strict key comparison (the same heap procedure as the
// standard library writes it); rows may be null.
inline void selectByPartialSort(const double* keys, std::int32_t m, std::ptrdiff_t n, std::int32_t k,
                                double* values, double* rows) {
    std::vector<std::int32_t> buffer(static_cast<std::size_t>(m));
    for (std::ptrdiff_t j = 0; j < n; ++j) {
        const double* column = keys + j * m;
        std::iota(buffer.begin(), buffer.end(), 0);
        std::partial_sort(buffer.begin(), buffer.begin() + k, buffer.end(),
                          [column](std::int32_t a, std::int32_t b) { return column[a] < column[b]; });
        for (std::int32_t i = 0; i < k; ++i) {
            values[j * k + i] = column[buffer[i]];
            if (rows != nullptr) {
                rows[j * k + i] = buffer[i] + 1.0;
            }
        }
    }
}

}  // namespace colpick::bench
