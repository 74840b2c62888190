#include "selection/short/narrow_lane_heaps.h"

#include <algorithm>
#include <cstring>

#include "selection/heap/key_code.h"

#include "selection/target.h"
#include "selection/vector128.h"

namespace colpick {

NarrowLaneHeaps::NarrowLaneHeaps(ColumnShape shape)
    : m_(shape.m), k_(shape.k), rowBits_(std::max(1, bitWidth(static_cast<std::uint64_t>(shape.m - 1)))) {
    // Lanes left empty by a batch that is not full are stepped too: their
    // entries never matter, only that they are values.
    std::memset(codes_, 0, sizeof codes_);
}

void NarrowLaneHeaps::flush() {
    if (queued_ > 0) {
        runBatch();
    }
}

#if defined(COLPICK_VECTORS)

bool NarrowLaneHeaps::trySelect(const double* column, double* values, double* rows) {
    if (!codeColumn(column, queued_)) {
        return false;
    }
    targets_[queued_++] = ColumnTarget{column, values, rows};
    if (queued_ == kLanes) {
        runBatch();
    }
    return true;
}

bool NarrowLaneHeaps::codeColumn(const double* column, int lane) {
    // A first key that is no integer refuses the column before the pass
    // (distances, which the ranks then code: m = 64, k = 16, 1.05 times
    // faster).
    const vec::Doubles first = vec::set_sd(column[0]);
    if (vec::notEqualLow(vec::cvtsi32_sd(first, vec::cvttsd_si32(first)), first)) {
        return false;
    }
    // One pass turns the keys into integers and finds whether each was one
    // (a NaN never equals itself), and their least and greatest.
    vec::Doubles exact = vec::castsi128_pd(vec::set1_epi32(-1));
    vec::Doubles low = vec::set1_pd(column[0]);
    vec::Doubles high = low;
    std::int32_t q = 0;
    // Invariant: integers_[0..q-1] hold rows 0..q-1 truncated; `exact` is
    // clear in a lane where one of them was not an integer.
    for (; q + 2 <= m_; q += 2) {
        const vec::Doubles x = vec::loadu_pd(column + q);
        const vec::Integers whole = vec::cvttpd_epi32(x);
        exact = vec::and_pd(exact, vec::cmpeq_pd(vec::cvtepi32_pd(whole), x));
        low = vec::min_pd(low, x);
        high = vec::max_pd(high, x);
        vec::storel_epi64(reinterpret_cast<vec::Integers*>(integers_ + q), whole);
    }
    if (q < m_) {
        const vec::Doubles x = vec::set1_pd(column[q]);
        const vec::Integers whole = vec::cvttpd_epi32(x);
        exact = vec::and_pd(exact, vec::cmpeq_pd(vec::cvtepi32_pd(whole), x));
        low = vec::min_pd(low, x);
        high = vec::max_pd(high, x);
        integers_[q] = vec::cvtsi128_si32(whole);
    }
    if (vec::movemask_pd(exact) != 3) {
        return false;
    }
    const double least = std::min(vec::cvtsd_f64(low), vec::cvtsd_f64(vec::unpackhi_pd(low, low)));
    const double greatest = std::max(vec::cvtsd_f64(high), vec::cvtsd_f64(vec::unpackhi_pd(high, high)));
    // Integers below 2^31 in size: their difference is exact as a double.
    if (greatest - least >= static_cast<double>(1 << (kEntryBits - rowBits_))) {
        return false;
    }
    const auto base = static_cast<std::int32_t>(least);
    for (std::int32_t r = 0; r < m_; ++r) {
        codes_[r][lane] = static_cast<std::int16_t>(((integers_[r] - base) << rowBits_ | r) - kEntryFlip);
    }
    return true;
}

namespace {

inline vec::Integers blendEntries(vec::Integers mask, vec::Integers a, vec::Integers b) {
    return vec::or_si128(vec::and_si128(mask, a), vec::andnot_si128(mask, b));
}

// settleHole on eight heaps in registers, slot s of each in entry[s], with
// the descent that stops (see the header): slot `start` is empty in the lanes
// of `enter` (all bits set) and `value` goes into it; the other lanes keep
// their heap as it is. An entry is (key << rowBits | row) - 2^15, so a's key
// is strictly less than b's exactly when a < (b & keyMask): the mask keeps
// the top bit, and the flip of that bit commutes with it.
template <int K>
inline void settleNarrow(vec::Integers* entry, int start, int length, vec::Integers value, vec::Integers enter, vec::Integers keyMask) {
    const vec::Integers none = vec::setzero_si128();
    const vec::Integers valueKey = vec::and_si128(value, keyMask);
    vec::Integers hole[K];
    for (int s = 0; s < K; ++s) {
        hole[s] = s == start ? enter : none;
    }
    const int half = (length - 1) / 2;  // a hole below it has two children
    // Invariant: no hole is at a slot below s; holes only move down, each
    // child's mask set by its parent alone.
    for (int s = start; s < half; ++s) {
        const vec::Integers left = entry[2 * s + 1];
        const vec::Integers leftUp = vec::cmplt_epi16(entry[2 * s + 2], vec::and_si128(left, keyMask));
        const vec::Integers child = blendEntries(leftUp, left, entry[2 * s + 2]);
        // The child moves up unless its key is strictly less than the value's.
        const vec::Integers up = vec::andnot_si128(vec::cmplt_epi16(child, valueKey), hole[s]);
        entry[s] = blendEntries(hole[s], blendEntries(up, child, value), entry[s]);
        hole[2 * s + 1] = vec::and_si128(up, leftUp);
        hole[2 * s + 2] = vec::andnot_si128(leftUp, up);
    }
    int firstLeaf = half;
    if (length % 2 == 0 && half >= start) {
        // A lone left child in the last slot.
        const vec::Integers child = entry[length - 1];
        const vec::Integers up = vec::andnot_si128(vec::cmplt_epi16(child, valueKey), hole[half]);
        entry[half] = blendEntries(hole[half], blendEntries(up, child, value), entry[half]);
        hole[length - 1] = up;
        firstLeaf = half + 1;
    }
    // A hole that reached a slot without children takes the value there.
    for (int s = std::max(start, firstLeaf); s < length; ++s) {
        entry[s] = blendEntries(hole[s], value, entry[s]);
    }
}

inline vec::Integers loadRow(const std::int16_t* codes) {
    return vec::load_si128(reinterpret_cast<const vec::Integers*>(codes));
}

}  // namespace

template <int K>
void NarrowLaneHeaps::runCodes(const std::int16_t (*entries)[kLanes], const ColumnTarget* targets, int count) const {
    const std::int32_t rowMask = (std::int32_t{1} << rowBits_) - 1;
    const vec::Integers keyMask = vec::set1_epi16(static_cast<std::int16_t>(~rowMask));
    const vec::Integers all = vec::set1_epi16(-1);
    vec::Integers entry[K];
    for (int s = 0; s < K; ++s) {
        entry[s] = loadRow(entries[s]);
    }
    // Invariant: every subtree rooted above h is a heap.
    for (int h = K / 2 - 1; h >= 0; --h) {
        settleNarrow<K>(entry, h, K, entry[h], all, keyMask);
    }
    // Invariant: the heaps are heapSelect's heaps after rows K..q-1; a row
    // settles in the lanes where its key is strictly below the root's, and
    // a row below no lane's root is passed over (distances by their ranks,
    // m = 64, k = 5: 0.95 of the time; keys 0..9 unchanged).
    for (std::int32_t q = K; q < m_; ++q) {
        const vec::Integers x = loadRow(entries[q]);
        const vec::Integers enter = vec::cmplt_epi16(x, vec::and_si128(entry[0], keyMask));
        if (vec::movemask_epi8(enter) != 0) {
            settleNarrow<K>(entry, 0, K, x, enter, keyMask);
        }
    }
    // Invariant: slots 0..length-1 are a heap and the slots past it hold the
    // entries extracted so far, from the back.
    for (int length = K; length > 1; --length) {
        const vec::Integers last = entry[length - 1];
        entry[length - 1] = entry[0];
        settleNarrow<K>(entry, 0, length - 1, last, all, keyMask);
    }
    alignas(16) std::int16_t slots[K][kLanes];
    for (int s = 0; s < K; ++s) {
        vec::store_si128(reinterpret_cast<vec::Integers*>(slots[s]), entry[s]);
    }
    for (int i = 0; i < count; ++i) {
        writeSelectedRows(targets[i], K, [&](std::int32_t s) { return slots[s][i] & rowMask; });
    }
}

void NarrowLaneHeaps::runCodesFor(const std::int16_t (*entries)[kLanes], const ColumnTarget* targets,
                                  int count) const {
    switch (k_) {
        case 5: runCodes<5>(entries, targets, count); break;
        case 6: runCodes<6>(entries, targets, count); break;
        case 7: runCodes<7>(entries, targets, count); break;
        case 8: runCodes<8>(entries, targets, count); break;
        case 9: runCodes<9>(entries, targets, count); break;
        case 10: runCodes<10>(entries, targets, count); break;
        case 11: runCodes<11>(entries, targets, count); break;
        case 12: runCodes<12>(entries, targets, count); break;
        case 13: runCodes<13>(entries, targets, count); break;
        case 14: runCodes<14>(entries, targets, count); break;
        case 15: runCodes<15>(entries, targets, count); break;
        case 16: runCodes<16>(entries, targets, count); break;
        case 17: runCodes<17>(entries, targets, count); break;
        case 18: runCodes<18>(entries, targets, count); break;
        case 19: runCodes<19>(entries, targets, count); break;
        case 20: runCodes<20>(entries, targets, count); break;
        case 21: runCodes<21>(entries, targets, count); break;
        case 22: runCodes<22>(entries, targets, count); break;
        case 23: runCodes<23>(entries, targets, count); break;
        case 24: runCodes<24>(entries, targets, count); break;
        case 25: runCodes<25>(entries, targets, count); break;
        case 26: runCodes<26>(entries, targets, count); break;
        case 27: runCodes<27>(entries, targets, count); break;
        case 28: runCodes<28>(entries, targets, count); break;
        case 29: runCodes<29>(entries, targets, count); break;
        case 30: runCodes<30>(entries, targets, count); break;
        case 31: runCodes<31>(entries, targets, count); break;
        case 32: runCodes<32>(entries, targets, count); break;
        default: break;
    }
}

void NarrowLaneHeaps::runBatch() {
    runCodesFor(codes_, targets_, queued_);
    answered_ += queued_;
    queued_ = 0;
}

void NarrowLaneHeaps::selectCoded(const std::int16_t (*entries)[kLanes], const ColumnTarget* targets, int count) {
    runCodesFor(entries, targets, count);
}

#else

bool NarrowLaneHeaps::trySelect(const double*, double*, double*) { return false; }

bool NarrowLaneHeaps::codeColumn(const double*, int) { return false; }

void NarrowLaneHeaps::runBatch() { queued_ = 0; }

void NarrowLaneHeaps::selectCoded(const std::int16_t (*)[kLanes], const ColumnTarget*, int) {}

#endif

}  // namespace colpick
