#include "selection/short/short_columns.h"

#include "selection/heap/key_code.h"
#include "selection/heap/tie_heap.h"
#include "selection/short/lane_heaps.h"
#include "selection/short/narrow_lane_heaps.h"
#include "selection/short/smallest_few.h"
#include "selection/sorting/ordered_keys.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#include "selection/target.h"

namespace colpick {
namespace {

// From this many selected rows, the heaps of columns that need one are
// stepped four columns together (heap/tie_heap.h), their dependent loads
// overlapping: keys 0..9, m = 16 to 256, k = 8 to m/2, 1.3 to 1.6 times
// faster than one heap at a time; below it the heap is too short to gain.
constexpr std::int32_t kFewestForSteppedHeaps = 8;

// A pass of the network that answers no column costs a sort for nothing;
// columns with ties or NaN tend to come in runs, so after each such failure
// the next passes go straight to the heap, twice as many each time, up to
// this many.
constexpr std::int32_t kMostPassesSkipped = 16;

// The scans of the heaps test this many keys against the root at once and
// pass over them when none is below it, as most are once the heap holds
// small keys (integers 0..9, m = 256, k = 2: 1.0 ns a key against 1.16 key
// by key; even for the other shapes measured; other block sizes not tried).
constexpr std::int32_t kScanBlock = 4;

// Calls enter(q) for each row q from `first` on, in order, whose key is
// strictly less than root(), which enter may lower.
template <typename Root, typename Enter>
inline void scanBelowRoot(const double* column, std::int32_t first, std::int32_t m, Root root, Enter enter) {
    std::int32_t q = first;
    // Invariant: rows first..q-1 are scanned.
    for (; q + kScanBlock <= m; q += kScanBlock) {
        const double bound = root();
        bool any = false;
        for (std::int32_t i = 0; i < kScanBlock; ++i) {
            any |= column[q + i] < bound;
        }
        if (any) {
            for (std::int32_t i = q; i < q + kScanBlock; ++i) {
                if (column[i] < root()) {
                    enter(i);
                }
            }
        }
    }
    for (; q < m; ++q) {
        if (column[q] < root()) {
            enter(q);
        }
    }
}

// ---------------------------------------------------------------- k = 1

// heapSelect with k = 1: the root is row 0 and a scanned row replaces it only
// on a strictly smaller key, so a NaN root stays, a NaN row never enters, and
// otherwise the result is the first row whose key equals the least key that
// is not NaN (+0 and -0 being equal, the first zero of either sign).
//
// Both steps run without a data-dependent branch, so that the processor
// overlaps the next columns with this one: a search that stopped at the first
// equal key mispredicted its end once a column, which cost more than the
// rest of a column of 32 keys (0.81 ns a key against 0.33 to read it).
// From kLeastBlock rows, blocks of rows are taken each on its own (their
// least keys by octets, the first octet holding it), and only the octet of
// the block that wins is searched for the row (firstLeastRowByOctets): 1.5
// instructions a key against about 2.8, and no pass that waits for the
// whole column (uniform keys, ratio to std::partial_sort, m = 64: 0.23 to
// 0.25 against 0.27 to 0.28; m = 32 to 56 measured in one build, 0.20 to
// 0.25 against 0.21 to 0.30). Below it, first the least key, by minimums
// into independent accumulators; then one mask of the rows equal to it,
// which gives the row.
#if defined(COLPICK_SSE2)
constexpr std::int32_t kMinimumAccumulators = 4;

// Four pairs of keys compared with `least`: two bits for each key that
// equals it, in row order.
inline std::uint64_t equalOctet(const double* keys, __m128d least) {
    const __m128i e0 = _mm_castpd_si128(_mm_cmpeq_pd(_mm_loadu_pd(keys), least));
    const __m128i e1 = _mm_castpd_si128(_mm_cmpeq_pd(_mm_loadu_pd(keys + 2), least));
    const __m128i e2 = _mm_castpd_si128(_mm_cmpeq_pd(_mm_loadu_pd(keys + 4), least));
    const __m128i e3 = _mm_castpd_si128(_mm_cmpeq_pd(_mm_loadu_pd(keys + 6), least));
    const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(e0, e1), _mm_packs_epi32(e2, e3));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(bytes));
}
#endif

// The least key of column[0..m-1] in heapSelect's sense: column[0] when it
// is NaN, else the least key that is not NaN.
inline double leastKey(const double* column, std::int32_t m) {
    double least = column[0];
    std::int32_t i = 0;
#if defined(COLPICK_SSE2)
    // A minimum returns its second operand unless the first is strictly
    // less, so a NaN key never enters and a NaN start never leaves.
    __m128d low[kMinimumAccumulators];
    for (auto& lanes : low) {
        lanes = _mm_set1_pd(least);
    }
    // Invariant: every key of rows 0..i-1 that is not NaN is at least the
    // least of the accumulators' lanes, which are keys of those rows.
    for (; i + 2 * kMinimumAccumulators <= m; i += 2 * kMinimumAccumulators) {
        for (int a = 0; a < kMinimumAccumulators; ++a) {
            low[a] = _mm_min_pd(_mm_loadu_pd(column + i + 2 * a), low[a]);
        }
    }
    for (; i + 2 <= m; i += 2) {
        low[0] = _mm_min_pd(_mm_loadu_pd(column + i), low[0]);
    }
    for (int a = kMinimumAccumulators / 2; a > 0; a /= 2) {
        for (int b = 0; b < a; ++b) {
            low[b] = _mm_min_pd(low[b], low[b + a]);
        }
    }
    const __m128d both = low[0];
    least = _mm_cvtsd_f64(_mm_min_sd(_mm_unpackhi_pd(both, both), both));
#endif
    for (; i < m; ++i) {
        least = column[i] < least ? column[i] : least;
    }
    return least;
}

// Keeps in `where` the first row marked in `marks` (`bitsPerRow` bits a row)
// whose first mark is row `base`, unless an earlier mask had one (`found`).
inline void noteFirstMark(std::uint64_t marks, std::int32_t base, int bitsPerRow, bool& found,
                          std::int32_t& where) {
    const bool first = !found && marks != 0;
    // The top bit keeps the count of zeros defined; it changes nothing when
    // a lower bit is set.
    const auto row = base + trailingZeros(marks | (std::uint64_t{1} << 63)) / bitsPerRow;
    where = first ? row : where;
    found = found || marks != 0;
}

// The first row of column[0..m-1] whose key equals `least`, or 0 if none
// does (least is NaN). With SSE2 it is called for m < kLeastBlock only, whose
// rows, two bits each, fit one 64-bit mask.
inline std::int32_t firstEqualRow(const double* column, std::int32_t m, double least) {
    std::int32_t where = 0;
    bool found = false;
    std::int32_t i = 0;
#if defined(COLPICK_SSE2)
    if (m >= 8) {
        // Whole octets, then the octet that ends at row m - 1, less its rows
        // already marked.
        const __m128d wanted = _mm_set1_pd(least);
        std::uint64_t marks = 0;
        std::int32_t r = 0;
        for (; r + 8 <= m; r += 8) {
            marks |= equalOctet(column + r, wanted) << (2 * r);
        }
        if (r < m) {
            marks |= (equalOctet(column + m - 8, wanted) >> (2 * (r - (m - 8)))) << (2 * r);
        }
        noteFirstMark(marks, 0, 2, found, where);
        i = m;
    }
#endif
    // Invariant: `found` tells whether a row of 0..i-1 equals `least`, and
    // then `where` is the first.
    for (; i < m; i += 64) {
        std::uint64_t marks = 0;
        const std::int32_t end = std::min(m, i + 64);
        for (std::int32_t r = i; r < end; ++r) {
            marks |= static_cast<std::uint64_t>(column[r] == least) << (r - i);
        }
        noteFirstMark(marks, i, 1, found, where);
    }
    return where;
}

#if defined(COLPICK_SSE2)
// Rows of a block of firstLeastRowByOctets: four octets, whose marks fill
// one 16-bit mask (four bits an octet).
constexpr std::int32_t kLeastBlock = 32;

// The least key of keys[0..7] that is not NaN, or +Inf when there is none,
// in each lane its own half (even rows, odd rows): a minimum returns its
// second operand unless the first is strictly less, so a NaN key never
// enters the chain that starts from +Inf.
inline __m128d octetLeast(const double* keys) {
    __m128d low = _mm_set1_pd(std::numeric_limits<double>::infinity());
    for (std::int32_t i = 0; i < 8; i += 2) {
        low = _mm_min_pd(_mm_loadu_pd(keys + i), low);
    }
    return low;
}

// For the block of kLeastBlock rows at `keys`: its least key that is not
// NaN (or +Inf), and in `octet` the first of its octets that holds it.
inline double blockLeast(const double* keys, std::int32_t& octet) {
    const __m128d o0 = octetLeast(keys);
    const __m128d o1 = octetLeast(keys + 8);
    const __m128d o2 = octetLeast(keys + 16);
    const __m128d o3 = octetLeast(keys + 24);
    const __m128d pairs = _mm_min_pd(_mm_min_pd(o0, o1), _mm_min_pd(o2, o3));
    const __m128d least = _mm_min_pd(_mm_shuffle_pd(pairs, pairs, 1), pairs);
    // Four bits an octet, in row order; the least is some octet's.
    const __m128i e01 = _mm_packs_epi32(_mm_castpd_si128(_mm_cmpeq_pd(o0, least)),
                                        _mm_castpd_si128(_mm_cmpeq_pd(o1, least)));
    const __m128i e23 = _mm_packs_epi32(_mm_castpd_si128(_mm_cmpeq_pd(o2, least)),
                                        _mm_castpd_si128(_mm_cmpeq_pd(o3, least)));
    const auto marks = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(e01, e23)));
    octet = trailingZeros(marks | (std::uint64_t{1} << 16)) / 4;
    return _mm_cvtsd_f64(least);
}

// selectFirstMinimum's row for m >= kLeastBlock. Each block of rows (the
// last one ending at row m - 1, overlapping the one before) has its least
// key found by octets, independently of the other blocks; a block whose
// least is strictly below the least so far (column[0] to start: a NaN there
// stays) holds the new first least row, in its first octet holding that
// key, since no earlier row holds a key that small (rows of the overlap
// were seen before, so none of them does either). The row within the
// octet is found once, at the end.
inline std::int32_t firstLeastRowByOctets(const double* column, std::int32_t m) {
    double least = column[0];
    std::int32_t octetRow = 0;
    // Invariant: the first row of 0..i-1 holding the least key in
    // heapSelect's sense is in the octet from octetRow on, and `least` is its
    // key; when column[0] is NaN, it is row 0.
    for (std::int32_t i = 0; i < m; i += kLeastBlock) {
        const std::int32_t base = std::min(i, m - kLeastBlock);
        std::int32_t octet;
        const double blockKey = blockLeast(column + base, octet);
        const bool lower = blockKey < least;
        octetRow = lower ? base + 8 * octet : octetRow;
        least = lower ? blockKey : least;
    }
    // No mark (a NaN least) gives 16 / 2 = 8, which the mask turns into 0.
    const std::uint64_t marks = equalOctet(column + octetRow, _mm_set1_pd(least));
    return octetRow + (trailingZeros(marks | (std::uint64_t{1} << 16)) / 2 & 7);
}
#endif

// The columns of k = 1 come at memory speed only if they are asked for
// ahead, about a page ahead: the hardware's own prefetching falls behind a
// loop that spends this long on each column (time as a share of
// std::partial_sort's, m = 64: 0.32 without, 0.27 with; m = 256: 0.46 against
// 0.35). Below kFewestRowsToFetch rows the asking costs more than it gains
// (m = 8: 0.23 against 0.21).
constexpr std::int32_t kFewestRowsToFetch = 32;
constexpr std::size_t kFetchAheadBytes = 4096;

// How many columns ahead of the current one to ask for: 0 for none.
std::ptrdiff_t columnsToFetchAhead(std::int32_t m) {
    const auto columnBytes = static_cast<std::size_t>(m) * sizeof(double);
    return m < kFewestRowsToFetch ? 0 : static_cast<std::ptrdiff_t>((kFetchAheadBytes + columnBytes - 1) / columnBytes);
}

inline void fetchColumn(const double* column, std::int32_t m) {
#if defined(COLPICK_SSE2)
    const char* start = reinterpret_cast<const char*>(column);
    for (std::size_t b = 0; b < static_cast<std::size_t>(m) * sizeof(double); b += 64) {
        _mm_prefetch(start + b, _MM_HINT_T0);
    }
#else
    (void)column, (void)m;
#endif
}

// Below kFewestForTwoPasses rows one pass that carries the row along costs
// less than finding the least key first (m = 8, time as a share of
// std::partial_sort's: 0.17 against 0.23).
constexpr std::int32_t kFewestForTwoPasses = 16;

std::int32_t firstLeastRowInOnePass(const double* column, std::int32_t m) {
    double least = column[0];
    std::int32_t where = 0;
    // Invariant: `least` is the key of row `where`, the first row of 0..i-1
    // holding the least key (or row 0 when its key is NaN).
    for (std::int32_t i = 1; i < m; ++i) {
        // The row as a mask rather than a choice, which compilers may
        // otherwise turn into a branch that mispredicts half the time.
        const std::int32_t below = -static_cast<std::int32_t>(column[i] < least);
        least = column[i] < least ? column[i] : least;
        where = (i & below) | (where & ~below);
    }
    return where;
}

// heapSelect's row for k = 1, by the way that costs least at m rows.
inline std::int32_t firstLeastRow(const double* column, std::int32_t m) {
#if defined(COLPICK_SSE2)
    if (m >= kLeastBlock) {
        return firstLeastRowByOctets(column, m);
    }
#endif
    return m < kFewestForTwoPasses ? firstLeastRowInOnePass(column, m) : firstEqualRow(column, m, leastKey(column, m));
}

void selectFirstMinimum(const double* column, std::int32_t m, double* value, double* row) {
    const std::int32_t where = firstLeastRow(column, m);
    detail::copyBits(value, column + where);
    if (row != nullptr) {
        *row = static_cast<double>(where) + 1.0;
    }
}

// ---------------------------------------------------------------- k = 2

// heapSelect with k = 2, followed step by step. Building the heap of rows 0
// and 1 moves row 1 to the root unless its key is strictly less than row 0's.
// A row q whose key is strictly less than the root's replaces it: the child
// moves up into the root's slot, then q rises above it only if the child's key
// is strictly less than q's. Sorting the two slots puts the child first.
void selectTwo(const double* column, std::int32_t m, double* values, double* rows) {
    const bool ordered = column[1] < column[0];
    double rootKey = ordered ? column[0] : column[1];
    std::int32_t rootRow = ordered ? 0 : 1;
    double childKey = ordered ? column[1] : column[0];
    std::int32_t childRow = ordered ? 1 : 0;
    // Invariant: (root, child) is heapSelect's heap after the rows scanned.
    scanBelowRoot(column, 2, m, [&] { return rootKey; }, [&](std::int32_t q) {
        const double x = column[q];
        const bool rises = childKey < x;
        rootKey = rises ? x : childKey;
        rootRow = rises ? q : childRow;
        childKey = rises ? childKey : x;
        childRow = rises ? childRow : q;
    });
    detail::writeHeldKey(values, childKey, column + childRow);
    detail::writeHeldKey(values + 1, rootKey, column + rootRow);
    if (rows != nullptr) {
        rows[0] = static_cast<double>(childRow) + 1.0;
        rows[1] = static_cast<double>(rootRow) + 1.0;
    }
}

// ---------------------------------------------------------------- the heap

// The heap's entries, kept as two arrays of the same slots: the keys, which
// every comparison reads, and the rows. (Entries of a key and a row side by
// side are written in two parts and read whole, which the processor cannot
// forward from its store buffer.)
struct StackHeap {
    double key[kMostShortRows];
    RowNumber row[kMostShortRows];

    void move(Slot to, Slot from) {
        key[to] = key[from];
        row[to] = row[from];
    }
};

// heapSelect's hole settle: the hole descends to the bottom along the larger
// child (the right one unless its key is strictly less than the left's),
// then the entry (valueKey, valueRow) rises toward `hole`'s first slot while
// its parent's key is strictly less.
inline void settleStackHole(StackHeap& heap, Slot hole, Slot length, double valueKey, RowNumber valueRow) {
    const Slot limit = hole;
    // Invariant: slot `hole` is empty; while it has two children below
    // `length`, the larger moves up into it (computed, not branched on).
    while (hole < (length - 1) / 2) {
        const Slot child = 2 * hole + 2 - static_cast<Slot>(heap.key[2 * hole + 2] < heap.key[2 * hole + 1]);
        heap.move(hole, child);
        hole = child;
    }
    // A lone left child in the last slot always moves up.
    if (length % 2 == 0 && hole == (length - 2) / 2) {
        heap.move(hole, length - 1);
        hole = length - 1;
    }
    // Invariant: slot `hole` is empty and every entry moved down so far has a
    // key strictly less than value's.
    while (limit < hole && heap.key[(hole - 1) / 2] < valueKey) {
        heap.move(hole, (hole - 1) / 2);
        hole = (hole - 1) / 2;
    }
    heap.key[hole] = valueKey;
    heap.row[hole] = valueRow;
}

// heapSelect on one column for 3 <= k <= m, writing the k values and rows.
void selectByStackHeap(const double* column, std::int32_t m, std::int32_t k, double* values,
                       double* rows) {
    StackHeap heap;
    for (std::int32_t i = 0; i < k; ++i) {
        heap.key[i] = column[i];
        heap.row[i] = i;
    }
    for (Slot h = k / 2 - 1; h >= 0; --h) {
        settleStackHole(heap, h, k, heap.key[h], heap.row[h]);
    }
    // Invariant: the heap is heapSelect's heap after the rows scanned.
    scanBelowRoot(column, k, m, [&] { return heap.key[0]; },
                  [&](std::int32_t q) { settleStackHole(heap, 0, k, column[q], q); });
    // Invariant: slots 0..length-1 are a heap, slots past it hold the entries
    // already extracted.
    for (Slot length = k; length > 1;) {
        const double lastKey = heap.key[length - 1];
        const RowNumber lastRow = heap.row[length - 1];
        heap.move(length - 1, 0);
        --length;
        settleStackHole(heap, 0, length, lastKey, lastRow);
    }
    for (std::int32_t i = 0; i < k; ++i) {
        detail::writeHeldKey(values + i, heap.key[i], column + heap.row[i]);
    }
    if (rows != nullptr) {
        for (std::int32_t i = 0; i < k; ++i) {
            rows[i] = static_cast<double>(heap.row[i]) + 1.0;
        }
    }
}

// The rows heapSelect selects from a column of equal keys: every comparison
// is false, so they depend on k and m alone; found once per matrix.
class EqualKeysOrder {
public:
    // Ready for 3 <= k <= m; for smaller k it is never asked.
    EqualKeysOrder(std::int32_t m, std::int32_t k) : k_(k >= 3 ? k : 0) {
        if (k_ != 0) {
            const double zeros[kMostShortRows] = {};
            double values[kMostShortRows];
            selectByStackHeap(zeros, m, k_, values, rows_);
        }
    }

    void select(const double* column, double* values, double* rows) const {
        for (std::int32_t i = 0; i < k_; ++i) {
            detail::copyBits(values + i, column + static_cast<std::int32_t>(rows_[i]) - 1);
        }
        if (rows != nullptr) {
            for (std::int32_t i = 0; i < k_; ++i) {
                rows[i] = rows_[i];
            }
        }
    }

private:
    std::int32_t k_;
    double rows_[kMostShortRows];  // counted from 1
};

// True when every key equals the first (zeros of both signs are equal keys;
// a NaN equals nothing).
bool allKeysEqual(const double* column, std::int32_t m) {
    bool equal = true;
    for (std::int32_t i = 1; i < m; ++i) {
        equal &= column[i] == column[0];
    }
    return equal;
}

// The heap for one column, or its fixed order when the keys are all equal.
void selectByHeap(const double* column, std::int32_t m, std::int32_t k, const EqualKeysOrder& equalOrder,
                  double* values, double* rows) {
    if (allKeysEqual(column, m)) {
        equalOrder.select(column, values, rows);
    } else {
        selectByStackHeap(column, m, k, values, rows);
    }
}

// ---------------------------------------------------------------- the network

// The sorting way for 2 <= k <= m, over kLanes columns at once.
//
// It only answers where one result alone is possible: no NaN in the first k
// rows; among the keys that are not NaN, the k smallest strictly increasing
// and the k-th strictly less than the rest. Then the heap can only yield
// those rows in ascending order, since it starts from the first k rows and a
// NaN never replaces its root; any exact sort finds them.
//
// Each key is first clamped to the finite doubles, c(x) = max(min(x, M),
// -M) with M the greatest finite double and NaN taken as M (see
// kNaNStandIn), then tagged with its row: the low rowBits bits of its bits
// are replaced by the row number. c is non-decreasing. Clearing low bits of
// a finite double moves it toward zero without passing another double of the
// same sign whose cleared bits differ, and leaves it finite, so the untagged
// part t(c(x)) is non-decreasing in x, and t(c(x)) < t(c(y)) implies x < y.
// Tagged keys of one column differ from each other (the tags differ, and the
// only equal doubles of different bits, +0 and -0, tag as +0 and a negative
// subnormal or as -0 and a positive one) and none is NaN, so a network of
// minimums and maximums sorts them without ever meeting a tie, and carries
// the row in the key. After sorting, when no key in the first k rows is NaN
// and t strictly increases over the first min(k + 1, m) sorted keys, the
// last of them strictly below t(M), those are the k + 1 smallest keys,
// strictly increasing, and the k-th strictly less than every other (NaN keys
// past the first k rows included, which never enter the heap): the result is
// unique, and its values are read from the column at the tagged rows, which
// keeps the sign of zero and every bit. Any other column goes to the heap;
// keys equal in all but their low bits (an infinity and the greatest finite
// double of its sign among them) only cost that detour.
//
// The network is Batcher's odd-even merge sort over the next power of two,
// with the rows past m taken as +Inf, above every tagged key. Its first
// stages, which sort aligned blocks of kBlockRows wires, run in registers on
// two columns at a time as the keys are tagged; for the merges after them,
// an exchange with a +Inf wire never moves it down, so it is dropped or
// becomes a renaming of wires, and no such wire is kept in memory.
// Exchanges of those merges that feed no slot below min(k + 1, m) are
// dropped too.

// Columns per pass: eight share each exchange's reading of its two wire
// numbers and give the processor independent work; four measured about the
// same, with less room on the stack.
constexpr std::int32_t kLanes = 8;


constexpr std::int32_t kMostWires = 256;  // a power of two, at least kMostShortRows
static_assert(kMostWires >= kMostShortRows, "the network spans every row");
// Batcher's network on 256 wires has 3839 exchanges.
constexpr std::int32_t kMostExchanges = 3839;

// A NaN key at row k or later never enters the heap, so it changes no
// result; in the network it stands in as the greatest finite double, which
// +Inf is clamped to as well. Its untagged part is at least every key's, so
// when the untagged part of sorted slot min(k, m - 1) is strictly less, no
// stand-in is among the slots checked, and the argument above holds for the
// keys that are not NaN.
constexpr double kNaNStandIn = std::numeric_limits<double>::max();

// The network in registers first tries the keys rounded to floats, four
// columns a register in place of two: the stand-in is the greatest finite
// float, and the wires are at most the rows merged in registers.
constexpr float kFloatStandIn = std::numeric_limits<float>::max();
constexpr std::int32_t kMostFloatWires = 64;

// A pass whose floats lose a column that the doubles answer (keys too close
// for floats), or whose floats answer no column at all (ties, which the
// doubles refuse as well), is a loss. A loss after a loss, with no pass the
// floats answered in between, sends the next passes straight to the
// doubles, 1, 3, 7... of them, up to this many. (Keys 0..9, ms, alternating
// runs, without and with the floats answering nothing counted as a loss:
// m = 64, k = 32: 30.2 against 28.6; m = 32, k = 16: 16.0 against 15.5, as
// without the floats.) A lone loss sends none: uniform keys lose about one
// pass in 40 at m = 64, k = 32, each on its own, and sending the next pass
// to the doubles as well cost 2 to 3 % there.
constexpr std::int32_t kMostFloatPassesSkipped = 64;

struct Exchange {
    std::uint16_t low;   // gets the smaller key
    std::uint16_t high;  // gets the greater key
};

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

#if defined(COLPICK_SSE2)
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

#if defined(COLPICK_SSE2)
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

// A register of wire lanes: two keys as doubles, or four as floats.
inline __m128d loadLanes(const double* at) { return _mm_load_pd(at); }
inline __m128 loadLanes(const float* at) { return _mm_load_ps(at); }
inline void storeLanes(double* at, __m128d lanes) { _mm_store_pd(at, lanes); }
inline void storeLanes(float* at, __m128 lanes) { _mm_store_ps(at, lanes); }
inline __m128d broadcastLanes(double x) { return _mm_set1_pd(x); }
inline __m128 broadcastLanes(float x) { return _mm_set1_ps(x); }
inline __m128d lanesMin(__m128d a, __m128d b) { return _mm_min_pd(a, b); }
inline __m128 lanesMin(__m128 a, __m128 b) { return _mm_min_ps(a, b); }
inline __m128d lanesMax(__m128d a, __m128d b) { return _mm_max_pd(a, b); }
inline __m128 lanesMax(__m128 a, __m128 b) { return _mm_max_ps(a, b); }

inline __m128d lanesAnd(__m128d a, __m128d b) { return _mm_and_pd(a, b); }
inline __m128 lanesAnd(__m128 a, __m128 b) { return _mm_and_ps(a, b); }
inline __m128d lanesLess(__m128d a, __m128d b) { return _mm_cmplt_pd(a, b); }
inline __m128 lanesLess(__m128 a, __m128 b) { return _mm_cmplt_ps(a, b); }
inline unsigned laneBits(__m128d lanes) { return static_cast<unsigned>(_mm_movemask_pd(lanes)); }
inline unsigned laneBits(__m128 lanes) { return static_cast<unsigned>(_mm_movemask_ps(lanes)); }
template <typename Lanes>
Lanes everyBitSet();
template <>
inline __m128d everyBitSet<__m128d>() { return _mm_castsi128_pd(_mm_set1_epi32(-1)); }
template <>
inline __m128 everyBitSet<__m128>() { return _mm_castsi128_ps(_mm_set1_epi32(-1)); }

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

#if defined(COLPICK_SSE2)
constexpr bool kHaveRegisterMerges = true;
#else
constexpr bool kHaveRegisterMerges = false;
#endif

#if defined(COLPICK_SSE2)
// ---------------------------------------------------------------- merges in registers
//
// For 32 or 64 wires and k up to half of them, the merges after the sorted
// blocks run as bitonic merges on groups of wires loaded into registers
// (two columns a register), in place of the exchanges through memory one at
// a time. Two sorted runs A and B of L wires merge by a flip, A[i] against
// B[L-1-i], which leaves the L smallest keys in A and the L greatest in B,
// each half bitonic; each half is then sorted by half-cleaners of distances
// L/2 down to 1. Where only the K smallest keys (K a power of two, at least
// k) are wanted, runs of K merge keeping A alone; the greatest keys of each
// flip fold into a running minimum, which is the (K+1)-th smallest key when
// the flips are done (each flip keeps the K smallest of its runs, so every
// key of the K smallest overall is kept and every other key is folded).
// The keys are tagged and so distinct; the result is the same sorted K
// smallest and (K+1)-th key as the full network gives.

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

// Merges the sorted runs of 16 wires at `a` and at `a + 16` into one sorted
// run of 32. (Runs merged whole are shorter than the K kept, which is at
// most 32, so they are always blocks of 16.) The flip and the first
// half-cleaner of each half go in one pass: flipped pair (A[i], B[15-i])
// and (A[i+8], B[7-i]) hold both ends of A's distance-8 exchange and of
// B's, so each wire is loaded and stored once before the groups of eight.
// (With mergeSmallest's one pass below, uniform keys, time as a share of a
// pass a step and one chain of folds: m = 64, k = 32: 0.84 to 0.89; m = 32,
// k = 16: 0.91 to 0.95; k = m / 4: 0.91 to 0.97.)
template <typename Key>
inline void mergeSixteens(Key* a, std::ptrdiff_t stride) {
    Key* b = a + 16 * stride;
    // Invariant: the wires of iterations 0..i-1 are flipped and past their
    // distance-8 exchange.
    for (std::int32_t i = 0; i < 8; ++i) {
        auto a0 = loadLanes(a + i * stride);
        auto a1 = loadLanes(a + (i + 8) * stride);
        auto b0 = loadLanes(b + (7 - i) * stride);
        auto b1 = loadLanes(b + (15 - i) * stride);
        exchangeLanes(a0, b1);
        exchangeLanes(a1, b0);
        exchangeLanes(a0, a1);
        exchangeLanes(b0, b1);
        storeLanes(a + i * stride, a0);
        storeLanes(a + (i + 8) * stride, a1);
        storeLanes(b + (7 - i) * stride, b0);
        storeLanes(b + (15 - i) * stride, b1);
    }
    cleanGroups(a, stride, 32);
}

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

int popCount(unsigned x) {
    int count = 0;
    for (; x != 0; x &= x - 1) {
        ++count;
    }
    return count;
}

int bitWidthOf(std::uint32_t x) {
    int width = 0;
    for (; x != 0; x >>= 1) {
        ++width;
    }
    return width;
}

class SortingNetwork {
public:
    SortingNetwork(std::int32_t m, std::int32_t k)
        : m_(m), k_(k), needed_(std::min(k + 1, m)),
          rowMask_((std::uint64_t{1} << bitWidthOf(static_cast<std::uint32_t>(m - 1))) - 1),
          inRegisters_(mergesShortColumnsInRegisters(m, k)) {
        build();
    }

    bool mergesInRegisters() const { return inRegisters_; }

    // The passes answered on the keys rounded to floats; their columns are
    // those answered of these passes.
    std::ptrdiff_t floatPasses() const { return floatPasses_; }

    // Selects the columns keys[0..lanes-1] (each m keys, one after another)
    // into values and rows (k a column); returns a bit for each column it
    // answered, the others are left untouched for the heap.
    unsigned select(const double* keys, std::int32_t lanes, double* values, double* rows) {
        const double* columns[kLanes];
        for (std::int32_t c = 0; c < kLanes; ++c) {
            // Missing columns repeat the last one; their results are not written.
            columns[c] = keys + static_cast<std::size_t>(std::min(c, lanes - 1)) * static_cast<std::size_t>(m_);
        }
#if defined(COLPICK_SSE2)
        unsigned lost = 0;  // columns the floats did not answer
        bool floatsAnsweredNone = false;
        if (inRegisters_ && lanes == kLanes && floatPassesToSkip_ > 0) {
            --floatPassesToSkip_;
        } else if (inRegisters_ && lanes == kLanes) {
            const unsigned floatNaN = tagFloatBlocks(columns);
            mergeInRegisters(floatWire_);
            const unsigned answered = writeAllFloatColumns(columns, values, rows) & ~floatNaN;
            lost = ~(answered | floatNaN) & ((1U << kLanes) - 1);
            floatsAnsweredNone = answered == 0;
            if (lost == 0) {
                floatSkipAfterLoss_ = 0;
                ++floatPasses_;
                return answered;
            }
        }
#endif
        const unsigned nan = tagBlocks(columns);
#if defined(COLPICK_SSE2)
        if (inRegisters_) {
            mergeInRegisters(wire_);
        } else {
            runExchanges();
        }
#else
        runExchanges();
#endif
#if defined(COLPICK_SSE2)
        if (lanes == kLanes) {
            // The doubles write every column again, and answer alone for
            // this pass: a column the floats answered may be one the doubles
            // refuse, which the heap then writes.
            const unsigned answered = writeAllColumns(columns, values, rows) & ~nan;
            if ((answered & lost) != 0 || floatsAnsweredNone) {
                floatPassesToSkip_ = floatSkipAfterLoss_;
                floatSkipAfterLoss_ = std::min(2 * floatSkipAfterLoss_ + 1, kMostFloatPassesSkipped);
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

private:
    void build() {
        std::int32_t wires = 1;
        while (wires < m_) {
            wires *= 2;
        }
        wires_ = wires;
        if (inRegisters_) {
            // mergeInRegisters leaves the sorted ranks 0..k in wires 0..k.
            kept_ = kBlockRows;
            while (kept_ < k_) {
                kept_ *= 2;
            }
            for (std::int32_t r = 0; r < needed_; ++r) {
                output_[r] = static_cast<std::uint16_t>(r);
            }
            count_ = 0;
            return;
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

    // Fills wire[i][c] with row i of column c, tagged, each aligned block of
    // kBlockRows wires sorted; returns a bit for each column in which a key
    // of the first k rows is NaN.
    unsigned tagBlocks(const double* const* columns) {
        const std::uint64_t keep = ~rowMask_;
#if defined(COLPICK_SSE2)
        const __m128d keepMask = _mm_castsi128_pd(_mm_set1_epi64x(static_cast<long long>(keep)));
        const __m128d greatest = _mm_set1_pd(kNaNStandIn);
        const __m128d least = _mm_set1_pd(-kNaNStandIn);
        // Rows past m: above every tagged key, which is finite.
        const __m128d pad = _mm_set1_pd(std::numeric_limits<double>::infinity());
        // The tagged key of row `row` in two lanes. A minimum returns its
        // second operand when the first is NaN, so NaN becomes the stand-in.
        const auto tag = [&](__m128d x, std::int32_t row) {
            const __m128d clamped = _mm_max_pd(_mm_min_pd(x, greatest), least);
            return _mm_or_pd(_mm_and_pd(clamped, keepMask), _mm_castsi128_pd(_mm_set1_epi64x(row)));
        };
        constexpr auto kWires = std::make_index_sequence<kBlockRows / 2>{};
        unsigned nan = 0;
        // Invariant: lanes 0..c-1 of every wire are filled.
        for (std::int32_t c = 0; c < kLanes; c += 2) {
            const double* left = columns[c];
            const double* right = columns[c + 1];
            __m128d unordered = _mm_setzero_pd();
            std::int32_t b = 0;
            // Invariant: lanes c, c + 1 of wires 0..b-1 are filled and sorted
            // by blocks.
            for (; b + kBlockRows <= m_; b += kBlockRows) {
                __m128d wire[kBlockRows];
                forEachWire([&](auto half) {
                    constexpr std::int32_t i = 2 * static_cast<std::int32_t>(decltype(half)::value);
                    const __m128d x = _mm_loadu_pd(left + b + i);
                    const __m128d y = _mm_loadu_pd(right + b + i);
                    wire[i] = tag(_mm_unpacklo_pd(x, y), b + i);
                    wire[i + 1] = tag(_mm_unpackhi_pd(x, y), b + i + 1);
                }, kWires);
                sortBlock(wire);
                forEachWire([&](auto half) {
                    constexpr std::int32_t i = 2 * static_cast<std::int32_t>(decltype(half)::value);
                    _mm_store_pd(wire_[b + i] + c, wire[i]);
                    _mm_store_pd(wire_[b + i + 1] + c, wire[i + 1]);
                }, kWires);
            }
            if (b < m_) {
                // The last block, rows b..m-1 and pads, whose reads stay in
                // the columns.
                __m128d wire[kBlockRows];
                forEachWire([&](auto half) {
                    constexpr std::int32_t i = 2 * static_cast<std::int32_t>(decltype(half)::value);
                    if (b + i + 2 <= m_) {
                        const __m128d x = _mm_loadu_pd(left + b + i);
                        const __m128d y = _mm_loadu_pd(right + b + i);
                        wire[i] = tag(_mm_unpacklo_pd(x, y), b + i);
                        wire[i + 1] = tag(_mm_unpackhi_pd(x, y), b + i + 1);
                    } else if (b + i < m_) {
                        wire[i] = tag(_mm_set_pd(right[b + i], left[b + i]), b + i);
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
                        _mm_store_pd(wire_[b + i] + c, wire[i]);
                    }
                    if (b + i + 1 < m_) {
                        _mm_store_pd(wire_[b + i + 1] + c, wire[i + 1]);
                    }
                }, kWires);
            }
            // Invariant: `unordered` is set in the lanes whose rows 0..i-1
            // hold a NaN.
            std::int32_t i = 0;
            for (; i + 2 <= k_; i += 2) {
                const __m128d x = _mm_loadu_pd(left + i);
                const __m128d y = _mm_loadu_pd(right + i);
                unordered = _mm_or_pd(unordered, _mm_cmpunord_pd(_mm_unpacklo_pd(x, y), _mm_unpackhi_pd(x, y)));
            }
            if (i < k_) {
                const __m128d x = _mm_set_pd(right[i], left[i]);
                unordered = _mm_or_pd(unordered, _mm_cmpunord_pd(x, x));
            }
            nan |= static_cast<unsigned>(_mm_movemask_pd(unordered)) << c;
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

#if defined(COLPICK_SSE2)
    // Fills floatWire_[i][c] with row i of column c as a tagged float, each
    // aligned block of kBlockRows wires sorted: the key rounded to the
    // nearest float, clamped to the finite floats (NaN taken as the
    // stand-in), its low tag bits replaced by the row. Rounding and clamping
    // are non-decreasing, so the argument for the tagged doubles holds for
    // these as well, on coarser keys, four columns a register: where the
    // untagged floats strictly increase, so do the keys.
    // Returns a bit for each column in which a key of the first k rows is NaN.
    unsigned tagFloatBlocks(const double* const* columns) {
        const __m128 keepMask = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(~static_cast<std::uint32_t>(rowMask_))));
        const __m128 greatest = _mm_set1_ps(kFloatStandIn);
        const __m128 least = _mm_set1_ps(-kFloatStandIn);
        const __m128 pad = _mm_set1_ps(std::numeric_limits<float>::infinity());
        // Rows r and r + 1 of the four columns at `at`, as floats: rows at or
        // past m are the pad (never asked for in a whole block).
        const auto pairOf = [&](const double* const* at, std::int32_t r, bool whole, __m128& first, __m128& second) {
            __m128 part[4];
            for (int q = 0; q < 4; ++q) {
                const __m128d keys = whole || r + 2 <= m_ ? _mm_loadu_pd(at[q] + r)
                                                          : _mm_set_pd(std::numeric_limits<double>::infinity(), at[q][r]);
                part[q] = _mm_cvtpd_ps(keys);
            }
            const __m128 low = _mm_movelh_ps(part[0], part[1]);
            const __m128 high = _mm_movelh_ps(part[2], part[3]);
            first = _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
            second = _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
        };
        // A minimum returns its second operand when the first is NaN, so
        // NaN becomes the stand-in.
        const auto tag = [&](__m128 x, std::int32_t row) {
            const __m128 clamped = _mm_max_ps(_mm_min_ps(x, greatest), least);
            return _mm_or_ps(_mm_and_ps(clamped, keepMask), _mm_castsi128_ps(_mm_set1_epi32(row)));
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
        const auto tagBlock = [&](const double* const* at, std::int32_t c, std::int32_t b, __m128& unordered,
                                  auto whole, auto checked) {
            constexpr bool kWhole = decltype(whole)::value;
            constexpr int kChecked = decltype(checked)::value;
            __m128 wire[kBlockRows];
            forEachWire([&](auto half) {
                constexpr std::int32_t i = 2 * static_cast<std::int32_t>(decltype(half)::value);
                __m128 x;
                __m128 y;
                if (kWhole || b + i < m_) {
                    pairOf(at, b + i, kWhole, x, y);
                } else {
                    x = pad;
                    y = pad;
                }
                if (kChecked == 1 || (kChecked == 2 && b + i < k_)) {
                    unordered = _mm_or_ps(unordered, _mm_cmpunord_ps(x, x));
                }
                if (kChecked == 1 || (kChecked == 2 && b + i + 1 < k_)) {
                    unordered = _mm_or_ps(unordered, _mm_cmpunord_ps(y, y));
                }
                wire[i] = kWhole || b + i < m_ ? tag(x, b + i) : pad;
                wire[i + 1] = kWhole || b + i + 1 < m_ ? tag(y, b + i + 1) : pad;
            }, kWires);
            sortBlock(wire);
            forEachWire([&](auto half) {
                constexpr std::int32_t i = 2 * static_cast<std::int32_t>(decltype(half)::value);
                if (kWhole || b + i < m_) {
                    _mm_store_ps(floatWire_[b + i] + c, wire[i]);
                }
                if (kWhole || b + i + 1 < m_) {
                    _mm_store_ps(floatWire_[b + i + 1] + c, wire[i + 1]);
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
            __m128 unordered = _mm_setzero_ps();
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
            nan |= static_cast<unsigned>(_mm_movemask_ps(unordered)) << c;
        }
        return nan;
    }

    // Writes the k results of columns c..c+3 (at `columns`) from their
    // sorted tagged floats. Four ranks of the four columns at a time are
    // turned in registers so that each column's ranks lie together; then
    // each column's values and rows go out two at a time, one column after
    // another, in place of one store a key spread over four columns (uniform
    // keys, m = 64, k = 32, time as a share of the stores a key: 0.88 to
    // 0.92; m = 32 and 64, k = m / 4 and m = 32, k = 16: even). The ranks
    // read past k up to a multiple of four are wires of the network all the
    // same (k is at most half the wires), and are not written.
    void writeFloatQuad(const double* const* columns, std::int32_t c, __m128i tagMask, __m128i lastRow,
                        double* values, double* rows) const {
        alignas(16) std::int32_t rowsOf[4][kMostFloatWires];
        // Invariant: ranks 0..r-1 of the four columns are in rowsOf.
        for (std::int32_t r = 0; r < k_; r += 4) {
            __m128i t[4];
            for (int i = 0; i < 4; ++i) {
                t[i] = _mm_min_epi16(_mm_and_si128(_mm_castps_si128(_mm_load_ps(floatWire_[r + i] + c)), tagMask),
                                     lastRow);
            }
            const __m128i low01 = _mm_unpacklo_epi32(t[0], t[1]);
            const __m128i low23 = _mm_unpacklo_epi32(t[2], t[3]);
            const __m128i high01 = _mm_unpackhi_epi32(t[0], t[1]);
            const __m128i high23 = _mm_unpackhi_epi32(t[2], t[3]);
            _mm_store_si128(reinterpret_cast<__m128i*>(rowsOf[0] + r), _mm_unpacklo_epi64(low01, low23));
            _mm_store_si128(reinterpret_cast<__m128i*>(rowsOf[1] + r), _mm_unpackhi_epi64(low01, low23));
            _mm_store_si128(reinterpret_cast<__m128i*>(rowsOf[2] + r), _mm_unpacklo_epi64(high01, high23));
            _mm_store_si128(reinterpret_cast<__m128i*>(rowsOf[3] + r), _mm_unpackhi_epi64(high01, high23));
        }
        const auto k = static_cast<std::size_t>(k_);
        const __m128d one = _mm_set1_pd(1.0);
        const std::int32_t pairs = k_ / 2;
        for (int q = 0; q < 4; ++q) {
            const double* column = columns[q];
            const std::int32_t* of = rowsOf[q];
            double* out = values + static_cast<std::size_t>(c + q) * k;
            double* outRows = rows == nullptr ? nullptr : rows + static_cast<std::size_t>(c + q) * k;
            // Invariant: ranks 0..2p-1 of this column are written.
            for (std::int32_t p = 0; p < pairs; ++p) {
                const __m128d picked = _mm_loadh_pd(_mm_load_sd(column + of[2 * p]), column + of[2 * p + 1]);
                _mm_storeu_pd(out + 2 * p, picked);
                if (outRows != nullptr) {
                    const __m128i two = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(of + 2 * p));
                    _mm_storeu_pd(outRows + 2 * p, _mm_add_pd(_mm_cvtepi32_pd(two), one));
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

    // writeAllColumns for the tagged floats.
    unsigned writeAllFloatColumns(const double* const* columns, double* values, double* rows) const {
        constexpr std::int32_t kQuads = kLanes / 4;
        const __m128 keep = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(~static_cast<std::uint32_t>(rowMask_))));
        const __m128i tagMask = _mm_set1_epi32(static_cast<int>(rowMask_));
        const unsigned unique = uniqueColumns<kQuads>(
            [this](std::int32_t r) { return floatWire_[r]; }, needed_, keep, _mm_set1_ps(kFloatStandIn));
        // Tags are below 2^16, so a minimum of 16-bit words clamps them (the
        // other words are zero on both sides).
        const __m128i lastRow = _mm_set1_epi32(m_ - 1);
        // Invariant: the columns before 4g are written.
        for (std::int32_t g = 0; g < kQuads; ++g) {
            writeFloatQuad(columns + 4 * g, 4 * g, tagMask, lastRow, values, rows);
        }
        return unique;
    }
#endif

#if defined(COLPICK_SSE2)
    // The merges after the tagged blocks for a network in registers: the
    // k + 1 smallest keys of every column, sorted, in wires 0..k.
    template <typename Key>
    void mergeInRegisters(Key (*wire)[kLanes]) {
        constexpr std::int32_t kPerRegister = static_cast<std::int32_t>(16 / sizeof(Key));
        const auto pad = broadcastLanes(std::numeric_limits<Key>::infinity());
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
            Key* base = wire[0] + c;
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

    void runExchanges() {
        // Invariant: the exchanges before e are done.
        for (std::int32_t e = 0; e < count_; ++e) {
            double* low = wire_[exchange_[e].low];
            double* high = wire_[exchange_[e].high];
#if defined(COLPICK_SSE2)
            for (std::int32_t c = 0; c < kLanes; c += 2) {
                const __m128d a = _mm_load_pd(low + c);
                const __m128d b = _mm_load_pd(high + c);
                _mm_store_pd(low + c, _mm_min_pd(a, b));
                _mm_store_pd(high + c, _mm_max_pd(a, b));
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

#if defined(COLPICK_SSE2)
    // For a full pass: writes every column's result, with the sorted slots
    // read whole (reading one lane of a slot just stored whole would wait for
    // the store), and returns a bit for each column whose result is unique.
    // The caller sends the others to the heap, which writes them again.
    // Every tag is a row below m; the rows are clamped below m all the same,
    // so that no key can make a read leave its column.
    unsigned writeAllColumns(const double* const* columns, double* values, double* rows) const {
        constexpr std::int32_t kPairs = kLanes / 2;
        const __m128d keep = _mm_castsi128_pd(_mm_set1_epi64x(static_cast<long long>(~rowMask_)));
        const __m128i tagMask = _mm_set1_epi64x(static_cast<long long>(rowMask_));
        const unsigned unique = uniqueColumns<kPairs>(
            [this](std::int32_t r) { return wire_[output_[r]]; }, needed_, keep, _mm_set1_pd(kNaNStandIn));
        const auto k = static_cast<std::size_t>(k_);
        // Tags are below 2^16, so a minimum of 16-bit words clamps them (the
        // other words are zero on both sides).
        const __m128i lastRow = _mm_set1_epi64x(m_ - 1);
        // A row r below 2^52 as the bits of 2^52 + r, less 2^52 - 1: r + 1,
        // both lanes at once and exactly.
        const __m128d twoTo52 = _mm_castsi128_pd(_mm_set1_epi64x(0x4330000000000000LL));
        const __m128d lessOne = _mm_sub_pd(twoTo52, _mm_set1_pd(1.0));
        for (std::int32_t r = 0; r < k_; ++r) {
            for (std::int32_t g = 0; g < kPairs; ++g) {
                const __m128i tags = _mm_min_epi16(
                    _mm_and_si128(_mm_castpd_si128(_mm_load_pd(wire_[output_[r]] + 2 * g)), tagMask), lastRow);
                const auto row0 = static_cast<std::uint32_t>(_mm_cvtsi128_si32(tags));
                const auto row1 = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(tags, tags)));
                detail::copyBits(values + static_cast<std::size_t>(2 * g) * k + static_cast<std::size_t>(r),
                                 columns[2 * g] + row0);
                detail::copyBits(values + static_cast<std::size_t>(2 * g + 1) * k + static_cast<std::size_t>(r),
                                 columns[2 * g + 1] + row1);
                if (rows != nullptr) {
                    const __m128d counted = _mm_sub_pd(_mm_or_pd(_mm_castsi128_pd(tags), twoTo52), lessOne);
                    _mm_storel_pd(rows + static_cast<std::size_t>(2 * g) * k + static_cast<std::size_t>(r), counted);
                    _mm_storeh_pd(rows + static_cast<std::size_t>(2 * g + 1) * k + static_cast<std::size_t>(r), counted);
                }
            }
        }
        return unique;
    }
#endif

    // Writes column c's result when it is unique; false otherwise.
    bool writeColumn(const double* column, std::int32_t c, double* values, double* rows) const {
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

    std::int32_t m_;
    std::int32_t k_;
    std::int32_t needed_;     // min(k + 1, m): the sorted slots that must increase
    std::uint64_t rowMask_;   // the tag bits
    bool inRegisters_;        // mergeInRegisters in place of the exchanges
    std::int32_t wires_ = 0;  // m rounded up to a power of two
    std::int32_t kept_ = 0;   // for mergeInRegisters: k rounded up to a power of two, at least a block
    std::int32_t count_ = 0;  // exchanges kept
    Exchange exchange_[kMostExchanges];
    std::uint16_t output_[kMostShortRows];  // the wire slot of each sorted rank
    alignas(16) double wire_[kMostShortRows][kLanes];
    alignas(16) float floatWire_[kMostFloatWires][kLanes];
    // Passes left, and passes to leave after the next loss, before the
    // tagged floats are tried again (see select).
    std::int32_t floatPassesToSkip_ = 0;
    std::int32_t floatSkipAfterLoss_ = 0;
    std::ptrdiff_t floatPasses_ = 0;
};

}  // namespace

// The network compares every row with others about log2(m)^2 / 4 times,
// however small k is. For a few selected rows the insertion way
// (smallest_few.h) finds the same unique results with 2k + 1 minimums and
// maximums a row and no pass to find the rows: distinct keys, ns a key,
// insertion against network: m = 8, k = 4: 1.9 against 2.4; m = 16, k = 2:
// 0.9 against 2.1; m = 64, k = 4: 1.1 against 3.4. The network takes the
// larger k.
bool sortsShortColumns(std::int32_t, std::int32_t k) {
    return k > kMostInsertedRows;
}

// The network's merges in registers (SortingNetwork::mergeInRegisters)
// against its exchanges through memory, uniform keys, 4e6 keys, median ms,
// alternating runs on a busy machine: m = 64, k = 32: 11.9 against 13.1 to
// 13.5; k = 16: 8.3 against 9.6 to 13.4; m = 32, k = 16: 8.8 against 9.1 to
// 12.2; m = 56, k = 28 and m = 24, k = 12: even. The rows past m, above
// half of them padded, cost the merges more where m is just past a power
// of two; not measured below m / 4.
constexpr std::int32_t kFewestRowsMergedInRegisters = 17;
constexpr std::int32_t kMostRowsMergedInRegisters = 64;
constexpr std::int32_t kShareMergedInRegisters = 4;

bool mergesShortColumnsInRegisters(std::int32_t m, std::int32_t k) {
    std::int32_t wires = 1;
    while (wires < m) {
        wires *= 2;
    }
    return kHaveRegisterMerges && sortsShortColumns(m, k) && m >= kFewestRowsMergedInRegisters &&
           m <= kMostRowsMergedInRegisters && k >= m / kShareMergedInRegisters && k <= wires / 2;
}

bool insertsShortColumns(std::int32_t k) {
    return k >= 2 && k <= kMostInsertedRows;
}

namespace {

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

}  // namespace

// Where the heaps stepped in lockstep pay, measured on integers 0..9 as a
// ratio to std::partial_sort (n = 2e6 / m columns):
//   * k = 2 steps every row of four columns; past kMostRowsForTwoInLockstep
//     rows the scan by blocks of one column at a time (selectTwo) passes over
//     more: m = 64 0.45 against 0.63 for selectTwo, m = 128 0.84 against 0.62
//     (distinct keys: m = 64 0.41 against 0.67, m = 128 0.81 against 0.70);
//     with the pairs of columns passing over blocks each on its own, still
//     m = 128 0.85 to 0.95 against 0.66, m = 256 0.85 to 0.9 against 0.65;
//   * k = 3, 4, keys as doubles: for every short column, m = 64: 0.69
//     against 1.22 for the stack heap; m = 128, k = 3: 0.79 against 0.83 for
//     the column driver;
//   * 5 <= k <= 16, coded keys: up to kMostRowsForCodesInLockstep rows, m =
//     64: 0.58 to 0.92 against 0.85 to 1.18 for the stack heap and the
//     stepped heaps; m = 128, k = 5 to 8, where the coding pass weighs: 0.9
//     to 1.3 against 0.88 to 1.0.
constexpr std::int32_t kMostRowsForTwoInLockstep = 64;
constexpr std::int32_t kMostRowsForDoublesInLockstep = kMostShortRows;
constexpr std::int32_t kMostRowsForCodesInLockstep = 64;

// Small integer keys, eight columns a register (narrow_lane_heaps.h), for
// every short column with 5 <= k <= 32, before the ways below: integers 0..9,
// ratio to std::partial_sort, m = 16, k = 8: 0.17 against 0.44; m = 32,
// k = 8: 0.18 against 0.49, k = 16: 0.16 against 0.45; m = 64, k = 16: 0.19
// against 0.55, k = 32: 0.25 against 0.64; m = 128, k = 32: 0.33 against
// 0.72. A column that does not code costs one pass over its keys (uniform
// keys, which the network answers but for a few: no change measured).
constexpr std::int32_t kMostRowsForNarrowInLockstep = kMostShortRows;

bool stepsNarrowInLockstep(std::int32_t m, std::int32_t k) {
    return NarrowLaneHeaps::kInRegisters && k >= NarrowLaneHeaps::kFewestSlots &&
           k <= NarrowLaneHeaps::kMostSlots && m <= kMostRowsForNarrowInLockstep;
}

bool stepsInLockstep(std::int32_t m, std::int32_t k) {
    if (k == 2) {
        return m <= kMostRowsForTwoInLockstep;
    }
    if (k >= 3 && k < LaneHeaps::kFewestCodedSlots) {
        return m <= kMostRowsForDoublesInLockstep;
    }
    return k >= 3 && k <= LaneHeaps::kMostCodedSlots && m <= kMostRowsForCodesInLockstep;
}

// Measured against the column driver selectColumns (see the benchmark in
// this folder): up to 64 rows this path is faster for every k; past that its
// heap for 5 <= k < m / 8 loses to the driver's selection below a carried
// threshold (m = 128, k = 8: 10.3 ns a key against 6.3), while for k >= m / 8
// the network wins (m = 256, k = 128: 7.5 against 12.0). For k <= 4 the
// insertion way wins on distinct keys (ns a key, m = 128, k = 3: 1.3 against
// 3.1; m = 256, k = 4: 1.2 against 2.8) and the heaps in lockstep are about
// even on keys 0..9 (m = 128, k = 3: 1.5 against 1.7; m = 256, k = 3: 1.25
// against 0.95, k = 4: 1.5 against 1.3).
constexpr std::int32_t kMostRowsAlwaysShort = 64;
constexpr std::int32_t kShortShare = 8;

bool shortColumnsPay(std::int32_t m, std::int32_t k) {
    return m <= kMostShortRows && (m <= kMostRowsAlwaysShort || k <= kMostInsertedRows || k >= m / kShortShare);
}

ShortColumnCounts selectShortColumns(const double* keys, std::int32_t m, std::ptrdiff_t n,
                                     std::int32_t k, double* values, double* rows) {
    ShortColumnCounts counts;
    if (k == 0) {
        return counts;
    }
    const auto rowCount = static_cast<std::size_t>(m);
    const auto keptCount = static_cast<std::size_t>(k);
    if (k == 1) {
        const std::ptrdiff_t ahead = columnsToFetchAhead(m);
        for (std::ptrdiff_t j = 0; j < n; ++j) {
            if (ahead > 0 && j + ahead < n) {
                fetchColumn(keys + static_cast<std::size_t>(j + ahead) * rowCount, m);
            }
            selectFirstMinimum(keys + static_cast<std::size_t>(j) * rowCount, m, values + j,
                               rows == nullptr ? nullptr : rows + j);
        }
        counts.inRegisters = n;
        return counts;
    }
    std::optional<SortingNetwork> network;
    if (sortsShortColumns(m, k)) {
        network.emplace(m, k);
    }
    const bool inserts = insertsShortColumns(k);
    const EqualKeysOrder equalOrder(m, k);
    // Columns that need the heap, from kFewestForSteppedHeaps selected rows,
    // are stepped four at a time (their writes wait for the batch, or the
    // flush below); without room for it, each column has its own heap.
    std::optional<TieHeap> steppedHeaps;
    if (k >= kFewestForSteppedHeaps) {
        try {
            steppedHeaps.emplace(ColumnShape{m, k}, rows != nullptr);
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        }
    }
    std::optional<LaneHeaps> laneHeaps;
    if (stepsInLockstep(m, k)) {
        laneHeaps.emplace(ColumnShape{m, k});
    }
    std::optional<NarrowLaneHeaps> narrowHeaps;
    if (stepsNarrowInLockstep(m, k)) {
        narrowHeaps.emplace(ColumnShape{m, k});
    }
    std::int32_t skipAfterFailure = 0;
    std::int32_t passesToSkip = 0;
    // Invariant: columns 0..j-1 are written.
    for (std::ptrdiff_t j = 0; j < n; j += kLanes) {
        const auto lanes = static_cast<std::int32_t>(std::min<std::ptrdiff_t>(kLanes, n - j));
        const double* first = keys + static_cast<std::size_t>(j) * rowCount;
        double* firstValues = values + static_cast<std::size_t>(j) * keptCount;
        double* firstRows = rows == nullptr ? nullptr : rows + static_cast<std::size_t>(j) * keptCount;
        unsigned answered = 0;
        if ((network || inserts) && passesToSkip > 0) {
            --passesToSkip;
        } else if (network || inserts) {
            // The network in registers spends so little on a key that the
            // next pass's columns must be asked for ahead (uniform keys, ms,
            // alternating runs: m = 64, k = 32: 11.2 to 11.6 against 13.2 to
            // 14.8; m = 32, k = 16: 7.9 against 9.6).
            if (network && network->mergesInRegisters() && j + 2 * kLanes <= n) {
                fetchColumn(first + kLanes * rowCount, kLanes * m);
            }
            const std::ptrdiff_t floatPasses = network ? network->floatPasses() : 0;
            answered = inserts ? insertSmallest(first, lanes, m, k, firstValues, firstRows)
                               : network->select(first, lanes, firstValues, firstRows);
            if (network && network->floatPasses() != floatPasses) {
                counts.sortedAsFloats += popCount(answered);
            }
            if (answered == 0) {
                skipAfterFailure = std::min(2 * skipAfterFailure + 1, kMostPassesSkipped);
                passesToSkip = skipAfterFailure;
            } else {
                skipAfterFailure = 0;
            }
        }
        for (std::int32_t c = 0; c < lanes; ++c) {
            if ((answered >> c & 1U) != 0) {
                ++(inserts ? counts.inserted : counts.sorted);
                counts.sortedInRegisters += network && network->mergesInRegisters() ? 1 : 0;
                continue;
            }
            const auto offset = static_cast<std::size_t>(c);
            const double* column = first + offset * rowCount;
            double* columnValues = firstValues + offset * keptCount;
            double* columnRows = firstRows == nullptr ? nullptr : firstRows + offset * keptCount;
            if (narrowHeaps && narrowHeaps->trySelect(column, columnValues, columnRows)) {
                continue;
            }
            if (laneHeaps) {
                laneHeaps->select(column, columnValues, columnRows);
            } else if (k == 2) {
                selectTwo(column, m, columnValues, columnRows);
                ++counts.inRegisters;
            } else if (steppedHeaps) {  // it finds equal keys' fixed order itself
                steppedHeaps->select(column, columnValues, columnRows);
                ++counts.heap;
            } else {
                selectByHeap(column, m, k, equalOrder, columnValues, columnRows);
                ++counts.heap;
            }
        }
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
    if (steppedHeaps) {
        steppedHeaps->flush();
    }
    return counts;
}

}  // namespace colpick
