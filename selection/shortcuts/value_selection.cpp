#include "selection/shortcuts/value_selection.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "selection/heap/key_blocks.h"
#include "selection/sorting/buckets.h"
#include "selection/sorting/ordered_keys.h"
#include "selection/sorting/unique_selection.h"

namespace colpick {
namespace {

constexpr std::int32_t kBlock = detail::kKeyBlock;

// Buckets of more than this many keys are ordered before the insertion pass,
// which would otherwise take time quadratic in their size.
constexpr std::uint32_t kMostToInsert = 16;

// With ties, a large bucket often holds copies of one key alone: one pass
// tells, and nothing moves.
void sortLargeBucket(double* first, double* last) {
    const double key = *first;
    if (std::all_of(first + 1, last, [key](double x) { return x == key; })) {
        return;
    }
    std::sort(first, last);
}

// Orders keys that are in key order but within runs of a few: one pass of
// insertion. Invariant: a[0..i-1) holds the first i - 1 keys of a[0..i) in
// order, the greatest of them is held in `top`, not yet written, and `below`
// is a[i - 2], or -infinity.
void insertInPlace(double* a, std::int32_t n) {
    double top = a[0];
    double below = -std::numeric_limits<double>::infinity();
    for (std::int32_t i = 1; i < n; ++i) {
        const double key = a[i];
        if (key < below) {
            // Rare: the key goes below two or more. Slot i - 1 is free; the
            // hole moves down until the key fits, and top now waits for slot i.
            std::int32_t hole = i - 1;
            while (hole > 0 && key < a[hole - 1]) {
                a[hole] = a[hole - 1];
                --hole;
            }
            a[hole] = key;
            below = a[i - 1];
            continue;
        }
        // Usual: the key goes above `below`, on either side of `top`; chosen
        // without a branch, as it would be taken at random.
        const double lower = key < top ? key : top;
        top = key < top ? top : key;
        a[i - 1] = lower;
        below = lower;
    }
    a[n - 1] = top;
}

// Distributes `count` keys from `in` into `out` by bucket (count buckets),
// then orders out[0..needed) and what it takes of the bucket that holds slot
// needed - 1 (equal keys share a bucket, so that bucket holds every copy of
// its keys).
template <class BucketOf>
void orderByBuckets(const double* in, std::int32_t count, BucketOf bucketOf, std::uint32_t* ends, double* out,
                    std::int32_t needed) {
    const auto buckets = static_cast<std::uint32_t>(count);
    const std::uint32_t largest = distributeByBucket(
        count, buckets, ends, [&](std::int32_t i) { return bucketOf(in[i]); },
        [&](std::int32_t i, std::uint32_t slot) { out[slot] = in[i]; });
    if (largest <= 1) {
        return;  // one key a bucket: in order already
    }
    if (largest > kMostToInsert) {
        std::uint32_t begin = 0;
        for (std::uint32_t b = 0; b < buckets && begin < static_cast<std::uint32_t>(needed); ++b) {
            const std::uint32_t end = ends[b];
            if (end - begin > kMostToInsert) {
                sortLargeBucket(out + begin, out + end);
            }
            begin = end;
        }
    }
    insertInPlace(out, static_cast<std::int32_t>(ends[bucketOf(out[needed - 1])]));
}

// When a zero is among sorted[0..selected), true if every zero in sorted[0..
// count) has the same sign. They are one run there, in order with the rest.
bool zerosAgree(const double* sorted, std::int32_t count, std::int32_t selected) {
    if (selected == 0 || !(sorted[0] <= 0.0 && sorted[selected - 1] >= 0.0)) {
        return true;
    }
    const double* zero = std::lower_bound(sorted, sorted + selected, 0.0);
    const bool negative = std::signbit(*zero);
    for (const double* end = sorted + count; zero < end && *zero == 0.0; ++zero) {
        if (std::signbit(*zero) != negative) {
            return false;
        }
    }
    return true;
}

// Bit 0 for a +0, bit 1 for a -0; nothing for any other key.
unsigned zeroSign(double x) {
    return static_cast<unsigned>(x == 0.0) << static_cast<unsigned>(std::signbit(x));
}

constexpr unsigned kBothZeros = 3;

// The longest run of columns skipped after refusals: a refusal costs a pass
// or two over the column, so even in a run of columns that it could answer
// again, at most one in this many is lost to the heap.
constexpr std::int32_t kMostColumnsSkipped = 64;

}  // namespace

ValueSelection::ValueSelection(ColumnShape shape)
    : m_(shape.m),
      k_(shape.k),
      target_(carriedRankFor(shape.k)),
      candidates_(static_cast<std::size_t>(shape.m)),
      sorted_(static_cast<std::size_t>(shape.m)),
      ends_(static_cast<std::size_t>(shape.m) + 1) {}

// Sorts `count` >= 2 keys, none NaN, within lowest..highest (lowest < highest),
// from `in` into `out`; out[0..needed) is then in order, and so is the
// rest of the bucket that holds slot needed - 1.
void ValueSelection::sortValues(const double* in, std::int32_t count, double lowest, double highest, double* out,
                                std::int32_t needed) {
    LinearBuckets byValue{};
    if (byValue.set(lowest, highest, static_cast<std::uint32_t>(count))) {
        orderByBuckets(in, count, byValue, ends_.data(), out, needed);
        return;
    }
    orderByBuckets(in, count, bitsBucketsOver(lowest, highest, static_cast<std::uint32_t>(count)), ends_.data(), out,
                   needed);
}

// Sorts every key that is not NaN.
bool ValueSelection::selectAll(const double* column, double* values) {
    double lowest = column[0];
    double highest = column[0];
    int nan = 0;
    unsigned zeroSigns = 0;
    // Rows 0..k-1 first: a NaN there can stay in the heap.
    for (std::int32_t i = 0; i < k_; ++i) {
        const double x = column[i];
        nan |= static_cast<int>(x != x);
        lowest = x < lowest ? x : lowest;
        highest = x > highest ? x : highest;
        zeroSigns |= zeroSign(x);
    }
    if (nan != 0) {
        return false;
    }
    for (std::int32_t i = k_; i < m_; ++i) {
        const double x = column[i];
        nan |= static_cast<int>(x != x);
        lowest = x < lowest ? x : lowest;  // never a NaN: column[0] is none
        highest = x > highest ? x : highest;
        zeroSigns |= zeroSign(x);
    }
    const double* keys = column;
    std::int32_t count = m_;
    if (nan != 0) {
        // A NaN past row k-1 never enters the heap: leave it out. Written
        // unconditionally, as the branch would be taken at random.
        double* const kept = candidates_.data();
        count = 0;
        for (std::int32_t i = 0; i < m_; ++i) {
            const double x = column[i];
            kept[count] = x;
            count += static_cast<std::int32_t>(x == x);
        }
        keys = kept;
    }
    if (zeroSigns == kBothZeros && (count == k_ || !(lowest < highest))) {
        return false;  // every key is selected, or every key is a zero
    }
    if (!(lowest < highest)) {
        std::fill(values, values + k_, column[0]);  // k copies of the one key
        return true;
    }
    double* const out = count == k_ ? values : sorted_.data();
    sortValues(keys, count, lowest, highest, out, k_);
    if (zeroSigns == kBothZeros && out[0] <= 0.0 && out[k_ - 1] >= 0.0) {
        return false;  // a zero is selected
    }
    if (out != values) {
        std::copy(out, out + k_, values);
    }
    return true;
}

// An upper bound on the k-th smallest key, from evenly spaced samples (NaN
// left out): `sampled`, the sample of rank k * samples / m plus three
// standard deviations, itself a key of the column; unbounded when that rank
// is past the samples. `chosen` is the bound to gather below: the one carried
// from the previous column where it is tighter and the samples do not show it
// too low (fewer samples at or below it than three standard deviations under
// the k-th's expected rank), unless `sparse` (then it was tried already).
// When every sample is the same key, a pass over the bits tells whether
// every key is: allEqual.
ValueSelection::Sampled ValueSelection::sampleBound(const double* column, bool sparse, double* sampled,
                                                    double* chosen) const {
    const int samples = sampleCountFor(m_);
    double sample[kMostSamples];
    int taken = 0;
    for (int i = 0; i < samples; ++i) {
        const double x = column[static_cast<std::int64_t>(i) * m_ / samples];
        sample[taken] = x;
        taken += static_cast<int>(x == x);
    }
    if (taken == samples && std::all_of(sample, sample + taken, [&](double x) { return x == sample[0]; })) {
        std::uint64_t first;
        std::memcpy(&first, column, sizeof first);
        std::uint64_t differing = 0;
        for (std::int32_t i = 0; i < m_; ++i) {
            std::uint64_t bits;
            std::memcpy(&bits, column + i, sizeof bits);
            differing |= bits ^ first;
        }
        if (differing == 0) {
            return Sampled::allEqual;
        }
    }
    const double expected = static_cast<double>(k_) * taken / m_;
    const double spread = 3.0 * std::sqrt(expected);
    const auto last = std::min(static_cast<int>(expected + spread + 2.0), taken);
    if (last >= taken) {
        return Sampled::unbounded;
    }
    std::nth_element(sample, sample + last, sample + taken);
    *sampled = sample[last];
    *chosen = *sampled;
    if (hasBound_ && !sparse && bound_ < *sampled) {
        const auto atOrBelow = std::count_if(sample, sample + taken, [&](double x) { return x <= bound_; });
        if (static_cast<double>(atOrBelow) >= expected - spread) {
            *chosen = bound_;
        }
    }
    return Sampled::bounded;
}

// Keeps the keys strictly below the bound and counts those equal to it (a
// NaN is neither). Written unconditionally and counted when below: which
// keys are is a coin toss for the branch predictor; a key not kept is
// overwritten by the next, in the same cache line.
ValueSelection::Gathered ValueSelection::gather(const double* column, double bound, bool sparse) {
    double* const out = candidates_.data();
    std::int32_t below = 0;
    std::int32_t equal = 0;
    double lowest = bound;
    unsigned zeroSigns = 0;
    const bool zeroBound = bound == 0.0;
    const auto take = [&](std::int32_t first, std::int32_t last) {
        for (std::int32_t i = first; i < last; ++i) {
            const double x = column[i];
            out[below] = x;
            below += static_cast<std::int32_t>(x < bound);
            equal += static_cast<std::int32_t>(x == bound);
            lowest = x < lowest ? x : lowest;
        }
        if (zeroBound) {
            for (std::int32_t i = first; i < last; ++i) {
                zeroSigns |= zeroSign(column[i]);
            }
        }
    };
    // Where few keys are candidates, blocks without one are passed over whole.
    if (sparse) {
        std::int32_t q = 0;
        for (; q <= m_ - kBlock; q += kBlock) {
            detail::fetchAhead(column, q, m_);
            if (detail::anyKeyBelow<true>(column + q, bound)) {
                take(q, q + kBlock);
            }
        }
        take(q, m_);
    } else {
        take(0, m_);
    }
    return Gathered{below, equal, lowest, zeroSigns};
}

// Every key left out is strictly greater than the bound or NaN, so with at
// least k keys below or at it, the k smallest keys that are not NaN are
// among them.
bool ValueSelection::selectBelowBound(const double* column, double* values) {
    // Where few keys are candidates, the samples cost more than a gather
    // below the carried bound: that is tried first.
    const bool sparse = static_cast<std::int64_t>(k_) * 32 < m_;
    double bound = bound_;
    Gathered got{};
    bool enough = false;
    if (hasBound_ && sparse) {
        // A bound carried from a column of greater keys can take in far more
        // than the target; the samples then give a tighter one.
        got = gather(column, bound, sparse);
        enough = got.below + got.equal >= k_ && got.below <= 4 * static_cast<std::int64_t>(target_);
    }
    if (!enough) {
        double sampled = 0.0;
        switch (sampleBound(column, sparse, &sampled, &bound)) {
            case Sampled::allEqual:
                std::fill(values, values + k_, column[0]);  // every key has the same bits
                bound_ = column[0];
                hasBound_ = true;
                return true;
            case Sampled::unbounded:
                hasBound_ = false;
                return selectAll(column, values);
            case Sampled::bounded:
                break;
        }
        got = gather(column, bound, sparse);
        if (got.below + got.equal < k_ && bound != sampled) {
            bound = sampled;  // the carried bound was too low after all
            got = gather(column, bound, sparse);
        }
        if (got.below + got.equal < k_) {
            hasBound_ = false;
            return selectAll(column, values);  // a bound set too low
        }
    }
    const double* sorted = candidates_.data();
    if (got.below >= 2) {
        sortValues(candidates_.data(), got.below, got.lowest, bound, sorted_.data(),
                   std::min(got.below, target_));
        sorted = sorted_.data();
    }
    hasBound_ = false;
    // Zeros below the bound (every zero of the column when one is selected
    // from there), then copies of the bound.
    const std::int32_t selected = std::min(got.below, k_);
    if (!zerosAgree(sorted, got.below, selected)) {
        return false;
    }
    std::copy(sorted, sorted + selected, values);
    if (selected < k_) {
        if (got.zeroSigns == kBothZeros) {
            return false;
        }
        // Equal keys that are not zeros have the same bits; zeros, one sign.
        const double copy = bound != 0.0 ? bound : (got.zeroSigns == 2 ? -0.0 : 0.0);
        std::fill(values + selected, values + k_, copy);
    }
    // The next column's bound: the key of rank target here. With fewer keys
    // below or at the bound than that, the key lies above it, unseen; it is
    // then extended by the mean spacing of the keys above the k-th, so that
    // the bound does not only fall from column to column.
    const std::int32_t total = got.below + got.equal;
    if (total >= target_) {
        bound_ = target_ <= got.below ? sorted[target_ - 1] : bound;
    } else {
        const double extended =
            total == k_ ? bound : bound + (bound - values[k_ - 1]) / (total - k_) * (target_ - total);
        bound_ = extended >= bound ? extended : bound;  // a NaN from infinite keys too
    }
    hasBound_ = true;
    return true;
}

bool ValueSelection::trySelect(const double* column, double* values, double* rows) {
    static_cast<void>(rows);  // null: the plan offers this shortcut only then
    if (columnsToSkip_ > 0) {
        --columnsToSkip_;
        return false;
    }
    if (!selectValues(column, values)) {
        skipAfterRefusal_ = std::min(2 * skipAfterRefusal_ + 1, kMostColumnsSkipped);
        columnsToSkip_ = skipAfterRefusal_;
        return false;
    }
    skipAfterRefusal_ = 0;
    return true;
}

bool ValueSelection::selectValues(const double* column, double* values) {
    if (k_ > m_ / 2) {
        return selectAll(column, values);
    }
    if (std::any_of(column, column + k_, [](double x) { return x != x; })) {
        return false;
    }
    return selectBelowBound(column, values);
}

}  // namespace colpick
