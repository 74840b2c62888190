#include "selection/heap/batched_heap.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "selection/heap/batched_scans.h"
#include "selection/heap/batched_settles.h"
#include "selection/heap/coarse_codes.h"
#include "selection/known_orders.h"
#include "selection/heap/paired_settles.h"
#include "selection/target.h"
#include "selection/vector128.h"

namespace colpick {
namespace {

using namespace batched;

using KeyedLess = KeyedRowBefore;

// The bits of a packed entry, its code above its row: half the bytes of an
// 8-byte entry, where they suffice (integers 0..999 in 1e5 rows, 10 bits of
// grid code and 17 of row: 1.07 times faster at k = m, 1.03 at k = m / 10).
// Keeping the codes apart from the rows, in arrays of 16 or 32 bits, was
// slower than 8-byte entries (1.13 to 1.3 times, keys rounded to 24 bits and
// integers 0..999): the row moves cost more than the narrower codes save.
constexpr int kPackedBits = 32;


// How the heap of one kind of entry reads its column and its root.
struct CodedColumns {
    const KeyCode* codes;
    std::uint64_t entry(int lane, const double* column, RowNumber row) const {
        return codes[lane].entry(column[row], row);
    }
    double key(int lane, std::uint64_t entry) const { return codes[lane].value(entry); }
};

// The key of a narrow code, under either coding.
inline double keyOfCode(const KeyCode& coder, std::uint32_t code) { return coder.narrowCodeValue(code); }
inline double keyOfCode(const Grid& coder, std::uint32_t code) { return coder.narrowCodeValue(code); }

// Entries of 4 bytes, the code above the row, for columns whose code and
// row fit in 32 bits together; compared as CodedLess compares 8 bytes. Their
// codes, below 2^31, are made and read back narrow.
template <typename Coder>
struct PackedColumns {
    const Coder* coders;
    int rowBits;
    std::uint32_t entry(int lane, const double* column, RowNumber row) const {
        return coders[lane].narrowCode(column[row]) << rowBits | static_cast<std::uint32_t>(row);
    }
    double key(int lane, std::uint32_t entry) const { return keyOfCode(coders[lane], entry >> rowBits); }
};

// In 32-bit builds an 8-byte entry takes two registers, and CodedLess an AND
// of each and a compare with borrow: where the code fits in 32 bits it goes
// in the high half of the entry, the row in the low one, and entries compare
// by their high halves alone, as CodedLess would with rowBits = 32; codes
// are made and read back in vector registers (KeyCode::narrowCode). Keys
// rounded to 24 bits, 1e5 x 20, in colpick.mexw32: k = m about 1.2 times
// faster, k = m/10 1.1.
#if defined(COLPICK_SSE2_32BIT)
constexpr bool kCodesInHighHalf = true;
#else
constexpr bool kCodesInHighHalf = false;
#endif
constexpr int kHalfBits = 32;

struct HighHalfLess {
    bool operator()(std::uint64_t a, std::uint64_t b) const {
        return static_cast<std::uint32_t>(a >> kHalfBits) < static_cast<std::uint32_t>(b >> kHalfBits);
    }
};

// Entries of kCodedHigh: the code in the high half, the row in the low one.
struct HighHalfColumns {
    const KeyCode* codes;
    std::uint64_t entry(int lane, const double* column, RowNumber row) const {
        return std::uint64_t{codes[lane].narrowCode(column[row])} << kHalfBits | static_cast<std::uint32_t>(row);
    }
    double key(int lane, std::uint64_t entry) const {
        return codes[lane].narrowCodeValue(static_cast<std::uint32_t>(entry >> kHalfBits));
    }
};

struct PackedLess {
    std::uint32_t keyMask;
    bool operator()(std::uint32_t a, std::uint32_t b) const { return a < (b & keyMask); }
};

// Entries of kCoarse: as CodedColumns, but the keys are read from the column.
struct CoarseColumns {
    const KeyCode* codes;
    const double* const* columns;
    std::uint64_t entry(int lane, const double* column, RowNumber row) const {
        return codes[lane].entry(column[row], row);
    }
    double key(int lane, std::uint64_t entry) const { return columns[lane][codes[lane].row(entry)]; }
};

// What a coded scan reports of the roots it pushes out and the rows it
// passes over: nothing, but for coarse codes (CoarseProof).
struct Unwatched {
    template <typename Entry>
    void evicting(int, const Entry&) {}
    template <typename Entry>
    void passingOver(int, const Entry&, const Entry&) {}
};

struct KeyedColumns {
    KeyedEntry entry(int, const double* column, RowNumber row) const { return KeyedEntry{column[row], row}; }
    double key(int, const KeyedEntry& entry) const { return entry.key; }
};

// The entries of rows 0..count-1 of a column, its first heap.
template <typename Entry, typename Columns>
void fillEntries(const Columns& read, int lane, const double* column, Slot count, Entry* heap) {
    for (RowNumber row = 0; row < count; ++row) {
        heap[row] = read.entry(lane, column, row);
    }
}

// fillEntries for packed entries on a grid, with vectors two at a time: a
// code is below 2^31, so the truncation to 32-bit integers gives what the
// 64-bit one does (integers 0..999, 1e5 rows, k = m: about 1.02 times
// faster).
void fillEntries(const PackedColumns<Grid>& read, int lane, const double* column, Slot count,
                 std::uint32_t* heap) {
    RowNumber row = 0;
#if defined(COLPICK_VECTORS)
    const Grid& grid = read.coders[lane];
    const vec::Doubles least = vec::set1_pd(grid.least);
    const vec::Doubles scale = vec::set1_pd(grid.scale);
    const vec::Integers shift = vec::cvtsi32_si128(read.rowBits);
    const vec::Integers two = vec::set1_epi32(2);
    vec::Integers rows = vec::setr_epi32(0, 1, 0, 0);
    // Invariant: slots 0..row-1 hold their entries, and rows holds row and row + 1.
    for (; row + 2 <= count; row += 2) {
        const vec::Integers codes = vec::cvttpd_epi32(vec::mul_pd(vec::sub_pd(vec::loadu_pd(column + row), least), scale));
        vec::storel_epi64(reinterpret_cast<vec::Integers*>(heap + row), vec::or_si128(vec::sll_epi32(codes, shift), rows));
        rows = vec::add_epi32(rows, two);
    }
#endif
    for (; row < count; ++row) {
        heap[row] = read.entry(lane, column, row);
    }
}

// A scan's replacements while any lane is live: settles valueOf(i) into the
// heap of every live lane i at once, then keeps the lanes for which
// findNext(i), which readies each lane's next value, is true.
template <bool scanning, typename Entry, typename Less, typename ValueOf, typename FindNext>
void settleWhileLive(Entry* const* heaps, int* live, int liveCount, Slot k, Less less, ValueOf valueOf,
                     FindNext findNext) {
    Entry* settling[BatchedHeap::kLanes];
    Entry values[BatchedHeap::kLanes];
    while (liveCount > 0) {
        for (int j = 0; j < liveCount; ++j) {
            settling[j] = heaps[live[j]];
            values[j] = valueOf(live[j]);
        }
        settleLaneCount<scanning>(liveCount, settling, 0, k, values, less);
        int stay = 0;
        for (int j = 0; j < liveCount; ++j) {
            if (findNext(live[j])) {
                live[stay++] = live[j];
            }
        }
        liveCount = stay;
    }
}

// heapSelect's scan on every lane: each scanned row whose key is strictly
// below its heap's root replaces the root, in row order. The lanes settle
// their replacements together; a lane leaves when its column is done.
template <typename Entry, typename Less, typename Columns>
void scanLanes(int lanes, Entry* const* heaps, const double* const* columns, Slot k, std::int32_t m,
               Less less, Columns read) {
    if (k == m) {
        return;
    }
    BlockScan scans[BatchedHeap::kLanes];
    std::int32_t pending[BatchedHeap::kLanes];
    int live[BatchedHeap::kLanes];
    int liveCount = 0;
    for (int i = 0; i < lanes; ++i) {
        scans[i].start(columns[i], k, m, read.key(i, heaps[i][0]));
        pending[i] = scans[i].next();
        if (pending[i] < m) {
            live[liveCount++] = i;
        }
    }
    // Invariant: each live lane i's heap holds the rows kept from the rows
    // before pending[i], which is the next row below its root.
    settleWhileLive<(unbranchedRaise<Entry>() > 0)>(
        heaps, live, liveCount, k, less, [&](int i) { return read.entry(i, columns[i], pending[i]); },
        [&](int i) {
            pending[i] = scans[i].nextBelow(read.key(i, heaps[i][0]));
            return pending[i] < m;
        });
}

// scanLanes for entries of 8 bytes or fewer, whose codes order as their
// keys: a row is tested against the root by its entry, which the settle
// then takes, so the root's key is only read back from its code when the
// scan tests a block anew.
// A lone column's scan from kFewestForPairedSettles on keeps two of its
// settles in flight (paired_settles.h), counted in `pairedSettles`.
template <typename Entry, typename Less, typename Columns, typename Watch>
std::int64_t scanCodedLanes(int lanes, Entry* const* heaps, const double* const* columns, Slot k, std::int32_t m,
                            Less less, Columns read, Watch& watch, std::int64_t& pairedSettles) {
    std::int64_t passedOver = 0;
    if (k == m) {
        return passedOver;
    }
    RowQueue queues[BatchedHeap::kLanes];
    Entry pending[BatchedHeap::kLanes];
    int live[BatchedHeap::kLanes];
    int liveCount = 0;
    // The next listed row of lane i that is below its root, made into the
    // lane's pending entry; false when the column is done.
    const auto findNext = [&](int i) {
        const Entry* heap = heaps[i];
        const double* column = columns[i];
        // Invariant: no row passed over is below the root.
        for (;;) {
            const std::int32_t row = queues[i].next([&] { return read.key(i, heap[0]); });
            if (row == m) {
                return false;
            }
            pending[i] = read.entry(i, column, row);
            if (less(pending[i], heap[0])) {
                watch.evicting(i, heap[0]);
                return true;
            }
            watch.passingOver(i, pending[i], heap[0]);
            ++passedOver;
        }
    };
    if (pairsSettles(lanes, k)) {
        queues[0].start(columns[0], k, m);
        if (findNext(0)) {
            pairedSettles += settlePaired<true>(heaps[0], less, k, pending[0], [&](auto&, Entry& value, Slot& length) {
                if (!findNext(0)) {
                    return PairStep::done;
                }
                value = pending[0];
                length = k;
                return PairStep::start;
            });
        }
        return passedOver;
    }
    for (int i = 0; i < lanes; ++i) {
        queues[i].start(columns[i], k, m);
        if (findNext(i)) {
            live[liveCount++] = i;
        }
    }
    // While every lane of a full batch is live, its heaps and entries are
    // settled where they stand, without gathering the live ones, by a
    // settle compiled for four lanes in place of a call through the lane
    // count (1e5 rows, k = m / 10: keys rounded to 24 bits 1.13 times
    // faster, integers 0..999 1.05).
    if (liveCount == BatchedHeap::kLanes) {
        bool alive[BatchedHeap::kLanes];
        // Invariant: as below, with every lane live.
        for (int ended = 0; ended == 0;) {
            settleLanes<BatchedHeap::kLanes, true>(heaps, 0, k, pending, less);
            for (int i = 0; i < BatchedHeap::kLanes; ++i) {
                alive[i] = findNext(i);
                ended += alive[i] ? 0 : 1;
            }
        }
        liveCount = 0;
        for (int i = 0; i < BatchedHeap::kLanes; ++i) {
            if (alive[i]) {
                live[liveCount++] = i;
            }
        }
    }
    // Invariant: each live lane i's heap holds the rows kept from the rows
    // before the row of pending[i], the entry of the next row below its root.
    settleWhileLive<true>(
        heaps, live, liveCount, k, less, [&](int i) { return pending[i]; }, findNext);
    return passedOver;
}

// The whole of heapSelect on every lane: build, scan, sort. Returns how
// many listed rows a coded scan passed over, of which it tells `watch`;
// adds to `pairedSettles` a lone lane's settles started while another was
// in flight.
template <typename Entry, typename Less, typename Columns, typename Watch = Unwatched>
std::int64_t selectLanes(int lanes, Entry* const* heaps, const double* const* columns, Slot k, std::int32_t m,
                         Less less, Columns read, std::int64_t& pairedSettles, Watch&& watch = Watch{}) {
    for (int i = 0; i < lanes; ++i) {
        heaps[i][-1] = Entry{};  // read by the last level of a descent, never used
        fillEntries(read, i, columns[i], k, heaps[i]);
    }
    buildLanes(lanes, heaps, k, less);
    std::int64_t passedOver = 0;
    if constexpr (sizeof(Entry) <= sizeof(std::uint64_t)) {
        passedOver = scanCodedLanes(lanes, heaps, columns, k, m, less, read, watch, pairedSettles);
        if (pairsSettles(lanes, k)) {
            pairedSettles += sortPaired(heaps[0], k, less);
            return passedOver;
        }
    } else {
        scanLanes(lanes, heaps, columns, k, m, less, read);
    }
    sortLanes(lanes, heaps, k, less);
    return passedOver;
}

// Room for kLanes heaps of k entries of up to 16 bytes, each starting on its
// own line, one line apart more so that the lanes do not share cache sets,
// and a line to align the first.
std::size_t laneBytes(std::int32_t k) {
    const std::size_t entries = static_cast<std::size_t>(k) + 1;
    return (entries * sizeof(KeyedEntry) + kLine - 1) / kLine * kLine + kLine;
}

std::size_t storageBytes(std::int32_t k) {
    const std::size_t lane = laneBytes(k);
    if (lane > std::numeric_limits<std::size_t>::max() / (BatchedHeap::kLanes + 1)) {
        throw std::length_error("colpick: heap too large");
    }
    return lane * BatchedHeap::kLanes + kLine;
}

// Heap `lane` of entries of type Entry in `storage`: slot -1 on a line
// boundary. The storage only provides room; each batch creates its entries
// by writing them before reading any.
template <typename Entry>
Entry* laneHeap(unsigned char* storage, std::int32_t k, int lane) {
    unsigned char* base = storage;
    const auto misalignment = reinterpret_cast<std::uintptr_t>(base) % kLine;
    base += misalignment == 0 ? 0 : kLine - misalignment;
    return reinterpret_cast<Entry*>(base + laneBytes(k) * static_cast<std::size_t>(lane) + sizeof(Entry));
}

// The heaps of a batch's `lanes` columns in `storage`, and their columns.
template <typename Entry>
void layOutLanes(unsigned char* storage, std::int32_t k, const ColumnTarget* targets, int lanes, Entry** heaps,
                 const double** columns) {
    for (int i = 0; i < lanes; ++i) {
        heaps[i] = laneHeap<Entry>(storage, k, i);
        columns[i] = targets[i].column;
    }
}

// True when no key of the column is less than another: every key that is not
// NaN equals the first such key.
bool noKeyBelowAnother(const double* column, std::int32_t m) {
    std::int32_t i = 0;
    while (i < m && column[i] != column[i]) {
        ++i;
    }
    if (i == m) {
        return true;
    }
    const double first = column[i];
    for (; i < m; ++i) {
        if (column[i] == column[i] && column[i] != first) {
            return false;
        }
    }
    return true;
}

// The values and rows (counted from 1, when `rows` is not null) of the
// packed entries of a column on a grid. With vectors two at a time: a code and
// a row are below 2^31, which the conversion of 32-bit integers takes
// exactly, and least + code * step is exact, a key of the column.
void writePackedOnGrid(const Grid& grid, const std::uint32_t* entries, Slot k, int rowBits,
                       std::uint32_t rowMask, const double* column, double* values, double* rows) {
    const auto write = [&](Slot s) {
        detail::writeDecodedKey(values + s, grid.narrowCodeValue(entries[s] >> rowBits), column + (entries[s] & rowMask));
        if (rows != nullptr) {
            rows[s] = static_cast<double>(entries[s] & rowMask) + 1.0;
        }
    };
    Slot s = 0;
#if defined(COLPICK_VECTORS)
    const vec::Integers shift = vec::cvtsi32_si128(rowBits);
    const vec::Integers mask = vec::set1_epi32(static_cast<int>(rowMask));
    const vec::Doubles least = vec::set1_pd(grid.least);
    const vec::Doubles step = vec::set1_pd(grid.step);
    const vec::Doubles one = vec::set1_pd(1.0);
    const vec::Doubles zero = vec::setzero_pd();
    // Invariant: slots 0..s-1 are written.
    for (; s + 2 <= k; s += 2) {
        const vec::Integers pair = vec::loadl_epi64(reinterpret_cast<const vec::Integers*>(entries + s));
        const vec::Doubles value = vec::add_pd(least, vec::mul_pd(vec::cvtepi32_pd(vec::srl_epi32(pair, shift)), step));
        if (vec::movemask_pd(vec::cmpeq_pd(value, zero)) != 0) {
            write(s);
            write(s + 1);
            continue;
        }
        vec::storeu_pd(values + s, value);
        if (rows != nullptr) {
            vec::storeu_pd(rows + s, vec::add_pd(vec::cvtepi32_pd(vec::and_si128(pair, mask)), one));
        }
    }
#endif
    for (; s < k; ++s) {
        write(s);
    }
}

}  // namespace

BatchedHeap::BatchedHeap(ColumnShape shape, bool withRows, bool codesKeys, bool codesCoarsely)
    : k_(shape.k),
      m_(shape.m),
      withRows_(withRows),
      codesKeys_(codesKeys),
      codesCoarsely_(codesCoarsely),
      storage_(shape.k > 0 ? new unsigned char[storageBytes(shape.k)] : nullptr),
      fixedRows_(static_cast<std::size_t>(shape.k)),
      fixedOrder_(fixedRows_.data(), shape.k) {}

void BatchedHeap::select(const double* column, double* values, double* rows) {
    if (k_ == 0) {
        return;
    }
    const Target target{column, values, withRows_ ? rows : nullptr};
    // A pass that stops at the first key unlike the first: for a column of
    // equal keys it saves the whole heap, for any other it costs a few keys.
    if (everyKeyEqualsFirst(column, m_)) {
        writeFixedOrder(target);
        return;
    }
    if (codesKeys_) {
        KeyCode code;
        switch (codeColumn(column, m_, &code)) {
            case ColumnCoding::allEqual:
                writeFixedOrder(target);
                return;
            case ColumnCoding::codable:
                enqueueCoded(target, code);
                return;
            case ColumnCoding::tooWide:
                if (codesCoarsely_ && !coarseBackoff_.skips()) {
                    enqueue(kCoarse, target, coarseCode(code), Grid{});
                    return;
                }
                break;
            case ColumnCoding::notCodable:
                break;
        }
        if (noKeyBelowAnother(column, m_)) {
            writeFixedOrder(target);
            return;
        }
    }
    enqueue(kKeyed, target, KeyCode{}, Grid{});
}

// Entries of 4 bytes where the column's code and row fit in them: the
// ordered bits, or failing them a grid with as many bits as the row leaves,
// which costs a pass over the column that stops at the first key off it;
// else entries of 8 bytes.
void BatchedHeap::enqueueCoded(const Target& target, const KeyCode& code) {
    Grid grid{};
    const int packedBits = kPackedBits - code.rowBits;
    if (code.codeBits <= packedBits) {
        enqueue(kPacked, target, code, grid);
    } else if (packedBits > 0 && codeColumnOnGrid(target.column, m_, code, packedBits, &grid)) {
        enqueue(kPackedGrid, target, code, grid);
    } else if (kCodesInHighHalf && code.codeBits <= kHalfBits) {
        KeyCode high = code;
        high.rowBits = kHalfBits;
        high.rowMask = (std::uint64_t{1} << kHalfBits) - 1;
        enqueue(kCodedHigh, target, high, grid);
    } else {
        enqueue(kCoded, target, code, grid);
    }
}

void BatchedHeap::enqueue(Kind kind, const Target& target, const KeyCode& code, const Grid& grid) {
    std::int64_t* const counted[kKinds] = {&counts_.packed, &counts_.packed, &counts_.coded, &counts_.coded,
                                           &counts_.coarse, &counts_.keyed};
    ++*counted[kind];
    counts_.onGrid += kind == kPackedGrid ? 1 : 0;
    Batch& batch = batches_[kind];
    batch.targets[batch.count] = target;
    batch.codes[batch.count] = code;
    batch.grids[batch.count] = grid;
    if (++batch.count == kLanes) {
        selectBatch(kind);
    }
}

void BatchedHeap::flush() {
    for (int kind = 0; kind < kKinds; ++kind) {
        if (batches_[kind].count > 0) {
            selectBatch(static_cast<Kind>(kind));
        }
    }
}

void BatchedHeap::selectBatch(Kind kind) {
    Batch& batch = batches_[kind];
    switch (kind) {
        case kPacked: selectPackedBatch(batch, batch.codes); break;
        case kPackedGrid: selectPackedBatch(batch, batch.grids); break;
        // The row bits depend on m alone, so one comparison serves every lane.
        case kCoded: selectCodedBatch(batch, CodedLess{~batch.codes[0].rowMask}, CodedColumns{batch.codes}); break;
        case kCodedHigh: selectCodedBatch(batch, HighHalfLess{}, HighHalfColumns{batch.codes}); break;
        case kCoarse: selectCoarseBatch(batch); break;
        default: selectKeyedBatch(batch); break;
    }
    batch.count = 0;
}

template <typename Coder>
void BatchedHeap::selectPackedBatch(Batch& batch, const Coder* coders) {
    const int lanes = batch.count;
    std::uint32_t* heaps[kLanes] = {};
    const double* columns[kLanes] = {};
    layOutLanes(storage_.get(), k_, batch.targets, lanes, heaps, columns);
    const int rowBits = batch.codes[0].rowBits;
    const std::uint32_t rowMask = static_cast<std::uint32_t>(batch.codes[0].rowMask);
    counts_.passedOver +=
        selectLanes(lanes, heaps, columns, k_, m_, PackedLess{~rowMask}, PackedColumns<Coder>{coders, rowBits},
                    counts_.pairedSettles);
    for (int i = 0; i < lanes; ++i) {
        const Target& target = batch.targets[i];
        const Coder& coder = coders[i];
        const std::uint32_t* entries = heaps[i];
        if constexpr (std::is_same_v<Coder, Grid>) {
            writePackedOnGrid(coder, entries, k_, rowBits, rowMask, target.column, target.values, target.rows);
            continue;
        }
        for (Slot s = 0; s < k_; ++s) {
            detail::writeDecodedKey(target.values + s, keyOfCode(coder, entries[s] >> rowBits),
                                    target.column + (entries[s] & rowMask));
        }
        if (target.rows != nullptr) {
            for (Slot s = 0; s < k_; ++s) {
                target.rows[s] = static_cast<double>(entries[s] & rowMask) + 1.0;
            }
        }
    }
}

template <typename Less, typename Columns>
void BatchedHeap::selectCodedBatch(Batch& batch, Less less, Columns read) {
    const int lanes = batch.count;
    std::uint64_t* heaps[kLanes] = {};
    const double* columns[kLanes] = {};
    layOutLanes(storage_.get(), k_, batch.targets, lanes, heaps, columns);
    counts_.passedOver += selectLanes(lanes, heaps, columns, k_, m_, less, read, counts_.pairedSettles);
    for (int i = 0; i < lanes; ++i) {
        const Target& target = batch.targets[i];
        const KeyCode& code = batch.codes[i];
        const std::uint64_t* entries = heaps[i];
        for (Slot s = 0; s < k_; ++s) {
            detail::writeDecodedKey(target.values + s, read.key(i, entries[s]), target.column + code.row(entries[s]));
        }
        if (target.rows != nullptr) {
            for (Slot s = 0; s < k_; ++s) {
                target.rows[s] = static_cast<double>(code.row(entries[s])) + 1.0;
            }
        }
    }
}

// The columns whose proof fails are selected again, keyed, once the others
// are written: their batch may take the storage at once.
void BatchedHeap::selectCoarseBatch(Batch& batch) {
    const int lanes = batch.count;
    std::uint64_t* heaps[kLanes] = {};
    const double* columns[kLanes] = {};
    layOutLanes(storage_.get(), k_, batch.targets, lanes, heaps, columns);
    const std::uint64_t rowMask = batch.codes[0].rowMask;
    CoarseProof proof(columns, rowMask);
    counts_.passedOver +=
        selectLanes(lanes, heaps, columns, k_, m_, CodedLess{~rowMask}, CoarseColumns{batch.codes, columns},
                    counts_.pairedSettles, proof);
    Target refuted[kLanes];
    int refutedCount = 0;
    for (int i = 0; i < lanes; ++i) {
        const Target& target = batch.targets[i];
        if (!proof.holds(i, heaps[i], k_)) {
            refuted[refutedCount++] = target;
            coarseBackoff_.refused();
            continue;
        }
        coarseBackoff_.answered();
        writeSelectedRows(target, k_, [&](Slot s) { return static_cast<RowNumber>(heaps[i][s] & rowMask); });
    }
    counts_.coarse -= refutedCount;
    counts_.refuted += refutedCount;
    for (int i = 0; i < refutedCount; ++i) {
        enqueue(kKeyed, refuted[i], KeyCode{}, Grid{});
    }
}

void BatchedHeap::selectKeyedBatch(Batch& batch) {
    const int lanes = batch.count;
    KeyedEntry* heaps[kLanes];
    const double* columns[kLanes];
    layOutLanes(storage_.get(), k_, batch.targets, lanes, heaps, columns);
    selectLanes(lanes, heaps, columns, k_, m_, KeyedLess{}, KeyedColumns{}, counts_.pairedSettles);
    for (int i = 0; i < lanes; ++i) {
        const Target& target = batch.targets[i];
        const KeyedEntry* entries = heaps[i];
        for (Slot s = 0; s < k_; ++s) {
            detail::writeHeldKey(target.values + s, entries[s].key, target.column + entries[s].row);
        }
        if (target.rows != nullptr) {
            for (Slot s = 0; s < k_; ++s) {
                target.rows[s] = static_cast<double>(entries[s].row) + 1.0;
            }
        }
    }
}

void BatchedHeap::writeFixedOrder(const Target& target) {
    ++counts_.fixedOrder;
    fixedOrder_.write(target);
}

}  // namespace colpick
