/*
 * Fits the value-to-bucket map; all three fields are written even on failure, so callers must test
 * the result.
 */
#include "selection/sorting/buckets.h"

#include <cmath>

namespace colpick {

bool LinearBuckets::set(double least, double most, std::uint32_t count) {
    const double range = most - least;
    lowest = least;
    buckets = count;
    scale = static_cast<double>(count) / range;
    return range > 0.0 && std::isfinite(range) && std::isfinite(scale);
}

}  // namespace colpick
