#include "selection/short/rank_codes.h"

#include <cstring>
#include <limits>

#include "selection/short/batcher.h"
#include "selection/short/stack_heap.h"
#include "selection/target.h"
#include "selection/vector128.h"

namespace colpick {

RankedLaneHeaps::RankedLaneHeaps(ColumnShape shape, NarrowLaneHeaps& heaps, const StackHeap& heap)
    : m_(shape.m), k_(shape.k), wires_(1), rowBits_(heaps.rowBits()), heaps_(heaps), heap_(heap) {
    while (wires_ < m_) {
        wires_ *= 2;
    }
#if defined(COLPICK_VECTORS)
    // Blocks of kBlockRows wires are sorted in registers; the merges after
    // them go through the wires in memory. Wires past m hold +Inf, above
    // every tagged key, and stay there: an exchange into one of them does
    // nothing, and is left out.
    static_assert(batcherSize(kMostRows) <= static_cast<std::size_t>(kMostExchanges),
                  "room for every exchange of the network on the most rows");
    visitBatcher(wires_, kBlockRows, [this](std::int32_t low, std::int32_t high) {
        if (high < m_) {
            exchanges_[exchangeCount_++] = Exchange{static_cast<std::uint16_t>(low), static_cast<std::uint16_t>(high)};
        }
    });
#endif
    // Lanes left empty by a batch that is not full are sorted and stepped
    // too: their entries never matter, only that they are values.
    std::memset(keys_, 0, sizeof keys_);
    for (std::int32_t r = m_; r < kMostRows; ++r) {
        for (int lane = 0; lane < kLanes; ++lane) {
            keys_[r][lane] = std::numeric_limits<float>::infinity();
        }
    }
    std::memset(entries_, 0, sizeof entries_);
    std::memset(waitingEntries_, 0, sizeof waitingEntries_);
#if defined(COLPICK_VECTORS)
    // With subnormals read as zero, a minimum and a maximum of two tagged
    // zeros would both give one of them, and lose the other's row.
    readsSubnormalsAsZero_ = vec::readsSubnormalsAsZero();
#endif
}

void RankedLaneHeaps::flush() {
    if (queued_ > 0) {
        runBatch();
    }
    if (waiting_ > 0) {
        heaps_.selectCoded(waitingEntries_, waitingTargets_, waiting_);
        waiting_ = 0;
    }
}

#if defined(COLPICK_VECTORS)

bool RankedLaneHeaps::trySelect(const double* column, double* values, double* rows) {
    if (readsSubnormalsAsZero_) {
        return false;
    }
    // One pass finds NaN and tags every key, four at a time: the float
    // nearest the key held to the finite floats (neither step ever reverses
    // two keys), its low row bits replaced by the row. An infinity and the
    // keys past the greatest float tag in one group; where they differ, the
    // test of the ranks sends the column to the stack heap.
    const auto rowMask = static_cast<int>((std::uint32_t{1} << rowBits_) - 1);
    const vec::Doubles most = vec::set1_pd(static_cast<double>(std::numeric_limits<float>::max()));
    const vec::Doubles least = vec::set1_pd(-static_cast<double>(std::numeric_limits<float>::max()));
    const vec::Floats signBit = vec::set1_ps(-0.0f);
    const vec::Integers keyMask = vec::set1_epi32(~rowMask);
    const vec::Integers four = vec::set1_epi32(4);
    vec::Integers rowQuad = vec::setr_epi32(0, 1, 2, 3);
    const int lane = queued_;
    // Pairs past the column's end are read as its last key, and not stored.
    const auto pairAt = [&](std::int32_t r) {
        return r + 2 <= m_ ? vec::loadu_pd(column + r) : vec::set1_pd(column[m_ - 1]);
    };
    // Invariant: rows 0..r-1 are tagged, and rowQuad holds r..r + 3.
    for (std::int32_t r = 0; r < m_; r += 4) {
        const vec::Doubles low = pairAt(r);
        const vec::Doubles high = pairAt(r + 2);
        // A NaN ends the pass at once: the column is refused.
        if (vec::movemask_pd(vec::or_pd(vec::cmpunord_pd(low, low), vec::cmpunord_pd(high, high))) != 0) {
            return false;
        }
        const vec::Floats rounded =
            vec::movelh_ps(vec::cvtpd_ps(vec::min_pd(vec::max_pd(low, least), most)),
                          vec::cvtpd_ps(vec::min_pd(vec::max_pd(high, least), most)));
        // Zeros of both signs are one key: both tag as +0, in one group.
        const vec::Floats key = vec::andnot_ps(vec::and_ps(vec::cmpeq_ps(rounded, vec::setzero_ps()), signBit), rounded);
        const vec::Integers tagged = vec::or_si128(vec::and_si128(vec::castps_si128(key), keyMask), rowQuad);
        alignas(16) float tags[4];
        vec::store_ps(tags, vec::castsi128_ps(tagged));
        const std::int32_t count = m_ - r < 4 ? m_ - r : 4;
        for (std::int32_t i = 0; i < count; ++i) {
            keys_[r + i][lane] = tags[i];
        }
        rowQuad = vec::add_epi32(rowQuad, four);
    }
    targets_[queued_++] = ColumnTarget{column, values, rows};
    if (queued_ == kLanes) {
        runBatch();
    }
    return true;
}

// The entries of every lane from its sorted tagged keys: each row's rank
// among the groups of its tagged keys, their bits above the row. Keys of
// different groups differ, in the groups' order (every zero, and every key
// that rounds to one, is in the group of +0), and equal keys share a group;
// so the ranks are the keys' own wherever the keys of each group are equal,
// which is then tested where two sorted neighbours share a group: a lane
// where they differ (keys the rounding merged) is marked in `tooClose`.
// Returns the lanes whose ranks do not fit their entries, as bits; sets in
// `unique` those whose k + 1 least tagged keys (all of them, for k = m)
// are in groups of their own: keys strictly increasing, the k-th strictly
// below the rest, so that the heap can only give them in order.
unsigned RankedLaneHeaps::rankLanes(bool* tooClose, unsigned* unique) {
    constexpr int kHalf = kLanes / 2;
    const int rowMask = static_cast<int>((std::uint32_t{1} << rowBits_) - 1);
    const vec::Integers rows = vec::set1_epi32(rowMask);
    const vec::Integers one = vec::set1_epi32(1);
    const vec::Integers shift = vec::cvtsi32_si128(rowBits_);
    const auto load = [this](std::int32_t p, int half) {
        return vec::load_si128(reinterpret_cast<const vec::Integers*>(&keys_[p][half * kHalf]));
    };
    const auto scatter = [&](vec::Integers rank, vec::Integers bits, int half) {
        alignas(16) std::int32_t entries[kHalf];
        vec::store_si128(reinterpret_cast<vec::Integers*>(entries),
                        vec::or_si128(vec::sll_epi32(rank, shift), vec::and_si128(bits, rows)));
        for (int i = 0; i < kHalf; ++i) {
            entries_[entries[i] & rowMask][half * kHalf + i] = static_cast<std::int16_t>(entries[i]);
        }
    };
    vec::Integers rank[2] = {vec::setzero_si128(), vec::setzero_si128()};
    vec::Integers previous[2] = {load(0, 0), load(0, 1)};
    scatter(rank[0], previous[0], 0);
    scatter(rank[1], previous[1], 1);
    // The sorted positions p whose tagged key shares its group with the one
    // at p - 1, as lane << 8 | p, listed without a branch: only there can
    // two keys of one rank differ.
    std::int32_t shared[kMostRows * kLanes];
    std::int32_t sharedCount = 0;
    vec::Integers tiedEarly[2] = {vec::setzero_si128(), vec::setzero_si128()};
    // Invariant: the entries of sorted positions 0..p-1 are written, rank
    // holds each lane's rank at p - 1 and previous its tagged key.
    for (std::int32_t p = 1; p < m_; ++p) {
        for (int half = 0; half < 2; ++half) {
            const vec::Integers bits = load(p, half);
            const vec::Integers same = vec::cmpeq_epi32(vec::andnot_si128(rows, bits), vec::andnot_si128(rows, previous[half]));
            if (p <= k_) {
                tiedEarly[half] = vec::or_si128(tiedEarly[half], same);
            }
            rank[half] = vec::add_epi32(rank[half], vec::andnot_si128(same, one));
            scatter(rank[half], bits, half);
            previous[half] = bits;
            const auto lanes = static_cast<unsigned>(vec::movemask_ps(vec::castsi128_ps(same)));
            for (int i = 0; i < kHalf; ++i) {
                shared[sharedCount] = (half * kHalf + i) << 8 | p;
                sharedCount += static_cast<std::int32_t>(lanes >> i & 1U);
            }
        }
    }
    for (std::int32_t e = 0; e < sharedCount; ++e) {
        const int lane = shared[e] >> 8;
        const std::int32_t p = shared[e] & 0xff;
        // Lanes past the batch hold keys of no column.
        if (lane >= queued_) {
            continue;
        }
        std::uint32_t before;
        std::uint32_t now;
        std::memcpy(&before, &keys_[p - 1][lane], sizeof before);
        std::memcpy(&now, &keys_[p][lane], sizeof now);
        const double* column = targets_[lane].column;
        tooClose[lane] |= column[before & static_cast<std::uint32_t>(rowMask)] !=
                          column[now & static_cast<std::uint32_t>(rowMask)];
    }
    const vec::Integers mostRank = vec::set1_epi32((1 << (NarrowLaneHeaps::kEntryBits - rowBits_)) - 1);
    const auto over = [&](int half) {
        return static_cast<unsigned>(vec::movemask_ps(vec::castsi128_ps(vec::cmpgt_epi32(rank[half], mostRank))));
    };
    const auto untied = [&](int half) {
        return ~static_cast<unsigned>(vec::movemask_ps(vec::castsi128_ps(tiedEarly[half]))) & 0xfU;
    };
    *unique = untied(0) | untied(1) << kHalf;
    return over(0) | over(1) << kHalf;
}

void RankedLaneHeaps::runBatch() {
    // Invariant: the blocks before b are sorted, in every lane.
    for (std::int32_t b = 0; b < m_; b += kBlockRows) {
        for (int half = 0; half < kLanes; half += 4) {
            vec::Floats wire[kBlockRows];
            forEachWire([&](auto w) { wire[w] = vec::load_ps(&keys_[b + w][half]); },
                        std::make_index_sequence<kBlockRows>{});
            sortBlock(wire);
            forEachWire([&](auto w) { vec::store_ps(&keys_[b + w][half], wire[w]); },
                        std::make_index_sequence<kBlockRows>{});
        }
    }
    // Invariant: the exchanges before e are made in every lane.
    for (std::int32_t i = 0; i < exchangeCount_; ++i) {
        const Exchange& e = exchanges_[i];
        float* low = keys_[e.low];
        float* high = keys_[e.high];
        const vec::Floats a0 = vec::load_ps(low);
        const vec::Floats a1 = vec::load_ps(low + 4);
        const vec::Floats b0 = vec::load_ps(high);
        const vec::Floats b1 = vec::load_ps(high + 4);
        vec::store_ps(low, vec::min_ps(a0, b0));
        vec::store_ps(low + 4, vec::min_ps(a1, b1));
        vec::store_ps(high, vec::max_ps(a0, b0));
        vec::store_ps(high + 4, vec::max_ps(a1, b1));
    }
    bool tooClose[kLanes] = {};
    unsigned unique = 0;
    const unsigned tooWide = rankLanes(tooClose, &unique);
    int ranked[kLanes];
    int count = 0;
    const auto rowMask = (std::uint32_t{1} << rowBits_) - 1;
    for (int lane = 0; lane < queued_; ++lane) {
        if ((unique >> lane & 1U) != 0) {
            // The k least keys in sorted order, read from the column.
            writeSelectedRows(targets_[lane], k_, [&](std::int32_t s) {
                std::uint32_t bits;
                std::memcpy(&bits, &keys_[s][lane], sizeof bits);
                return static_cast<std::int32_t>(bits & rowMask);
            });
            ++sorted_;
            continue;
        }
        if (!tooClose[lane] && (tooWide >> lane & 1U) == 0) {
            ranked[count++] = lane;
            continue;
        }
        // Keys too close for the sort, or too many distinct ones for their
        // entries: the stack heap.
        const ColumnTarget& target = targets_[lane];
        heap_.select(target.column, target.values, target.rows);
        ++tooClose_;
    }
    ranked_ += count;
    queued_ = 0;
    if (count == kLanes) {
        heaps_.selectCoded(entries_, targets_, kLanes);
        return;
    }
    // The ranked columns wait for a full batch of the heaps, which step
    // every lane whether it holds a column or not (distances, m = 24,
    // k = 8, half the columns unique: 1.1 times faster than stepping the
    // batches as they come).
    for (int i = 0; i < count; ++i) {
        const int lane = ranked[i];
        for (std::int32_t r = 0; r < m_; ++r) {
            waitingEntries_[r][waiting_] = entries_[r][lane];
        }
        waitingTargets_[waiting_++] = targets_[lane];
        if (waiting_ == kLanes) {
            heaps_.selectCoded(waitingEntries_, waitingTargets_, kLanes);
            waiting_ = 0;
        }
    }
}

#else

bool RankedLaneHeaps::trySelect(const double*, double*, double*) { return false; }

unsigned RankedLaneHeaps::rankLanes(bool*, unsigned*) { return 0; }

void RankedLaneHeaps::runBatch() { queued_ = 0; }

#endif

}  // namespace colpick
