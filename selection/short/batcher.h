// Batcher's odd-even merge sort, for the sorting networks of short columns
// (sorting_network.cpp, rank_codes.cpp): its exchanges, the sort of a block
// of wires held in registers, and bitonic merges of sorted runs through
// groups of wires in registers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "selection/target.h"
#include "selection/vector128.h"

namespace colpick {

// Calls visit(from, from + d, ...) for each exchange of Batcher's odd-even
// merge sort on `wires` wires (a power of two), in order, from the merges of
// runs of `firstRun` wires on (from 1: the whole sort).
template <typename Visit>
constexpr void visitBatcher(std::int32_t wires, std::int32_t firstRun, Visit visit) {
    // Invariant: runs of p wires are sorted once the exchanges before p are done.
    for (std::int32_t p = firstRun; p < wires; p *= 2) {
        for (std::int32_t d = p; d >= 1; d /= 2) {
            for (std::int32_t j = d % p; j + d < wires; j += 2 * d) {
                for (std::int32_t i = 0; i < d && i + j + d < wires; ++i) {
                    if ((i + j) / (2 * p) == (i + j + d) / (2 * p)) {
                        visit(i + j, i + j + d);
                    }
                }
            }
        }
    }
}

#if defined(COLPICK_VECTORS)
// Blocks of this many rows of two columns are tagged and sorted in registers
// (16 registers of two lanes each, a few of them spilled), before the merges
// of the network run through the wires in memory. Blocks of 8 keep every wire
// in a register but leave more merging to memory: distinct keys, time as a
// ratio to the network in memory from the first stage, blocks of 16 against
// 8: m = 16, k = 8: 0.77 against 0.80; m = 32, k = 16: 0.87 against 0.99;
// m = 64, k = 32: 0.82 against 0.94.
constexpr std::int32_t kBlockRows = 16;
#else
constexpr std::int32_t kBlockRows = 1;
#endif

#if defined(COLPICK_VECTORS)
constexpr std::size_t batcherSize(std::int32_t wires) {
    std::size_t count = 0;
    visitBatcher(wires, 1, [&](std::int32_t, std::int32_t) { ++count; });
    return count;
}

// The exchanges of Batcher's network that sort a block of `kWires` wires,
// as constants.
template <std::int32_t kWires>
struct BlockNetwork {
    std::array<std::uint8_t, batcherSize(kWires)> low{};
    std::array<std::uint8_t, batcherSize(kWires)> high{};

    constexpr BlockNetwork() {
        std::size_t e = 0;
        visitBatcher(kWires, 1, [&](std::int32_t a, std::int32_t b) {
            low[e] = static_cast<std::uint8_t>(a);
            high[e] = static_cast<std::uint8_t>(b);
            ++e;
        });
    }
};

template <std::int32_t kWires>
constexpr BlockNetwork<kWires> kBlockNetwork{};

// The exchange of two wires of lanes: two keys as doubles, or four as floats.
inline vec::Doubles lanesMin(vec::Doubles a, vec::Doubles b) { return vec::min_pd(a, b); }
inline vec::Floats lanesMin(vec::Floats a, vec::Floats b) { return vec::min_ps(a, b); }
inline vec::Doubles lanesMax(vec::Doubles a, vec::Doubles b) { return vec::max_pd(a, b); }
inline vec::Floats lanesMax(vec::Floats a, vec::Floats b) { return vec::max_ps(a, b); }

template <typename Lanes>
inline void exchangeLanes(Lanes& low, Lanes& high) {
    const Lanes least = lanesMin(low, high);
    high = lanesMax(low, high);
    low = least;
}

// Sorts the block's wires, each a register of lanes; the wire numbers are
// constants, so the wires stay in registers.
template <typename Lanes, std::size_t kWires, std::size_t... E>
inline void sortBlock(Lanes (&wire)[kWires], std::index_sequence<E...>) {
    constexpr const BlockNetwork<static_cast<std::int32_t>(kWires)>& network = kBlockNetwork<static_cast<std::int32_t>(kWires)>;
    (exchangeLanes(wire[network.low[E]], wire[network.high[E]]), ...);
}

template <typename Lanes, std::size_t kWires>
inline void sortBlock(Lanes (&wire)[kWires]) {
    sortBlock(wire, std::make_index_sequence<batcherSize(static_cast<std::int32_t>(kWires))>{});
}

// Calls f(std::integral_constant<std::size_t, I>{}) for I = 0..N-1, so that
// indices into a block of wires are constants.
template <typename F, std::size_t... I>
inline void forEachWire(F f, std::index_sequence<I...>) {
    (f(std::integral_constant<std::size_t, I>{}), ...);
}

// A register of wire lanes: two keys as doubles, or four as floats.
inline vec::Doubles loadLanes(const double* at) { return vec::load_pd(at); }
inline vec::Floats loadLanes(const float* at) { return vec::load_ps(at); }
inline void storeLanes(float* at, vec::Floats lanes) { vec::store_ps(at, lanes); }

// ---------------------------------------------------------------- merges in registers
//
// The merges after the sorted blocks can run as bitonic merges on groups of
// wires loaded into registers (four columns a register, as floats), in
// place of the exchanges through memory one at a time: each wire is loaded
// and stored once for every few distances, not for every exchange. Two
// sorted runs A and B of L wires merge by a flip, A[i] against B[L-1-i],
// which leaves the L smallest keys in A and the L greatest in B, each half
// bitonic; each half is then sorted by half-cleaners of distances L/2 down
// to 1.

// A bitonic sequence's half-cleaners of distances 4, 2, 1 on eight wires in
// registers.
template <typename Lanes>
inline void cleanEight(Lanes (&w)[8]) {
    for (int d = 4; d >= 1; d /= 2) {
        for (int i = 0; i < 8; ++i) {
            if ((i & d) == 0) {
                exchangeLanes(w[i], w[i + d]);
            }
        }
    }
}

// cleanEight on the groups of eight wires from `first` up to `length`,
// each loaded, cleaned and stored once.
template <typename Key>
inline void cleanGroups(Key* first, std::ptrdiff_t stride, std::int32_t length) {
    // Invariant: the groups before g are sorted.
    for (std::int32_t g = 0; g < length; g += 8) {
        decltype(loadLanes(first)) w[8];
        for (int i = 0; i < 8; ++i) {
            w[i] = loadLanes(first + (g + i) * stride);
        }
        cleanEight(w);
        for (int i = 0; i < 8; ++i) {
            storeLanes(first + (g + i) * stride, w[i]);
        }
    }
}

// The flip of the sorted runs of `run` wires at `a` and `b` with the first
// half-cleaner of each half, in one pass: flipped pair (A[i], B[run-1-i])
// and (A[i+run/2], B[run/2-1-i]) hold both ends of A's distance-run/2
// exchange and of B's, so each wire is loaded and stored once.
template <typename Key>
inline void flipWithFirstCleaner(Key* a, Key* b, std::ptrdiff_t stride, std::int32_t run) {
    const std::int32_t half = run / 2;
    // Invariant: the wires of iterations 0..i-1 are flipped and past their
    // distance-half exchange.
    for (std::int32_t i = 0; i < half; ++i) {
        auto a0 = loadLanes(a + i * stride);
        auto a1 = loadLanes(a + (i + half) * stride);
        auto b0 = loadLanes(b + (half - 1 - i) * stride);
        auto b1 = loadLanes(b + (run - 1 - i) * stride);
        exchangeLanes(a0, b1);
        exchangeLanes(a1, b0);
        exchangeLanes(a0, a1);
        exchangeLanes(b0, b1);
        storeLanes(a + i * stride, a0);
        storeLanes(a + (i + half) * stride, a1);
        storeLanes(b + (half - 1 - i) * stride, b0);
        storeLanes(b + (run - 1 - i) * stride, b1);
    }
}

// Merges the sorted runs of 16 wires at `a` and at `a + 16` into one sorted
// run of 32: the flip with the distance 8, then the groups of eight.
// (With the network's mergeSmallest, which does the same, uniform keys,
// time as a share of a pass a step and one chain of folds: m = 64, k = 32:
// 0.84 to 0.89; m = 32, k = 16: 0.91 to 0.95; k = m / 4: 0.91 to 0.97.)
template <typename Key>
inline void mergeSixteens(Key* a, std::ptrdiff_t stride) {
    flipWithFirstCleaner(a, a + 16 * stride, stride, 16);
    cleanGroups(a, stride, 32);
}

// The half-cleaners of distances 16 and 8 on wires i, i + 8, i + 16 and
// i + 24 of a bitonic run of 32, in registers: the only wires they pair.
template <typename Lanes>
inline void cleanSixteenEight(Lanes (&w)[4]) {
    exchangeLanes(w[0], w[2]);
    exchangeLanes(w[1], w[3]);
    exchangeLanes(w[0], w[1]);
    exchangeLanes(w[2], w[3]);
}

// The same on the bitonic run of 32 wires at `first`, four wires at a time.
template <typename Key>
inline void cleanSixteenEight(Key* first, std::ptrdiff_t stride) {
    // Invariant: the wires of iterations 0..i-1 are past both distances.
    for (std::int32_t i = 0; i < 8; ++i) {
        decltype(loadLanes(first)) w[4];
        for (int t = 0; t < 4; ++t) {
            w[t] = loadLanes(first + (i + 8 * t) * stride);
        }
        cleanSixteenEight(w);
        for (int t = 0; t < 4; ++t) {
            storeLanes(first + (i + 8 * t) * stride, w[t]);
        }
    }
}

// The half-cleaner of `distance` on each bitonic run of 2 * distance wires
// from `first` up to `length`, a pair of wires at a time.
template <typename Key>
inline void cleanDistance(Key* first, std::ptrdiff_t stride, std::int32_t length, std::int32_t distance) {
    // Invariant: the runs before `run` are past the distance.
    for (std::int32_t run = 0; run < length; run += 2 * distance) {
        for (std::int32_t i = run; i < run + distance; ++i) {
            auto low = loadLanes(first + i * stride);
            auto high = loadLanes(first + (i + distance) * stride);
            exchangeLanes(low, high);
            storeLanes(first + i * stride, low);
            storeLanes(first + (i + distance) * stride, high);
        }
    }
}

// Merges the sorted runs of `run` wires (16 up to 128, a power of two) at
// `a` and at `a + run` into one sorted run. Runs of 32 go in one pass for
// the flip and the distances 16 and 8 (eight registers: wires i + 8t of A
// and their flipped partners in B), then the groups of eight; longer runs
// flip with the distance run / 2, take the distances down to 32 a pair of
// wires at a time, and each run of 32 is then cleaned as above.
template <typename Key>
inline void mergeRuns(Key* a, std::ptrdiff_t stride, std::int32_t run) {
    Key* b = a + run * stride;
    if (run == 16) {
        mergeSixteens(a, stride);
        return;
    }
    if (run == 32) {
        // Invariant: the wires of iterations 0..i-1 are flipped and past
        // the distances 16 and 8.
        for (std::int32_t i = 0; i < 8; ++i) {
            // x[t] is A's wire i + 8t, y[u] B's wire 7 - i + 8u, its
            // partner in the flip for u = 3 - t.
            decltype(loadLanes(a)) x[4];
            decltype(loadLanes(a)) y[4];
            for (int t = 0; t < 4; ++t) {
                x[t] = loadLanes(a + (i + 8 * t) * stride);
                y[t] = loadLanes(b + (7 - i + 8 * t) * stride);
            }
            for (int t = 0; t < 4; ++t) {
                exchangeLanes(x[t], y[3 - t]);
            }
            cleanSixteenEight(x);
            cleanSixteenEight(y);
            for (int t = 0; t < 4; ++t) {
                storeLanes(a + (i + 8 * t) * stride, x[t]);
                storeLanes(b + (7 - i + 8 * t) * stride, y[t]);
            }
        }
        cleanGroups(a, stride, 64);
        return;
    }
    flipWithFirstCleaner(a, b, stride, run);
    for (std::int32_t distance = run / 4; distance >= 32; distance /= 2) {
        cleanDistance(a, stride, 2 * run, distance);
    }
    for (std::int32_t thirtyTwo = 0; thirtyTwo < 2 * run; thirtyTwo += 32) {
        cleanSixteenEight(a + thirtyTwo * stride, stride);
    }
    cleanGroups(a, stride, 2 * run);
}
#endif

}  // namespace colpick
