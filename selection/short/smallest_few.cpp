#include "selection/short/smallest_few.h"

#include "selection/sorting/ordered_keys.h"

#include <algorithm>
#include <limits>

#include "selection/target.h"
#include "selection/vector128.h"

namespace colpick {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// True when a key of rows 0..k-1 is NaN or infinite.
bool unorderedInFirstRows(const double* column, std::int32_t k) {
    bool unordered = false;
    for (std::int32_t i = 0; i < k; ++i) {
        unordered |= !(column[i] - column[i] == 0.0);
    }
    return unordered;
}

// The number of low bits that hold a row of 0..m-1.
int rowBitsFor(std::int32_t m) {
    int bits = 0;
    while ((std::int64_t{1} << bits) < m) {
        ++bits;
    }
    return bits;
}

#if defined(COLPICK_VECTORS)

// Inserts x into the H ordered registers of each lane: the lesser of x and
// held[j] stays, the greater moves on. A minimum gives its second operand
// and a maximum its second when either is NaN, so a NaN key is carried past
// every register and kept in none.
template <int H>
inline void insertPair(vec::Doubles* held, vec::Doubles x) {
    for (int j = 0; j + 1 < H; ++j) {
        const vec::Doubles low = vec::min_pd(x, held[j]);
        x = vec::max_pd(held[j], x);
        held[j] = low;
    }
    held[H - 1] = vec::min_pd(x, held[H - 1]);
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
// the column. Tagging an infinity makes it NaN, which the registers drop:
// harmless for +Inf past the first k rows (it could only be the (k + 1)-th
// key, whose place +Inf already holds), so a column is left to the heap
// when its first k rows hold NaN or an infinity, or it holds -Inf anywhere.
template <int K>
unsigned selectTwoColumns(const double* first, const double* second, std::int32_t m, const ColumnOutputs& out) {
    constexpr int kHeld = K + 1;
    const auto rowMask = (std::uint64_t{1} << rowBitsFor(m)) - 1;
    const vec::Doubles keep = vec::castsi128_pd(vec::set1_epi64x(static_cast<long long>(~rowMask)));
    vec::Doubles held[kHeld];
    for (int j = 0; j < kHeld; ++j) {
        held[j] = vec::set1_pd(kInfinity);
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
            ahead[t] = vec::or_pd(vec::and_pd(x, keep), vec::castsi128_pd(row));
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
        insertPair<kHeld>(held, vec::or_pd(vec::and_pd(x, keep), vec::castsi128_pd(row)));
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
    unsigned answered = static_cast<unsigned>(vec::movemask_pd(unique));
    answered &= ~(static_cast<unsigned>(unorderedInFirstRows(first, K)) |
                  static_cast<unsigned>(unorderedInFirstRows(second, K)) << 1);
    if (answered == 0) {
        return 0;
    }
    alignas(16) std::uint64_t tagged[kHeld][2];
    for (int j = 0; j < K; ++j) {
        vec::store_si128(reinterpret_cast<vec::Integers*>(tagged[j]), vec::castpd_si128(held[j]));
    }
    const double* const columns[2] = {first, second};
    for (int c = 0; c < 2; ++c) {
        if ((answered >> c & 1U) == 0 || out.values[c] == nullptr) {
            continue;
        }
        for (int j = 0; j < K; ++j) {
            const auto where = static_cast<std::int32_t>(tagged[j][c] & rowMask);
            detail::copyBits(out.values[c] + j, columns[c] + where);
            if (out.rows[c] != nullptr) {
                out.rows[c][j] = static_cast<double>(where) + 1.0;
            }
        }
    }
    return answered;
}

#else

// The same way, a column at a time, without vector registers.
template <int K>
unsigned selectTwoColumns(const double* first, const double* second, std::int32_t m, const ColumnOutputs& out) {
    constexpr int kHeld = K + 1;
    const auto rowMask = (std::uint64_t{1} << rowBitsFor(m)) - 1;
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
