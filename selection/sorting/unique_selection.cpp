#include "selection/sorting/unique_selection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "selection/target.h"

namespace colpick {

namespace {

// Slots of the table that finds a tie among the samples, four for each, so
// that a probe seldom meets another code.
constexpr int kTieTableSlots = 4 * kMostSamples;
static_assert((kTieTableSlots & (kTieTableSlots - 1)) == 0, "slots are taken modulo a power of two");

// Whether two of sample[0..count) are equal keys (both zeros alike), none
// being NaN: by their ordered bits in an open table, in time linear in the
// samples. Uniform keys, 1e5 a column, k = m: the whole check took 0.33 ns a
// key of the column with 512 samples sorted (std::sort's branches go either
// way at random), 0.12 with the table, most of it reading the samples. No
// key that is not NaN has ordered bits 0, the empty slot.
bool samplesTie(const double* sample, int count) {
    constexpr int kSlotBits = 11;
    static_assert(kTieTableSlots == 1 << kSlotBits, "the hash takes kSlotBits bits");
    std::uint64_t table[kTieTableSlots] = {};
    for (int i = 0; i < count; ++i) {
        const std::uint64_t code = orderedBits(sample[i]);
        // Fibonacci hashing: the top bits of the product mix every bit of
        // the code.
        auto slot = static_cast<std::uint32_t>((code * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
        // Invariant: the codes of the slots probed so far differ from this one.
        while (table[slot] != 0) {
            if (table[slot] == code) {
                return true;
            }
            slot = (slot + 1) & (kTieTableSlots - 1);
        }
        table[slot] = code;
    }
    return false;
}

}  // namespace

// The bound is the sample of rank k * samples / m plus three standard
// deviations. On ascending keys the heap's scan never replaces its root.
//
// Ties: the final check (writeUniqueSelection, or the insertion pass of the
// whole-column sort) refuses a column exactly when two of its k + 1 smallest
// keys are equal (two of its m keys for k = m). Two keys equal to v are among
// the k + 1 smallest exactly when fewer than k keys are strictly less than v,
// that is when the tie is at or below the k-th key. A tie above it changes
// nothing. Let i samples be strictly less than a tied sample v (samples are
// keys of the column):
//   * if i >= k, at least k keys are less than v: the tie does not matter;
//   * the samples not below v, samples - i of them, are keys not below v, so
//     at most m - (samples - i) keys are less than v; when that is less than
//     k, the tie matters and the column is surely refused. For k >= m - 1
//     this holds for every tie (the two tied samples are not below v).
// Between those the sample only predicts: about i * m / samples keys are
// less than v, against k, the k-th's expected sample rank being
// k * samples / m. Refusing a column that would pass costs a heap selection;
// trying one that fails costs a pass over the column and a sort of the
// candidates, much less for the k at which the sort paths run. So a tie
// refuses the column only when it is sure to matter or lies more than a
// standard deviation (of the sample rank) below the k-th's expected rank; a
// tie near or above the k-th is left to the final check. Only the first tie
// is looked at: a later one lies higher, and refuses only if the first does.
bool estimateBound(const double* column, ColumnShape shape, double* bound) {
    const std::int32_t m = shape.m;
    const std::int32_t k = shape.k;
    const int samples = sampleCountFor(m);
    double sample[kMostSamples];
    for (int i = 0; i < samples; ++i) {
        sample[i] = column[static_cast<std::int64_t>(i) * m / samples];
        if (std::isnan(sample[i])) {
            return false;
        }
    }
    // Keys already ascending in row order never replace the heap's root, so
    // the heap selection is a single pass there, cheaper than sorting (except
    // for k = m, where it is a whole heap sort).
    if (k < m && std::is_sorted(sample, sample + samples)) {
        return false;
    }
    // For k >= m - 1 every tie among the samples refuses the column (see
    // above), and the bound is infinite: only whether one ties is wanted.
    if (k >= m - 1) {
        *bound = std::numeric_limits<double>::infinity();
        return !samplesTie(sample, samples);
    }
    const double expected = static_cast<double>(k) * samples / m;
    const auto last = k == m ? samples
                             : std::min(static_cast<int>(expected + 3.0 * std::sqrt(expected) + 2.0), samples);
    // Only the samples up to the bound need ordering.
    if (last < samples) {
        std::nth_element(sample, sample + last, sample + samples);
    }
    std::sort(sample, sample + last);
    *bound = last < samples ? sample[last] : std::numeric_limits<double>::infinity();
    // Ties past the ordered samples lie above the bound, so above the rank
    // at which a tie refuses.
    const int ordered = last < samples ? last + 1 : samples;
    const double* tie = std::adjacent_find(sample, sample + ordered);
    if (tie == sample + ordered) {
        return true;
    }
    // The first tie: every sample before it is strictly less.
    const auto below = static_cast<double>(tie - sample);
    const double sureToMatter = static_cast<double>(k) - m + samples;
    const double predictedToMatter = expected - std::sqrt(expected);
    return !(below < std::max(sureToMatter, predictedToMatter));
}

bool writeUniqueSelection(const double* column, const SortEntry* sorted, std::int32_t count,
                          std::int32_t k, double* values, double* rows) {
    if (!smallestAreUnique([sorted](std::int32_t i) { return sorted[i].key; }, count, k)) {
        return false;
    }
    // Values come from the keys, not from the column, which would be read in
    // random order; only a zero is read, for its sign.
    for (std::int32_t i = 0; i < k; ++i) {
        detail::writeDecodedKey(values + i, keyValue(sorted[i].key), column + sorted[i].row);
    }
    if (rows != nullptr) {
        for (std::int32_t i = 0; i < k; ++i) {
            rows[i] = static_cast<double>(sorted[i].row) + 1.0;
        }
    }
    return true;
}

}  // namespace colpick
