/*
 * Derives the linear map from key to bucket, storing its fields even when it returns false.
 */
#include "selection/sorting/buckets.h"

#include <algorithm>
#include <cmath>

namespace colpick {

bool LinearBuckets::set(double least, double most, std::uint32_t count) {
    const double range = most - least;
    lowest = least;
    buckets = count;
    scale = static_cast<double>(count) / range;
    // For a zero count the unsigned subtraction would wrap.
    last = count == 0 ? 0.0 : static_cast<double>(std::min<std::uint32_t>(count, std::uint32_t{1} << 31) - 1);
    // A range of 1e-310 over 1024 buckets overflows scale.
    return range > 0.0 && std::isfinite(range) && std::isfinite(scale);
}

}  // namespace colpick
