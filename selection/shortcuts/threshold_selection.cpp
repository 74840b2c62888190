#include "selection/shortcuts/threshold_selection.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "selection/heap/key_blocks.h"
#include "selection/sorting/entry_sort.h"
#include "selection/sorting/unique_selection.h"

namespace colpick {
namespace {

constexpr std::int32_t kBlock = detail::kKeyBlock;
constexpr double kNoThreshold = std::numeric_limits<double>::infinity();

// Stretches of keys are passed over where a column holds at most one
// candidate in this many of them: more often, the stretches' tests and the
// branches on them cost more than testing each block (uniform keys, 1e5 rows,
// k = m/100: about 1.3 times slower with stretches).
constexpr std::int64_t kFewestStretchesPerCandidate = 8;

}  // namespace

ThresholdSelection::ThresholdSelection(ColumnShape shape, Seeding seeding)
    : m_(shape.m),
      k_(shape.k),
      target_(carriedRankFor(shape.k)),
      // Lowering keeps target_ of them: twice that leaves room to gather. A
      // column never holds more than m candidates.
      capacity_(std::min<std::int64_t>(2 * std::int64_t{target_}, shape.m) + kBlock),
      candidates_(static_cast<std::size_t>(capacity_)),
      sortTemp_(static_cast<std::size_t>(capacity_)),
      sortOffsets_(static_cast<std::size_t>(capacity_) + 1),
      threshold_(kNoThreshold),
      stretchesPay_(std::int64_t{target_} * detail::kKeyStretch * kFewestStretchesPerCandidate <= shape.m) {
    if (seeding == Seeding::byCandidateSort) {
        seed_.emplace(shape);
    }
}

// Keeps the target_ smallest candidates, and the largest key among them as
// the threshold. The keys left out may equal it: more than k keys are kept,
// so if the k-th of them ends up equal to it too, the final check sees the
// tie. A tie here rather means a column of repeated keys, where the attempt
// is bound to fail; it gives up at once.
bool ThresholdSelection::lowerThreshold() {
    SortEntry* const first = candidates_.data();
    std::nth_element(first, first + (target_ - 1), first + count_, OrderKeyBefore{});
    const std::uint64_t largest = first[target_ - 1].key;
    for (std::int32_t i = target_; i < count_; ++i) {
        if (first[i].key == largest) {
            return false;
        }
    }
    threshold_ = keyValue(largest);
    count_ = target_;
    return true;
}

// Gathers the rows of every key not above the threshold (NaN never is),
// lowering it when the buffer is full. Fails on a tie at a lowered threshold.
bool ThresholdSelection::gather(const double* column) {
    const std::int32_t m = m_;
    SortEntry* const out = candidates_.data();
    // Locals, not members, in the loop: the stores into the buffer could
    // otherwise alias them and force a reload after every one.
    std::int32_t count = 0;
    double threshold = threshold_;
    // Written unconditionally and counted when not above the threshold: which
    // keys of a block are below it is a coin toss for the branch predictor.
    const auto take = [&](std::int32_t first, std::int32_t last) {
        for (std::int32_t i = first; i < last; ++i) {
            const double x = column[i];
            out[count] = SortEntry{orderedBits(x), i};
            count += static_cast<std::int32_t>(x <= threshold);
        }
    };
    std::int32_t q = 0;
    // Invariant: candidates hold every key of rows 0..q-1 not above the
    // threshold, every key left out is strictly greater than it or NaN, and
    // there is room for a block more.
    // Stretches where a column holds few candidates, a stretch after the
    // block of each.
    const std::int32_t stretchAfter = stretchesPay_ ? detail::kKeyStretch : m;
    std::int32_t stretchFrom = stretchesPay_ ? 0 : m;
    for (;;) {
        q = detail::nextBlockBelow<true>(column, q, m, threshold, stretchFrom);
        if (q > m - kBlock) {
            break;
        }
        // Where candidates are few, a block that holds one writes it alone
        // (uniform keys, 1e5 x 20, k = 10: writing every key of each block
        // about 1.07 times slower); else every key of the block is written,
        // since a branch on how many it holds could not be foreseen.
        const std::uint32_t below = stretchesPay_ ? detail::keysBelow<true>(column + q, threshold) : 0;
        if (stretchesPay_ && (below & (below - 1)) == 0) {
            // Its row, or the block's last when it holds none (a block with
            // NaN).
            const std::int32_t i = q + trailingZeros32(below | std::uint32_t{1} << (kBlock - 1));
            out[count] = SortEntry{orderedBits(column[i]), i};
            count += below != 0 ? 1 : 0;
        } else {
            take(q, q + kBlock);
        }
        q += kBlock;
        stretchFrom = q > m - stretchAfter ? m : q + stretchAfter;
        if (count > capacity_ - kBlock) {
            count_ = count;
            if (!lowerThreshold()) {
                return false;
            }
            count = count_;
            threshold = threshold_;
        }
    }
    take(q, m);
    count_ = count;
    threshold_ = threshold;
    return true;
}

namespace {

// The key `steps` mean spacings above `largest`, the spacing measured down to
// `lower`, `below` ranks lower; never less than `largest`.
double extendedKey(double largest, double lower, std::int32_t below, std::int32_t steps) {
    const double extended = largest + (largest - lower) / below * steps;
    return extended > largest ? extended : largest;
}

}  // namespace

// The threshold for the next column: the key of rank target here. With
// fewer candidates than that, it lies above the threshold, unseen; keeping
// the threshold would let it only fall from column to column, so it is
// extended by the mean spacing of the keys above the k-th, which suits
// smooth distributions.
double ThresholdSelection::nextThreshold(const SortEntry* sorted) const {
    if (count_ >= target_) {
        return keyValue(sorted[target_ - 1].key);
    }
    if (count_ == k_) {
        return threshold_;
    }
    return extendedKey(keyValue(sorted[count_ - 1].key), keyValue(sorted[k_ - 1].key), count_ - k_,
                       target_ - count_);
}

bool ThresholdSelection::hasThreshold() const { return threshold_ != kNoThreshold; }

// Takes the next threshold from the k ascending values the candidate sort
// selected.
void ThresholdSelection::adoptSelection(const double* values) {
    // The spacing of the upper half of the selected keys.
    const std::int32_t below = k_ / 2;
    threshold_ = below == 0 ? values[k_ - 1]
                            : extendedKey(values[k_ - 1], values[k_ - 1 - below], below, target_ - k_);
}

void ThresholdSelection::noteFailure() {
    backoff_.refused();
    threshold_ = kNoThreshold;
}

bool ThresholdSelection::trySelect(const double* column, double* values, double* rows) {
    // Ascending keys: a pass answers them, with nothing to sort; the
    // threshold stays as it was.
    if (selectLeadingRows(column, ColumnShape{m_, k_}, values, rows)) {
        return true;
    }
    if (backoff_.skips()) {
        return false;
    }
    // Without a threshold, the seed answers the column, or the heap does.
    if (seed_ && !hasThreshold()) {
        if (!seed_->trySelect(column, values, rows)) {
            noteFailure();
            return false;
        }
        backoff_.answered();
        adoptSelection(values);
        return true;
    }
    // The heap's first k rows come from rows 0..k-1; a NaN there can stay in
    // it. A NaN further down never replaces the root, so it changes nothing
    // and is simply not a candidate.
    if (std::any_of(column, column + k_, [](double x) { return x != x; }) || !gather(column)) {
        noteFailure();  // NaN or ties: likely in the next columns too
        return false;
    }
    if (count_ < k_) {  // a threshold too low for this column
        threshold_ = kNoThreshold;
        return false;
    }
    const SortEntry* sorted =
        sortEntries(candidates_.data(), sortTemp_.data(), sortOffsets_.data(), count_);
    if (!writeUniqueSelection(column, sorted, count_, k_, values, rows)) {
        noteFailure();
        return false;
    }
    backoff_.answered();
    threshold_ = nextThreshold(sorted);
    return true;
}

}  // namespace colpick
