#include "selection/short/short_columns.h"

#include <algorithm>
#include <new>
#include <optional>
#include <stdexcept>

#include "selection/heap/batched_heap.h"
#include "selection/known_orders.h"
#include "selection/short/first_minimum.h"
#include "selection/short/lane_heaps.h"
#include "selection/short/narrow_lane_heaps.h"
#include "selection/short/rank_codes.h"
#include "selection/short/smallest_few.h"
#include "selection/short/sorting_network.h"
#include "selection/short/stack_heap.h"
#include "selection/shortcuts/refusal_backoff.h"
#include "selection/target.h"

namespace colpick {
namespace {

// Columns are taken in passes of the network's width; the insertion takes
// them two at a time within a pass.
constexpr std::int32_t kPassColumns = SortingNetwork::kLanes;

// From this many rows a pass spends long enough on its columns that the
// processor's own fetching ahead, which follows the loads, falls behind, and
// each pass asks for the next pass's columns ahead; so does every pass of
// the floats' network, which spends so little on a key. Time, ms, medians of
// 7 alternating runs, with against without: keys 0..9, m = 200, k = 3: 3.45
// against 5.12; m = 100, k = 4: 7.83 against 9.32; distances, m = 100,
// k = 6: 8.90 against 10.11; squared distances in 8 dimensions, m = 64,
// k = 8: 8.56 against 8.89; uniform keys, m = 200, k = 8: 8.87 against 9.37;
// m = 24, k = 5, and keys 0..9, m = 32, k = 3: even; the floats' network,
// uniform keys, m = 64, k = 32: 11.2 to 11.6 against 13.2 to 14.8. Below it
// the requests cost more than they save (uniform keys, m = 16, k = 4: 3.89
// against 3.78; m = 8, k = 2: 3.43 against 3.29).
constexpr std::int32_t kFewestRowsFetchedAhead = 32;

// A pass of the way for unique results that answers no column costs a sort
// for nothing; columns with ties or NaN tend to come in runs, so after each
// such pass the next passes skip that way, twice as many each time, up to
// this many.
constexpr std::int32_t kMostPassesSkipped = 16;

int popCount(unsigned x) {
    int count = 0;
    for (; x != 0; x &= x - 1) {
        ++count;
    }
    return count;
}

// The insertion way over `lanes` columns one after another, two at a time;
// returns a bit for each column it answered, the others left untouched.
unsigned insertSmallest(const double* keys, std::int32_t lanes, std::int32_t m, std::int32_t k, double* values,
                        double* rows) {
    const auto rowCount = static_cast<std::size_t>(m);
    const auto keptCount = static_cast<std::size_t>(k);
    unsigned answered = 0;
    // Invariant: columns 0..c-1 are answered or left for the heap.
    for (std::int32_t c = 0; c < lanes; c += 2) {
        const bool pair = c + 1 < lanes;
        const auto at = static_cast<std::size_t>(c);
        const double* first = keys + at * rowCount;
        ColumnOutputs out{{values + at * keptCount, pair ? values + (at + 1) * keptCount : nullptr},
                          {rows == nullptr ? nullptr : rows + at * keptCount,
                           rows == nullptr || !pair ? nullptr : rows + (at + 1) * keptCount}};
        unsigned both = selectSmallestFew(first, pair ? first + rowCount : first, m, k, out);
        answered |= (pair ? both : both & 1U) << c;
    }
    return answered;
}

// The batched heap, or nothing when its buffers cannot be had. Its entries
// carry their keys: short columns select fewer rows than coding pays for
// (kFewestToCodeInBatchedHeap, column_plan.h).
std::optional<BatchedHeap> tryToMakeBatchedHeap(ColumnShape shape, bool withRows) {
    try {
        return std::optional<BatchedHeap>(std::in_place, shape, withRows, false);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return std::nullopt;
}

// The known orders of a pass's `lanes` columns, as bits of the columns that
// have one.
unsigned findKnownOrders(const double* first, std::int32_t lanes, std::int32_t m, KnownOrder* orders) {
    unsigned known = 0;
    for (std::int32_t c = 0; c < lanes; ++c) {
        orders[c] = knownOrderOf(first + static_cast<std::size_t>(c) * static_cast<std::size_t>(m), m, kEveryKnownOrder);
        known |= orders[c] != KnownOrder::none ? 1U << c : 0U;
    }
    return known;
}

}  // namespace

ShortColumnCounts selectShortColumns(const ShortPlan& plan, const double* keys, std::ptrdiff_t n, double* values,
                                     double* rows) {
    ShortColumnCounts counts;
    const ColumnShape shape = plan.shape;
    const std::int32_t m = shape.m;
    const std::int32_t k = shape.k;
    if (plan.firstMinimum) {
        selectFirstMinimums(plan.firstMinimumWay, keys, m, n, values, rows);
        counts.inRegisters = n;
        return counts;
    }
    const auto rowCount = static_cast<std::size_t>(m);
    const auto keptCount = static_cast<std::size_t>(k);
    const bool inserts = plan.unique == UniqueWay::insertion;
    std::optional<SortingNetwork> network;
    if (plan.unique == UniqueWay::network || plan.unique == UniqueWay::networkOnFloats) {
        network.emplace(shape, plan.unique == UniqueWay::networkOnFloats);
    }
    std::optional<NarrowLaneHeaps> narrowHeaps;
    if (plan.narrowHeaps) {
        narrowHeaps.emplace(shape);
    }
    std::optional<LaneHeaps> laneHeaps;
    if (plan.lanes != LaneWay::none) {
        laneHeaps.emplace(shape, plan.lanes);
    }
    // The heap, unless the lane heaps take every column. The batched heap's
    // writes wait for its batch, or the flush below.
    const bool lanesTakeAll = plan.lanes != LaneWay::none && plan.lanes != LaneWay::codedOnly;
    std::optional<BatchedHeap> batchedHeap;
    std::optional<StackHeap> stackHeap;
    if (!lanesTakeAll && plan.heap == ShortHeap::batched) {
        batchedHeap = tryToMakeBatchedHeap(shape, plan.withRows);
    }
    // The ranked lane heaps give the stack heap the columns they cannot rank.
    if ((!lanesTakeAll && plan.heap != ShortHeap::twoInRegisters && !batchedHeap) || plan.rankedHeaps) {
        stackHeap.emplace(shape);
    }
    std::optional<RankedLaneHeaps> rankedHeaps;
    if (plan.rankedHeaps) {
        rankedHeaps.emplace(shape, *narrowHeaps, *stackHeap);
    }
    const bool fetchesAhead = m >= kFewestRowsFetchedAhead || plan.unique == UniqueWay::networkOnFloats;
    RankRouting routing(plan.ranksMayGoFirst);
    RefusalBackoff backoff(kMostPassesSkipped);
    // Columns of a known order take it before the ways that would spend a
    // sort or a heap on them, where the plan says (ShortPlan::knownOrdersFirst).
    RowNumber fixedRows[kMostShortRows];
    FixedOrder fixedOrder(fixedRows, k);
    // Invariant: columns 0..j-1 are written, or queued in a way that writes
    // them by its flush.
    for (std::ptrdiff_t j = 0; j < n; j += kPassColumns) {
        const auto lanes = static_cast<std::int32_t>(std::min<std::ptrdiff_t>(kPassColumns, n - j));
        const double* first = keys + static_cast<std::size_t>(j) * rowCount;
        double* firstValues = values + static_cast<std::size_t>(j) * keptCount;
        double* firstRows = rows == nullptr ? nullptr : rows + static_cast<std::size_t>(j) * keptCount;
        KnownOrder orders[kPassColumns];
        const unsigned known = plan.knownOrdersFirst ? findKnownOrders(first, lanes, m, orders) : 0U;
        const bool allKnown = known == (1U << lanes) - 1;
        unsigned answered = 0;
        bool onFloats = false;
        // A pass the ranks try first skips the network: the rank sort
        // answers its unique results itself.
        const bool ranksFirst = routing.ranksFirst();
        const std::int64_t uniqueBefore = ranksFirst ? rankedHeaps->sorted() : 0;
        const std::int64_t rankedBefore = ranksFirst ? rankedHeaps->sorted() + rankedHeaps->ranked() : 0;
        bool networkTried = false;
        bool rankRefused = false;
        int rankTaken = 0;
        // A pass of known orders reads no more than their first keys, and
        // passes of them tend to come in runs: it asks for nothing ahead
        // (falling keys, m = 128, k = 5, ratio to std::partial_sort: 0.054
        // to 0.082 asking against 0.045 to 0.050).
        if (fetchesAhead && !allKnown && j + 2 * kPassColumns <= n) {
            detail::fetchKeys(first + kPassColumns * rowCount, kPassColumns * rowCount);
        }
        if (!allKnown && !ranksFirst && (network || inserts) && !backoff.skips()) {
            networkTried = true;
            const std::ptrdiff_t floatPasses = network ? network->floatPasses() : 0;
            answered = inserts ? insertSmallest(first, lanes, m, k, firstValues, firstRows)
                               : network->select(first, lanes, firstValues, firstRows);
            onFloats = network && network->floatPasses() != floatPasses;
            if (answered == 0) {
                backoff.refused();
            } else {
                backoff.answered();
            }
            // A column of a known order that the network answered too takes
            // its known order below, which writes the same.
            answered &= ~known;
        }
        for (std::int32_t c = 0; c < lanes; ++c) {
            if ((answered >> c & 1U) != 0) {
                ++(inserts ? counts.inserted : counts.sorted);
                counts.sortedAsFloats += onFloats ? 1 : 0;
                continue;
            }
            const auto offset = static_cast<std::size_t>(c);
            const double* column = first + offset * rowCount;
            double* columnValues = firstValues + offset * keptCount;
            double* columnRows = firstRows == nullptr ? nullptr : firstRows + offset * keptCount;
            // Where the first way went first, it answered the columns in
            // strict order (their results are unique) but for those it
            // cannot take (infinities among the insertion's keys): only
            // constant columns are looked for.
            const KnownOrder order = plan.knownOrdersFirst ? orders[c] : knownOrderOf(column, m, kEqualKeysOnly);
            if (order != KnownOrder::none) {
                writeKnownOrder(order, ColumnTarget{column, columnValues, columnRows}, shape, fixedOrder);
                ++(order == KnownOrder::allEqual ? counts.fixedOrder : counts.inOrder);
                continue;
            }
            if (narrowHeaps && narrowHeaps->trySelect(column, columnValues, columnRows)) {
                continue;
            }
            if (rankedHeaps && rankedHeaps->trySelect(column, columnValues, columnRows)) {
                ++rankTaken;
                continue;
            }
            rankRefused = rankRefused || rankedHeaps.has_value();
            if (laneHeaps && laneHeaps->trySelect(column, columnValues, columnRows)) {
                continue;
            }
            if (batchedHeap) {  // it finds equal keys' fixed order itself
                batchedHeap->select(column, columnValues, columnRows);
                ++counts.batchedHeap;
            } else if (stackHeap) {
                stackHeap->select(column, columnValues, columnRows);
                ++counts.stackHeap;
            } else {
                selectTwoInRegisters(column, m, columnValues, columnRows);
                ++counts.inRegisters;
            }
        }
        if (ranksFirst) {
            routing.afterRanks(rankedHeaps->sorted() - uniqueBefore,
                               rankedHeaps->sorted() + rankedHeaps->ranked() - rankedBefore, rankRefused);
        } else if (networkTried) {
            routing.afterNetwork(popCount(answered), rankTaken);
        }
    }
    // The ranked heaps' last batches run in the narrow lane heaps, before
    // those finish their own.
    if (rankedHeaps) {
        rankedHeaps->flush();
        counts.lockstepRanked = rankedHeaps->ranked();
        counts.sortedByRank = rankedHeaps->sorted();
        counts.stackHeap += rankedHeaps->tooClose();
    }
    if (narrowHeaps) {
        narrowHeaps->flush();
        counts.lockstepNarrow = narrowHeaps->answered();
    }
    if (laneHeaps) {
        laneHeaps->flush();
        counts.lockstepInRegisters = laneHeaps->counts().inRegisters;
        counts.lockstepCoded = laneHeaps->counts().coded;
        counts.lockstepInMemory = laneHeaps->counts().inMemory;
    }
    if (batchedHeap) {
        batchedHeap->flush();
    }
    return counts;
}

}  // namespace colpick
