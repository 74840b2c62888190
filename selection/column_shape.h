// The shape of one column's selection, passed whole wherever both numbers
// are needed, so that m and k are named at every use and never swapped.
#pragma once

#include <cstdint>

#include "selection/target.h"

namespace colpick {

struct ColumnShape {
    std::int32_t m;  // keys in the column
    std::int32_t k;  // rows selected, 0 <= k <= m
};

// A column of m keys and where its selection goes: k values and, unless
// null, k row numbers counted from 1.
struct ColumnTarget {
    const double* column;
    double* values;
    double* rows;
};

// Writes the target's k results from the row in each slot s = 0..k-1,
// rowOf(s): the value copied from the column's bits, so that every bit is
// kept (the sign of zero and a signalling NaN's payload too), and unless rows
// is null the row counted from 1.
template <typename RowOf>
inline void writeSelectedRows(const ColumnTarget& target, std::int32_t k, RowOf rowOf) {
    for (std::int32_t s = 0; s < k; ++s) {
        detail::copyBits(target.values + s, target.column + rowOf(s));
    }
    if (target.rows != nullptr) {
        for (std::int32_t s = 0; s < k; ++s) {
            target.rows[s] = static_cast<double>(rowOf(s)) + 1.0;
        }
    }
}

}  // namespace colpick
