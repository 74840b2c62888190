// Keys on a grid: least + c * step for integers c below 2^bits, step a power
// of two. The code c = (x - least) / step of such a key is exact (the
// difference of two multiples of step fewer than 2^bits steps apart is, and
// so is a scaling by a power of two), so codes order as the keys do and are
// equal exactly for equal keys (both zeros have one code): a sort or a heap
// of the codes is one of the keys. Integers 0..999 take 10 bits so, where
// their ordered bits differ in 20. The value sort counts and radix-sorts such
// codes, the batched heap packs them beside rows.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace colpick {

struct Grid {
    double least;
    double step;
    double scale;  // 1 / step

    // Codes below 2^31 convert from and to doubles as 32-bit integers, one
    // instruction each in every x86 build (a 32-bit build converts 64-bit
    // integers through the x87 unit, with a change of its rounding mode each
    // time); the names are those of KeyCode's 32-bit codes, so that code
    // written over either takes both. For any x >= least the code never
    // decreases as x grows, under any rounding; where narrowCodeValue gives x
    // back, the code tells x from every other key.
    std::uint32_t narrowCode(double x) const {
        return static_cast<std::uint32_t>(static_cast<std::int32_t>((x - least) * scale));
    }
    double narrowCodeValue(std::uint32_t c) const {
        return least + static_cast<double>(static_cast<std::int32_t>(c)) * step;
    }
};

// The finest grid over least..least + range whose codes are below 2^bits
// (bits <= 31). False when the range is not a finite positive double, or when
// step or scale would not be a normal double.
inline bool gridOver(double least, double range, int bits, Grid* grid) {
    if (!(range > 0.0 && range <= std::numeric_limits<double>::max())) {
        return false;
    }
    int power = 0;
    std::frexp(range, &power);  // range < 2^power
    const int e = power - bits;  // codes below 2^(power - e)
    if (e < -1022 || e > 1022) {
        return false;
    }
    *grid = Grid{least, std::ldexp(1.0, e), std::ldexp(1.0, -e)};
    return true;
}

}  // namespace colpick
