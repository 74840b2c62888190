// Sorting (key, row) entries by key, the candidates of both sorting
// shortcuts: the bucket sort by value (bucket_sort.h), in two levels for many
// entries, with a radix sort for keys whose range is not a finite positive
// double.
#pragma once

#include <cstdint>

#include "selection/sorting/ordered_keys.h"

namespace colpick {

// Sorts `count` entries of keys that are not NaN by key, using `temp` (count
// entries) and `offsets` (count + 1 counters). Returns the array (entries or
// temp) that holds the result.
SortEntry* sortEntries(SortEntry* entries, SortEntry* temp, std::uint32_t* offsets,
                       std::int32_t count);

}  // namespace colpick
