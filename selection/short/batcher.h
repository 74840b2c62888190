// Batcher's odd-even merge sort, for the sorting networks of short columns
// (sorting_network.cpp, rank_codes.cpp): its exchanges, and the sort of a
// block of wires held in registers.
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

// The exchanges of Batcher's network that sort one block, as constants.
struct BlockNetwork {
    std::array<std::uint8_t, batcherSize(kBlockRows)> low{};
    std::array<std::uint8_t, batcherSize(kBlockRows)> high{};

    constexpr BlockNetwork() {
        std::size_t e = 0;
        visitBatcher(kBlockRows, 1, [&](std::int32_t a, std::int32_t b) {
            low[e] = static_cast<std::uint8_t>(a);
            high[e] = static_cast<std::uint8_t>(b);
            ++e;
        });
    }
};

constexpr BlockNetwork kBlockNetwork{};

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
template <typename Lanes, std::size_t... E>
inline void sortBlock(Lanes (&wire)[kBlockRows], std::index_sequence<E...>) {
    (exchangeLanes(wire[kBlockNetwork.low[E]], wire[kBlockNetwork.high[E]]), ...);
}

template <typename Lanes>
inline void sortBlock(Lanes (&wire)[kBlockRows]) {
    sortBlock(wire, std::make_index_sequence<batcherSize(kBlockRows)>{});
}

// Calls f(std::integral_constant<std::size_t, I>{}) for I = 0..N-1, so that
// indices into a block of wires are constants.
template <typename F, std::size_t... I>
inline void forEachWire(F f, std::index_sequence<I...>) {
    (f(std::integral_constant<std::size_t, I>{}), ...);
}
#endif

}  // namespace colpick
