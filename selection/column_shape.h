// The shape of one column's selection, passed whole wherever both numbers
// are needed, so that m and k are named at every use and never swapped.
#pragma once

#include <cstdint>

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

}  // namespace colpick
