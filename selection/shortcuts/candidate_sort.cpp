#include "selection/shortcuts/candidate_sort.h"

#include <algorithm>
#include <cstddef>

#include "selection/heap/key_blocks.h"
#include "selection/sorting/entry_sort.h"
#include "selection/sorting/unique_selection.h"

namespace colpick {
namespace {

// Copies the entries of every key <= bound into `out`; returns their count,
// or -1 when the column holds a NaN.
std::int32_t gatherCandidates(const double* column, std::int32_t m, double bound,
                              SortEntry* out) {
    std::int32_t count = 0;
    int nan = 0;
    for (std::int32_t i = 0; i < m; ++i) {
        const double x = column[i];
        nan |= static_cast<int>(x != x);
        // Written unconditionally: the branch would be taken at random.
        out[count] = SortEntry{orderedBits(x), i};
        count += static_cast<std::int32_t>(x <= bound);
    }
    return nan != 0 ? -1 : count;
}

// True when keys 0..k-1 are strictly increasing.
bool leadingRowsIncrease(const double* column, std::int32_t k) {
    // Invariant: keys 0..i-1 are strictly increasing.
    for (std::int32_t i = 1; i < k; ++i) {
        if (!(column[i - 1] < column[i])) {
            return false;
        }
    }
    return true;
}

// True when no key of rows first..m-1 is strictly less than `bound` (NaN
// never is); blocks whose least key is not less are passed over whole.
bool noKeyBelowFrom(const double* column, std::int32_t first, std::int32_t m, double bound) {
    constexpr std::int32_t kBlock = detail::kKeyBlock;
    std::int32_t q = first;
    // Invariant: no key of rows first..q-1 is below the bound.
    for (; q <= m - kBlock; q += kBlock) {
        detail::fetchAhead(column, q, m);
        if (detail::anyKeyBelow<false>(column + q, bound) &&
            std::any_of(column + q, column + q + kBlock, [bound](double x) { return x < bound; })) {
            return false;
        }
    }
    return std::none_of(column + q, column + m, [bound](double x) { return x < bound; });
}

}  // namespace

bool selectLeadingRows(const double* column, ColumnShape shape, double* values, double* rows) {
    const std::int32_t k = shape.k;
    if (!leadingRowsIncrease(column, k) || !noKeyBelowFrom(column, k, shape.m, column[k - 1])) {
        return false;
    }
    std::copy(column, column + k, values);
    if (rows != nullptr) {
        for (std::int32_t i = 0; i < k; ++i) {
            rows[i] = static_cast<double>(i) + 1.0;
        }
    }
    return true;
}

CandidateSort::CandidateSort(ColumnShape shape)
    : shape_(shape),
      entries_(static_cast<std::size_t>(shape.m)),
      temp_(static_cast<std::size_t>(shape.m)),
      offsets_(static_cast<std::size_t>(shape.m) + 1) {}

bool CandidateSort::trySelect(const double* column, double* values, double* rows) {
    if (selectLeadingRows(column, shape_, values, rows)) {
        return true;
    }
    double bound = 0.0;
    if (!estimateBound(column, shape_, &bound)) {
        return false;
    }
    const std::int32_t count = gatherCandidates(column, shape_.m, bound, entries_.data());
    if (count < shape_.k) {  // a NaN, or a bound set too low
        return false;
    }
    const SortEntry* sorted = sortEntries(entries_.data(), temp_.data(), offsets_.data(), count);
    return writeUniqueSelection(column, sorted, count, shape_.k, values, rows);
}

}  // namespace colpick
