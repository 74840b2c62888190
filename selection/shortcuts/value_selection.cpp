#include "selection/shortcuts/value_selection.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "selection/target.h"
#include "selection/vector128.h"

#include "selection/heap/key_blocks.h"
#include "selection/heap/key_code.h"
#include "selection/sorting/bucket_sort.h"
#include "selection/sorting/ordered_keys.h"
#include "selection/sorting/unique_selection.h"

namespace colpick {
namespace {

// k copies of the key column[0], every bit of it: a copy through a double
// would quiet a signalling NaN in a build with COLPICK_X87_MATH.
void fillWithFirstKey(const double* column, std::int32_t k, double* values) {
    std::uint64_t bits;
    std::memcpy(&bits, column, sizeof bits);
    for (std::int32_t i = 0; i < k; ++i) {
        std::memcpy(values + i, &bits, sizeof bits);
    }
}

constexpr std::int32_t kBlock = detail::kKeyBlock;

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

// The bit by which -0 differs from +0.
constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

// The bits in which some key of the column differs from the first, or bits
// besides the sign bit as soon as they show: by blocks, the keys fetched
// ahead, since the processor's own prefetcher leaves a pass over a column of
// equal keys slower than the heap's test of the same column (1e5 x 20 equal
// keys, k = m/10: one output 0.67 ms against two outputs' 0.51 ms).
std::uint64_t bitsDifferingFromFirst(const double* column, std::int32_t m) {
    std::uint64_t first;
    std::memcpy(&first, column, sizeof first);
    std::uint64_t differing = 0;
    std::int32_t q = 0;
    for (; q <= m - kBlock && (differing & ~kSignBit) == 0; q += kBlock) {
        detail::fetchAhead(column, q, m);
        for (std::int32_t i = q; i < q + kBlock; ++i) {
            std::uint64_t bits;
            std::memcpy(&bits, column + i, sizeof bits);
            differing |= bits ^ first;
        }
    }
    if ((differing & ~kSignBit) != 0) {
        return differing;
    }
    for (; q < m; ++q) {
        std::uint64_t bits;
        std::memcpy(&bits, column + q, sizeof bits);
        differing |= bits ^ first;
    }
    return differing;
}

// Bit 0 for a +0, bit 1 for a -0; nothing for any other key.
unsigned zeroSign(double x) {
    return static_cast<unsigned>(x == 0.0) << static_cast<unsigned>(std::signbit(x));
}

constexpr unsigned kBothZeros = 3;

// Keys on a grid (Grid) of codes below 2^31 sort by their codes. Columns of
// integers and of keys rounded to a power of two are on one; most others are
// not, and are told within a block.
constexpr int kGridCodeBits = 31;

// Codes are sorted by two digits of 12 bits, c >> 19 and c >> 7 (mod 2^12):
// 2^12 counters of 4 bytes, 16 KB a digit, so that both fit the first-level
// cache of 32 KB beside the keys streaming through. On columns of 1e5 keys
// rounded to 24 bits, the whole selection took 5.5 ns a key so, 5.9 with
// digits of 13 bits, and a sort of 3 passes of 9 bits twice the time of
// 2 passes. Where the low 19 bits of every code are zero, the top digit is
// the code, and counting it sorts (integers over a range below 4096: 1
// in the grid's unit of 2^-19 of the range's power of two); where the low 7
// are, the two digits cover every bit, and two passes of radix sort do; with
// fewer zero bits (keys finer than 2^-24 of the range's power of two), the
// column goes to the buckets.
constexpr int kDigitBits = 12;
constexpr std::uint32_t kDigits = std::uint32_t{1} << kDigitBits;
constexpr int kTopDigitAt = 31 - kDigitBits;
constexpr int kLowDigitAt = kTopDigitAt - kDigitBits;
constexpr std::uint32_t kDigitMask = kDigits - 1;

// The counters of each digit, from the pass that codes the keys.
struct DigitCounts {
    std::uint32_t* top;  // kDigits + 1
    std::uint32_t* low;  // kDigits + 1
};

// Keys coded per block: a column off the grid is told within its first.
constexpr std::int32_t kGridBlock = 512;

// Writes the code of each of `count` keys (none NaN, within the grid's range)
// to codes[], counts its digits (from 1: counts[d + 1] counts digit d) and
// sets *shift to the low bits zero in every code; false when a key is off the
// grid.
bool codeOnGrid(const double* keys, std::int32_t count, const Grid& grid, std::uint32_t* codes,
                const DigitCounts& counts, int* shift) {
    const double lowest = grid.least;
    const double scale = grid.scale;
    const double unit = grid.step;
    std::fill(counts.top, counts.top + kDigits + 1, 0u);
    std::fill(counts.low, counts.low + kDigits + 1, 0u);
    std::uint32_t anyBits = 0;
    // Invariant: codes[0..first) hold the codes of keys on the grid, counted.
    for (std::int32_t first = 0; first < count; first += kGridBlock) {
        const std::int32_t last = std::min(count, first + kGridBlock);
        std::int32_t i = first;
        int off = 0;
#if defined(COLPICK_VECTORS)
        // Two keys at a time: the coding and its check in the vector.
        const vec::Doubles lowestPair = vec::set1_pd(lowest);
        const vec::Doubles scalePair = vec::set1_pd(scale);
        const vec::Doubles unitPair = vec::set1_pd(unit);
        vec::Doubles offPair = vec::setzero_pd();
        for (; i + 2 <= last; i += 2) {
            const vec::Doubles x = vec::loadu_pd(keys + i);
            const vec::Integers c = vec::cvttpd_epi32(vec::mul_pd(vec::sub_pd(x, lowestPair), scalePair));
            const vec::Doubles back = vec::add_pd(lowestPair, vec::mul_pd(vec::cvtepi32_pd(c), unitPair));
            offPair = vec::or_pd(offPair, vec::cmpneq_pd(back, x));
            const auto c0 = static_cast<std::uint32_t>(vec::cvtsi128_si32(c));
            const auto c1 = static_cast<std::uint32_t>(vec::cvtsi128_si32(vec::shuffle_epi32<1>(c)));
            codes[i] = c0;
            codes[i + 1] = c1;
            anyBits |= c0 | c1;
            ++counts.top[(c0 >> kTopDigitAt) + 1];
            ++counts.low[((c0 >> kLowDigitAt) & kDigitMask) + 1];
            ++counts.top[(c1 >> kTopDigitAt) + 1];
            ++counts.low[((c1 >> kLowDigitAt) & kDigitMask) + 1];
        }
        off = vec::movemask_pd(offPair);
#endif
        for (; i < last; ++i) {
            const double x = keys[i];
            const auto c = static_cast<std::uint32_t>(static_cast<std::int32_t>((x - lowest) * scale));
            codes[i] = c;
            anyBits |= c;
            ++counts.top[(c >> kTopDigitAt) + 1];
            ++counts.low[((c >> kLowDigitAt) & kDigitMask) + 1];
            off |= static_cast<int>(lowest + static_cast<double>(c) * unit != x);
        }
        if (off != 0) {
            return false;
        }
    }
    *shift = anyBits == 0 ? kGridCodeBits : trailingZeros(anyBits);
    return true;
}

// The value of code c; a zero as `zero`, the sign the column's zeros have.
inline double gridValue(const Grid& grid, std::uint32_t c, double zero) {
    const double x = grid.narrowCodeValue(c);
    return x == 0.0 ? zero : x;
}

// A counting sort, for codes whose top digit is the code: writes
// out[0..needed), each top digit's value as many times as it occurs.
void sortByCounting(const Grid& grid, const std::uint32_t* topCounts, double zero, double* out,
                    std::int32_t needed) {
    // Invariant: out[0..written) holds the values of the digits below d.
    std::int32_t written = 0;
    for (std::uint32_t d = 0; written < needed; ++d) {
        const auto copies = static_cast<std::int32_t>(std::min<std::uint32_t>(topCounts[d + 1], needed - written));
        std::fill(out + written, out + written + copies, gridValue(grid, d << kTopDigitAt, zero));
        written += copies;
    }
}

// Turns counts (from 1) into the first slot of each digit.
void startsFromCounts(std::uint32_t* counts) {
    for (std::uint32_t d = 1; d < kDigits; ++d) {
        counts[d] += counts[d - 1];
    }
}

// An LSD radix sort of codes[0..count), by the low digit into spare[], then
// by the top digit back, stably; then the values of codes[0..needed) to
// out[]. (Values written in the last pass instead, 8 bytes to random slots
// of a buffer beyond the second-level cache: 1 ns a key slower.)
void sortByRadix(std::uint32_t* codes, std::uint32_t* spare, std::int32_t count, const Grid& grid,
                 const DigitCounts& counts, double zero, double* out, std::int32_t needed) {
    std::uint32_t* const low = counts.low;
    startsFromCounts(low);
    // Invariant: low[d] is the next slot of digit d.
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint32_t c = codes[i];
        spare[low[(c >> kLowDigitAt) & kDigitMask]++] = c;
    }
    std::uint32_t* const top = counts.top;
    startsFromCounts(top);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint32_t c = spare[i];
        codes[top[c >> kTopDigitAt]++] = c;
    }
    for (std::int32_t i = 0; i < needed; ++i) {
        out[i] = gridValue(grid, codes[i], zero);
    }
}

// What one pass over the keys tells: their extremes (NaN left out, given a
// start that is none), whether a NaN is among them, and the signs of their
// zeros (see zeroSign).
struct KeySurvey {
    double lowest;
    double highest;
    int nan;
    unsigned zeroSigns;
};

// Adds keys[first..last) to the survey. With vectors, two keys at a time (the
// pass by single keys took 1.4 ns a key of the 9 that the sort of a column
// of 1e5 keys rounded to 24 bits took).
void surveyKeys(const double* keys, std::int32_t first, std::int32_t last, KeySurvey* survey) {
    std::int32_t i = first;
#if defined(COLPICK_VECTORS)
    if (last - first >= 2) {
        // minpd(x, lowest) is lowest when x is a NaN, as is x < lowest ? x : lowest.
        vec::Doubles lowest = vec::set1_pd(survey->lowest);
        vec::Doubles highest = vec::set1_pd(survey->highest);
        vec::Doubles unordered = vec::setzero_pd();
        vec::Doubles negativeZero = vec::setzero_pd();  // sign bit: a -0 seen
        vec::Doubles positiveZero = vec::setzero_pd();  // sign bit: a +0 seen
        const vec::Doubles zero = vec::setzero_pd();
        const auto add = [&](vec::Doubles x) {
            lowest = vec::min_pd(x, lowest);
            highest = vec::max_pd(x, highest);
            unordered = vec::or_pd(unordered, vec::cmpunord_pd(x, x));
            const vec::Doubles isZero = vec::cmpeq_pd(x, zero);
            negativeZero = vec::or_pd(negativeZero, vec::and_pd(isZero, x));
            positiveZero = vec::or_pd(positiveZero, vec::andnot_pd(x, isZero));
        };
        // Four keys a turn, so that the loop's branch and where it falls in
        // the code weigh less (two a turn ran 1.2 times slower on a column
        // of equal keys when other code moved it).
        for (; i + 4 <= last; i += 4) {
            add(vec::loadu_pd(keys + i));
            add(vec::loadu_pd(keys + i + 2));
        }
        for (; i + 2 <= last; i += 2) {
            add(vec::loadu_pd(keys + i));
        }
        const double lows[2] = {vec::cvtsd_f64(lowest), vec::cvtsd_f64(vec::unpackhi_pd(lowest, lowest))};
        const double highs[2] = {vec::cvtsd_f64(highest), vec::cvtsd_f64(vec::unpackhi_pd(highest, highest))};
        survey->lowest = lows[1] < lows[0] ? lows[1] : lows[0];
        survey->highest = highs[1] > highs[0] ? highs[1] : highs[0];
        survey->nan |= vec::movemask_pd(unordered);
        survey->zeroSigns |= static_cast<unsigned>(vec::movemask_pd(positiveZero) != 0) |
                             static_cast<unsigned>(vec::movemask_pd(negativeZero) != 0) << 1;
    }
#endif
    for (; i < last; ++i) {
        const double x = keys[i];
        survey->nan |= static_cast<int>(x != x);
        survey->lowest = x < survey->lowest ? x : survey->lowest;
        survey->highest = x > survey->highest ? x : survey->highest;
        survey->zeroSigns |= zeroSign(x);
    }
}

// From k = m / this on, a column whose keys are counted costs less counted
// whole than sorted from below a bound: integers 0..999 in columns of 1e5
// keys, ns a key counted against from below a bound: k = m / 2, 2.1 against
// 4.6; m / 4, 2.3 against 3.2; m / 6, 2.1 against 2.5; m / 8, even; m / 10,
// 2.1 against 1.9.
constexpr std::int64_t kFewestCountedPart = 6;

// True when the first keys of the column (up to a block) are on a grid of
// at most 2^(31 - kTopDigitAt) points: then the column is likely counted.
// About 1 us a column, against 200 that a column of 1e5 keys sorted whole
// by radix or buckets costs beyond its sort from below a bound at k = m / 4.
bool looksCounted(const double* column, std::int32_t m) {
    const std::int32_t count = std::min(m, kGridBlock);
    KeySurvey survey{column[0], column[0], 0, 0};
    surveyKeys(column, 0, count, &survey);
    Grid grid{};
    if (survey.nan != 0 || !gridOver(survey.lowest, survey.highest - survey.lowest, kGridCodeBits, &grid)) {
        return false;
    }
    std::uint32_t anyBits = 0;
    int off = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const double x = column[i];
        const std::uint32_t c = grid.narrowCode(x);
        anyBits |= c;
        off |= static_cast<int>(grid.narrowCodeValue(c) != x);
    }
    return off == 0 && trailingZeros(anyBits) >= kTopDigitAt;
}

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
    const auto buckets = static_cast<std::uint32_t>(count);
    withBucketsOver(lowest, highest, buckets, [&](auto bucketOf) {
        const Bucketed bucketed =
            sortByBuckets(FromEntries<double>{in}, count, buckets, bucketOf, ends_.data(), out, needed);
        if (!bucketed.inOrder) {
            insertInPlace(out, bucketed.ordered);
        }
    });
}

// Sorts keys on a grid (see Grid) by their codes: counted when the top
// digit is the code, else by radix. The k smallest values go to values[];
// buckets (nothing written) when the keys are on no grid, or one too fine.
ValueSelection::Sort ValueSelection::sortOnGrid(const double* keys, std::int32_t count, double lowest,
                                                double highest, double zero, double* values) {
    if (codes_.empty()) {
        // Made on first use: the calls that never sort every key never pay
        // for them (another 8 bytes a key made with the others: the buffers
        // held before came back from the system anew in every call, 0.3 ns
        // a key slower at k = m / 10).
        try {
            codes_ = Scratch<std::uint32_t>(2 * static_cast<std::size_t>(m_));
            digitCounts_ = Scratch<std::uint32_t>(2 * (kDigits + 1));
        } catch (const std::bad_alloc&) {
            codes_ = Scratch<std::uint32_t>();
            return Sort::buckets;
        }
    }
    Grid grid{};
    int shift = 0;
    std::uint32_t* const codes = codes_.data();
    const DigitCounts digits{digitCounts_.data(), digitCounts_.data() + kDigits + 1};
    if (!gridOver(lowest, highest - lowest, kGridCodeBits, &grid) ||
        !codeOnGrid(keys, count, grid, codes, digits, &shift)) {
        return Sort::buckets;
    }
    if (shift >= kTopDigitAt) {
        sortByCounting(grid, digits.top, zero, values, k_);
        return Sort::counting;
    }
    if (shift < kLowDigitAt) {
        return Sort::buckets;
    }
    sortByRadix(codes, codes + count, count, grid, digits, zero, values, k_);
    return Sort::radix;
}

// Sorts every key that is not NaN.
bool ValueSelection::selectAll(const double* column, double* values) {
    KeySurvey survey{column[0], column[0], 0, 0};
    // Rows 0..k-1 first: a NaN there can stay in the heap.
    surveyKeys(column, 0, k_, &survey);
    if (survey.nan != 0) {
        return false;
    }
    surveyKeys(column, k_, m_, &survey);  // the extremes never a NaN: column[0] is none
    const double lowest = survey.lowest;
    const double highest = survey.highest;
    const int nan = survey.nan;
    const unsigned zeroSigns = survey.zeroSigns;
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
        fillWithFirstKey(column, k_, values);  // k copies of the one key
        return true;
    }
    double* out = values;
    const Sort sort = sortOnGrid(keys, count, lowest, highest, zeroSigns == 2 ? -0.0 : 0.0, values);
    if (sort == Sort::buckets) {
        out = count == k_ ? values : sorted_.data();
        sortValues(keys, count, lowest, highest, out, k_);
    }
    if (zeroSigns == kBothZeros && out[0] <= 0.0 && out[k_ - 1] >= 0.0) {
        return false;  // a zero is selected
    }
    ++(sort == Sort::counting ? counts_.counting : sort == Sort::radix ? counts_.radix : counts_.buckets);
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
// Before the samples, a pass over the bits, which stops at the first key
// that differs from the first by more than its sign (on most columns within
// the first block), tells whether every key is the first: allEqual; or
// whether every key is a zero, of both signs: bothZeros, which a zero
// selected refuses at once, before a gather and a sort find it (1e5 x 20
// zeros of random signs, k = m/10: the refusals took the call from 0.37 to
// 1.0 ms, where two outputs, whose shortcut refuses in a pass, took 0.37).
// Taking the samples first cost columns of equal keys more than the heap's
// own test of them (1e4 x 200, k = m/10: 0.75 ms against 0.46 ms).
ValueSelection::Sampled ValueSelection::sampleBound(const double* column, bool sparse, double* sampled,
                                                    double* chosen) const {
    const std::uint64_t differing = bitsDifferingFromFirst(column, m_);
    if (differing == 0) {
        return Sampled::allEqual;
    }
    if (column[0] == 0.0 && differing == kSignBit) {
        return Sampled::bothZeros;
    }
    const int samples = sampleCountFor(m_);
    double sample[kMostSamples];
    int taken = 0;
    for (int i = 0; i < samples; ++i) {
        const double x = column[static_cast<std::int64_t>(i) * m_ / samples];
        sample[taken] = x;
        taken += static_cast<int>(x == x);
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
    const auto step = [&](std::int32_t i) {
        const double x = column[i];
        out[below] = x;
        below += static_cast<std::int32_t>(x < bound);
        equal += static_cast<std::int32_t>(x == bound);
        lowest = x < lowest ? x : lowest;
    };
    const auto take = [&](std::int32_t first, std::int32_t last) {
        // Four keys a turn: the loop's branch and its place in the code
        // weigh less on a loop this short (one key a turn ran 1.2 times
        // slower or faster as other code moved it across a cache line).
        std::int32_t i = first;
        for (; i + 4 <= last; i += 4) {
            step(i);
            step(i + 1);
            step(i + 2);
            step(i + 3);
        }
        for (; i < last; ++i) {
            step(i);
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
                fillWithFirstKey(column, k_, values);  // every key has the same bits
                bound_ = column[0];
                hasBound_ = true;
                return true;
            case Sampled::bothZeros:
                return false;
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
    if (backoff_.skips()) {
        return false;
    }
    if (!selectValues(column, values)) {
        backoff_.refused();
        return false;
    }
    backoff_.answered();
    return true;
}

bool ValueSelection::selectValues(const double* column, double* values) {
    if (k_ > m_ / 2 || (static_cast<std::int64_t>(k_) * kFewestCountedPart >= m_ && looksCounted(column, m_))) {
        return selectAll(column, values);
    }
    if (std::any_of(column, column + k_, [](double x) { return x != x; })) {
        return false;
    }
    return selectBelowBound(column, values);
}

}  // namespace colpick
