// Shortcut: select below a threshold carried from column to column.
//
// Like the sorting shortcuts, it only answers where one result alone is
// possible: no NaN in the first k rows, and among the keys that are not NaN,
// the k smallest strictly increasing and the k-th strictly less than the
// rest. Then any exact method finds what the heap selection finds, since the
// heap starts from the first k rows and a NaN key never replaces its root.
// This one passes over the column once and keeps, as candidates, the keys not
// above a threshold; blocks of keys above it are passed over whole.
//
// The threshold is a guess: the key of rank target (a little above k) in the
// previous column. Whatever it is, every key left out is strictly greater than
// it, so the k smallest candidates are the k smallest keys whenever there are
// at least k candidates. Too many candidates only make the buffer fill, which
// lowers the threshold to the target-th smallest candidate and goes on; too
// few, and the column goes to the heap. Columns of similar keys, as in a
// distance matrix or random data, need about target candidates each.
//
// Before the first column, and after a column it refused, there is no
// threshold: it is then found by filling the buffer and lowering it, which
// for large k costs more than sorting candidates. Seeded by the candidate
// sort, the shortcut lets that sort answer such a column instead, and takes
// the next threshold from the values it selected.
//
// Keys ascending from the first row are answered first, by a pass alone
// (selectLeadingRows, candidate_sort.h), whatever the threshold.
#pragma once

#include <cstdint>
#include <optional>

#include "selection/column_shape.h"
#include "selection/shortcuts/refusal_backoff.h"
#include "selection/shortcuts/candidate_sort.h"
#include "selection/sorting/ordered_keys.h"
#include "selection/sorting/scratch.h"

namespace colpick {

enum class Seeding { none, byCandidateSort };

class ThresholdSelection {
public:
    // For columns of shape.m keys, 1 <= shape.k <= shape.m. Throws
    // std::bad_alloc or std::length_error when its buffers (a few times k
    // entries, at most m and a block, and the candidate sort's when seeded)
    // cannot be had.
    ThresholdSelection(ColumnShape shape, Seeding seeding);

    // The shortcuts' interface and refusal contract: see column_plan.h.
    bool trySelect(const double* column, double* values, double* rows);

private:
    bool hasThreshold() const;
    void adoptSelection(const double* values);
    bool gather(const double* column);
    bool lowerThreshold();
    double nextThreshold(const SortEntry* sorted) const;
    void noteFailure();

    std::int32_t m_;
    std::int32_t k_;
    std::int32_t target_;    // the rank whose key becomes the next threshold
    // candidates_.size(): room for a block past 2 * target_, or past m when
    // that is less (64 bits, as m + a block may not fit in 32).
    std::int64_t capacity_;
    Scratch<SortEntry> candidates_;
    Scratch<SortEntry> sortTemp_;
    Scratch<std::uint32_t> sortOffsets_;
    std::int32_t count_ = 0;
    double threshold_;
    // Whether the scan passes over stretches of blocks (key_blocks.h): where
    // the columns hold few candidates.
    bool stretchesPay_;
    // Columns with ties or NaN fail here, and in the seed.
    RefusalBackoff backoff_;
    std::optional<CandidateSort> seed_;
};

}  // namespace colpick
