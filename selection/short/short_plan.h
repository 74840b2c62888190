// Which ways answer a call of short columns: the short plan.
//
// Short columns cost their set-up more than their keys, so the short path
// (short_columns.h) sets up once per call, from m and k alone, the ways that
// answer its columns; this file alone decides which. Each column meets them
// in one order, the same for every call:
//
//   1. k = 1: the first minimum (first_minimum.h) answers every column, in
//      one pass, two, or by octets.
//   2. The way for unique results, where one is planned: the insertion
//      (smallest_few.h, 2 <= k <= kMostInsertedRows) or the sorting network
//      (sorting_network.h, larger k), which may try the keys rounded to
//      floats first. It answers a column only where the result is provably
//      the only one possible, and refuses the others. Around it, the known
//      orders (known_orders.h): past kMostRowsKnownAfterwards rows every
//      column of equal keys, or of keys strictly rising or falling, takes its
//      result before 2; up to it, columns of equal keys among those 2
//      refuses take theirs after it.
//   3. The narrow lane heaps (narrow_lane_heaps.h), where planned: columns of
//      small integers; they refuse the others.
//   4. The ranked lane heaps (rank_codes.h), where planned: every other
//      column without NaN, in the narrow lane heaps by the ranks of its keys
//      (distances with repeated points, say); they refuse a column with NaN.
//      Where RankRouting says so, they go before 2 for a pass, and answer its
//      unique results themselves.
//   5. The lane heaps (lane_heaps.h), where planned: every column, or for
//      9 <= k <= 16 past kMostRowsForUncodedInMemory rows only the columns
//      whose keys code, refusing the others.
//   6. The heap, which answers whatever is left: two in registers for k = 2,
//      the batched heap (heap/batched_heap.h) from kFewestForBatchedShortHeap
//      selected rows, else, or when the batched heap's buffers cannot be had,
//      the stack heap (stack_heap.h).
//
// Every way in 2 to 5 answers or refuses a column, with one contract: it
// answers having written the column's k values and rows exactly as the plain
// heap driver would, or refuses and leaves them to the ways after it, which
// write them whole.
#pragma once

#include <cstdint>

#include "selection/column_shape.h"
#include "selection/short/first_minimum.h"
#include "selection/short/lane_heaps.h"
#include "selection/short/narrow_lane_heaps.h"
#include "selection/short/rank_codes.h"
#include "selection/short/smallest_few.h"
#include "selection/target.h"

namespace colpick {

// The most rows the short path takes: its stack holds a heap, a network and
// the lane heaps of this many slots (a frame of 110 KB with g++ 12 x86-64,
// 30 KB of it the ranked lane heaps', and 4 KB more for their ranking).
constexpr std::int32_t kMostShortRows = 256;

// Measured against the path for long columns (column_plan.h), the short path
// is faster for every k and kind of key up to kMostRowsAlwaysShort rows
// (ratio to std::partial_sort, 1e6 keys, medians of 2 runs, long path against
// short: m = 128, k = 5 to 12: uniform keys 0.61 to 1.08 against 0.20 to
// 0.42, integers 0..999 0.94 to 1.32 against 0.34 to 0.64, 0..9 0.93 to 1.15
// against 0.31 to 0.47, distances with repeated points 1.59 to 2.28 against
// 0.79 to 1.35), and past them, in builds with 16 vector registers or more,
// for every k on every kind but one, its ties ranked and its passes asking
// for their columns ahead (4e6 keys, medians of 5 alternating runs, m = 160
// to 256: k = 8, ratio to std::partial_sort, uniform keys 0.72 to 0.76
// against 0.47 to 0.57, integers 0..999 1.19 to 1.26 against 0.70 to 0.92,
// 0..9 0.98 to 1.04 against 0.48 to 0.56, squared distances to points in 8
// dimensions of which one in ten repeats another 1.25 to 1.29 against 0.65 to
// 0.80; k = 5 to 7, ms: m = 200, uniform keys, k = 5, 12.6 against 8.6 to
// 9.0, those distances 12.4 against 11.0 to 11.7, integers 0..999, k = 6,
// 15.0 against 12.6 to 13.1, 0..9, k = 7, 8.0 to 8.1 against 5.1 to 5.4; m =
// 256, uniform keys, k = 7, 13.8 against 8.9, 1 % NaN, k = 5, 10.9 against
// 9.2; keys rounded to 24 bits, m = 160, k = 5, 14.4 against 8.7), and the
// more so for larger k (m = 256, k = 128, the network: 7.5 ns a key against
// 12.0). The kind it loses on is distances to points on a line, whose keys
// every column orders nearly alike, so that the keyed heap's branches learn
// it (k = 8: 1.70 to 1.91 against 1.75 to 2.11; k = 5 to 7, ms: m = 200, k =
// 5, 6.4 to 6.5 against 11.0 to 11.5; m = 256, k = 7, 8.0 against 11.0), and
// integers 0..999 at m = 256, k = 5 (10.9 against 11.7).
//
// For k <= 4 the insertion way wins on distinct keys (ns a key, m = 128, k =
// 3: 1.3 against 3.1; m = 256, k = 4: 1.2 against 2.8) and the lane heaps are
// about even on keys 0..9 (m = 128, k = 3: 1.5 against 1.7; m = 256, k = 3:
// 1.25 against 0.95, k = 4: 1.5 against 1.3).
//
// Past kMostRowsAlwaysShort rows in 32-bit x86 builds, whose 8 vector
// registers the network on doubles outgrows, the short path pays only from k
// = kFewestShortPastAlways (colpick.mexw32 under Wine, 1e6 keys, m = 160 to
// 256, ratio to std::partial_sort, long path against short: uniform keys, k =
// 5: 1.03 to 1.06 against 1.18 to 1.67; k = 8: 0.72 to 0.77 against 0.76 to
// 1.05; k = 12: 0.57 to 0.62 against 0.51 to 0.71; k = 16: 0.38 to 0.52
// against 0.39 to 0.54; integers 0..999, k = 16: 0.86 to 0.96 against 0.40 to
// 0.57; distances, k = 16: 1.55 to 1.62 against 0.84 to 0.87). So do builds
// without vectors, which have no ranks.
constexpr std::int32_t kMostRowsAlwaysShort = 128;
constexpr std::int32_t kFewestShortPastAlways = kVectorRegisters >= 16 ? 1 : 16;

// True when the short path takes the whole call of columns of this shape.
inline bool shortColumnsPay(ColumnShape shape) {
    return shape.m <= kMostShortRows &&
           (shape.m <= kMostRowsAlwaysShort || shape.k <= kMostInsertedRows || shape.k >= kFewestShortPastAlways);
}

// k = 1: below kFewestRowsForTwoPasses rows one pass that carries the row
// along costs less than finding the least key first (m = 8, time as a share
// of std::partial_sort's: 0.17 against 0.23). With vectors, from a block of rows
// on, the octets: 1.5 instructions a key against about 2.8, and no pass that
// waits for the whole column (uniform keys, ratio to std::partial_sort, m =
// 64: 0.23 to 0.25 against 0.27 to 0.28; m = 32 to 56 measured in one build,
// 0.20 to 0.25 against 0.21 to 0.30).
constexpr std::int32_t kFewestRowsForTwoPasses = 16;

inline FirstMinimumWay firstMinimumWayFor(std::int32_t m) {
    return kHaveVectors && m >= kFirstMinimumBlockRows ? FirstMinimumWay::byOctets
           : m < kFewestRowsForTwoPasses            ? FirstMinimumWay::onePass
                                                    : FirstMinimumWay::twoPasses;
}

// The network compares every row with others about log2(m)^2 / 4 times,
// however small k is. For a few selected rows the insertion way finds the
// same unique results with 2k + 1 minimums and maximums a row and no pass to
// find the rows: distinct keys, ns a key, insertion against network: m = 8,
// k = 4: 1.9 against 2.4; m = 16, k = 2: 0.9 against 2.1; m = 64, k = 4: 1.1
// against 3.4. The network takes the larger k.
//
// The network's full passes of eight columns first try the keys rounded to
// floats, four columns a register, merged in registers (bitonic merges that
// keep only the smallest keys once runs reach k), where that pays: against
// the doubles' exchanges through memory, uniform keys, 4e6 keys, median of 9
// alternating runs, one core: m = 24, k = 12: 1.29 times faster; m = 32,
// k = 8 and 16: 1.47 and 1.63; m = 48, k = 12 and 24: 1.66 and 1.69; m = 64,
// k = 16 and 32: 2.11 and 2.46. Floats are tried for 17 <= m <= 64 and k
// from m / 4 up to half the rows rounded up to a power of two: the rows past
// m, above half of them padded, cost the merges more where m is just past a
// power of two. At kRowsOnFloatsForEveryK rows they are tried for every k
// the network takes (from 5), the merges keeping a block of 16 where the
// doubles' network sorts every block whole: ratio to std::partial_sort,
// medians of 3 alternating runs, floats against doubles, m = 64, k = 5, 8,
// 12: uniform keys 0.13 against 0.36, 0.08 against 0.23 to 0.27, 0.06
// against 0.13 to 0.14; distances with one point in ten (eight) repeated,
// k = 5: 1.06 to 1.14 against 1.71 to 1.83 (1.46 to 1.58 against 1.88 to
// 2.11), k = 8 and 12 about even (1.04 to 1.22 against 1.01 to 1.22).
// Below 64 rows they lost there on distances, which tie in about half the
// columns and gain less from the floats: m = 24 and 32, k = 5: 0.87 to 1.24
// against 0.79 to 1.14; m = 48, k = 5: dist8 1.50 against 1.34 (uniform
// keys gained: 0.09 to 0.13 against 0.12 to 0.19). A pass with a column the
// floats cannot answer (keys too close, or beyond the range of floats) is
// sorted again as doubles, through memory (their own merges in registers
// measured no faster there: 0.90 to 1.08), unless the floats show that the
// doubles refuse it too (SortingNetwork::floatsShowTies: two equal keys
// among the k + 1 least).
constexpr std::int32_t kFewestRowsOnFloats = 17;
constexpr std::int32_t kMostRowsOnFloats = 64;
constexpr std::int32_t kShareOnFloats = 4;
constexpr std::int32_t kRowsOnFloatsForEveryK = 64;

enum class UniqueWay {
    none,             // k = 1, or every column goes on
    insertion,        // smallest_few.h
    network,          // sorting_network.h, on the keys as doubles
    networkOnFloats,  // the same, its full passes first on floats
};

// Where the lane heaps pay, measured on integers 0..9 as a ratio to
// std::partial_sort (n = 2e6 / m columns):
//   * k = 2 steps every row of four columns; past kMostRowsForTwoInLockstep
//     rows the scan by blocks of one column at a time (two in registers)
//     passes over more: m = 64 0.45 against 0.63, m = 128 0.84 against 0.62
//     (distinct keys: m = 64 0.41 against 0.67, m = 128 0.81 against 0.70);
//   * k = 3, 4, keys as doubles: for every short column, m = 64: 0.69
//     against 1.22 for the stack heap; m = 128, k = 3: 0.79 against 0.83 for
//     the path for long columns;
//   * 5 <= k <= 16, coded keys: up to kMostRowsForCodesInLockstep rows, m =
//     64: 0.58 to 0.92 against 0.85 to 1.18 for the stack heap and the
//     batched heap; m = 128, k = 5 to 8, where the coding pass weighs: 0.9
//     to 1.3 against 0.88 to 1.0.
// A batch with a column whose keys do not code (distances, say) runs as
// doubles (k <= 8) or its heaps in memory. Past kMostRowsForUncodedInMemory
// rows, the heaps in memory lose to the batched heap, and for 9 <= k <= 16
// such a column goes on to it instead (distances as selection_bench makes
// them, 4e6 keys, k = 9 to 16, the batched heap's speed as a multiple of the
// heaps' in memory, medians of 3 alternating runs: m = 48, 0.97 to 1.14, 1.04
// the median; m = 64, 0.94 to 1.24, 1.07; m = 32, 0.98 to 1.17, about even;
// m = 24, 0.85 to 1.02). For k <= 8 the doubles in registers stay faster
// (the stack heap and the batched heap, m = 16 to 64: 0.83 to 0.96).
constexpr std::int32_t kMostRowsForTwoInLockstep = 64;
constexpr std::int32_t kMostRowsForCodesInLockstep = 64;
constexpr std::int32_t kMostRowsForUncodedInMemory = 32;

// (The lane heaps' ways, LaneWay, are listed in lane_heaps.h.)

// Small integer keys, eight columns a register (narrow_lane_heaps.h), for
// every short column with 5 <= k <= 32, before the lane heaps: integers 0..9,
// ratio to std::partial_sort, m = 16, k = 8: 0.17 against 0.44; m = 32,
// k = 8: 0.18 against 0.49, k = 16: 0.16 against 0.45; m = 64, k = 16: 0.19
// against 0.55, k = 32: 0.25 against 0.64; m = 128, k = 32: 0.33 against
// 0.72. A column that does not code costs one pass over its keys (uniform
// keys, which the network answers but for a few: no change measured).

// Keys that do not code go to the narrow lane heaps by their ranks
// (rank_codes.h) wherever those are planned, up to RankedLaneHeaps::kMostRows
// rows. Distances with
// repeated points, m = 24..64, k = 5..16, as a ratio to std::partial_sort:
// 0.69 to 1.91 against 1.03 to 3.58 for the ways after them; uniform keys
// and keys 0..9 unchanged. (The columns the sort cannot rank, keys closer
// than its tags keep apart, go to the stack heap.) With the rank sort's
// merges in registers they pay past 64 rows for the fewest selected rows
// too, where its merges through memory cost more than the stack heap they
// saved: distances, time with the ranks as a share of the time without,
// medians of 3 alternating runs, m = 128, k = 5: 0.78; m = 100, k = 6:
// 0.80; one point in eight, m = 128, k = 7: 0.66; uniform keys, m = 128,
// k = 5: 1.00 to 1.01.

// The rank sort sorts every key where the network keeps only the k + 1
// least, so it goes before the network only where the network refuses
// enough columns that they are ranked after it anyway: RankRouting follows
// the share of unique results among the columns either sort answers in the
// passes so far (columns of small integers, which the narrow codes take, do
// not count) and ranks first below kMostUniqueShareRankedFirst. With the rank
// sort's merges in registers the break-even share is about 0.6: time ranks
// first as a share of network first, every pass forced one way, medians of
// 9 alternating runs, distances with one point in ten repeated (unique
// share): m = 24, k = 5: 0.89 (0.63); m = 32, k = 5: 0.84 (0.48); m = 64,
// k = 5: 1.00 (0.60), k = 8: 0.92 (0.45), k = 12: 0.83 (0.22); one point in
// eight, m = 24 to 64, k = 5: 0.76 to 0.80 (0.34 to 0.51). Uniform keys
// (unique share near 1): 1.27 to 1.89. Ranks first below 0.7 against the
// old 0.5, where k < 8 always went network first, distances and dist8:
// 0.74 to 0.98 of the time but for m = 64, k = 16 (1.01 to 1.02, even);
// 0.85 measured even with 0.7; uniform keys, keys 0..9 and 1 % NaN
// unchanged (0.94 to 1.03).
constexpr double kMostUniqueShareRankedFirst = 0.7;

// How much each pass weighs in that share: enough passes that one pass of
// unlike columns does not turn the choice.
constexpr double kRankShareWeight = 0.25;

// Which sort tries a pass first, the network or the rank sort, for a plan
// whose ranksMayGoFirst is `enabled`. A column with NaN, which the ranks
// refuse and the network may answer, turns the network first at once.
class RankRouting {
public:
    explicit RankRouting(bool enabled) : enabled_(enabled) {}

    bool ranksFirst() const { return ranksFirst_; }

    // After a pass that the network tried: the columns it answered, and of
    // those it refused the columns the ranks took.
    void afterNetwork(int answered, int ranked) {
        if (answered + ranked > 0) {
            note(static_cast<double>(answered) / (answered + ranked));
        }
    }

    // After a pass that the ranks tried first: the ranked heaps' counts of
    // unique results and of every column they took since the pass began, and
    // whether a column of it was refused (NaN).
    void afterRanks(std::int64_t unique, std::int64_t ranked, bool refused) {
        if (refused) {
            uniqueShare_ = 1.0;
            ranksFirst_ = false;
        } else if (ranked > 0) {
            note(static_cast<double>(unique) / static_cast<double>(ranked));
        }
    }

private:
    void note(double uniqueShare) {
        uniqueShare_ += kRankShareWeight * (uniqueShare - uniqueShare_);
        ranksFirst_ = enabled_ && uniqueShare_ < kMostUniqueShareRankedFirst;
    }

    bool enabled_;
    bool ranksFirst_ = false;
    double uniqueShare_ = 1.0;  // of the columns tried lately
};

// Columns of a known order (known_orders.h: every key equal, or keys strictly
// rising or falling) are found by a test of their first keys. Past this many
// rows every column takes the test before the first way, which would spend
// a sort on keys in order (rising keys, m = 100 to 256, k = 8 to 32: the
// network 1.8 to 2.6 times std::partial_sort); up to it the first way goes
// first and answers keys in order about as fast as std::partial_sort
// (rising keys, m = 64, k = 3 to 8: 0.76 to 1.0), and only the columns it
// refuses are tested, for equal keys alone: for the others the test's cost
// shows (m = 64, k = 2 to 64, 1.05 to 1.15 times slower tested first; m = 12
// to 20, k = 2 to 12, 1.1 to 1.4).
constexpr std::int32_t kMostRowsKnownAfterwards = 64;

// From this many selected rows, the heaps of the columns left are stepped
// four columns together (the batched heap), their dependent loads
// overlapping: keys 0..9, m = 16 to 256, k = 8 to m/2, 1.3 to 1.6 times
// faster than one heap at a time; below it the heap is too short to gain.
constexpr std::int32_t kFewestForBatchedShortHeap = 8;

enum class ShortHeap {
    twoInRegisters,  // k = 2: heapSelect followed step by step in registers
    batched,         // the batched heap, or the stack heap without its buffers
    stack,           // one heap at a time, on the stack
};

// The ways of one call, in the order a column meets them.
struct ShortPlan {
    ColumnShape shape{0, 0};
    bool withRows = true;
    bool firstMinimum = false;  // k = 1: answers every column, the way given
    FirstMinimumWay firstMinimumWay = FirstMinimumWay::onePass;
    UniqueWay unique = UniqueWay::none;
    bool narrowHeaps = false;
    bool rankedHeaps = false;
    bool ranksMayGoFirst = false;  // for a pass, by RankRouting
    bool knownOrdersFirst = false;  // tested before the first way, or after it
    LaneWay lanes = LaneWay::none;
    ShortHeap heap = ShortHeap::stack;
};

// For 1 <= shape.k <= shape.m <= kMostShortRows.
inline ShortPlan planShortColumns(ColumnShape shape, bool withRows) {
    const std::int32_t m = shape.m;
    const std::int32_t k = shape.k;
    ShortPlan plan;
    plan.shape = shape;
    plan.withRows = withRows;
    if (k == 1) {
        plan.firstMinimum = true;
        plan.firstMinimumWay = firstMinimumWayFor(m);
        return plan;
    }
    plan.knownOrdersFirst = m > kMostRowsKnownAfterwards;
    if (k <= kMostInsertedRows) {
        plan.unique = UniqueWay::insertion;
    } else {
        std::int32_t wires = 1;
        while (wires < m) {
            wires *= 2;
        }
        const bool onFloats = kHaveVectors && m >= kFewestRowsOnFloats && m <= kMostRowsOnFloats &&
                              (k >= m / kShareOnFloats || m == kRowsOnFloatsForEveryK) && k <= wires / 2;
        plan.unique = onFloats ? UniqueWay::networkOnFloats : UniqueWay::network;
    }
    plan.narrowHeaps = kHaveVectors && k >= NarrowLaneHeaps::kFewestSlots && k <= NarrowLaneHeaps::kMostSlots;
    plan.rankedHeaps = plan.narrowHeaps && m <= RankedLaneHeaps::kMostRows;
    plan.ranksMayGoFirst = plan.rankedHeaps && plan.unique != UniqueWay::insertion;
    const bool doubles = k < LaneHeaps::kFewestCodedSlots;
    const bool lanesPay = k == 2    ? m <= kMostRowsForTwoInLockstep
                          : doubles ? true
                                    : k <= LaneHeaps::kMostCodedSlots && m <= kMostRowsForCodesInLockstep;
    if (lanesPay) {
        plan.lanes = !kHaveVectors                           ? LaneWay::inMemory
                     : doubles                            ? LaneWay::doubles
                     : k <= LaneHeaps::kMostDoubleSlots   ? LaneWay::codedOrDoubles
                     : m <= kMostRowsForUncodedInMemory   ? LaneWay::codedOrInMemory
                                                          : LaneWay::codedOnly;
    }
    plan.heap = k == 2                             ? ShortHeap::twoInRegisters
                : k >= kFewestForBatchedShortHeap ? ShortHeap::batched
                                                   : ShortHeap::stack;
    return plan;
}

}  // namespace colpick
