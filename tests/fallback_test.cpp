// Each fallback of the plan answers when the faster path's buffers cannot be
// had: the long-column heap's, the batched heap's, the keyed heap's, a
// shortcut's, and the batched heap's in the short path; and the only failure
// that reaches the caller, the heap of row numbers', leaves the outputs
// unwritten.
//
// This binary replaces the global allocation functions with ones that throw
// std::bad_alloc on demand (FailingAllocations), so that the fallbacks run
// as they would on a machine short of memory; the shipped code is unchanged.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <variant>
#include <vector>

#include "selection/column_plan.h"
#include "selection/column_selection.h"
#include "selection/short/short_columns.h"

namespace {

// While a FailingAllocations lives, allocations of at least `leastBytes`
// throw, past the first `spared` of them and up to `count` of them (all of
// them by default).
constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();
std::size_t failFromBytes = kAll;
std::size_t sparedLeft = 0;
std::size_t failuresLeft = 0;
std::size_t failuresMade = 0;
std::size_t allocationsMade = 0;

class FailingAllocations {
public:
    explicit FailingAllocations(std::size_t leastBytes, std::size_t count = kAll, std::size_t spared = 0) {
        failFromBytes = leastBytes;
        failuresLeft = count;
        sparedLeft = spared;
        failuresMade = 0;
    }
    ~FailingAllocations() {
        failFromBytes = kAll;
        failuresLeft = 0;
    }
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;

    // How many allocations failed so far.
    static std::size_t made() { return failuresMade; }
};

// How many allocations `work` makes.
template <class Work>
std::size_t allocationsOf(Work work) {
    const std::size_t before = allocationsMade;
    work();
    return allocationsMade - before;
}

void* allocate(std::size_t size, std::size_t alignment) {
    ++allocationsMade;
    if (size >= failFromBytes && sparedLeft > 0) {
        --sparedLeft;
    } else if (size >= failFromBytes && failuresLeft > 0) {
        --failuresLeft;
        ++failuresMade;
        throw std::bad_alloc();
    }
    const std::size_t bytes = size == 0 ? 1 : size;
    void* p = alignment <= alignof(std::max_align_t)
                  ? std::malloc(bytes)
                  : std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size, 0); }
void* operator new[](std::size_t size) { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace colpick {
namespace {

std::uint64_t bitsOf(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// Keys with ties and, unless `nanEvery` is 0, a NaN now and then, so that no
// shortcut answers every column and the heaps meet equal keys.
std::vector<double> tiedKeys(std::int32_t m, std::ptrdiff_t n, std::uint64_t seed, std::uint64_t nanEvery = 97) {
    std::mt19937_64 random(seed);
    std::vector<double> keys(static_cast<std::size_t>(m) * static_cast<std::size_t>(n));
    for (double& x : keys) {
        const bool nan = nanEvery != 0 && random() % nanEvery == 0;
        x = nan ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(random() % 1000) * 0.1;
    }
    return keys;
}

struct Outputs {
    std::vector<double> values;
    std::vector<double> rows;
};

Outputs outputsFor(ColumnShape shape, std::ptrdiff_t n) {
    const std::size_t size = static_cast<std::size_t>(shape.k) * static_cast<std::size_t>(n);
    return {std::vector<double>(size, -1.0), std::vector<double>(size, -1.0)};
}

Outputs byPlainHeap(const std::vector<double>& keys, ColumnShape shape, std::ptrdiff_t n) {
    Outputs out = outputsFor(shape, n);
    selectColumnsByHeap(keys.data(), shape.m, n, shape.k, out.values.data(), out.rows.data());
    return out;
}

void expectSameBits(const Outputs& actual, const Outputs& expected) {
    ASSERT_EQ(actual.values.size(), expected.values.size());
    for (std::size_t i = 0; i < actual.values.size(); ++i) {
        ASSERT_EQ(bitsOf(actual.values[i]), bitsOf(expected.values[i])) << "value " << i;
        ASSERT_EQ(bitsOf(actual.rows[i]), bitsOf(expected.rows[i])) << "row " << i;
    }
}

// Without the long-column heap's buffer (its one allocation, the first the
// plan asks for), the batched heap takes the column; and the long-column
// heap itself, where its buffer can be had, answers through selectColumns.
TEST(Fallback, TheBatchedHeapAnswersWithoutTheLongHeapsBuffer) {
    const ColumnShape shape{kFewestForLongHeap, kFewestForLongHeap};
    const std::vector<double> keys = tiedKeys(shape.m, 1, 7, 0);
    const Outputs expected = byPlainHeap(keys, shape, 1);
    {
        const Heap heap = planHeap(shape, true);
        EXPECT_TRUE(std::holds_alternative<LongHeap>(heap));
        Outputs out = outputsFor(shape, 1);
        selectColumns(keys.data(), shape.m, 1, shape.k, out.values.data(), out.rows.data());
        expectSameBits(out, expected);
    }
    bool batched = false;
    Outputs out = outputsFor(shape, 1);
    {
        const FailingAllocations failing(0, 1);
        batched = std::holds_alternative<BatchedHeap>(planHeap(shape, true));
    }
    {
        const FailingAllocations failing(0, 1);
        selectColumns(keys.data(), shape.m, 1, shape.k, out.values.data(), out.rows.data());
    }
    EXPECT_TRUE(batched);
    expectSameBits(out, expected);
}

// Without the batched heap's buffers, the keyed heap takes the columns the
// shortcut refuses.
TEST(Fallback, TheKeyedHeapAnswersWithoutTheBatchedHeapsBuffers) {
    const ColumnShape shape{20000, 2000};
    constexpr std::ptrdiff_t n = 5;
    const std::vector<double> keys = tiedKeys(shape.m, n, 8);
    const Outputs expected = byPlainHeap(keys, shape, n);
    ASSERT_TRUE(std::holds_alternative<BatchedHeap>(planHeap(shape, true)));
    bool keyed = false;
    std::size_t failures = 0;
    Outputs out = outputsFor(shape, n);
    {
        const FailingAllocations failing(0, 1);
        keyed = std::holds_alternative<KeyedHeap>(planHeap(shape, true));
    }
    {
        const FailingAllocations failing(0, 1);
        selectColumns(keys.data(), shape.m, n, shape.k, out.values.data(), out.rows.data());
        failures = FailingAllocations::made();
    }
    EXPECT_TRUE(keyed);
    EXPECT_EQ(failures, 1U);
    expectSameBits(out, expected);
}

// Without the keyed heap's entries as well, the heap of bare row numbers
// takes the columns.
TEST(Fallback, TheRowHeapAnswersWithoutTheKeyedHeapsEntries) {
    const ColumnShape shape{20000, 2000};
    constexpr std::ptrdiff_t n = 5;
    const std::vector<double> keys = tiedKeys(shape.m, n, 12);
    const Outputs expected = byPlainHeap(keys, shape, n);
    const std::size_t heapAllocations = allocationsOf([&] { planHeap(shape, true); });
    bool rows = false;
    Outputs out = outputsFor(shape, n);
    {
        // The batched heap's first buffer, then the keyed heap's entries.
        const FailingAllocations failing(0, 2);
        rows = std::holds_alternative<RowHeap>(planHeap(shape, true));
    }
    {
        const FailingAllocations failing(0, 2);
        selectColumns(keys.data(), shape.m, n, shape.k, out.values.data(), out.rows.data());
    }
    EXPECT_GE(heapAllocations, 1U);
    EXPECT_TRUE(rows);
    expectSameBits(out, expected);
}

// Without a rung's buffers the ladder goes on to the next (the threshold
// alone in place of the one seeded by the candidate sort, whose buffers are
// sized by the column); without any shortcut's, the plan has none, and the
// heap answers every column. With rows and without.
TEST(Fallback, TheNextRungOrTheHeapAnswersWithoutAShortcutsBuffers) {
    constexpr std::ptrdiff_t n = 4;
    {
        const ColumnShape shape{100000, 1000};
        const std::vector<double> keys = tiedKeys(shape.m, n, 9);
        const Outputs expected = byPlainHeap(keys, shape, n);
        bool threshold = false;
        Outputs out = outputsFor(shape, n);
        {
            const FailingAllocations failing(shape.m);
            threshold = std::holds_alternative<ThresholdSelection>(planShortcut(shape, true));
        }
        {
            const FailingAllocations failing(shape.m);
            selectColumns(keys.data(), shape.m, n, shape.k, out.values.data(), out.rows.data());
        }
        EXPECT_TRUE(threshold);
        expectSameBits(out, expected);
    }
    struct Case {
        ColumnShape shape;
        bool withRows;
    };
    const Case cases[] = {
        {{100000, 1000}, true},   // the thresholds
        {{100000, 100}, true},    // the threshold alone
        {{100000, 60000}, true},  // the whole-column sort
        {{100000, 1000}, false},  // the values alone
    };
    for (const Case& c : cases) {
        const std::vector<double> keys = tiedKeys(c.shape.m, n, 9);
        const Outputs expected = byPlainHeap(keys, c.shape, n);
        ASSERT_FALSE(std::holds_alternative<NoShortcut>(planShortcut(c.shape, c.withRows)));
        // The heap is planned first; every allocation after its own fails.
        const std::size_t heapAllocations = allocationsOf([&] { planHeap(c.shape, c.withRows); });
        bool none = false;
        Outputs out = outputsFor(c.shape, n);
        {
            const FailingAllocations failing(0);
            none = std::holds_alternative<NoShortcut>(planShortcut(c.shape, c.withRows));
        }
        {
            const FailingAllocations failing(0, kAll, heapAllocations);
            selectColumns(keys.data(), c.shape.m, n, c.shape.k, out.values.data(),
                          c.withRows ? out.rows.data() : nullptr);
            EXPECT_GT(FailingAllocations::made(), 0U);
        }
        EXPECT_TRUE(none) << "m=" << c.shape.m << " k=" << c.shape.k;
        if (!c.withRows) {
            out.rows = expected.rows;
        }
        expectSameBits(out, expected);
    }
}

// In the short path, without the batched heap's buffers the stack heap takes
// the columns no other way answers (keys with ties that are no integers:
// the network refuses them, past 32 selected rows neither the narrow nor the
// ranked lane heaps are planned, and past 64 rows no lane heaps).
TEST(Fallback, TheStackHeapAnswersWithoutTheBatchedHeapsBuffers) {
    const ColumnShape shape{100, 40};
    constexpr std::ptrdiff_t n = 37;
    const std::vector<double> keys = tiedKeys(shape.m, n, 10);
    const Outputs expected = byPlainHeap(keys, shape, n);
    const ShortPlan plan = planShortColumns(shape, true);
    ASSERT_EQ(plan.heap, ShortHeap::batched);
    ASSERT_EQ(plan.lanes, LaneWay::none);
    ASSERT_FALSE(plan.narrowHeaps || plan.rankedHeaps);
    ShortColumnCounts counts;
    Outputs out = outputsFor(shape, n);
    Outputs direct = outputsFor(shape, n);
    {
        const FailingAllocations failing(0);
        counts = selectShortColumns(plan, keys.data(), n, out.values.data(), out.rows.data());
        selectColumns(keys.data(), shape.m, n, shape.k, direct.values.data(), direct.rows.data());
    }
    EXPECT_EQ(counts.batchedHeap, 0);
    EXPECT_EQ(counts.stackHeap, n - counts.sorted);
    EXPECT_GT(counts.stackHeap, 0);
    expectSameBits(out, expected);
    expectSameBits(direct, expected);
}

// When not even the heap of row numbers can be had, the failure reaches the
// caller before any column is written.
TEST(Fallback, WithoutAnyHeapTheFailureReachesTheCallerAndNothingIsWritten) {
    const ColumnShape shape{1000, 10};
    constexpr std::ptrdiff_t n = 3;
    const std::vector<double> keys = tiedKeys(shape.m, n, 11);
    Outputs out = outputsFor(shape, n);
    bool thrown = false;
    {
        const FailingAllocations failing(0);
        try {
            selectColumns(keys.data(), shape.m, n, shape.k, out.values.data(), out.rows.data());
        } catch (const std::bad_alloc&) {
            thrown = true;
        }
    }
    EXPECT_TRUE(thrown);
    for (std::size_t i = 0; i < out.values.size(); ++i) {
        ASSERT_EQ(out.values[i], -1.0) << i;
        ASSERT_EQ(out.rows[i], -1.0) << i;
    }
}

}  // namespace
}  // namespace colpick
