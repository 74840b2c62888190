#include "selection/shortcuts/candidate_sort.h"

#include <cstddef>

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

}  // namespace

CandidateSort::CandidateSort(ColumnShape shape)
    : shape_(shape),
      entries_(static_cast<std::size_t>(shape.m)),
      temp_(static_cast<std::size_t>(shape.m)),
      offsets_(static_cast<std::size_t>(shape.m) + 1) {}

bool CandidateSort::trySelect(const double* column, double* values, double* rows) {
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
