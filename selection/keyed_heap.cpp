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

// Calls replace(i) for each row i from `first` on, in order, whose key is
// strictly less than `root`; replace updates `root`. Blocks of keys that
// cannot replace it are passed over whole. A NaN root is never replaced, so
// the scan ends there.
template <typename Replace>
inline void scanBelowRoot(const double* column, std::int32_t first, std::int32_t m, double& root,
                          Replace replace) {
    if (root != root) {
        return;
    }
    std::int32_t q = first;
    for (; q <= m - kBlock; q += kBlock) {
        if (anyBelow(column + q, root)) {
            for (std::int32_t i = q; i < q + kBlock; ++i) {
                if (column[i] < root) {
                    replace(i);
                }
            }
            if (root != root) {
                return;
            }
        }
    }
    for (; q < m; ++q) {
        if (column[q] < root) {
            replace(q);
        }
    }
}

}  // namespace

void keyedHeapSelect(const double* column, std::int32_t m, std::int32_t k, KeyedRow* heap) {
    double root = column[0];
    if (k == 1) {
        // The heap is its root alone and a replacement only stores the new
        // row there: the first row holding the smallest key (row 0 when its
        // key is NaN), kept in registers.
        KeyedRow best{root, 0};
        scanBelowRoot(column, 1, m, root, [&](std::int32_t i) {
            best = KeyedRow{column[i], i};
            root = column[i];
        });
        heap[0] = best;
        return;
    }
    const KeyedLess less;
    for (std::int32_t i = 0; i < k; ++i) {
        heap[i] = KeyedRow{column[i], i};
    }
    detail::buildHeapOf(heap, k, less);

    // Invariant: heap[0..k-1] is a heap of the rows kept so far and `root` is
    // the key at its root.
    root = heap[0].key;
    scanBelowRoot(column, k, m, root, [&](std::int32_t i) {
        detail::settleHoleOf(heap, 0, k, KeyedRow{column[i], i}, less);
        root = heap[0].key;
    });
    detail::sortHeapOf(heap, k, less);
}

}  // namespace colpick
