// Tests over a block of keys, for scans that pass over blocks in which no key
// can matter.
//
// Both tests may also report a block that holds a NaN; the caller then looks
// at its keys one by one, so that costs time, never a key. SSE2 belongs to
// every x86-64 processor, so the vector form needs no run-time check; other
// targets (the 32-bit build among them) get a branch-free loop, which the
// compiler may vectorize.
#pragma once

#include <cstdint>

#include "selection/target.h"
#include "selection/vector128.h"

namespace colpick::detail {

constexpr std::int32_t kKeyBlock = 16;

// How far ahead of a scan its keys are fetched: the processor's own
// prefetcher alone leaves the scan about a tenth slower than reading the
// column with no test at all.
constexpr std::int32_t kFetchAhead = 256;

// Asks for the two cache lines of the block `kFetchAhead` keys after row q,
// or of the last block of the column near its end (never past it).
inline void fetchAhead(const double* column, std::int32_t q, std::int32_t m) {
    const std::int32_t ahead = m - q > kFetchAhead + kKeyBlock ? q + kFetchAhead : m - kKeyBlock;
    fetchLine(column + ahead);
    fetchLine(column + ahead + kKeyBlock / 2);
}

#if defined(COLPICK_VECTORS)
// A tree of minimums over the block's 16 keys: fewer instructions per key
// than comparing each key, which keeps the scan at memory speed. A minimum
// returns its second operand when either is NaN, so a NaN can hide a smaller
// key; the lanes of `unsure` are set where that may have happened.
struct BlockMinimum {
    vec::Doubles smallest;
    vec::Doubles unsure;
};

inline BlockMinimum blockMinimum(const double* block) {
    const vec::Doubles p0 = vec::min_pd(vec::loadu_pd(block), vec::loadu_pd(block + 2));
    const vec::Doubles p1 = vec::min_pd(vec::loadu_pd(block + 4), vec::loadu_pd(block + 6));
    const vec::Doubles p2 = vec::min_pd(vec::loadu_pd(block + 8), vec::loadu_pd(block + 10));
    const vec::Doubles p3 = vec::min_pd(vec::loadu_pd(block + 12), vec::loadu_pd(block + 14));
    // Each pair's minimum is NaN when its second key is: the only way a key
    // gets lost. Without NaN among them, the rest of the tree is exact.
    return BlockMinimum{vec::min_pd(vec::min_pd(p0, p1), vec::min_pd(p2, p3)),
                        vec::or_pd(vec::cmpunord_pd(p0, p1), vec::cmpunord_pd(p2, p3))};
}
#endif

// True when some key of the block is strictly less than `bound`, or equal to
// it when `orEqual`; may be true for a block holding a NaN.
template <bool orEqual>
inline bool anyKeyBelow(const double* block, double bound) {
#if defined(COLPICK_VECTORS)
    const BlockMinimum minimum = blockMinimum(block);
    const vec::Doubles limit = vec::set1_pd(bound);
    const vec::Doubles below = orEqual ? vec::cmple_pd(minimum.smallest, limit)
                                  : vec::cmplt_pd(minimum.smallest, limit);
    return vec::movemask_pd(vec::or_pd(below, minimum.unsure)) != 0;
#else
    int below = 0;
    for (std::int32_t i = 0; i < kKeyBlock; ++i) {
        below |= static_cast<int>(orEqual ? block[i] <= bound : block[i] < bound);
    }
    return below != 0;
#endif
}

}  // namespace colpick::detail
