// Tests over blocks of keys, for scans that pass over blocks in which no key
// can matter. The vector form is written over vector128.h; a build without
// vectors gets a branch-free loop, which the compiler may vectorize.
#pragma once

#include <cstdint>
#include <limits>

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

// Keys passed over with one test and one branch: four blocks, so that the
// test, the branch and the loop cost little beside the loads (uniform keys,
// 1e5 x 20, k = 10, the keys in the last-level cache: the scan about 1.2
// times faster than a branch a block).
constexpr std::int32_t kKeyStretch = 4 * kKeyBlock;

// How far ahead of a scan by stretches its keys are fetched, every line of
// them: fewer lines, or kFetchAhead, leave a scan of keys beyond the
// last-level cache slower than the streaming minimum (uniform keys, 1e5 x 80,
// k = 10: 0.88 of it at this distance, 1.0 at kFetchAhead, 1.1 with no
// fetching); keys within that cache pay for the fetches (1e5 x 20: about 1.1
// times slower than with none).
constexpr std::int32_t kStretchFetchAhead = 1024;

// True when some key of the `count` keys from `keys` (a multiple of 8) is
// strictly less than `bound`, or equal to it when `orEqual`; never for a NaN
// key, but true for keys that are all NaN or +inf when `orEqual` and `bound`
// is +inf.
template <bool orEqual, std::int32_t count>
inline bool anyKeyBelowAmong(const double* keys, double bound) {
    static_assert(count % 8 == 0, "keys are read eight at a time");
#if defined(COLPICK_VECTORS)
    // The least key of each lane, as the streaming minimum finds it: each
    // key's minimum with the lane's so far, which a NaN key leaves as it was
    // (min_pd returns its second operand then), so the lanes never hold a
    // NaN and no key is hidden; four lanes, so that no minimum waits long on
    // the one before.
    const vec::Doubles none = vec::set1_pd(std::numeric_limits<double>::infinity());
    vec::Doubles least0 = none;
    vec::Doubles least1 = none;
    vec::Doubles least2 = none;
    vec::Doubles least3 = none;
    for (std::int32_t i = 0; i < count; i += 8) {
        least0 = vec::min_pd(vec::loadu_pd(keys + i), least0);
        least1 = vec::min_pd(vec::loadu_pd(keys + i + 2), least1);
        least2 = vec::min_pd(vec::loadu_pd(keys + i + 4), least2);
        least3 = vec::min_pd(vec::loadu_pd(keys + i + 6), least3);
    }
    const vec::Doubles smallest = vec::min_pd(vec::min_pd(least0, least1), vec::min_pd(least2, least3));
    const vec::Doubles limit = vec::set1_pd(bound);
    return vec::movemask_pd(orEqual ? vec::cmple_pd(smallest, limit) : vec::cmplt_pd(smallest, limit)) != 0;
#else
    int below = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        below |= static_cast<int>(orEqual ? keys[i] <= bound : keys[i] < bound);
    }
    return below != 0;
#endif
}

#if defined(COLPICK_VECTORS)
// A tree of minimums over the block's 16 keys, the loads paired: fewer
// instructions than anyKeyBelowAmong's minimums with each lane, for scans
// that test every block. A minimum returns its second operand when either is
// NaN, so a NaN can hide a smaller key; the lanes of `unsure` are set where
// that may have happened.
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
// it when `orEqual`; may also be true for a block holding a NaN, which the
// caller then looks at key by key, so that costs time, never a key.
template <bool orEqual>
inline bool anyKeyBelow(const double* block, double bound) {
#if defined(COLPICK_VECTORS)
    const BlockMinimum minimum = blockMinimum(block);
    const vec::Doubles limit = vec::set1_pd(bound);
    const vec::Doubles below = orEqual ? vec::cmple_pd(minimum.smallest, limit)
                                       : vec::cmplt_pd(minimum.smallest, limit);
    return vec::movemask_pd(vec::or_pd(below, minimum.unsure)) != 0;
#else
    return anyKeyBelowAmong<orEqual, kKeyBlock>(block, bound);
#endif
}

// One bit for each key of the block, set when it is strictly less than
// `bound`, or equal to it when `orEqual`; never for a NaN key.
template <bool orEqual>
inline std::uint32_t keysBelow(const double* block, double bound) {
    std::uint32_t bits = 0;
#if defined(COLPICK_VECTORS)
    const vec::Doubles limit = vec::set1_pd(bound);
    for (std::int32_t i = 0; i < kKeyBlock; i += 2) {
        const vec::Doubles pair = vec::loadu_pd(block + i);
        bits |= static_cast<std::uint32_t>(
                    vec::movemask_pd(orEqual ? vec::cmple_pd(pair, limit) : vec::cmplt_pd(pair, limit)))
                << i;
    }
#else
    for (std::int32_t i = 0; i < kKeyBlock; ++i) {
        bits |= static_cast<std::uint32_t>(orEqual ? block[i] <= bound : block[i] < bound) << i;
    }
#endif
    return bits;
}

// The first row of the first block, from row q on by whole blocks, in which
// some key is below `bound` (or equal to it, when `orEqual`), or that holds a
// NaN (see anyKeyBelow); or, when no whole block from q on has either, the
// first row past the last of them (m - q' < kKeyBlock). Tests the blocks before row
// `stretchFrom` one by one, each fetched kFetchAhead ahead; from there on
// passes over stretches of kKeyStretch keys with one test each, fetched
// kStretchFetchAhead ahead, then looks for the block within the stretch that
// held one. A stretch that holds such a key costs a stretch's test and a
// branch the processor rarely foresees more than a block does: the callers
// start stretches where such keys are few.
template <bool orEqual>
inline std::int32_t nextBlockBelow(const double* column, std::int32_t q, std::int32_t m, double bound,
                                   std::int32_t stretchFrom) {
    // Invariant: no whole block of rows from the q of the call to q holds a
    // key below the bound.
    for (; q < stretchFrom && q <= m - kKeyBlock; q += kKeyBlock) {
        fetchAhead(column, q, m);
        if (anyKeyBelow<orEqual>(column + q, bound)) {
            return q;
        }
    }
    for (; q <= m - kKeyStretch; q += kKeyStretch) {
        if (m - q > kStretchFetchAhead + kKeyStretch) {
            for (std::int32_t line = 0; line < kKeyStretch; line += kKeyBlock / 2) {
                fetchLine(column + q + kStretchFetchAhead + line);
            }
        } else {
            fetchAhead(column, q, m);
        }
        if (anyKeyBelowAmong<orEqual, kKeyStretch>(column + q, bound)) {
            break;
        }
    }
    for (; q <= m - kKeyBlock; q += kKeyBlock) {
        if (anyKeyBelow<orEqual>(column + q, bound)) {
            return q;
        }
    }
    return q;
}

}  // namespace colpick::detail
