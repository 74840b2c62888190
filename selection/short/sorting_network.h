// The sorting network of the short path: the way for unique results past
// the few rows the insertion takes (short_plan.h).
//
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
#pragma once

#include <cstddef>
#include <cstdint>

#include "selection/column_shape.h"
#include "selection/short/short_plan.h"
#include "selection/shortcuts/refusal_backoff.h"
#include "selection/target.h"
#include "selection/vector128.h"

namespace colpick {

class SortingNetwork {
public:
    // Columns per pass: eight share each exchange's reading of its two wire
    // numbers and give the processor independent work; four measured about
    // the same, with less room on the stack.
    static constexpr std::int32_t kLanes = 8;
    // The most rows the floats take: the wires merged in registers.
    static constexpr std::int32_t kMostFloatWires = 64;

    // For 2 <= shape.k <= shape.m <= kMostShortRows; `onFloats` as the plan
    // says (UniqueWay::networkOnFloats), and only for
    // shape.m <= kMostFloatWires and shape.k at most half the wires.
    SortingNetwork(ColumnShape shape, bool onFloats);

    // The passes answered on the keys rounded to floats; their columns are
    // those answered of these passes.
    std::ptrdiff_t floatPasses() const { return floatPasses_; }

    // Selects the columns keys[0..lanes-1] (each m keys, one after another)
    // into values and rows (k a column); returns a bit for each column it
    // answered, the others are left untouched for the heap.
    unsigned select(const double* keys, std::int32_t lanes, double* values, double* rows);

private:
    void build();

    // Fills wire[i][c] with row i of column c, tagged, each aligned block of
    // kBlockRows wires sorted; returns a bit for each column in which a key
    // of the first k rows is NaN.
    unsigned tagBlocks(const double* const* columns);

#if defined(COLPICK_VECTORS)
    // Fills floatWire_[i][c] with row i of column c as a tagged float, each
    // aligned block of kBlockRows wires sorted: the key rounded to the
    // nearest float, clamped to the finite floats (NaN taken as the
    // stand-in), its low tag bits replaced by the row. Rounding and clamping
    // are non-decreasing, so the argument for the tagged doubles holds for
    // these as well, on coarser keys, four columns a register: where the
    // untagged floats strictly increase, so do the keys.
    // Returns a bit for each column in which a key of the first k rows is NaN.
    unsigned tagFloatBlocks(const double* const* columns);

    // Writes the k results of columns c..c+3 (at `columns`) from their
    // sorted tagged floats. Four ranks of the four columns at a time are
    // turned in registers so that each column's ranks lie together; then
    // each column's values and rows go out two at a time, one column after
    // another, in place of one store a key spread over four columns (uniform
    // keys, m = 64, k = 32, time as a share of the stores a key: 0.88 to
    // 0.92; m = 32 and 64, k = m / 4 and m = 32, k = 16: even). The ranks
    // read past k up to a multiple of four are wires of the network all the
    // same (k is at most half the wires), and are not written.
    void writeFloatQuad(const double* const* columns, std::int32_t c, vec::Integers tagMask, vec::Integers lastRow,
                        double* values, double* rows) const;

    // The columns among `lanes` whose sorted tagged floats prove that their
    // doubles have two equal keys among the k + 1 smallest, so that the
    // doubles refuse them too: the first group of tagged floats with two
    // keys or more starts at a sorted position lo < k, holds exactly two
    // keys, ends before the last sorted wire, and its two keys, read from
    // the column, are equal (to v, say). Every key below v is in an earlier
    // group, so at most lo keys are below v while lo + 2 are at most v; the
    // tagged doubles then hold two keys with equal untagged parts among
    // their first lo + 2 <= k + 1, which is not strictly increasing. Other
    // columns are not proved either way.
    unsigned floatsShowTies(const double* const* columns, unsigned lanes) const;

    // writeAllColumns for the tagged floats.
    unsigned writeAllFloatColumns(const double* const* columns, double* values, double* rows) const;
#endif

#if defined(COLPICK_VECTORS)
    // The merges after the tagged float blocks, in registers: the k + 1
    // smallest keys of every column, sorted, in float wires 0..k.
    void mergeFloats();
#endif

    void runExchanges();

#if defined(COLPICK_VECTORS)
    // For a full pass: writes every column's result, with the sorted slots
    // read whole (reading one lane of a slot just stored whole would wait for
    // the store), and returns a bit for each column whose result is unique.
    // The caller sends the others to the heap, which writes them again.
    // Every tag is a row below m; the rows are clamped below m all the same,
    // so that no key can make a read leave its column.
    unsigned writeAllColumns(const double* const* columns, double* values, double* rows) const;
#endif

    // Writes column c's result when it is unique; false otherwise.
    bool writeColumn(const double* column, std::int32_t c, double* values, double* rows) const;

    struct Exchange {
        std::uint16_t low;   // gets the smaller key
        std::uint16_t high;  // gets the greater key
    };
    static constexpr std::int32_t kMostWires = 256;  // a power of two, at least kMostShortRows
    static_assert(kMostWires >= kMostShortRows, "the network spans every row");
    // Batcher's network on 256 wires has 3839 exchanges.
    static constexpr std::int32_t kMostExchanges = 3839;

    std::int32_t m_;
    std::int32_t k_;
    std::int32_t needed_;     // min(k + 1, m): the sorted slots that must increase
    std::uint64_t rowMask_;   // the tag bits
    [[maybe_unused]] bool onFloats_;  // full passes tried first on floats (builds with vectors only)
    std::int32_t wires_ = 0;  // m rounded up to a power of two
    std::int32_t kept_ = 0;   // for the floats: k rounded up to a power of two, at least a block
    std::int32_t count_ = 0;  // exchanges kept
    Exchange exchange_[kMostExchanges];
    std::uint16_t output_[kMostShortRows];  // the wire slot of each sorted rank
    alignas(16) double wire_[kMostShortRows][kLanes];
#if defined(COLPICK_VECTORS)
    alignas(16) float floatWire_[kMostFloatWires][kLanes];
#endif
    // The passes after a loss that skip the tagged floats (see select).
    RefusalBackoff floatBackoff_;
    std::ptrdiff_t floatPasses_ = 0;
};

}  // namespace colpick
