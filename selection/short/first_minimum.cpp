#include "selection/short/first_minimum.h"

#include <algorithm>
#include <limits>

#include "selection/short/short_plan.h"
#include "selection/target.h"
#include "selection/vector128.h"

namespace colpick {
namespace {

// Both steps run without a data-dependent branch, so that the processor
// overlaps the next columns with this one: a search that stopped at the first
// equal key mispredicted its end once a column, which cost more than the
// rest of a column of 32 keys (0.81 ns a key against 0.33 to read it).
// Three ways, which the short plan picks by m (short_plan.h): by octets,
// where blocks of rows are taken each on its own (their least keys by
// octets, the first octet holding it), and only the octet of the block that
// wins is searched for the row (firstLeastRowByOctets); in two passes, first
// the least key, by minimums into independent accumulators, then one mask of
// the rows equal to it, which gives the row; in one pass that carries the
// row along.
#if defined(COLPICK_VECTORS)
constexpr std::int32_t kMinimumAccumulators = 4;

// Four pairs of keys compared with `least`: two bits for each key that
// equals it, in row order.
inline std::uint64_t equalOctet(const double* keys, vec::Doubles least) {
    const vec::Integers e0 = vec::castpd_si128(vec::cmpeq_pd(vec::loadu_pd(keys), least));
    const vec::Integers e1 = vec::castpd_si128(vec::cmpeq_pd(vec::loadu_pd(keys + 2), least));
    const vec::Integers e2 = vec::castpd_si128(vec::cmpeq_pd(vec::loadu_pd(keys + 4), least));
    const vec::Integers e3 = vec::castpd_si128(vec::cmpeq_pd(vec::loadu_pd(keys + 6), least));
    const vec::Integers bytes = vec::packs_epi16(vec::packs_epi32(e0, e1), vec::packs_epi32(e2, e3));
    return static_cast<std::uint32_t>(vec::movemask_epi8(bytes));
}
#endif

// The least key of column[0..m-1] in heapSelect's sense: column[0] when it
// is NaN, else the least key that is not NaN.
inline double leastKey(const double* column, std::int32_t m) {
    double least = column[0];
    std::int32_t i = 0;
#if defined(COLPICK_VECTORS)
    // A minimum returns its second operand unless the first is strictly
    // less, so a NaN key never enters and a NaN start never leaves.
    vec::Doubles low[kMinimumAccumulators];
    for (auto& lanes : low) {
        lanes = vec::set1_pd(least);
    }
    // Invariant: every key of rows 0..i-1 that is not NaN is at least the
    // least of the accumulators' lanes, which are keys of those rows.
    for (; i + 2 * kMinimumAccumulators <= m; i += 2 * kMinimumAccumulators) {
        for (int a = 0; a < kMinimumAccumulators; ++a) {
            low[a] = vec::min_pd(vec::loadu_pd(column + i + 2 * a), low[a]);
        }
    }
    for (; i + 2 <= m; i += 2) {
        low[0] = vec::min_pd(vec::loadu_pd(column + i), low[0]);
    }
    for (int a = kMinimumAccumulators / 2; a > 0; a /= 2) {
        for (int b = 0; b < a; ++b) {
            low[b] = vec::min_pd(low[b], low[b + a]);
        }
    }
    const vec::Doubles both = low[0];
    least = vec::cvtsd_f64(vec::min_sd(vec::unpackhi_pd(both, both), both));
#endif
    for (; i < m; ++i) {
        least = column[i] < least ? column[i] : least;
    }
    return least;
}

// Keeps in `where` the first row marked in `marks` (`bitsPerRow` bits a row)
// whose first mark is row `base`, unless an earlier mask had one (`found`).
inline void noteFirstMark(std::uint64_t marks, std::int32_t base, int bitsPerRow, bool& found,
                          std::int32_t& where) {
    const bool first = !found && marks != 0;
    // The top bit keeps the count of zeros defined; it changes nothing when
    // a lower bit is set.
    const auto row = base + trailingZeros(marks | (std::uint64_t{1} << 63)) / bitsPerRow;
    where = first ? row : where;
    found = found || marks != 0;
}

// The first row of column[0..m-1] whose key equals `least`, or 0 if none
// does (least is NaN). With vectors it is called for m < kLeastBlock only, whose
// rows, two bits each, fit one 64-bit mask.
inline std::int32_t firstEqualRow(const double* column, std::int32_t m, double least) {
    std::int32_t where = 0;
    bool found = false;
    std::int32_t i = 0;
#if defined(COLPICK_VECTORS)
    if (m >= 8) {
        // Whole octets, then the octet that ends at row m - 1, less its rows
        // already marked.
        const vec::Doubles wanted = vec::set1_pd(least);
        std::uint64_t marks = 0;
        std::int32_t r = 0;
        for (; r + 8 <= m; r += 8) {
            marks |= equalOctet(column + r, wanted) << (2 * r);
        }
        if (r < m) {
            marks |= (equalOctet(column + m - 8, wanted) >> (2 * (r - (m - 8)))) << (2 * r);
        }
        noteFirstMark(marks, 0, 2, found, where);
        i = m;
    }
#endif
    // Invariant: `found` tells whether a row of 0..i-1 equals `least`, and
    // then `where` is the first.
    for (; i < m; i += 64) {
        std::uint64_t marks = 0;
        const std::int32_t end = std::min(m, i + 64);
        for (std::int32_t r = i; r < end; ++r) {
            marks |= static_cast<std::uint64_t>(column[r] == least) << (r - i);
        }
        noteFirstMark(marks, i, 1, found, where);
    }
    return where;
}

#if defined(COLPICK_VECTORS)
// Rows of a block of firstLeastRowByOctets: four octets, whose marks fill
// one 16-bit mask (four bits an octet).
constexpr std::int32_t kLeastBlock = kFirstMinimumBlockRows;

// The least key of keys[0..7] that is not NaN, or +Inf when there is none,
// in each lane its own half (even rows, odd rows): a minimum returns its
// second operand unless the first is strictly less, so a NaN key never
// enters the chain that starts from +Inf.
inline vec::Doubles octetLeast(const double* keys) {
    vec::Doubles low = vec::set1_pd(std::numeric_limits<double>::infinity());
    for (std::int32_t i = 0; i < 8; i += 2) {
        low = vec::min_pd(vec::loadu_pd(keys + i), low);
    }
    return low;
}

// For the block of kLeastBlock rows at `keys`: its least key that is not
// NaN (or +Inf), and in `octet` the first of its octets that holds it.
inline double blockLeast(const double* keys, std::int32_t& octet) {
    const vec::Doubles o0 = octetLeast(keys);
    const vec::Doubles o1 = octetLeast(keys + 8);
    const vec::Doubles o2 = octetLeast(keys + 16);
    const vec::Doubles o3 = octetLeast(keys + 24);
    const vec::Doubles pairs = vec::min_pd(vec::min_pd(o0, o1), vec::min_pd(o2, o3));
    const vec::Doubles least = vec::min_pd(vec::shuffle_pd<1>(pairs, pairs), pairs);
    // Four bits an octet, in row order; the least is some octet's.
    const vec::Integers e01 = vec::packs_epi32(vec::castpd_si128(vec::cmpeq_pd(o0, least)),
                                        vec::castpd_si128(vec::cmpeq_pd(o1, least)));
    const vec::Integers e23 = vec::packs_epi32(vec::castpd_si128(vec::cmpeq_pd(o2, least)),
                                        vec::castpd_si128(vec::cmpeq_pd(o3, least)));
    const auto marks = static_cast<std::uint32_t>(vec::movemask_epi8(vec::packs_epi16(e01, e23)));
    octet = trailingZeros(marks | (std::uint64_t{1} << 16)) / 4;
    return vec::cvtsd_f64(least);
}

// selectFirstMinimum's row for m >= kLeastBlock. Each block of rows (the
// last one ending at row m - 1, overlapping the one before) has its least
// key found by octets, independently of the other blocks; a block whose
// least is strictly below the least so far (column[0] to start: a NaN there
// stays) holds the new first least row, in its first octet holding that
// key, since no earlier row holds a key that small (rows of the overlap
// were seen before, so none of them does either). The row within the
// octet is found once, at the end.
inline std::int32_t firstLeastRowByOctets(const double* column, std::int32_t m) {
    double least = column[0];
    std::int32_t octetRow = 0;
    // Invariant: the first row of 0..i-1 holding the least key in
    // heapSelect's sense is in the octet from octetRow on, and `least` is its
    // key; when column[0] is NaN, it is row 0.
    for (std::int32_t i = 0; i < m; i += kLeastBlock) {
        const std::int32_t base = std::min(i, m - kLeastBlock);
        std::int32_t octet;
        const double blockKey = blockLeast(column + base, octet);
        const bool lower = blockKey < least;
        octetRow = lower ? base + 8 * octet : octetRow;
        least = lower ? blockKey : least;
    }
    // No mark (a NaN least) gives 16 / 2 = 8, which the mask turns into 0.
    const std::uint64_t marks = equalOctet(column + octetRow, vec::set1_pd(least));
    return octetRow + (trailingZeros(marks | (std::uint64_t{1} << 16)) / 2 & 7);
}
#endif

// The columns of k = 1 come at memory speed only if they are asked for
// ahead, about a page ahead: the hardware's own prefetching falls behind a
// loop that spends this long on each column (time as a share of
// std::partial_sort's, m = 64: 0.32 without, 0.27 with; m = 256: 0.46 against
// 0.35). Below kFewestRowsToFetch rows the asking costs more than it gains
// (m = 8: 0.23 against 0.21).
constexpr std::int32_t kFewestRowsToFetch = 32;
constexpr std::size_t kFetchAheadBytes = 4096;

// How many columns ahead of the current one to ask for: 0 for none.
inline std::ptrdiff_t columnsToFetchAhead(std::int32_t m) {
    const auto columnBytes = static_cast<std::size_t>(m) * sizeof(double);
    return m < kFewestRowsToFetch ? 0 : static_cast<std::ptrdiff_t>((kFetchAheadBytes + columnBytes - 1) / columnBytes);
}

inline std::int32_t firstLeastRowInOnePass(const double* column, std::int32_t m) {
    double least = column[0];
    std::int32_t where = 0;
    // Invariant: `least` is the key of row `where`, the first row of 0..i-1
    // holding the least key (or row 0 when its key is NaN).
    // The plan sends this way fewer than kFewestRowsForTwoPasses rows; the
    // bound lets the compiler unroll the loop whole (8 rows: 1.15 times the
    // time without it).
    for (std::int32_t i = 1; i < kFewestRowsForTwoPasses && i < m; ++i) {
        // The row as a mask rather than a choice, which compilers may
        // otherwise turn into a branch that mispredicts half the time.
        const std::int32_t below = -static_cast<std::int32_t>(column[i] < least);
        least = column[i] < least ? column[i] : least;
        where = (i & below) | (where & ~below);
    }
    return where;
}

// heapSelect's row for k = 1, the way given.
template <FirstMinimumWay kWay>
inline std::int32_t firstLeastRow(const double* column, std::int32_t m) {
#if defined(COLPICK_VECTORS)
    if (kWay == FirstMinimumWay::byOctets) {
        return firstLeastRowByOctets(column, m);
    }
#endif
    return kWay == FirstMinimumWay::onePass ? firstLeastRowInOnePass(column, m)
                                            : firstEqualRow(column, m, leastKey(column, m));
}

template <FirstMinimumWay kWay>
void selectFirstMinimum(const double* column, std::int32_t m, double* value, double* row) {
    const std::int32_t where = firstLeastRow<kWay>(column, m);
    detail::copyBits(value, column + where);
    if (row != nullptr) {
        *row = static_cast<double>(where) + 1.0;
    }
}

template <FirstMinimumWay kWay>
void selectEachFirstMinimum(const double* keys, std::int32_t m, std::ptrdiff_t n, double* values, double* rows) {
    const auto rowCount = static_cast<std::size_t>(m);
    const std::ptrdiff_t ahead = columnsToFetchAhead(m);
    for (std::ptrdiff_t j = 0; j < n; ++j) {
        if (ahead > 0 && j + ahead < n) {
            detail::fetchKeys(keys + static_cast<std::size_t>(j + ahead) * rowCount, rowCount);
        }
        selectFirstMinimum<kWay>(keys + static_cast<std::size_t>(j) * rowCount, m, values + j,
                                 rows == nullptr ? nullptr : rows + j);
    }
}

}  // namespace

void selectFirstMinimums(FirstMinimumWay way, const double* keys, std::int32_t m, std::ptrdiff_t n, double* values,
                         double* rows) {
    switch (way) {
        case FirstMinimumWay::onePass:
            selectEachFirstMinimum<FirstMinimumWay::onePass>(keys, m, n, values, rows);
            return;
        case FirstMinimumWay::twoPasses:
            selectEachFirstMinimum<FirstMinimumWay::twoPasses>(keys, m, n, values, rows);
            return;
        case FirstMinimumWay::byOctets:
            selectEachFirstMinimum<FirstMinimumWay::byOctets>(keys, m, n, values, rows);
            return;
    }
}

}  // namespace colpick
