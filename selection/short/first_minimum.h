// heapSelect with k = 1 over many short columns.
//
// The root is row 0 and a scanned row replaces it only on a strictly smaller
// key, so a NaN root stays, a NaN row never enters, and otherwise the result
// is the first row whose key equals the least key that is not NaN (+0 and -0
// being equal, the first zero of either sign).
#pragma once

#include <cstddef>
#include <cstdint>

namespace colpick {

// How the first row of the least key is found (first_minimum.cpp).
enum class FirstMinimumWay {
    onePass,    // one pass that carries the row along
    twoPasses,  // the least key, then the first row equal to it; with vectors for m < kFirstMinimumBlockRows
    byOctets,   // blocks of rows each on its own, by octets; with vectors, for m >= kFirstMinimumBlockRows
};

// The rows of a block of the octets: four octets.
constexpr std::int32_t kFirstMinimumBlockRows = 32;

// For 1 <= m and a way whose bounds on m hold: writes, for each of the n
// columns of `keys` (m rows, column-major), the value heapSelect selects with
// k = 1 into values[j] and, unless rows is null, its row counted from 1 into
// rows[j].
void selectFirstMinimums(FirstMinimumWay way, const double* keys, std::int32_t m, std::ptrdiff_t n, double* values,
                         double* rows);

}  // namespace colpick
