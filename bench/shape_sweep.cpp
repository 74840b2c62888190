// A sweep over many shapes and kinds of keys, to find where colpick is slow:
// for each kind, m and k, colpick's time as a ratio to std::partial_sort over
// a row buffer (the same heap procedure), both timed in turns on the same
// data, the median of each over the repetitions. One line a shape:
//
//   kind m=M n=N k=K V,I ratio R (T ms)
//
//   shape_sweep [KEYS [KINDS [MS [KS [REPETITIONS]]]]]
//
// KEYS (1e6 by default) is the number of keys of each matrix, m rows by
// KEYS / m columns (at least one); KINDS, MS and KS are lists separated by
// commas (the kinds of bench_keys.h; k = m / 10, m / 2 and m are always
// added); REPETITIONS is 7 by default. Ratios below 1 are faster than the
// anchor. The machine is shared: compare two builds by running them in
// turns on one core, and take the median of the runs' ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_keys.h"
#include "selection/column_selection.h"

namespace {

using colpick::bench::selectByPartialSort;
using Select = void (*)(const double*, std::int32_t, std::ptrdiff_t, std::int32_t, double*, double*);

double secondsOf(Select select, const std::vector<double>& keys, std::int32_t m, std::ptrdiff_t n, std::int32_t k,
                 std::vector<double>& values, std::vector<double>& rows) {
    const auto start = std::chrono::steady_clock::now();
    select(keys.data(), m, n, k, values.data(), rows.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<std::string> listOf(const char* text) {
    std::vector<std::string> items;
    std::string item;
    for (const char* p = text;; ++p) {
        if (*p == ',' || *p == '\0') {
            if (!item.empty()) items.push_back(item);
            item.clear();
            if (*p == '\0') break;
        } else {
            item += *p;
        }
    }
    return items;
}

std::vector<std::int32_t> numbersOf(const char* text) {
    std::vector<std::int32_t> numbers;
    for (const std::string& item : listOf(text)) numbers.push_back(static_cast<std::int32_t>(std::atol(item.c_str())));
    return numbers;
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const double keyCount = argc > 1 ? std::atof(argv[1]) : 1e6;
    const std::vector<std::string> kinds =
        argc > 2 ? listOf(argv[2])
                 : std::vector<std::string>{"uniform", "ties",    "int1000",   "round24",   "distances",
                                            "dist8",   "space8",  "nan1%",     "equal",     "zeros",
                                            "signed0", "ascending", "descending"};
    const std::vector<std::int32_t> rowCounts =
        argc > 3 ? numbersOf(argv[3])
                 : std::vector<std::int32_t>{3, 6, 12, 20, 40, 64, 100, 128, 200, 256, 300, 2000, 100000, 1000000};
    const std::vector<std::int32_t> counts =
        argc > 4 ? numbersOf(argv[4]) : std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 8, 12, 16, 32, 64, 512, 4096};
    const int repetitions = argc > 5 ? std::atoi(argv[5]) : 7;
    for (const std::string& kind : kinds) {
        for (const std::int32_t m : rowCounts) {
            if (m < 1) continue;
            const auto n = std::max<std::ptrdiff_t>(1, static_cast<std::ptrdiff_t>(keyCount / m));
            const std::vector<double> keys = colpick::bench::makeKeys(kind, m, n);
            std::vector<std::int32_t> ks = counts;
            ks.insert(ks.end(), {m / 10, m / 2, m});
            std::sort(ks.begin(), ks.end());
            ks.erase(std::unique(ks.begin(), ks.end()), ks.end());
            for (const std::int32_t k : ks) {
                if (k < 1 || k > m) continue;
                std::vector<double> values(static_cast<std::size_t>(k) * static_cast<std::size_t>(n));
                std::vector<double> rows(values.size());
                std::vector<double> colpickTimes, anchorTimes;
                for (int r = 0; r < repetitions; ++r) {
                    colpickTimes.push_back(secondsOf(colpick::selectColumns, keys, m, n, k, values, rows));
                    anchorTimes.push_back(secondsOf(selectByPartialSort, keys, m, n, k, values, rows));
                }
                const double colpick = median(colpickTimes);
                std::printf("%-10s m=%7d n=%7td k=%7d V,I ratio %.3f (%.3f ms)\n", kind.c_str(), m, n, k,
                            colpick / median(anchorTimes), colpick * 1e3);
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
