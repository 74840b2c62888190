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

// For 1 <= m: writes, for each of the n columns of `keys` (m rows,
// column-major), the value heapSelect selects with k = 1 into values[j] and,
// unless rows is null, its row counted from 1 into rows[j].
void selectFirstMinimums(const double* keys, std::int32_t m, std::ptrdiff_t n, double* values, double* rows);

}  // namespace colpick
