#include "selection/short/smallest_few.h"

#include "selection/sorting/ordered_keys.h"

#include <algorithm>
#include <limits>

#include "selection/target.h"
#include "selection/vector128.h"

namespace colpick {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The row numbers 0..m-1 fill the low bits of this mask (m <= 2^31 - 1, so
// 32 bits hold it).
std::uint32_t rowMaskFor(std::int32_t m) {
    std::uint32_t mask = 0;
    while (mask < static_cast<std::uint32_t>(m - 1)) {
        mask = mask << 1 | 1U;
    }
    return mask;
}

#if defined(COLPICK_VECTORS)

// Inserts x, never NaN, into the H ordered registers of each lane: the
// lesser of x and held[j] stays, the greater moves on. Without NaN the
// operands of a minimum or maximum may come in either order, and held[j]
// and x keep their registers (SSE2 overwrites the first operand).
template <int H>
inline void insertPair(vec::Doubles* held, vec::Doubles x) {
    for (int j = 0; j + 1 < H; ++j) {
        const vec::Doubles was = held[j];
        held[j] = vec::min_pd(held[j], x);
        x = vec::max_pd(x, was);
    }
    held[H - 1] = vec::min_pd(held[H - 1], x);
}

// A tagged key, or +Inf where it is NaN (a minimum gives its second operand
// when either is NaN): +Inf changes no register it is inserted into.
inline vec::Doubles tagged(vec::Doubles x, vec::Doubles keep, vec::Integers row, vec::Doubles infinity) {
    return vec::min_pd(vec::or_pd(vec::and_pd(x, keep), vec::castsi128_pd(row)), infinity);
}

// Two columns at once, one in each lane: every register, every comparison
// and every write serves both, and each lane ends with its own column's
// keys, with nothing to merge.
//
// Each key is inserted tagged with its row: the low bits of its bits are
// replaced by the row number. Clearing low bits moves a double toward zero
// without passing another double of the same sign whose cleared bits
// differ, so the untagged part t(x) is non-decreasing in x and t(x) < t(y)
// implies x < y; tagged keys of one column all differ (+0 and -0 tag as
// numbers of opposite signs). When t strictly increases over the k + 1
// smallest tagged keys, every other key y has t(y) at least the last of
// them, so the k smallest keys strictly increase and lie below every other:
// the result is unique, its rows are the tags, and its values are read from
// the column. Tagging an infinity makes it NaN (except at row 0), and a NaN
// is inserted as +Inf, which the registers already hold where there are no
// keys: harmless for +Inf past the first k rows (it could only be the
// (k + 1)-th key, whose place +Inf already holds), so a column is left to
// the heap when its first k rows hold NaN or an infinity, or it holds -Inf
// anywhere.
template <int K>
unsigned selectTwoColumns(const double* first, const double* second, std::int32_t m, const ColumnOutputs& out) {
    constexpr int kHeld = K + 1;
    // The mask made of 32-bit halves: in 32-bit builds a 64-bit one is made
    // in two general registers and read back whole from memory, which waits
    // for the two stores (uniform keys, 16 x 250000, k = 4, against
    // std::partial_sort: 3.7 times faster with the 64-bit mask, 4.0 without).
    const auto keepLow = static_cast<std::int32_t>(~rowMaskFor(m));
    const vec::Doubles keep = vec::castsi128_pd(vec::set_epi32(-1, keepLow, -1, keepLow));
    const vec::Doubles infinity = vec::set1_pd(kInfinity);
    vec::Doubles held[kHeld];
    for (int j = 0; j < kHeld; ++j) {
        held[j] = infinity;
    }
    vec::Doubles least = held[0];
    vec::Integers row = vec::setzero_si128();
    const vec::Integers nextRow = vec::set1_epi64x(1);
    std::int32_t i = 0;
    // Invariant: lane c of held[] holds, in order, the K + 1 smallest tagged
    // keys that are not NaN of rows 0..i-1 of column c (+Inf for missing
    // ones), and lane c of `least` their least key untagged.
#if defined(COLPICK_SSE2_32BIT)
    // Eight vector registers hold the K + 1 held keys and the one being
    // inserted, but not the tag and the least key besides: a held key would
    // go through memory on every insertion. The keys are tagged a stretch
    // ahead instead (16 x 250000, k = 4: about 1.3 times faster).
    constexpr std::int32_t kStretch = 64;
    vec::Doubles ahead[kStretch];
    while (i < m) {
        const std::int32_t count = std::min(kStretch, m - i);
        for (std::int32_t t = 0; t < count; ++t) {
            const vec::Doubles x = vec::set_pd(second[i + t], first[i + t]);
            least = vec::min_pd(x, least);
            ahead[t] = tagged(x, keep, row, infinity);
            row = vec::add_epi64(row, nextRow);
        }
        for (std::int32_t t = 0; t < count; ++t) {
            insertPair<kHeld>(held, ahead[t]);
        }
        i += count;
    }
#else
    const auto insert = [&](vec::Doubles x) {
        least = vec::min_pd(x, least);
        insertPair<kHeld>(held, tagged(x, keep, row, infinity));
        row = vec::add_epi64(row, nextRow);
    };
    for (; i + 2 <= m; i += 2) {
        const vec::Doubles a = vec::loadu_pd(first + i);
        const vec::Doubles b = vec::loadu_pd(second + i);
        insert(vec::unpacklo_pd(a, b));
        insert(vec::unpackhi_pd(a, b));
    }
    if (i < m) {
        insert(vec::set_pd(second[i], first[i]));
    }
#endif
    // With k rows only, the k keys themselves must differ.
    const int checked = m > K ? kHeld : K;
    vec::Doubles unique = vec::cmpgt_pd(least, vec::set1_pd(-kInfinity));
    vec::Doubles previous = vec::and_pd(held[0], keep);
    for (int j = 1; j < checked; ++j) {
        const vec::Doubles next = vec::and_pd(held[j], keep);
        unique = vec::and_pd(unique, vec::cmplt_pd(previous, next));
        previous = next;
    }
    // NaN or an infinity in rows 0..K-1, each column in its lane: x - x is
    // 0 for every other key.
    vec::Doubles unordered = vec::setzero_pd();
    for (int i = 0; i < K; ++i) {
        const vec::Doubles x = vec::set_pd(second[i], first[i]);
        unordered = vec::or_pd(unordered, vec::cmpneq_pd(vec::sub_pd(x, x), vec::setzero_pd()));
    }
    const auto answered = static_cast<unsigned>(vec::movemask_pd(vec::andnot_pd(unordered, unique)));
    if (answered == 0) {
        return 0;
    }
    // The rows, in the low half of each lane's tagged key (the row mask is
    // below 2^32), and as numbers from 1 for both columns at once.
    alignas(16) std::uint32_t where[K][4];
    alignas(16) double numbers[K][2];
    const vec::Doubles one = vec::set1_pd(1.0);
    for (int j = 0; j < K; ++j) {
        const vec::Integers rowsOf = vec::andnot_si128(vec::castpd_si128(keep), vec::castpd_si128(held[j]));
        vec::store_si128(where[j], rowsOf);
        const vec::Integers pair = vec::shuffle_epi32<vec::shuffleOrder(3, 1, 2, 0)>(rowsOf);
        vec::store_pd(numbers[j], vec::add_pd(vec::cvtepi32_pd(pair), one));
    }
    const double* const columns[2] = {first, second};
    for (int c = 0; c < 2; ++c) {
        if ((answered >> c & 1U) == 0 || out.values[c] == nullptr) {
            continue;
        }
        for (int j = 0; j < K; ++j) {
            detail::copyBits(out.values[c] + j, columns[c] + where[j][2 * c]);
        }
        if (out.rows[c] != nullptr) {
            for (int j = 0; j < K; ++j) {
                out.rows[c][j] = numbers[j][c];
            }
        }
    }
    return answered;
}

#else

// True when a key of rows 0..k-1 is NaN or infinite.
bool unorderedInFirstRows(const double* column, std::int32_t k) {
    bool unordered = false;
    for (std::int32_t i = 0; i < k; ++i) {
        unordered |= !(column[i] - column[i] == 0.0);
    }
    return unordered;
}

// The same way, a column at a time, without vector registers.
template <int K>
unsigned selectTwoColumns(const double* first, const double* second, std::int32_t m, const ColumnOutputs& out) {
    constexpr int kHeld = K + 1;
    const std::uint64_t rowMask = rowMaskFor(m);
    const double* const columns[2] = {first, second};
    unsigned answered = 0;
    for (int c = 0; c < 2; ++c) {
        const double* column = columns[c];
        double held[kHeld];
        for (int j = 0; j < kHeld; ++j) {
            held[j] = kInfinity;
        }
        double least = kInfinity;
        // Invariant: held[] holds, in order, the K + 1 smallest tagged keys
        // that are not NaN of rows 0..i-1 (+Inf for missing ones), and
        // `least` their least key untagged.
        for (std::int32_t i = 0; i < m; ++i) {
            least = column[i] < least ? column[i] : least;
            double x = doubleOf((bitsOf(column[i]) & ~rowMask) | static_cast<std::uint64_t>(i));
            for (int j = 0; j < kHeld; ++j) {
                const double low = x < held[j] ? x : held[j];
                x = held[j] > x ? held[j] : x;
                held[j] = low;
            }
        }
        bool unique = least > -kInfinity && !unorderedInFirstRows(column, K);
        const int checked = m > K ? kHeld : K;
        for (int j = 0; j + 1 < checked; ++j) {
            unique &= doubleOf(bitsOf(held[j]) & ~rowMask) < doubleOf(bitsOf(held[j + 1]) & ~rowMask);
        }
        if (!unique) {
            continue;
        }
        answered |= 1U << c;
        if (out.values[c] == nullptr) {
            continue;
        }
        for (int j = 0; j < K; ++j) {
            const auto where = static_cast<std::int32_t>(bitsOf(held[j]) & rowMask);
            detail::copyBits(out.values[c] + j, column + where);
            if (out.rows[c] != nullptr) {
                out.rows[c][j] = static_cast<double>(where) + 1.0;
            }
        }
    }
    return answered;
}

#endif

static_assert(kMostInsertedRows == 4, "trySelectSmallestFew covers k = 2 to 4");

}  // namespace

unsigned selectSmallestFew(const double* first, const double* second, std::int32_t m, std::int32_t k,
                           const ColumnOutputs& out) {
    switch (k) {
        case 2: return selectTwoColumns<2>(first, second, m, out);
        case 3: return selectTwoColumns<3>(first, second, m, out);
        case 4: return selectTwoColumns<4>(first, second, m, out);
        default: return 0;
    }
}

}  // namespace colpick
