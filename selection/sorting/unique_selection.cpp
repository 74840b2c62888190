#include "selection/sorting/unique_selection.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace colpick {
namespace {

constexpr int kSampleSize = 512;

}  // namespace

// The bound is the sample of rank k * samples / m plus three standard
// deviations. Ties make the sorting shortcuts refuse; on ascending keys the
// heap's scan never replaces its root.
bool estimateBound(const double* column, ColumnShape shape, double* bound) {
    const std::int32_t m = shape.m;
    const std::int32_t k = shape.k;
    // About one key in sixteen, at most kSampleSize: the sample costs little
    // beside the pass over the column.
    const int samples = std::max(std::min<std::int32_t>(m / 16, kSampleSize), std::min(m, 32));
    double sample[kSampleSize];
    for (int i = 0; i < samples; ++i) {
        sample[i] = column[static_cast<std::int64_t>(i) * m / samples];
        if (std::isnan(sample[i])) {
            return false;
        }
    }
    // Keys already ascending in row order never replace the heap's root, so
    // the heap selection is a single pass there, cheaper than sorting (except
    // for k = m, where it is a whole heap sort).
    if (k < m && std::is_sorted(sample, sample + samples)) {
        return false;
    }
    const double expected = static_cast<double>(k) * samples / m;
    const auto last = k == m ? samples
                             : std::min(static_cast<int>(expected + 3.0 * std::sqrt(expected) + 2.0), samples);
    // Only the samples up to the bound need ordering.
    if (last < samples) {
        std::nth_element(sample, sample + last, sample + samples);
    }
    std::sort(sample, sample + last);
    *bound = last < samples ? sample[last] : std::numeric_limits<double>::infinity();
    const int ordered = last < samples ? last + 1 : samples;
    return std::adjacent_find(sample, sample + ordered) == sample + ordered;
}

bool writeUniqueSelection(const double* column, const SortEntry* sorted, std::int32_t count,
                          std::int32_t k, double* values, double* rows) {
    if (!smallestAreUnique([sorted](std::int32_t i) { return sorted[i].key; }, count, k)) {
        return false;
    }
    // Values come from the keys, not from the column, which would be read in
    // random order; only a zero is read, for its sign.
    for (std::int32_t i = 0; i < k; ++i) {
        const double value = keyValue(sorted[i].key);
        values[i] = value != 0.0 ? value : column[sorted[i].row];
    }
    if (rows != nullptr) {
        for (std::int32_t i = 0; i < k; ++i) {
            rows[i] = static_cast<double>(sorted[i].row) + 1.0;
        }
    }
    return true;
}

}  // namespace colpick
