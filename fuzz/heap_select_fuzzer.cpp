// heapSelect over arbitrary buffers (rows may repeat) and keys: the buffer
// stays a permutation of itself, the keys stay untouched, NaN-free ranges come
// out as their k smallest in ascending order, and, with libstdc++, every slot
// matches std::partial_sort, which libstdc++ implements as the same heap
// selection (an implementation's choice, documented nowhere).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "selection/heap_selection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    colpick::fuzzing::FuzzInput input(data, size);
    const auto keyCount = 1 + input.number(300);
    const auto m = static_cast<colpick::Slot>(input.number(600));
    const auto k = static_cast<colpick::Slot>(input.number(static_cast<std::uint32_t>(m) + 1));
    std::vector<colpick::RowNumber> buffer(static_cast<std::size_t>(m));
    for (auto& row : buffer) {
        row = static_cast<colpick::RowNumber>(input.number(keyCount));
    }
    const std::vector<double> keys = input.keys(keyCount);
    const std::vector<double> originalKeys = keys;
    const std::vector<colpick::RowNumber> before = buffer;

    colpick::heapSelect(buffer.data(), k, m, keys.data());

    colpick::fuzzing::require(std::memcmp(keys.data(), originalKeys.data(), keys.size() * sizeof(double)) == 0);
    std::vector<colpick::RowNumber> sortedAfter = buffer, sortedBefore = before;
    std::sort(sortedAfter.begin(), sortedAfter.end());
    std::sort(sortedBefore.begin(), sortedBefore.end());
    colpick::fuzzing::require(sortedAfter == sortedBefore);

    const bool anyNaN = std::any_of(before.begin(), before.end(),
                                    [&](colpick::RowNumber r) { return std::isnan(keys[r]); });
    if (!anyNaN) {
        std::vector<double> sortedKeys;
        for (const colpick::RowNumber r : before) {
            sortedKeys.push_back(keys[r]);
        }
        std::sort(sortedKeys.begin(), sortedKeys.end());
        for (colpick::Slot i = 0; i < k; ++i) {
            colpick::fuzzing::require(keys[buffer[i]] == sortedKeys[static_cast<std::size_t>(i)]);
        }
    }
#if defined(__GLIBCXX__)
    if (k > 0) {
        std::vector<colpick::RowNumber> oracle = before;
        std::partial_sort(oracle.begin(), oracle.begin() + k, oracle.end(),
                          [&](colpick::RowNumber a, colpick::RowNumber b) { return keys[a] < keys[b]; });
        colpick::fuzzing::require(oracle == buffer);
    }
#endif
    return 0;
}
