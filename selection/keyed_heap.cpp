#include "keyed_heap.h"

#include "heap_procedures.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace colpick {
namespace {

struct KeyedLess {
    bool operator()(const KeyedRow& a, const KeyedRow& b) const { return a.key < b.key; }
};

constexpr std::int32_t kBlock = 16;

// True when some key of the block is strictly less than `bound` (a NaN key
// never is). SSE2 belongs to every x86-64 processor, so the vector form needs
// no run-time check; other targets get the same test as a branch-free loop.
inline bool anyBelow(const double* block, double bound) {
#if defined(__SSE2__)
    const __m128d limit = _mm_set1_pd(bound);
    __m128d below = _mm_cmplt_pd(_mm_loadu_pd(block), limit);
    for (std::int32_t i = 2; i < kBlock; i += 2) {
        below = _mm_or_pd(below, _mm_cmplt_pd(_mm_loadu_pd(block + i), limit));
    }
    return _mm_movemask_pd(below) != 0;
#else
    int below = 0;
    for (std::int32_t i = 0; i < kBlock; ++i) {
        below |= static_cast<int>(block[i] < bound);
    }
    return below != 0;
#endif
}

// k = 1: the heap is its root alone, and a replacement only stores the new
// row there, so the selection is the first row holding the smallest key (row
// 0 when its key is NaN). Kept in registers, with the same block test.
KeyedRow selectFirstSmallest(const double* column, std::int32_t m) {
    KeyedRow best{column[0], 0};
    if (best.key != best.key) {
        return best;
    }
    std::int32_t q = 1;
    for (; q <= m - kBlock; q += kBlock) {
        if (anyBelow(column + q, best.key)) {
            for (std::int32_t i = q; i < q + kBlock; ++i) {
                if (column[i] < best.key) {
                    best = KeyedRow{column[i], i};
                }
            }
        }
    }
    for (; q < m; ++q) {
        if (column[q] < best.key) {
            best = KeyedRow{column[q], q};
        }
    }
    return best;
}

}  // namespace

void keyedHeapSelect(const double* column, std::int32_t m, std::int32_t k, KeyedRow* heap) {
    if (k == 1) {
        heap[0] = selectFirstSmallest(column, m);
        return;
    }
    const KeyedLess less;
    for (std::int32_t i = 0; i < k; ++i) {
        heap[i] = KeyedRow{column[i], i};
    }
    if (k >= 2) {
        detail::buildHeapOf(heap, k, less);
    }

    // Invariant: heap[0..k-1] is a heap of the rows kept so far and `root` is
    // the key at its root. A key replaces the root only when strictly less; a
    // NaN at the root is never replaced, so the scan ends there.
    double root = heap[0].key;
    const auto replaceRoot = [&](std::int32_t q) {
        detail::settleHoleOf(heap, 0, k, KeyedRow{column[q], q}, less);
        root = heap[0].key;
    };
    std::int32_t q = k;
    if (root == root) {
        for (; q <= m - kBlock; q += kBlock) {
            if (anyBelow(column + q, root)) {
                for (std::int32_t i = q; i < q + kBlock; ++i) {
                    if (column[i] < root) {
                        replaceRoot(i);
                    }
                }
                if (root != root) {
                    q = m;
                    break;
                }
            }
        }
        for (; q < m; ++q) {
            if (column[q] < root) {
                replaceRoot(q);
            }
        }
    }
    detail::sortHeapOf(heap, k, less);
}

}  // namespace colpick
