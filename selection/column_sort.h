// Selection by sorting the whole column, for k above half of m.
//
// Where only one result is possible (no NaN, the k smallest keys strictly
// increasing, the k-th strictly less than the rest), it is the first k keys
// of the column sorted. Sorting all m keys then costs little more than
// sorting the candidates, and it can be done in a few passes that read and
// write memory in order almost everywhere: a histogram of buckets linear in
// the keys' values (one bucket per key), a scatter of the keys into bucket
// order, and one pass of insertion that orders each bucket's few keys and
// writes the result as it goes.
#pragma once

#include <cstdint>
#include <vector>

namespace colpick {

class ColumnSort {
public:
    // For columns of m keys, k of them selected, m / 2 < k <= m; `withRows`
    // tells whether row numbers are wanted. Throws std::bad_alloc or
    // std::length_error when its buffers (at most 36 bytes per key) cannot
    // be had.
    ColumnSort(std::int32_t m, std::int32_t k, bool withRows);

    // Tries the selection in one column. On success writes its k values and
    // 1-based rows (unless `rows` is null) and returns true; on failure
    // returns false, and `values` and `rows` may have been written over:
    // the caller selects the column another way, which writes them whole.
    bool trySelect(const double* column, double* values, double* rows);

private:
    struct KeyRow {
        double key;
        std::int32_t row;
    };

    std::uint32_t scatterByBuckets(const double* column, double lowest, double highest);
    bool insertInOrder(double* values, double* rows) const;

    std::int32_t m_;
    std::int32_t k_;
    std::vector<KeyRow> bucketed_;      // m keys in bucket order
    std::vector<std::uint32_t> ends_;   // m + 1 bucket counters
    std::vector<double> sortedValues_;  // m, when k < m
    std::vector<double> sortedRows_;    // m, when k < m or rows are not wanted
};

}  // namespace colpick
