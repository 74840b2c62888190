// Selection of values alone, for calls that want no row numbers.
//
// Without row numbers, equal keys cannot be told apart in the output, except
// +0 from -0. Let a column hold no NaN among its first k rows. The heap
// selection starts from rows 0..k-1 and replaces its root only by a key
// strictly less than it, so a NaN further down never enters it and changes
// nothing, and the heap never holds a NaN: it ends holding k of the smallest
// keys that are not NaN, and its sort puts them in ascending order. As
// values, those k keys are the k smallest keys that are not NaN, in
// ascending order, whichever rows they came from and however the heap
// ordered equal keys, with one exception: zeros of both signs are equal keys
// but different values. So when, in addition, no zero is selected, or the
// column's zeros all have the same sign, exactly one values column is
// possible, and any exact sort finds it, ties or not.
//
// This finds it by sorting: for k up to half the column, the keys below a
// bound (carried over from the previous column, or estimated from samples),
// counting those equal to it; past half of the column, or when the bound
// proves too low, or from k = m / 6 on when the column's first keys are on
// a grid of few codes (below), every key that is not NaN. Every key left out is strictly
// greater than the bound, so with at least k keys below or at it, those
// hold the k smallest. Sorting every key, keys on a grid (integers, keys
// rounded to a power of two: lowest + c * 2^-p for small integers c) are
// sorted by their integer codes c, counted when there are at most 4096 of
// them, else by a radix sort of two digits; such a code keeps the order of
// the keys and tells every key from the others, and both zeros have one
// code, whose value is written with the sign the column's zeros share. Other
// keys, and the candidates below a bound, are distributed over buckets
// linear in their values, buckets of many keys are ordered (one pass when,
// as usual with ties, they hold copies of one key), and one pass of
// insertion finishes.
#pragma once

#include <cstdint>

#include "selection/column_shape.h"
#include "selection/shortcuts/refusal_backoff.h"
#include "selection/sorting/scratch.h"

namespace colpick {

class ValueSelection {
public:
    // For columns of m keys, k of them selected, 1 <= k <= m, and no rows
    // wanted. Throws std::bad_alloc or std::length_error when its buffers
    // (20 bytes per key) cannot be had; the caller then does without it. The
    // first sort of every key on a grid makes 8 bytes per key and 32 KB more,
    // or, when they cannot be had, sorts by buckets.
    explicit ValueSelection(ColumnShape shape);

    // Tries the selection of the k values of `column` (m keys); `rows` must
    // be null. On success writes them to values[0..k-1], bit for bit what the
    // heap selection gives, and returns true. Refuses (returns false) exactly
    // when a NaN is among the first k rows, or a zero is selected while the
    // column holds zeros of both signs, or when it skips the column (see
    // skipsNextColumn); `values` may then have been written
    // over, and the caller selects the column another way, which writes it
    // whole.
    bool trySelect(const double* column, double* values, double* rows);

    // True when the next column is refused without a look: columns that a
    // refusal cannot take come in runs (zeros of both signs, NaN among the
    // first rows), so after each refusal the next 1, 3, 7, ... columns, up to
    // a limit, go straight to the heap, and an answer ends the run.
    bool skipsNextColumn() const { return backoff_.skipsNext(); }

    // How many columns each sort of every key answered so far, for tests
    // that check where each answers.
    struct Counts {
        std::int64_t counting = 0;  // keys on a grid of few codes
        std::int64_t radix = 0;     // keys on a grid of more codes
        std::int64_t buckets = 0;   // any other keys
    };
    Counts counts() const { return counts_; }

private:
    struct Gathered {
        std::int32_t below;   // keys strictly below the bound, in candidates_
        std::int32_t equal;   // keys equal to it, counted
        double lowest;        // the least key below it, or the bound
        unsigned zeroSigns;   // bit 0: a +0 equal to it, bit 1: a -0
    };

    bool selectValues(const double* column, double* values);
    bool selectBelowBound(const double* column, double* values);
    bool selectAll(const double* column, double* values);
    enum class Sampled { bounded, unbounded, allEqual, bothZeros };
    Sampled sampleBound(const double* column, bool sparse, double* sampled, double* chosen) const;
    Gathered gather(const double* column, double bound, bool sparse);
    enum class Sort { counting, radix, buckets };
    Sort sortOnGrid(const double* keys, std::int32_t count, double lowest, double highest, double zero,
                    double* values);
    void sortValues(const double* in, std::int32_t count, double lowest, double highest, double* out,
                    std::int32_t needed);

    std::int32_t m_;
    std::int32_t k_;
    std::int32_t target_;  // the rank whose key bounds the next column
    bool hasBound_ = false;
    RefusalBackoff backoff_;
    double bound_ = 0.0;
    // Only the part a column needs is ever touched.
    Scratch<double> candidates_;   // m keys gathered from the column
    Scratch<double> sorted_;       // m keys in order
    Scratch<std::uint32_t> ends_;  // m + 1 bucket counters
    Scratch<std::uint32_t> codes_;        // 2 m codes of keys on a grid, made when first needed
    Scratch<std::uint32_t> digitCounts_;  // the counters of two radix digits, likewise
    Counts counts_;
};

}  // namespace colpick
