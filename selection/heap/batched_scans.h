// The scans of the batched heap (batched_heap.h): the rows of a column whose
// keys are below the root, found a block at a time and listed ahead of the
// settles that take them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "selection/heap/key_blocks.h"
#include "selection/heap_selection.h"
#include "selection/target.h"
#include "selection/vector128.h"

namespace colpick {
namespace batched {

using detail::fetchLine;

constexpr std::int32_t kBlock = detail::kKeyBlock;

constexpr std::int32_t kScanAhead = detail::kFetchAhead;

// One bit for each of the `count` rows of `block` (count <= kBlock), set when
// its key is strictly below `root`; never for a NaN key or below a NaN root.
inline std::uint32_t rowsBelow(const double* block, std::int32_t count, double root) {
    std::uint32_t bits = 0;
    std::int32_t i = 0;
#if defined(COLPICK_VECTORS)
    const vec::Doubles bound = vec::set1_pd(root);
    for (; i + 2 <= count; i += 2) {
        bits |= static_cast<std::uint32_t>(vec::movemask_pd(vec::cmplt_pd(vec::loadu_pd(block + i), bound))) << i;
    }
#endif
    for (; i < count; ++i) {
        bits |= static_cast<std::uint32_t>(block[i] < root) << i;
    }
    return bits;
}

// The scan of one column, a block of kBlock rows at a time: the rows of the
// current block still to be offered whose keys are below the root are kept
// as bits, so that finding the next one takes no branch per row. The root
// only decreases, so a replacement can only clear bits.
class BlockScan {
public:
    // Starts the scan at row `first` < m.
    void start(const double* column, std::int32_t first, std::int32_t m, double root) {
        column_ = column;
        m_ = m;
        block_ = first - first % kBlock;
        root_ = root;
        below_ = rowsBelow(column_ + block_, blockRows(), root_) & ~((std::uint32_t{1} << (first - block_)) - 1);
    }

    // The next row, in order, whose key is below the root, or m.
    std::int32_t next() {
        // Invariant: the rows before the current block and the rows of the
        // block whose bits are clear are not below the root.
        while (below_ == 0) {
            block_ += kBlock;
            if (block_ >= m_) {
                return m_;
            }
            if (m_ - block_ > kScanAhead) {
                fetchLine(column_ + block_ + kScanAhead);
                fetchLine(column_ + block_ + kScanAhead + kBlock / 2);
            }
            if (blockRows() == kBlock && !detail::anyKeyBelow<false>(column_ + block_, root_)) {
                continue;
            }
            below_ = rowsBelow(column_ + block_, blockRows(), root_);
        }
        const int bit = trailingZeros32(below_);
        below_ &= below_ - 1;
        return block_ + bit;
    }

    // The next row, in order, whose key is below `root`, the root after a
    // replacement, not greater than the one before, or m. The bits of the
    // current block were set against an earlier root: each is tested again
    // as it comes, which costs one comparison where testing the block anew
    // would cost sixteen, and seldom fails, the root falling by little.
    std::int32_t nextBelow(double root) {
        root_ = root;
        // Invariant: no row passed over is below the root.
        for (;;) {
            const std::int32_t row = next();
            if (row == m_ || column_[row] < root) {
                return row;
            }
        }
    }

private:
    std::int32_t blockRows() const { return m_ - block_ < kBlock ? m_ - block_ : kBlock; }

    const double* column_ = nullptr;
    std::int32_t m_ = 0;
    std::int32_t block_ = 0;  // the first row of the current block
    double root_ = 0;
    std::uint32_t below_ = 0;
};

// The positions of the set bits of each byte, lowest first, and how many
// there are: with them a block's rows below the root are listed without a
// branch per row.
struct BitPositions {
    std::uint8_t positions[256][8];
    std::uint8_t counts[256];
};

constexpr BitPositions makeBitPositions() {
    BitPositions table{};
    for (int byte = 0; byte < 256; ++byte) {
        int count = 0;
        for (int bit = 0; bit < 8; ++bit) {
            if ((byte >> bit & 1) != 0) {
                table.positions[byte][count++] = static_cast<std::uint8_t>(bit);
            }
        }
        table.counts[byte] = static_cast<std::uint8_t>(count);
    }
    return table;
}

constexpr BitPositions kBitPositions = makeBitPositions();

// Writes first + the position of each set bit of `byte` to out, lowest
// first, and returns how many: always 8 slots of out are written.
inline int listByte(unsigned byte, std::int32_t first, std::int32_t* out) {
#if defined(COLPICK_VECTORS)
    const vec::Integers zero = vec::setzero_si128();
    const vec::Integers offsets =
        vec::unpacklo_epi8(vec::loadl_epi64(reinterpret_cast<const vec::Integers*>(kBitPositions.positions[byte])), zero);
    const vec::Integers base = vec::set1_epi32(first);
    vec::storeu_si128(reinterpret_cast<vec::Integers*>(out), vec::add_epi32(vec::unpacklo_epi16(offsets, zero), base));
    vec::storeu_si128(reinterpret_cast<vec::Integers*>(out + 4), vec::add_epi32(vec::unpackhi_epi16(offsets, zero), base));
#else
    for (int i = 0; i < 8; ++i) {
        out[i] = first + kBitPositions.positions[byte][i];
    }
#endif
    return kBitPositions.counts[byte];
}

// The scan of one column for the coded heaps: the rows whose keys are below
// the root are listed ahead of the heap, a few blocks at a time against the
// root of that moment, and handed out in order. The root only decreases, so
// the list holds every row below the root and a few that no longer are,
// which the caller tests again. Listing takes no branch per row, where
// finding the rows one by one between the settles took a branch on each
// block's end that the processor cannot foresee (1e5 rows, k = m / 10:
// integers 0..999 1.03 times faster, keys rounded to 24 bits 1.025).
class RowQueue {
public:
    void start(const double* column, std::int32_t first, std::int32_t m) {
        column_ = column;
        next_ = first;
        m_ = m;
        taken_ = 0;
        listed_ = 0;
    }

    // The next listed row, or m when the column is done; `root()` gives the
    // root's key when the list is made anew.
    template <typename Root>
    std::int32_t next(Root root) {
        if (taken_ == listed_ && !refill(root())) {
            return m_;
        }
        return rows_[taken_++];
    }

private:
    // Lists the rows below `root` from next_ on, until kListed are listed or
    // the column ends; false when there were none.
    bool refill(double root) {
        taken_ = 0;
        listed_ = 0;
        // Invariant: rows_[0..listed_-1] are the rows before next_, since the
        // refill began, whose keys are below root, in order.
        while (listed_ < kListed && next_ < m_) {
            if (m_ - next_ > kScanAhead) {
                fetchLine(column_ + next_ + kScanAhead);
                fetchLine(column_ + next_ + kScanAhead + kBlock / 2);
            }
            if (m_ - next_ >= kBlock) {
                const std::uint32_t below = rowsBelow(column_ + next_, kBlock, root);
                listed_ += listByte(below & 0xff, next_, rows_ + listed_);
                listed_ += listByte(below >> 8, next_ + 8, rows_ + listed_);
                next_ += kBlock;
            } else {
                for (; next_ < m_; ++next_) {
                    rows_[listed_] = next_;
                    listed_ += column_[next_] < root ? 1 : 0;
                }
            }
        }
        return listed_ > 0;
    }

    // Rows listed at a time: more make the list staler (rows no longer below
    // the root), fewer refill it more often.
    static constexpr std::int32_t kListed = 32;

    const double* column_ = nullptr;
    std::int32_t next_ = 0;
    std::int32_t m_ = 0;
    std::int32_t taken_ = 0;
    std::int32_t listed_ = 0;
    std::int32_t rows_[kListed + kBlock];
};

}  // namespace batched
}  // namespace colpick
