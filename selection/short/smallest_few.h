// The few smallest keys of a short column, when they alone decide the result.
//
// When no key of the first k rows is NaN and, among the keys that are not
// NaN, the k + 1 smallest strictly increase (the k smallest alone when the
// column has k rows), heapSelect can only yield the k smallest, each held by
// one row, in ascending order: it starts from rows 0..k-1, a NaN never
// replaces its root, and with no tie among them the order of its steps
// cannot show. For a few selected rows those keys are found without a sort:
// every key, tagged with its row, is inserted into k + 1 registers kept in
// order, with minimums and maximums and no branch, two columns at a time.
#pragma once

#include <cstdint>

namespace colpick {

// The most selected rows the insertion way takes: its cost per key grows
// with k (2k + 1 minimums and maximums to insert a pair of keys, 3k
// operations to find the rows), and past four the sorting network of
// sorting_network.h is as fast (m = 16, k = 8, distinct keys).
constexpr std::int32_t kMostInsertedRows = 4;

// Where the results of two columns go: k values and k rows each. A null
// values pointer leaves that column unwritten; null rows, its rows.
struct ColumnOutputs {
    double* values[2];
    double* rows[2];
};

// For 2 <= k <= kMostInsertedRows and k <= m: takes two columns of m keys at
// once (one in each lane of the registers; they may be the same). For each
// whose result is unique in the sense above, writes its k values (read from
// the column, so every bit is kept) and their row numbers counted from 1,
// and sets its bit (1 for `first`, 2 for `second`) in the result. A column
// whose bit is clear is left unwritten.
unsigned selectSmallestFew(const double* first, const double* second, std::int32_t m, std::int32_t k,
                           const ColumnOutputs& out);

}  // namespace colpick
