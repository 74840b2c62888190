// Selection below a threshold carried from column to column, for small k.
//
// Like the sort path, it only answers where one result alone is possible: no
// NaN in the first k rows, and among the keys that are not NaN, the k
// smallest strictly increasing and the k-th strictly less than the rest. Then
// any exact method finds what the heap selection finds, since the heap starts
// from the first k rows and a NaN key never replaces its root. This one
// passes over the column once and keeps, as candidates, the keys not above a
// threshold; blocks of keys above it are passed over whole.
//
// The threshold is a guess: the key of rank target (a little above k) in the
// previous column. Whatever it is, every key left out is strictly greater than
// it, so the k smallest candidates are the k smallest keys whenever there are
// at least k candidates. Too many candidates only make the buffer fill, which
// lowers the threshold to the target-th smallest candidate and goes on; too
// few, and the column goes to the heap. Columns of similar keys, as in a
// distance matrix or random data, need about target candidates each.
#pragma once

#include <cstdint>
#include <vector>

#include "distinct_selection.h"

namespace colpick {

class ThresholdSelection {
public:
    // For 1 <= k <= m, columns of m keys. Throws std::bad_alloc or
    // std::length_error when its buffers (a few times k entries, at most m
    // and a block) cannot be had.
    ThresholdSelection(std::int32_t k, std::int32_t m);

    // False before the first column and after a failure: the threshold is
    // then found by filling the buffer and lowering it, which for large k
    // costs more than a selection by sorting; see adoptSelection.
    bool hasThreshold() const;

    // Takes the next threshold from the k ascending values selected in a
    // column by other means.
    void adoptSelection(const double* values);

    // Tries the selection of k <= m rows of `column` (m keys). On success
    // writes the k values and 1-based rows (unless `rows` is null) and returns
    // true; otherwise writes nothing and returns false, and the caller runs
    // the heap selection.
    bool trySelect(const double* column, std::int32_t m, double* values, double* rows);

private:
    bool gather(const double* column, std::int32_t m);
    bool lowerThreshold();
    double nextThreshold(const SortEntry* sorted) const;
    void noteFailure();

    std::int32_t k_;
    std::int32_t target_;    // the rank whose key becomes the next threshold
    // candidates_.size(): room for a block past 2 * target_, or past m when
    // that is less (64 bits, as m + a block may not fit in 32).
    std::int64_t capacity_;
    std::vector<SortEntry> candidates_;
    std::vector<SortEntry> sortTemp_;
    std::vector<std::uint32_t> sortOffsets_;
    std::int32_t count_ = 0;
    double threshold_;
    // Columns with ties or NaN fail here; after each failure the next
    // `skipAfterFailure_` columns go straight to the heap, growing up to a limit.
    std::int32_t skipAfterFailure_ = 0;
    std::int32_t columnsToSkip_ = 0;
};

}  // namespace colpick
