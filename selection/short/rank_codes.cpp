#include "selection/short/rank_codes.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "selection/heap/key_code.h"
#include "selection/short/batcher.h"
#include "selection/short/stack_heap.h"
#include "selection/target.h"
#include "selection/vector128.h"

namespace colpick {
#if defined(COLPICK_VECTORS)
namespace {

// For each set of eight lanes as bits, its lanes in order, and how many.
struct SetLanes {
    alignas(16) std::uint16_t lanes[256][8] = {};
    std::uint8_t count[256] = {};

    constexpr SetLanes() {
        for (unsigned set = 0; set < 256; ++set) {
            for (unsigned lane = 0; lane < 8; ++lane) {
                if ((set >> lane & 1U) != 0) {
                    lanes[set][count[set]++] = static_cast<std::uint16_t>(lane);
                }
            }
        }
    }
};

constexpr SetLanes kSetLanes{};

}  // namespace
#endif

RankedLaneHeaps::RankedLaneHeaps(ColumnShape shape, NarrowLaneHeaps& heaps, const StackHeap& heap)
    : m_(shape.m), k_(shape.k), wires_(1), rowBits_(heaps.rowBits()), heaps_(heaps), heap_(heap) {
    while (wires_ < m_) {
        wires_ *= 2;
    }
    // Lanes left empty by a batch that is not full are sorted and stepped
    // too: their entries never matter, only that they are values. Rows past
    // m hold +Inf, above every tagged key, and stay there: a block is sorted
    // whole, or as its first half when the rest is past m (and +Inf from
    // here), and a merge whose upper run lies past m is left out.
    std::memset(tagged_, 0, sizeof tagged_);
    for (int lane = 0; lane < kLanes; ++lane) {
        for (std::int32_t r = m_; r < kMostRows; ++r) {
            tagged_[lane][r] = std::numeric_limits<float>::infinity();
        }
    }
    for (std::int32_t r = m_; r < kMostRows; ++r) {
        for (int lane = 0; lane < kLanes; ++lane) {
            keys_[r][lane] = std::numeric_limits<float>::infinity();
        }
    }
    std::memset(entries_, 0, sizeof entries_);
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
        heaps_.selectCoded(entries_[front_], waitingTargets_, waiting_);
        waiting_ = 0;
    }
}

#if defined(COLPICK_VECTORS)

// Tags the m keys of `column` into tagged_[lane], four at a time: rows r to
// r + 3 take tagQuad(keys r and r + 1, keys r + 2 and r + 3, rows r to r + 3
// as integers). Pairs past the column's end are read as its last key, and
// rows past m stay +Inf.
template <typename TagQuad>
void RankedLaneHeaps::tagRows(const double* column, int lane, TagQuad tagQuad) {
    const vec::Integers four = vec::set1_epi32(4);
    const vec::Integers infinity = vec::castps_si128(vec::set1_ps(std::numeric_limits<float>::infinity()));
    vec::Integers rowQuad = vec::setr_epi32(0, 1, 2, 3);
    std::int32_t r = 0;
    // Invariant: rows 0..r-1 are tagged, and rowQuad holds r..r + 3.
    for (; r + 4 <= m_; r += 4) {
        const vec::Integers tagged = tagQuad(vec::loadu_pd(column + r), vec::loadu_pd(column + r + 2), rowQuad);
        vec::store_ps(&tagged_[lane][r], vec::castsi128_ps(tagged));
        rowQuad = vec::add_epi32(rowQuad, four);
    }
    if (r < m_) {
        const auto pairAt = [&](std::int32_t at) {
            return at + 2 <= m_ ? vec::loadu_pd(column + at) : vec::set1_pd(column[m_ - 1]);
        };
        const vec::Integers tagged = tagQuad(pairAt(r), pairAt(r + 2), rowQuad);
        const vec::Integers past = vec::cmpgt_epi32(rowQuad, vec::set1_epi32(m_ - 1));
        vec::store_ps(&tagged_[lane][r],
                      vec::castsi128_ps(vec::or_si128(vec::andnot_si128(past, tagged), vec::and_si128(past, infinity))));
    }
}

// Each key's tag: the float nearest the key, held to the finite floats
// (neither step ever reverses two keys; a double past the floats rounds to
// an infinity, which the clamp takes back), its low row bits replaced by
// the row. An infinity and the keys past the greatest float tag in one
// group; where they differ, the test of the ranks sends the column to the
// stack heap. The same pass finds NaN, which rounds to NaN.
bool RankedLaneHeaps::tagAsFloats(const double* column, int lane) {
    const auto rowMask = static_cast<int>((std::uint32_t{1} << rowBits_) - 1);
    const vec::Floats most = vec::set1_ps(std::numeric_limits<float>::max());
    const vec::Floats least = vec::set1_ps(-std::numeric_limits<float>::max());
    const vec::Integers keyMask = vec::set1_epi32(~rowMask);
    vec::Floats unordered = vec::setzero_ps();
    tagRows(column, lane, [&](vec::Doubles x01, vec::Doubles x23, vec::Integers rowQuad) {
        const vec::Floats rounded = vec::movelh_ps(vec::cvtpd_ps(x01), vec::cvtpd_ps(x23));
        unordered = vec::or_ps(unordered, vec::cmpunord_ps(rounded, rounded));
        const vec::Floats clamped = vec::min_ps(vec::max_ps(rounded, least), most);
        // Zeros of both signs are one key: both tag as +0, in one group.
        const vec::Floats key = vec::andnot_ps(vec::cmpeq_ps(clamped, vec::setzero_ps()), clamped);
        return vec::or_si128(vec::and_si128(vec::castps_si128(key), keyMask), rowQuad);
    });
    return vec::movemask_ps(unordered) == 0;
}

// Each key's tag: its ordered bits (ordered_keys.h) less the least key's,
// shifted right until the greatest key's fit the bits above the row, and
// the row. A first pass finds NaN and the least and greatest keys (the
// coding pass of key_code.h, which finds them too and the bits the keys
// differ in, made the ranked columns 1.06 times slower: squared distances,
// m = 200, k = 8).
bool RankedLaneHeaps::tagByOrderedBits(const double* column, int lane) {
    // A minimum of -0 and +0 may be either: both have the ordered bits of +0.
    vec::Doubles low = vec::set1_pd(column[0]);
    vec::Doubles high = low;
    vec::Doubles unordered = vec::setzero_pd();
    std::int32_t r = 0;
    // Invariant: low, high and unordered cover rows 0..r-1.
    for (; r + 2 <= m_; r += 2) {
        const vec::Doubles x = vec::loadu_pd(column + r);
        low = vec::min_pd(low, x);
        high = vec::max_pd(high, x);
        unordered = vec::or_pd(unordered, vec::cmpunord_pd(x, x));
    }
    if (r < m_) {
        const vec::Doubles x = vec::set1_pd(column[r]);
        low = vec::min_pd(low, x);
        high = vec::max_pd(high, x);
        unordered = vec::or_pd(unordered, vec::cmpunord_pd(x, x));
    }
    if (vec::movemask_pd(unordered) != 0) {
        return false;
    }
    const std::uint64_t least = orderedBits(std::min(vec::cvtsd_f64(low), vec::cvtsd_f64(vec::unpackhi_pd(low, low))));
    const std::uint64_t greatest =
        orderedBits(std::max(vec::cvtsd_f64(high), vec::cvtsd_f64(vec::unpackhi_pd(high, high))));
    const int shift = std::max(0, bitWidth(greatest - least) - (kTagBits - rowBits_));
    const std::uint64_t leastPair[2] = {least, least};
    const vec::Integers lowest = vec::loadu_si128(reinterpret_cast<const vec::Integers*>(leastPair));
    const vec::Integers shiftCount = vec::cvtsi32_si128(shift);
    const vec::Integers rowShift = vec::cvtsi32_si128(rowBits_);
    // Two keys' tags above their rows, in the low halves of their 64-bit
    // lanes.
    const auto tagPair = [&](vec::Doubles x) {
        const vec::Integers tags = vec::srl_epi64(vec::sub_epi64(orderedBitsPair(x), lowest), shiftCount);
        return vec::shuffle_epi32<vec::shuffleOrder(3, 2, 2, 0)>(tags);
    };
    tagRows(column, lane, [&](vec::Doubles x01, vec::Doubles x23, vec::Integers rowQuad) {
        return vec::or_si128(vec::sll_epi32(vec::unpacklo_epi64(tagPair(x01), tagPair(x23)), rowShift), rowQuad);
    });
    return true;
}

bool RankedLaneHeaps::trySelect(const double* column, double* values, double* rows) {
    if (readsSubnormalsAsZero_) {
        return false;
    }
    if (!(m_ <= kMostRowsTaggedAsFloats ? tagAsFloats(column, queued_) : tagByOrderedBits(column, queued_))) {
        return false;
    }
    targets_[queued_++] = ColumnTarget{column, values, rows};
    if (queued_ == kLanes) {
        runBatch();
    }
    return true;
}

// The lanes whose k + 1 least tagged keys (all of them, for k = m) are in
// groups of their own: keys strictly increasing, the k-th strictly below the
// rest, so that the heap can only give them in order.
unsigned RankedLaneHeaps::uniqueLanes() const {
    const vec::Integers rows = vec::set1_epi32(static_cast<int>((std::uint32_t{1} << rowBits_) - 1));
    const auto group = [&](std::int32_t p, int half) {
        return vec::andnot_si128(rows, vec::load_si128(reinterpret_cast<const vec::Integers*>(&keys_[p][4 * half])));
    };
    vec::Integers tied[2] = {vec::setzero_si128(), vec::setzero_si128()};
    vec::Integers previous[2] = {group(0, 0), group(0, 1)};
    // Invariant: tied is set in the lanes with two equal groups among sorted
    // positions 0..p-1.
    for (std::int32_t p = 1; p <= k_ && p < m_; ++p) {
        for (int half = 0; half < 2; ++half) {
            const vec::Integers now = group(p, half);
            tied[half] = vec::or_si128(tied[half], vec::cmpeq_epi32(now, previous[half]));
            previous[half] = now;
        }
    }
    return ~static_cast<unsigned>(vec::movemask_epi8(vec::packs_epi16(vec::packs_epi32(tied[0], tied[1]), vec::setzero_si128()))) & 0xffU;
}

// The entries of every lane from its sorted tagged keys: each row's rank
// among the groups of its tagged keys, their bits above the row, stored
// laneOffsets[lane] bytes (a buffer and a lane of entries_) past the row's
// first entry in entries_[0]. Keys of different groups differ, in the
// groups' order, and equal keys (zeros of both signs among them) share a
// group; so the ranks are the keys' own
// wherever the keys of each group are equal, which is then tested, in the
// lanes of `checked`, where two sorted neighbours share a group. Returns
// the lanes where they differ (keys the rounding merged), as bits.
unsigned RankedLaneHeaps::rankLanes(const std::uint16_t* laneOffsets, unsigned checked) {
    constexpr int kHalf = kLanes / 2;
    const int rowMask = static_cast<int>((std::uint32_t{1} << rowBits_) - 1);
    const vec::Integers rows = vec::set1_epi32(rowMask);
    // Ranks are kept where the entries hold them, above the row, a 16-bit
    // word a lane, with the entries' top bit flipped (NarrowLaneHeaps::
    // kEntryFlip): the ranks count up from that bit.
    const vec::Integers nextRank = vec::set1_epi16(static_cast<std::int16_t>(1 << rowBits_));
    const auto load = [this](std::int32_t p, int half) {
        return vec::load_si128(reinterpret_cast<const vec::Integers*>(&keys_[p][half * kHalf]));
    };
    // The eight lanes' entries at one sorted position, written to their
    // rows: the entries and their byte offsets made as vectors, stored once
    // each, and read back for one 16-bit store a lane. A row's offset fills
    // the bits that a lane's leaves clear; rows below 2^12 shift within their
    // words.
    const vec::Integers rowShift = vec::cvtsi32_si128(4);
    static_assert(sizeof entries_[0][0] == 16 && sizeof entries_[0] == 16 * kMostRows,
                  "a row of entries is 16 bytes; a buffer 2^12");
    const vec::Integers lanes = vec::load_si128(laneOffsets);
    char* const entryBytes = reinterpret_cast<char*>(entries_);
    const auto scatter = [&](vec::Integers rank, vec::Integers bits0, vec::Integers bits1) {
        const vec::Integers rowWords = vec::packs_epi32(vec::and_si128(bits0, rows), vec::and_si128(bits1, rows));
        alignas(16) std::int16_t entries[kLanes];
        alignas(16) std::uint16_t offsets[kLanes];
        vec::store_si128(reinterpret_cast<vec::Integers*>(entries), vec::or_si128(rank, rowWords));
        vec::store_si128(reinterpret_cast<vec::Integers*>(offsets), vec::or_si128(vec::sll_epi32(rowWords, rowShift), lanes));
        for (int lane = 0; lane < kLanes; ++lane) {
            std::memcpy(entryBytes + offsets[lane], &entries[lane], sizeof entries[lane]);
        }
    };
    vec::Integers rank = vec::set1_epi16(static_cast<std::int16_t>(-NarrowLaneHeaps::kEntryFlip));
    vec::Integers previous[2] = {vec::andnot_si128(rows, load(0, 0)), vec::andnot_si128(rows, load(0, 1))};
    scatter(rank, load(0, 0), load(0, 1));
    // The pairs (p, lane) at which the lane's tagged key at sorted position
    // p shares its group with the one at p - 1, as p << 3 | lane: only there
    // can two keys of one rank differ. Each position appends its lanes from
    // kSetLanes in one store, without a branch (a loop over each position's
    // lanes mispredicted its end: distances, m = 64, k = 8, 9.9 ms a call
    // against 9.3).
    std::uint16_t shared[kMostRows * kLanes + kLanes];
    std::int32_t sharedCount = 0;
    // Invariant: the entries of sorted positions 0..p-1 are written, rank
    // holds each lane's rank at p - 1 and previous its group.
    for (std::int32_t p = 1; p < m_; ++p) {
        const vec::Integers bits0 = load(p, 0);
        const vec::Integers bits1 = load(p, 1);
        const vec::Integers group0 = vec::andnot_si128(rows, bits0);
        const vec::Integers group1 = vec::andnot_si128(rows, bits1);
        const vec::Integers sameWords =
            vec::packs_epi32(vec::cmpeq_epi32(group0, previous[0]), vec::cmpeq_epi32(group1, previous[1]));
        previous[0] = group0;
        previous[1] = group1;
        rank = vec::add_epi16(rank, vec::andnot_si128(sameWords, nextRank));
        scatter(rank, bits0, bits1);
        const unsigned tied = static_cast<unsigned>(vec::movemask_epi8(vec::packs_epi16(sameWords, sameWords))) & checked;
        vec::storeu_si128(shared + sharedCount,
                          vec::or_si128(vec::load_si128(kSetLanes.lanes[tied]), vec::set1_epi16(static_cast<std::int16_t>(p << 3))));
        sharedCount += kSetLanes.count[tied];
    }
    unsigned close = 0;
    for (std::int32_t e = 0; e < sharedCount; ++e) {
        const int lane = shared[e] & 7;
        const std::int32_t p = shared[e] >> 3;
        std::uint32_t before;
        std::uint32_t now;
        std::memcpy(&before, &keys_[p - 1][lane], sizeof before);
        std::memcpy(&now, &keys_[p][lane], sizeof now);
        const double* column = targets_[lane].column;
        close |= static_cast<unsigned>(column[before & static_cast<std::uint32_t>(rowMask)] !=
                                       column[now & static_cast<std::uint32_t>(rowMask)])
                 << lane;
    }
    return close;
}

void RankedLaneHeaps::runBatch() {
    constexpr std::ptrdiff_t stride = kLanes;
    // Invariant: the lanes before `half` are sorted.
    for (int half = 0; half < kLanes; half += 4) {
        // A block's wires come from four lanes' rows of tagged keys by 4x4
        // transposes.
        const auto sortRows = [&](std::int32_t b, auto size) {
            constexpr std::size_t kWires = decltype(size)::value;
            vec::Floats wire[kWires];
            forEachWire([&](auto quad) {
                constexpr std::size_t w = 4 * decltype(quad)::value;
                const auto rowsOf = [&](int lane) {
                    return vec::castps_si128(vec::load_ps(&tagged_[half + lane][b + static_cast<std::int32_t>(w)]));
                };
                const vec::Integers r0 = rowsOf(0);
                const vec::Integers r1 = rowsOf(1);
                const vec::Integers r2 = rowsOf(2);
                const vec::Integers r3 = rowsOf(3);
                const vec::Integers low01 = vec::unpacklo_epi32(r0, r1);
                const vec::Integers low23 = vec::unpacklo_epi32(r2, r3);
                const vec::Integers high01 = vec::unpackhi_epi32(r0, r1);
                const vec::Integers high23 = vec::unpackhi_epi32(r2, r3);
                wire[w] = vec::castsi128_ps(vec::unpacklo_epi64(low01, low23));
                wire[w + 1] = vec::castsi128_ps(vec::unpackhi_epi64(low01, low23));
                wire[w + 2] = vec::castsi128_ps(vec::unpacklo_epi64(high01, high23));
                wire[w + 3] = vec::castsi128_ps(vec::unpackhi_epi64(high01, high23));
            }, std::make_index_sequence<kWires / 4>{});
            sortBlock(wire);
            forEachWire([&](auto w) { vec::store_ps(&keys_[b + static_cast<std::int32_t>(w)][half], wire[w]); },
                        std::make_index_sequence<kWires>{});
        };
        // Invariant: the blocks before b are sorted. A last block of at
        // most half a block's rows is sorted as half a block, its other
        // half +Inf from the start.
        for (std::int32_t b = 0; b < m_; b += kBlockRows) {
            if (m_ - b <= kBlockRows / 2) {
                sortRows(b, std::integral_constant<std::size_t, kBlockRows / 2>{});
            } else {
                sortRows(b, std::integral_constant<std::size_t, kBlockRows>{});
            }
        }
        // Runs merge by bitonic merges in registers (batcher.h); a merge
        // whose upper run lies past m changes nothing.
        for (std::int32_t run = kBlockRows; run < wires_; run *= 2) {
            for (std::int32_t a = 0; a + run < m_; a += 2 * run) {
                mergeRuns(&keys_[a][half], stride, run);
            }
        }
    }
    // The columns to rank take the next slots of the heaps' batches: slot s
    // is lane s % 8 of buffer front_ + s / 8 (of two, in turn); the others'
    // entries go to the third buffer, and are never read.
    const unsigned unique = uniqueLanes();
    alignas(16) std::uint16_t laneOffsets[kLanes];
    int slotLane[2 * kLanes];
    int slots = waiting_;
    unsigned rankedLanes = 0;
    const auto offsetOf = [this](int slot) {
        return static_cast<std::uint16_t>(((front_ + slot / kLanes) % 2) * sizeof entries_[0] + 2 * (slot % kLanes));
    };
    for (int lane = 0; lane < kLanes; ++lane) {
        if (lane < queued_ && (unique >> lane & 1U) == 0) {
            laneOffsets[lane] = offsetOf(slots);
            slotLane[slots] = lane;
            waitingTargets_[slots++] = targets_[lane];
            rankedLanes |= 1U << lane;
        } else {
            laneOffsets[lane] = static_cast<std::uint16_t>(2 * sizeof entries_[0] + 2 * lane);
        }
    }
    const unsigned tooClose = rankLanes(laneOffsets, rankedLanes);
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
        }
    }
    // Keys too close for the sort (rare outside crafted columns): the stack
    // heap, and the last slot's entries moved into the slot left.
    for (int slot = slots - 1; slot >= waiting_; --slot) {
        const int lane = slotLane[slot];
        if ((tooClose >> lane & 1U) == 0) {
            continue;
        }
        const ColumnTarget& target = targets_[lane];
        heap_.select(target.column, target.values, target.rows);
        ++tooClose_;
        --slots;
        if (slot != slots) {
            char* const entryBytes = reinterpret_cast<char*>(entries_);
            for (std::int32_t r = 0; r < m_; ++r) {
                std::memcpy(entryBytes + offsetOf(slot) + sizeof entries_[0][0] * static_cast<std::size_t>(r),
                            entryBytes + offsetOf(slots) + sizeof entries_[0][0] * static_cast<std::size_t>(r),
                            sizeof entries_[0][0][0]);
            }
            waitingTargets_[slot] = waitingTargets_[slots];
            slotLane[slot] = slotLane[slots];
        }
    }
    ranked_ += slots - waiting_;
    waiting_ = slots;
    queued_ = 0;
    // A full batch of the heaps runs; they step every lane whether it holds
    // a column or not, and the columns wait for a full batch (distances,
    // m = 24, k = 8, half the columns unique: 1.1 times faster than stepping
    // the batches as they come).
    if (waiting_ >= kLanes) {
        heaps_.selectCoded(entries_[front_], waitingTargets_, kLanes);
        front_ = 1 - front_;
        waiting_ -= kLanes;
        for (int slot = 0; slot < waiting_; ++slot) {
            waitingTargets_[slot] = waitingTargets_[slot + kLanes];
        }
    }
}

#else

bool RankedLaneHeaps::trySelect(const double*, double*, double*) { return false; }

bool RankedLaneHeaps::tagAsFloats(const double*, int) { return false; }

bool RankedLaneHeaps::tagByOrderedBits(const double*, int) { return false; }

unsigned RankedLaneHeaps::uniqueLanes() const { return 0; }

unsigned RankedLaneHeaps::rankLanes(const std::uint16_t*, unsigned) { return 0; }

void RankedLaneHeaps::runBatch() { queued_ = 0; }

#endif

}  // namespace colpick
