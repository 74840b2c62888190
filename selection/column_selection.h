// Column selection over a column-major double matrix.
#pragma once

#include <cstddef>
#include <cstdint>

namespace colpick {

// For each of the n columns of `keys` (m rows, column-major), selects k rows
// as heapSelect does on a buffer holding 0..m-1, and writes, column-major with
// k rows, the selected values into `values` and their row numbers counted
// from 1 into `rows`.
//
// Requires 0 <= k <= m; keys holds m*n doubles; values and rows hold k*n
// doubles each. `rows` may be null when the caller wants no row numbers.
// Element positions are computed in std::size_t, so matrices of more than
// 2^31 elements are addressed correctly on 64-bit hosts.
//
// Which strategy answers each column is decided in column_plan.h. Throws
// std::length_error or std::bad_alloc when the heap's buffer (k entries)
// cannot be created, and nothing has been written then; a shortcut whose
// buffers cannot be had is done without.
void selectColumns(const double* keys, std::int32_t m, std::ptrdiff_t n, std::int32_t k,
                   double* values, double* rows);

// The same result, computed the plain way: the row buffer is reset to 0..m-1
// before each column and heapSelect runs over it. selectColumns must agree
// with it bit for bit; it is kept as the reference for tests and benchmarks.
void selectColumnsByHeap(const double* keys, std::int32_t m, std::ptrdiff_t n, std::int32_t k,
                         double* values, double* rows);

}  // namespace colpick
