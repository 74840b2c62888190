#include "selection/short/sorting_network.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>

#include "selection/short/batcher.h"
#include "selection/sorting/ordered_keys.h"

namespace colpick {
namespace {

// A NaN key at row k or later never enters the heap, so it changes no
// result; in the network it stands in as the greatest finite double, which
// +Inf is clamped to as well. Its untagged part is at least every key's, so
// when the untagged part of sorted slot min(k, m - 1) is strictly less, no
// stand-in is among the slots checked, and the argument above holds for the
// keys that are not NaN.
constexpr double kNaNStandIn = std::numeric_limits<double>::max();

// A network planned on floats first tries the keys rounded to floats, four
// columns a register in place of two: the stand-in is the greatest finite
// float, and the wires are at most the rows merged in registers.
#if defined(COLPICK_VECTORS)
constexpr float kFloatStandIn = std::numeric_limits<float>::max();
#endif

// A pass whose floats lose a column that the doubles answer (keys too close
// for floats), or whose floats answer no column at all and leave one that
// they cannot show the doubles refuse as well (floatsShowTies), is a loss. A loss after a loss, with no pass the
// floats answered in between, sends the next passes straight to the
// doubles, 1, 3, 7... of them, up to this many (RefusalBackoff sparing the
// first refusal). (Keys 0..9, ms, alternating
// runs, without and with the floats answering nothing counted as a loss:
// m = 64, k = 32: 30.2 against 28.6; m = 32, k = 16: 16.0 against 15.5, as
// without the floats.) A lone loss sends none: uniform keys lose about one
// pass in 40 at m = 64, k = 32, each on its own, and sending the next pass
// to the doubles as well cost 2 to 3 % there.
constexpr std::int32_t kMostFloatPassesSkipped = 64;

#if defined(COLPICK_VECTORS)
inline vec::Floats broadcastLanes(float x) { return vec::set1_ps(x); }

inline vec::Doubles lanesAnd(vec::Doubles a, vec::Doubles b) { return vec::and_pd(a, b); }
inline vec::Floats lanesAnd(vec::Floats a, vec::Floats b) { return vec::and_ps(a, b); }
inline vec::Doubles lanesLess(vec::Doubles a, vec::Doubles b) { return vec::cmplt_pd(a, b); }
inline vec::Floats lanesLess(vec::Floats a, vec::Floats b) { return vec::cmplt_ps(a, b); }
inline unsigned laneBits(vec::Doubles lanes) { return static_cast<unsigned>(vec::movemask_pd(lanes)); }
inline unsigned laneBits(vec::Floats lanes) { return static_cast<unsigned>(vec::movemask_ps(lanes)); }
template <typename Lanes>
Lanes everyBitSet();
template <>
inline vec::Doubles everyBitSet<vec::Doubles>() { return vec::castsi128_pd(vec::set1_epi32(-1)); }
template <>
inline vec::Floats everyBitSet<vec::Floats>() { return vec::castsi128_ps(vec::set1_epi32(-1)); }

// A bit for each column of the sorted tagged keys in wire rows rowAt(0) ..
// rowAt(needed - 1), kGroups registers a row, whose keys, their tags
// cleared by `keep`, strictly increase and stay below `standIn`: the
// columns whose result is unique.
template <std::int32_t kGroups, typename Lanes, typename RowAt>
unsigned uniqueColumns(RowAt rowAt, std::int32_t needed, Lanes keep, Lanes standIn) {
    constexpr std::int32_t kPerRegister = static_cast<std::int32_t>(sizeof(Lanes) / sizeof(*rowAt(0)));
    Lanes increasing[kGroups];
    Lanes previous[kGroups];
    for (std::int32_t g = 0; g < kGroups; ++g) {
        increasing[g] = everyBitSet<Lanes>();
        previous[g] = lanesAnd(loadLanes(rowAt(0) + kPerRegister * g), keep);
    }
    // Invariant: lane t of increasing[g] is set when its column strictly
    // increases over sorted slots 0..r-1.
    for (std::int32_t r = 1; r < needed; ++r) {
        for (std::int32_t g = 0; g < kGroups; ++g) {
            const Lanes t = lanesAnd(loadLanes(rowAt(r) + kPerRegister * g), keep);
            increasing[g] = lanesAnd(increasing[g], lanesLess(previous[g], t));
            previous[g] = t;
        }
    }
    const Lanes untaggedStandIn = lanesAnd(standIn, keep);
    unsigned unique = 0;
    for (std::int32_t g = 0; g < kGroups; ++g) {
        unique |= laneBits(lanesAnd(increasing[g], lanesLess(previous[g], untaggedStandIn))) << (kPerRegister * g);
    }
    return unique;
}

#endif

#if defined(COLPICK_VECTORS)
// ---------------------------------------------------------------- merges in registers
//
// For the floats, on 32 or 64 wires and k up to half of them, the merges
// after the sorted blocks run as bitonic merges on groups of wires loaded
// into registers (batcher.h). Where only the K smallest keys (K a power of
// two, at least k) are wanted, runs of K merge keeping A alone; the greatest
// keys of each flip fold into a running minimum, which is the (K+1)-th
// smallest key when the flips are done (each flip keeps the K smallest of
// its runs, so every key of the K smallest overall is kept and every other
// key is folded). The keys are tagged and so distinct; the result is the
// same sorted K smallest and (K+1)-th key as the full network gives.

// Leaves in the run of `length` wires (16 or 32) at `a` the smallest
// `length` keys of it and the sorted run at `b`, sorted; folds the others
// into `folded`. The flip goes with the half-cleaners of distance 16 (for
// 32) and 8, which pair wires i, i + 8, i + 16, i + 24 only; the greater
// keys fold into one minimum for each of those, so that the folds do not
// wait on one another.
template <typename Key, typename Lanes>
inline void mergeSmallest(Key* a, const Key* b, std::ptrdiff_t stride, std::int32_t length, Lanes& folded) {
    Lanes fold[4] = {folded, folded, folded, folded};
    const auto flip = [&](std::int32_t w, int f) {
        const auto x = loadLanes(a + w * stride);
        const auto y = loadLanes(b + (length - 1 - w) * stride);
        fold[f] = lanesMin(fold[f], lanesMax(x, y));
        return lanesMin(x, y);
    };
    // Invariant: the wires of iterations 0..i-1 are flipped and past the
    // half-cleaners of distances 16 and 8.
    for (std::int32_t i = 0; i < 8; ++i) {
        if (length == 32) {
            auto w0 = flip(i, 0);
            auto w1 = flip(i + 8, 1);
            auto w2 = flip(i + 16, 2);
            auto w3 = flip(i + 24, 3);
            exchangeLanes(w0, w2);
            exchangeLanes(w1, w3);
            exchangeLanes(w0, w1);
            exchangeLanes(w2, w3);
            storeLanes(a + i * stride, w0);
            storeLanes(a + (i + 8) * stride, w1);
            storeLanes(a + (i + 16) * stride, w2);
            storeLanes(a + (i + 24) * stride, w3);
        } else {
            auto w0 = flip(i, 2 * (i & 1));
            auto w1 = flip(i + 8, 2 * (i & 1) + 1);
            exchangeLanes(w0, w1);
            storeLanes(a + i * stride, w0);
            storeLanes(a + (i + 8) * stride, w1);
        }
    }
    folded = lanesMin(lanesMin(fold[0], fold[1]), lanesMin(fold[2], fold[3]));
    cleanGroups(a, stride, length);
}
#endif


}  // namespace

SortingNetwork::SortingNetwork(ColumnShape shape, bool onFloats)
    : m_(shape.m), k_(shape.k), needed_(std::min(shape.k + 1, shape.m)),
      rowMask_((std::uint64_t{1} << bitWidth(static_cast<std::uint32_t>(shape.m - 1))) - 1),
      onFloats_(kHaveVectors && onFloats),
      floatBackoff_(kMostFloatPassesSkipped, true) {
    build();
}

unsigned SortingNetwork::select(const double* keys, std::int32_t lanes, double* values, double* rows) {
    const double* columns[kLanes];
    for (std::int32_t c = 0; c < kLanes; ++c) {
        // Missing columns repeat the last one; their results are not written.
        columns[c] = keys + static_cast<std::size_t>(std::min(c, lanes - 1)) * static_cast<std::size_t>(m_);
    }
#if defined(COLPICK_VECTORS)
    unsigned lost = 0;  // columns the floats did not answer
    bool floatsAnsweredNone = false;
    const bool tryFloats = onFloats_ && lanes == kLanes && !floatBackoff_.skips();
    if (tryFloats) {
        const unsigned floatNaN = tagFloatBlocks(columns);
        mergeFloats();
        const unsigned answered = writeAllFloatColumns(columns, values, rows) & ~floatNaN;
        lost = ~(answered | floatNaN) & ((1U << kLanes) - 1);
        // A column whose floats show two equal keys among its k + 1
        // smallest is refused by the doubles too, and needs no second sort.
        if (lost != 0) {
            lost &= ~floatsShowTies(columns, lost);
        }
        floatsAnsweredNone = answered == 0;
        if (lost == 0) {
            floatBackoff_.answered();
            ++floatPasses_;
            return answered;
        }
    }
#endif
    const unsigned nan = tagBlocks(columns);
    runExchanges();
#if defined(COLPICK_VECTORS)
    if (lanes == kLanes) {
        // The doubles write every column again, and answer alone for
        // this pass: a column the floats answered may be one the doubles
        // refuse, which the heap then writes.
        const unsigned answered = writeAllColumns(columns, values, rows) & ~nan;
        if ((answered & lost) != 0 || floatsAnsweredNone) {
            floatBackoff_.refused();
        }
        return answered;
    }
#endif
    unsigned answered = 0;
    for (std::int32_t c = 0; c < lanes; ++c) {
        if ((nan >> c & 1U) == 0 && writeColumn(columns[c], c, values + static_cast<std::size_t>(c) * static_cast<std::size_t>(k_),
                                                rows == nullptr ? nullptr : rows + static_cast<std::size_t>(c) * static_cast<std::size_t>(k_))) {
            answered |= 1U << c;
        }
    }
    return answered;
}

void SortingNetwork::build() {
    std::int32_t wires = 1;
    while (wires < m_) {
        wires *= 2;
    }
    wires_ = wires;
    // The floats' merges keep the smallest kept_ keys of each run, and
    // leave the sorted ranks 0..k in float wires 0..k.
    kept_ = kBlockRows;
    while (kept_ < k_) {
        kept_ *= 2;
    }
    // slot[w]: the row slot that wire w holds, or -1 for +Inf.
    std::int32_t slot[kMostWires];
    for (std::int32_t w = 0; w < wires; ++w) {
        slot[w] = w < m_ ? w : -1;
    }
    count_ = 0;
    const auto exchange = [&](std::int32_t a, std::int32_t b) {
        if (slot[b] < 0) {
            return;  // +Inf stays below
        }
        if (slot[a] < 0) {
            slot[a] = slot[b];
            slot[b] = -1;
            return;
        }
        exchange_[count_++] = Exchange{static_cast<std::uint16_t>(slot[a]), static_cast<std::uint16_t>(slot[b])};
    };
    // Batcher's odd-even merge sort, from the runs of kBlockRows wires
    // that tagBlocks leaves sorted, with the rows past m at the top of
    // the last (as the exchanges before would have left them).
    visitBatcher(wires, kBlockRows, exchange);
    for (std::int32_t r = 0; r < needed_; ++r) {
        output_[r] = static_cast<std::uint16_t>(slot[r]);
    }
    // Keeps, in order, the exchanges whose results reach an output.
    bool live[kMostShortRows] = {};
    for (std::int32_t r = 0; r < needed_; ++r) {
        live[output_[r]] = true;
    }
    std::int32_t kept = count_;
    for (std::int32_t e = count_ - 1; e >= 0; --e) {
        const Exchange x = exchange_[e];
        if (live[x.low] || live[x.high]) {
            live[x.low] = true;
            live[x.high] = true;
            exchange_[--kept] = x;
        }
    }
    std::copy(exchange_ + kept, exchange_ + count_, exchange_);
    count_ -= kept;
}

unsigned SortingNetwork::tagBlocks(const double* const* columns) {
    const std::uint64_t keep = ~rowMask_;
#if defined(COLPICK_VECTORS)
    const vec::Doubles keepMask = vec::castsi128_pd(vec::set1_epi64x(static_cast<long long>(keep)));
    const vec::Doubles greatest = vec::set1_pd(kNaNStandIn);
    const vec::Doubles least = vec::set1_pd(-kNaNStandIn);
    // Rows past m: above every tagged key, which is finite.
    const vec::Doubles pad = vec::set1_pd(std::numeric_limits<double>::infinity());
    // The tagged key of row `row` in two lanes. A minimum returns its
    // second operand when the first is NaN, so NaN becomes the stand-in.
    const auto tag = [&](vec::Doubles x, std::int32_t row) {
        const vec::Doubles clamped = vec::max_pd(vec::min_pd(x, greatest), least);
        return vec::or_pd(vec::and_pd(clamped, keepMask), vec::castsi128_pd(vec::set1_epi64x(row)));
    };
    constexpr auto kWires = std::make_index_sequence<kBlockRows / 2>{};
    unsigned nan = 0;
    // Invariant: lanes 0..c-1 of every wire are filled.
    for (std::int32_t c = 0; c < kLanes; c += 2) {
        const double* left = columns[c];
        const double* right = columns[c + 1];
        vec::Doubles unordered = vec::setzero_pd();
        std::int32_t b = 0;
        // Invariant: lanes c, c + 1 of wires 0..b-1 are filled and sorted
        // by blocks.
        for (; b + kBlockRows <= m_; b += kBlockRows) {
            vec::Doubles wire[kBlockRows];
            forEachWire([&](auto half) {
                constexpr std::int32_t i = 2 * static_cast<std::int32_t>(decltype(half)::value);
                const vec::Doubles x = vec::loadu_pd(left + b + i);
                const vec::Doubles y = vec::loadu_pd(right + b + i);
                wire[i] = tag(vec::unpacklo_pd(x, y), b + i);
                wire[i + 1] = tag(vec::unpackhi_pd(x, y), b + i + 1);
            }, kWires);
            sortBlock(wire);
            forEachWire([&](auto half) {
                constexpr std::int32_t i = 2 * static_cast<std::int32_t>(decltype(half)::value);
                vec::store_pd(wire_[b + i] + c, wire[i]);
                vec::store_pd(wire_[b + i + 1] + c, wire[i + 1]);
            }, kWires);
        }
        if (b < m_) {
            // The last block, rows b..m-1 and pads, whose reads stay in
            // the columns.
            vec::Doubles wire[kBlockRows];
            forEachWire([&](auto half) {
                constexpr std::int32_t i = 2 * static_cast<std::int32_t>(decltype(half)::value);
                if (b + i + 2 <= m_) {
                    const vec::Doubles x = vec::loadu_pd(left + b + i);
                    const vec::Doubles y = vec::loadu_pd(right + b + i);
                    wire[i] = tag(vec::unpacklo_pd(x, y), b + i);
                    wire[i + 1] = tag(vec::unpackhi_pd(x, y), b + i + 1);
                } else if (b + i < m_) {
                    wire[i] = tag(vec::set_pd(right[b + i], left[b + i]), b + i);
                    wire[i + 1] = pad;
                } else {
                    wire[i] = pad;
                    wire[i + 1] = pad;
                }
            }, kWires);
            sortBlock(wire);
            forEachWire([&](auto half) {
                constexpr std::int32_t i = 2 * static_cast<std::int32_t>(decltype(half)::value);
                if (b + i < m_) {
                    vec::store_pd(wire_[b + i] + c, wire[i]);
                }
                if (b + i + 1 < m_) {
                    vec::store_pd(wire_[b + i + 1] + c, wire[i + 1]);
                }
            }, kWires);
        }
        // Invariant: `unordered` is set in the lanes whose rows 0..i-1
        // hold a NaN.
        std::int32_t i = 0;
        for (; i + 2 <= k_; i += 2) {
            const vec::Doubles x = vec::loadu_pd(left + i);
            const vec::Doubles y = vec::loadu_pd(right + i);
            unordered = vec::or_pd(unordered, vec::cmpunord_pd(vec::unpacklo_pd(x, y), vec::unpackhi_pd(x, y)));
        }
        if (i < k_) {
            const vec::Doubles x = vec::set_pd(right[i], left[i]);
            unordered = vec::or_pd(unordered, vec::cmpunord_pd(x, x));
        }
        nan |= static_cast<unsigned>(vec::movemask_pd(unordered)) << c;
    }
    return nan;
#else
    unsigned nan = 0;
    for (std::int32_t i = 0; i < m_; ++i) {
        for (std::int32_t c = 0; c < kLanes; ++c) {
            const double key = columns[c][i];
            const bool missing = key != key;
            const double clamped = missing ? kNaNStandIn : std::max(std::min(key, kNaNStandIn), -kNaNStandIn);
            nan |= static_cast<unsigned>(missing && i < k_) << c;
            wire_[i][c] = doubleOf((bitsOf(clamped) & keep) | static_cast<std::uint64_t>(i));
        }
    }
    return nan;
#endif
}

#if defined(COLPICK_VECTORS)
unsigned SortingNetwork::tagFloatBlocks(const double* const* columns) {
    const vec::Floats keepMask = vec::castsi128_ps(vec::set1_epi32(static_cast<int>(~static_cast<std::uint32_t>(rowMask_))));
    const vec::Floats greatest = vec::set1_ps(kFloatStandIn);
    const vec::Floats least = vec::set1_ps(-kFloatStandIn);
    const vec::Floats pad = vec::set1_ps(std::numeric_limits<float>::infinity());
    // Rows r and r + 1 of the four columns at `at`, as floats: rows at or
    // past m are the pad (never asked for in a whole block).
    const auto pairOf = [&](const double* const* at, std::int32_t r, bool whole, vec::Floats& first, vec::Floats& second) {
        vec::Floats part[4];
        for (int q = 0; q < 4; ++q) {
            const vec::Doubles keys = whole || r + 2 <= m_ ? vec::loadu_pd(at[q] + r)
                                                      : vec::set_pd(std::numeric_limits<double>::infinity(), at[q][r]);
            part[q] = vec::cvtpd_ps(keys);
        }
        const vec::Floats low = vec::movelh_ps(part[0], part[1]);
        const vec::Floats high = vec::movelh_ps(part[2], part[3]);
        first = vec::shuffle_ps<vec::shuffleOrder(2, 0, 2, 0)>(low, high);
        second = vec::shuffle_ps<vec::shuffleOrder(3, 1, 3, 1)>(low, high);
    };
    // A minimum returns its second operand when the first is NaN, so
    // NaN becomes the stand-in.
    const auto tag = [&](vec::Floats x, std::int32_t row) {
        const vec::Floats clamped = vec::max_ps(vec::min_ps(x, greatest), least);
        return vec::or_ps(vec::and_ps(clamped, keepMask), vec::castsi128_ps(vec::set1_epi32(row)));
    };
    constexpr auto kWires = std::make_index_sequence<kBlockRows / 2>{};
    // The block of rows b..b+15 of the four columns at `at`, tagged,
    // sorted and stored; `unordered` gains the lanes with a NaN in rows
    // below k. A block wholly below m (`whole`), or wholly below or
    // wholly past k (`checked` 1 or 0; 2 for a block that k splits),
    // runs without a test a wire: every block but the last of a column
    // and the one holding row k (uniform keys, m = 32 and 64, k = m / 4
    // and m / 2, time as a share of a test a wire: 0.90 to 0.99, most
    // about 0.95).
    const auto tagBlock = [&](const double* const* at, std::int32_t c, std::int32_t b, vec::Floats& unordered,
                              auto whole, auto checked) {
        constexpr bool kWhole = decltype(whole)::value;
        constexpr int kChecked = decltype(checked)::value;
        vec::Floats wire[kBlockRows];
        forEachWire([&](auto half) {
            constexpr std::int32_t i = 2 * static_cast<std::int32_t>(decltype(half)::value);
            vec::Floats x;
            vec::Floats y;
            if (kWhole || b + i < m_) {
                pairOf(at, b + i, kWhole, x, y);
            } else {
                x = pad;
                y = pad;
            }
            if (kChecked == 1 || (kChecked == 2 && b + i < k_)) {
                unordered = vec::or_ps(unordered, vec::cmpunord_ps(x, x));
            }
            if (kChecked == 1 || (kChecked == 2 && b + i + 1 < k_)) {
                unordered = vec::or_ps(unordered, vec::cmpunord_ps(y, y));
            }
            wire[i] = kWhole || b + i < m_ ? tag(x, b + i) : pad;
            wire[i + 1] = kWhole || b + i + 1 < m_ ? tag(y, b + i + 1) : pad;
        }, kWires);
        sortBlock(wire);
        forEachWire([&](auto half) {
            constexpr std::int32_t i = 2 * static_cast<std::int32_t>(decltype(half)::value);
            if (kWhole || b + i < m_) {
                vec::store_ps(floatWire_[b + i] + c, wire[i]);
            }
            if (kWhole || b + i + 1 < m_) {
                vec::store_ps(floatWire_[b + i + 1] + c, wire[i + 1]);
            }
        }, kWires);
    };
    using Whole = std::true_type;
    using Part = std::false_type;
    using NoneChecked = std::integral_constant<int, 0>;
    using AllChecked = std::integral_constant<int, 1>;
    using SomeChecked = std::integral_constant<int, 2>;
    unsigned nan = 0;
    // Invariant: lanes 0..c-1 of every wire are filled.
    for (std::int32_t c = 0; c < kLanes; c += 4) {
        const double* const* at = columns + c;
        vec::Floats unordered = vec::setzero_ps();
        // Invariant: lanes c..c+3 of wires 0..b-1 are filled and sorted
        // by blocks, and `unordered` is set in the lanes with a NaN in
        // rows min(b, k) and before.
        for (std::int32_t b = 0; b < m_; b += kBlockRows) {
            if (b + kBlockRows > m_) {
                tagBlock(at, c, b, unordered, Part{}, SomeChecked{});
            } else if (b + kBlockRows <= k_) {
                tagBlock(at, c, b, unordered, Whole{}, AllChecked{});
            } else if (b >= k_) {
                tagBlock(at, c, b, unordered, Whole{}, NoneChecked{});
            } else {
                tagBlock(at, c, b, unordered, Whole{}, SomeChecked{});
            }
        }
        nan |= static_cast<unsigned>(vec::movemask_ps(unordered)) << c;
    }
    return nan;
}

void SortingNetwork::writeFloatQuad(const double* const* columns, std::int32_t c, vec::Integers tagMask, vec::Integers lastRow,
                    double* values, double* rows) const {
    alignas(16) std::int32_t rowsOf[4][kMostFloatWires];
    // Invariant: ranks 0..r-1 of the four columns are in rowsOf.
    for (std::int32_t r = 0; r < k_; r += 4) {
        vec::Integers t[4];
        for (int i = 0; i < 4; ++i) {
            t[i] = vec::min_epi16(vec::and_si128(vec::castps_si128(vec::load_ps(floatWire_[r + i] + c)), tagMask),
                                 lastRow);
        }
        const vec::Integers low01 = vec::unpacklo_epi32(t[0], t[1]);
        const vec::Integers low23 = vec::unpacklo_epi32(t[2], t[3]);
        const vec::Integers high01 = vec::unpackhi_epi32(t[0], t[1]);
        const vec::Integers high23 = vec::unpackhi_epi32(t[2], t[3]);
        vec::store_si128(reinterpret_cast<vec::Integers*>(rowsOf[0] + r), vec::unpacklo_epi64(low01, low23));
        vec::store_si128(reinterpret_cast<vec::Integers*>(rowsOf[1] + r), vec::unpackhi_epi64(low01, low23));
        vec::store_si128(reinterpret_cast<vec::Integers*>(rowsOf[2] + r), vec::unpacklo_epi64(high01, high23));
        vec::store_si128(reinterpret_cast<vec::Integers*>(rowsOf[3] + r), vec::unpackhi_epi64(high01, high23));
    }
    const auto k = static_cast<std::size_t>(k_);
    const vec::Doubles one = vec::set1_pd(1.0);
    const std::int32_t pairs = k_ / 2;
    for (int q = 0; q < 4; ++q) {
        const double* column = columns[q];
        const std::int32_t* of = rowsOf[q];
        double* out = values + static_cast<std::size_t>(c + q) * k;
        double* outRows = rows == nullptr ? nullptr : rows + static_cast<std::size_t>(c + q) * k;
        // Invariant: ranks 0..2p-1 of this column are written.
        for (std::int32_t p = 0; p < pairs; ++p) {
            const vec::Doubles picked = vec::loadh_pd(vec::load_sd(column + of[2 * p]), column + of[2 * p + 1]);
            vec::storeu_pd(out + 2 * p, picked);
            if (outRows != nullptr) {
                const vec::Integers two = vec::loadl_epi64(reinterpret_cast<const vec::Integers*>(of + 2 * p));
                vec::storeu_pd(outRows + 2 * p, vec::add_pd(vec::cvtepi32_pd(two), one));
            }
        }
        if (k_ % 2 != 0) {
            out[k_ - 1] = column[of[k_ - 1]];
            if (outRows != nullptr) {
                outRows[k_ - 1] = static_cast<double>(of[k_ - 1]) + 1.0;
            }
        }
    }
}

unsigned SortingNetwork::floatsShowTies(const double* const* columns, unsigned lanes) const {
    constexpr std::int32_t kQuads = kLanes / 4;
    // Wires 0..sorted-1 hold each column's smallest tagged floats in order.
    const std::int32_t sorted = kept_ > k_ ? kept_ : kept_ + 1;
    // The first group of two or more starts at p - 1 for the first p with
    // same(p); lo = p - 1 < k, and its end p + 1 must be a sorted wire.
    const std::int32_t last = std::min(k_, sorted - 2);
    const vec::Integers keep = vec::set1_epi32(static_cast<int>(~static_cast<std::uint32_t>(rowMask_)));
    const vec::Integers tags = vec::set1_epi32(static_cast<int>(rowMask_));
    const auto bitsAt = [this](std::int32_t p, std::int32_t q) {
        return vec::castps_si128(vec::load_ps(floatWire_[p] + 4 * q));
    };
    const auto same = [&](std::int32_t p, std::int32_t q) {
        return vec::cmpeq_epi32(vec::and_si128(bitsAt(p, q), keep), vec::and_si128(bitsAt(p - 1, q), keep));
    };
    const auto blend = [](vec::Integers mask, vec::Integers a, vec::Integers b) {
        return vec::or_si128(vec::and_si128(mask, a), vec::andnot_si128(mask, b));
    };
    alignas(16) std::int32_t first[kLanes];
    alignas(16) std::int32_t second[kLanes];
    alignas(16) std::int32_t pair[kLanes];
    for (std::int32_t q = 0; q < kQuads; ++q) {
        vec::Integers found = vec::setzero_si128();
        vec::Integers firstRow = vec::setzero_si128();
        vec::Integers secondRow = vec::setzero_si128();
        vec::Integers twoOnly = vec::setzero_si128();
        // Invariant: `found` is set in the lanes with same(p') for some
        // p' < p, and the rows and `twoOnly` hold what the first of them gave.
        for (std::int32_t p = 1; p <= last; ++p) {
            const vec::Integers tied = same(p, q);
            const vec::Integers now = vec::andnot_si128(found, tied);
            firstRow = blend(now, vec::and_si128(bitsAt(p - 1, q), tags), firstRow);
            secondRow = blend(now, vec::and_si128(bitsAt(p, q), tags), secondRow);
            twoOnly = blend(now, vec::andnot_si128(same(p + 1, q), vec::set1_epi32(-1)), twoOnly);
            found = vec::or_si128(found, tied);
        }
        vec::store_si128(reinterpret_cast<vec::Integers*>(first + 4 * q), firstRow);
        vec::store_si128(reinterpret_cast<vec::Integers*>(second + 4 * q), secondRow);
        vec::store_si128(reinterpret_cast<vec::Integers*>(pair + 4 * q), vec::and_si128(found, twoOnly));
    }
    unsigned tied = 0;
    for (std::int32_t c = 0; c < kLanes; ++c) {
        // Tags are rows below m; the clamp keeps every read in the column.
        const double* column = columns[c];
        const auto row = [&](std::int32_t r) { return std::min(r, m_ - 1); };
        const bool equal = column[row(first[c])] == column[row(second[c])];
        tied |= static_cast<unsigned>(pair[c] != 0 && equal) << c;
    }
    return tied & lanes;
}

unsigned SortingNetwork::writeAllFloatColumns(const double* const* columns, double* values, double* rows) const {
    constexpr std::int32_t kQuads = kLanes / 4;
    const vec::Floats keep = vec::castsi128_ps(vec::set1_epi32(static_cast<int>(~static_cast<std::uint32_t>(rowMask_))));
    const vec::Integers tagMask = vec::set1_epi32(static_cast<int>(rowMask_));
    const unsigned unique = uniqueColumns<kQuads>(
        [this](std::int32_t r) { return floatWire_[r]; }, needed_, keep, vec::set1_ps(kFloatStandIn));
    // Tags are below 2^16, so a minimum of 16-bit words clamps them (the
    // other words are zero on both sides).
    const vec::Integers lastRow = vec::set1_epi32(m_ - 1);
    // Invariant: the columns before 4g are written.
    for (std::int32_t g = 0; g < kQuads; ++g) {
        writeFloatQuad(columns + 4 * g, 4 * g, tagMask, lastRow, values, rows);
    }
    return unique;
}

#endif
#if defined(COLPICK_VECTORS)
void SortingNetwork::mergeFloats() {
    float (*wire)[kLanes] = floatWire_;
    constexpr std::int32_t kPerRegister = 4;
    const auto pad = broadcastLanes(std::numeric_limits<float>::infinity());
    // Rows past m: above every tagged key (the tagging stores none of
    // them, and the merges below move keys into them).
    for (std::int32_t w = m_; w < wires_; ++w) {
        for (std::int32_t c = 0; c < kLanes; c += kPerRegister) {
            storeLanes(wire[w] + c, pad);
        }
    }
    constexpr std::ptrdiff_t stride = kLanes;
    // Invariant: the lanes before c hold their results.
    for (std::int32_t c = 0; c < kLanes; c += kPerRegister) {
        float* base = wire[0] + c;
        // K is at most half of 64 wires, so the runs merged whole are
        // the blocks of 16, into runs of 32 when K is 32.
        static_assert(kBlockRows == 16 && kMostFloatWires == 64, "runs merged whole are blocks of 16");
        if (kept_ > kBlockRows) {
            // Invariant: the runs of 32 before `start` are sorted.
            for (std::int32_t start = 0; start < wires_; start += 2 * kBlockRows) {
                mergeSixteens(base + start * stride, stride);
            }
        }
        auto folded = pad;
        // Invariant: wires 0..kept_-1 hold, sorted, the smallest keys of
        // the runs before `start`, and `folded` the least of the others.
        for (std::int32_t start = kept_; start < wires_; start += kept_) {
            mergeSmallest(base, base + start * stride, stride, kept_, folded);
        }
        if (k_ == kept_) {
            storeLanes(base + kept_ * stride, folded);
        }
    }
}

#endif
void SortingNetwork::runExchanges() {
    // Invariant: the exchanges before e are done.
    for (std::int32_t e = 0; e < count_; ++e) {
        double* low = wire_[exchange_[e].low];
        double* high = wire_[exchange_[e].high];
#if defined(COLPICK_VECTORS)
        for (std::int32_t c = 0; c < kLanes; c += 2) {
            const vec::Doubles a = vec::load_pd(low + c);
            const vec::Doubles b = vec::load_pd(high + c);
            vec::store_pd(low + c, vec::min_pd(a, b));
            vec::store_pd(high + c, vec::max_pd(a, b));
        }
#else
        for (std::int32_t c = 0; c < kLanes; ++c) {
            const double a = low[c];
            const double b = high[c];
            low[c] = b < a ? b : a;
            high[c] = b < a ? a : b;
        }
#endif
    }
}

#if defined(COLPICK_VECTORS)
unsigned SortingNetwork::writeAllColumns(const double* const* columns, double* values, double* rows) const {
    constexpr std::int32_t kPairs = kLanes / 2;
    const vec::Doubles keep = vec::castsi128_pd(vec::set1_epi64x(static_cast<long long>(~rowMask_)));
    const vec::Integers tagMask = vec::set1_epi64x(static_cast<long long>(rowMask_));
    const unsigned unique = uniqueColumns<kPairs>(
        [this](std::int32_t r) { return wire_[output_[r]]; }, needed_, keep, vec::set1_pd(kNaNStandIn));
    const auto k = static_cast<std::size_t>(k_);
    // Tags are below 2^16, so a minimum of 16-bit words clamps them (the
    // other words are zero on both sides).
    const vec::Integers lastRow = vec::set1_epi64x(m_ - 1);
    // A row r below 2^52 as the bits of 2^52 + r, less 2^52 - 1: r + 1,
    // both lanes at once and exactly.
    const vec::Doubles twoTo52 = vec::castsi128_pd(vec::set1_epi64x(0x4330000000000000LL));
    const vec::Doubles lessOne = vec::sub_pd(twoTo52, vec::set1_pd(1.0));
    for (std::int32_t r = 0; r < k_; ++r) {
        for (std::int32_t g = 0; g < kPairs; ++g) {
            const vec::Integers tags = vec::min_epi16(
                vec::and_si128(vec::castpd_si128(vec::load_pd(wire_[output_[r]] + 2 * g)), tagMask), lastRow);
            const auto row0 = static_cast<std::uint32_t>(vec::cvtsi128_si32(tags));
            const auto row1 = static_cast<std::uint32_t>(vec::cvtsi128_si32(vec::unpackhi_epi64(tags, tags)));
            detail::copyBits(values + static_cast<std::size_t>(2 * g) * k + static_cast<std::size_t>(r),
                             columns[2 * g] + row0);
            detail::copyBits(values + static_cast<std::size_t>(2 * g + 1) * k + static_cast<std::size_t>(r),
                             columns[2 * g + 1] + row1);
            if (rows != nullptr) {
                const vec::Doubles counted = vec::sub_pd(vec::or_pd(vec::castsi128_pd(tags), twoTo52), lessOne);
                vec::storel_pd(rows + static_cast<std::size_t>(2 * g) * k + static_cast<std::size_t>(r), counted);
                vec::storeh_pd(rows + static_cast<std::size_t>(2 * g + 1) * k + static_cast<std::size_t>(r), counted);
            }
        }
    }
    return unique;
}

#endif
bool SortingNetwork::writeColumn(const double* column, std::int32_t c, double* values, double* rows) const {
    const std::uint64_t keep = ~rowMask_;
    bool increasing = true;
    // Invariant: t increases strictly over the sorted keys 0..r.
    for (std::int32_t r = 0; r + 1 < needed_; ++r) {
        increasing &= doubleOf(bitsOf(wire_[output_[r]][c]) & keep) <
                      doubleOf(bitsOf(wire_[output_[r + 1]][c]) & keep);
    }
    increasing &= doubleOf(bitsOf(wire_[output_[needed_ - 1]][c]) & keep) < doubleOf(bitsOf(kNaNStandIn) & keep);
    if (!increasing) {
        return false;
    }
    for (std::int32_t r = 0; r < k_; ++r) {
        const auto row = static_cast<std::int32_t>(bitsOf(wire_[output_[r]][c]) & rowMask_);
        detail::copyBits(values + r, column + row);
        if (rows != nullptr) {
            rows[r] = static_cast<double>(row) + 1.0;
        }
    }
    return true;
}

}  // namespace colpick
