// Speed of selectColumns beside its anchors, measured on the same data in one
// run. Anchors: std::partial_sort over a row buffer with the same strict key
// comparison (the same heap procedure as the standard library writes it),
// std::sort of each column's (key, row) pairs (or of its values, for one
// output), std::nth_element + sort, the plain heap driver, the streaming
// bound (a column minimum that reads every key once) and, for short columns,
// the output floor (that reading plus the writing of V and I). Prints every
// median time as a ratio to each anchor.
//
//   selection_bench [--quick] [--repetitions=N] [--suite=NAME[,NAME...]]
//                   [google benchmark flags]
//
// Suites (all by default):
//   distinct  8e6 keys as m rows by 8e6/m columns, m = 1e3, 1e5, 1e6: uniform
//             keys, integers 0..9, all equal, descending, ascending, 1 % NaN;
//   ties      m = 1e5 by 20 columns (and 1e4, 1e6 in a full run) of data with
//             ties: integers 0..999, keys rounded to 24 bits, distances to a
//             reference set with one point in ten repeated, all equal, zeros
//             of both signs; with both outputs and with one;
//   short     few rows, many columns: m = 8 to 256 (and 1000), n = 4e6 / m,
//             uniform keys and integers 0..9;
//   long      one column of 1e7 keys (and 8 of 1e6): integers 0..999, keys
//             rounded to 24 bits, uniform; and one column of 1e6 integers
//             0..999 or keys rounded to 24 bits at k = m/10, a lone column
//             in the batched heap;
//   outputs   one output beside two on the same columns, where the plan picks
//             the path by whether rows are wanted: uniform keys and integers
//             0..999 as 1e7 x 1 and 1e5 x 20 at k = m, zeros of both signs
//             and uniform keys
//             with a zero of each sign, 1e5 x 20 at k = m/10, m/2 and m;
//   nearest   short columns of distances, as a nearest-neighbour search over
//             a reference set with repeated points gives them: m = 24 to 64
//             (and 128 to 256 in a full run), k = 5 to 16, 4e6 keys in all;
//             points on a line of which one in ten or in eight repeats
//             another, and squared distances in 8 dimensions, one in ten
//             repeated ("space8"); and uniform keys, integers 0..9, 1 % NaN.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_keys.h"
#include "selection/column_selection.h"

namespace {

using colpick::bench::columnMinimum;
using colpick::bench::selectByPartialSort;

using Select = void (*)(const double*, std::int32_t, std::ptrdiff_t, std::int32_t, double*, double*);

// std::sort of each column's (key, row) pairs, the first k written: what a
// sort with indices costs. With no rows wanted, std::sort of the values.
void selectBySortingPairs(const double* keys, std::int32_t m, std::ptrdiff_t n, std::int32_t k,
                          double* values, double* rows) {
    std::vector<std::pair<double, std::int32_t>> pairs(static_cast<std::size_t>(m));
    std::vector<double> sorted(static_cast<std::size_t>(m));
    for (std::ptrdiff_t j = 0; j < n; ++j) {
        const double* column = keys + j * m;
        if (rows == nullptr) {
            std::copy(column, column + m, sorted.begin());
            std::sort(sorted.begin(), sorted.end());
            std::copy(sorted.begin(), sorted.begin() + k, values + j * k);
            continue;
        }
        for (std::int32_t i = 0; i < m; ++i) {
            pairs[i] = {column[i], i};
        }
        std::sort(pairs.begin(), pairs.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::int32_t i = 0; i < k; ++i) {
            values[j * k + i] = pairs[i].first;
            rows[j * k + i] = pairs[i].second + 1.0;
        }
    }
}

// std::nth_element, then std::sort of the first k rows.
void selectByNthElement(const double* keys, std::int32_t m, std::ptrdiff_t n, std::int32_t k,
                        double* values, double* rows) {
    std::vector<std::int32_t> buffer(static_cast<std::size_t>(m));
    for (std::ptrdiff_t j = 0; j < n; ++j) {
        const double* column = keys + j * m;
        const auto less = [column](std::int32_t a, std::int32_t b) { return column[a] < column[b]; };
        std::iota(buffer.begin(), buffer.end(), 0);
        if (k > 0 && k < m) {
            std::nth_element(buffer.begin(), buffer.begin() + (k - 1), buffer.end(), less);
        }
        std::sort(buffer.begin(), buffer.begin() + k, less);
        for (std::int32_t i = 0; i < k; ++i) {
            values[j * k + i] = column[buffer[i]];
            if (rows != nullptr) {
                rows[j * k + i] = buffer[i] + 1.0;
            }
        }
    }
}

// The streaming bound: each column's minimum.
void streamingMinimum(const double* keys, std::int32_t m, std::ptrdiff_t n, std::int32_t,
                      double* values, double*) {
    for (std::ptrdiff_t j = 0; j < n; ++j) {
        values[j] = columnMinimum(keys + j * m, m);
    }
}

// The output floor: each column read once, as by the streaming bound, and
// k values and k row numbers written (its minimum and the keys of rows 2..k,
// with rows 1..k): what reading X and writing V and I cost with no selection.
void readAndWrite(const double* keys, std::int32_t m, std::ptrdiff_t n, std::int32_t k, double* values,
                  double* rows) {
    for (std::ptrdiff_t j = 0; j < n; ++j) {
        const double* column = keys + j * m;
        values[j * k] = columnMinimum(column, m);
        for (std::int32_t i = 1; i < k; ++i) {
            values[j * k + i] = column[i];
        }
        if (rows != nullptr) {
            for (std::int32_t i = 0; i < k; ++i) {
                rows[j * k + i] = i + 1.0;
            }
        }
    }
}

struct Method {
    const char* name;   // column of the ratio table
    Select select;
    bool withRows;
};

const Method kColpick{"colpick", colpick::selectColumns, true};
const Method kColpickValues{"colpick", colpick::selectColumns, false};
const Method kHeap{"heap", colpick::selectColumnsByHeap, true};
const Method kPartialSort{"psort", selectByPartialSort, true};
const Method kPartialSortValues{"psort", selectByPartialSort, false};
const Method kSortPairs{"sort", selectBySortingPairs, true};
const Method kSortValues{"sort", selectBySortingPairs, false};
const Method kNthElement{"nth", selectByNthElement, true};
const Method kStream{"stream", streamingMinimum, true};
const Method kWrite{"write", readAndWrite, true};

// The keys of each data set, made once: the runs of all shapes and methods
// are interleaved (see main), so every data set of a suite stays in memory.
const std::vector<double>& keysFor(const std::string& kind, std::int32_t m, std::ptrdiff_t n) {
    static std::map<std::tuple<std::string, std::int32_t, std::ptrdiff_t>, std::vector<double>> made;
    std::vector<double>& keys = made[{kind, m, n}];
    if (keys.empty()) {
        keys = colpick::bench::makeKeys(kind, m, n);
    }
    return keys;
}

// Collects the median of each benchmark and prints, per shape, colpick's
// time as a ratio to each anchor measured beside it.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") {
                continue;
            }
            times_[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [suite, shapes] : suites_) {
            const std::vector<std::string>& anchors = anchors_[suite];
            std::printf("\n%s: median time of colpick as a ratio to each anchor (lower is faster)\n",
                        suite.c_str());
            std::printf("%-38s |", "data m n k outputs");
            for (const std::string& anchor : anchors) std::printf(" %8s", ("/" + anchor).c_str());
            std::printf(" | %10s %8s\n", "colpick us", "ns/key");
            for (const auto& [shape, keyCount] : shapes) {
                const auto time = [&](const std::string& method) {
                    const auto found = times_.find(shape + "/" + method);
                    return found == times_.end() ? std::nan("") : found->second;
                };
                const double colpickTime = time("colpick");
                if (std::isnan(colpickTime)) {
                    continue;  // not run (filtered out)
                }
                std::printf("%-38s |", shape.c_str());
                for (const std::string& anchor : anchors) std::printf(" %8.3f", colpickTime / time(anchor));
                std::printf(" | %10.1f %8.2f\n", colpickTime, colpickTime * 1e3 / static_cast<double>(keyCount));
            }
        }
    }

    void addShape(const std::string& suite, const std::string& shape, double keyCount,
                  const std::vector<std::string>& anchors) {
        suites_[suite].emplace_back(shape, keyCount);
        anchors_[suite] = anchors;
    }

private:
    std::map<std::string, double> times_;
    std::map<std::string, std::vector<std::pair<std::string, double>>> suites_;
    std::map<std::string, std::vector<std::string>> anchors_;
};

struct Options {
    bool quick = false;
    int repetitions = 0;  // 0: 5, or 1 with --quick
    std::set<std::string> suites;
    bool wants(const std::string& suite) const { return suites.empty() || suites.count(suite) != 0; }
};

class Registry {
public:
    Registry(RatioReporter& reporter, const Options& options) : reporter_(reporter), options_(options) {}

    // Registers colpick and each anchor on one shape.
    void add(const std::string& suite, const std::string& kind, std::int32_t m, std::ptrdiff_t n,
             std::int32_t k, const char* kLabel, const std::vector<Method>& methods) {
        const bool withRows = methods.front().withRows;
        char shape[96];
        std::snprintf(shape, sizeof shape, "%-10s %8d %7td %6s %s", kind.c_str(), m, n, kLabel,
                      withRows ? "V,I" : "V");
        std::vector<std::string> anchors;
        for (const Method& method : methods) {
            if (std::strcmp(method.name, "colpick") != 0) anchors.emplace_back(method.name);
        }
        reporter_.addShape(suite, shape, static_cast<double>(m) * static_cast<double>(n), anchors);
        // A shape that two suites share (the outputs suite's with the long
        // and ties suites') is measured once, and shown in both.
        if (!registered_.insert(shape).second) {
            return;
        }
        for (const Method& method : methods) {
            benchmark::RegisterBenchmark(
                (std::string(shape) + "/" + method.name).c_str(),
                [kind, m, n, k, method](benchmark::State& state) {
                    const std::vector<double>& keys = keysFor(kind, m, n);
                    std::vector<double> values(static_cast<std::size_t>(std::max(k, 1)) * static_cast<std::size_t>(n));
                    std::vector<double> rows(method.withRows ? values.size() : 0);
                    for (auto _ : state) {
                        method.select(keys.data(), m, n, k, values.data(), method.withRows ? rows.data() : nullptr);
                        benchmark::DoNotOptimize(values.data());
                        benchmark::ClobberMemory();
                    }
                })
                ->Unit(benchmark::kMicrosecond)
                ->MinTime(options_.quick ? 0.02 : 0.1)
                ->Repetitions(options_.repetitions > 0 ? options_.repetitions : options_.quick ? 1 : 5)
                ->ReportAggregatesOnly(true);
        }
    }

private:
    RatioReporter& reporter_;
    const Options& options_;
    std::set<std::string> registered_;
};

void addDistinctSuite(Registry& registry, const Options& options) {
    const std::vector<std::int32_t> sizes =
        options.quick ? std::vector<std::int32_t>{1000, 100000} : std::vector<std::int32_t>{1000, 100000, 1000000};
    constexpr std::int64_t kElements = 8000000;  // 64 MB of keys per shape, beyond the caches
    for (const char* kind : {"uniform", "ties", "equal", "descending", "ascending", "nan1%"}) {
        for (const std::int32_t m : sizes) {
            const std::ptrdiff_t n = std::max<std::int64_t>(1, kElements / m);
            const std::pair<std::int32_t, const char*> counts[] = {
                {1, "1"}, {10, "10"}, {64, "64"}, {m / 100, "m/100"}, {m / 10, "m/10"}, {m, "m"}};
            for (const auto& [k, kLabel] : counts) {
                registry.add("distinct", kind, m, n, k, kLabel,
                             {kColpick, kStream, kHeap, kPartialSort, kNthElement});
            }
        }
    }
}

void addTiesSuite(Registry& registry, const Options& options) {
    const std::vector<std::int32_t> sizes =
        options.quick ? std::vector<std::int32_t>{100000} : std::vector<std::int32_t>{10000, 100000, 1000000};
    for (const char* kind : {"int1000", "round24", "distances", "equal", "zeros", "nan1%"}) {
        for (const std::int32_t m : sizes) {
            const std::ptrdiff_t n = std::max<std::int64_t>(1, 2000000 / m);
            const std::pair<std::int32_t, const char*> counts[] = {
                {10, "10"}, {m / 10, "m/10"}, {m / 2, "m/2"}, {m, "m"}};
            for (const auto& [k, kLabel] : counts) {
                registry.add("ties", kind, m, n, k, kLabel, {kColpick, kPartialSort, kSortPairs, kHeap});
                registry.add("ties", kind, m, n, k, kLabel, {kColpickValues, kPartialSortValues, kSortValues});
            }
        }
    }
}

void addShortSuite(Registry& registry, const Options& options) {
    const std::vector<std::int32_t> sizes = options.quick ? std::vector<std::int32_t>{8, 16, 64, 256}
                                                          : std::vector<std::int32_t>{8, 16, 32, 64, 128, 256, 1000};
    for (const char* kind : {"uniform", "ties"}) {
        for (const std::int32_t m : sizes) {
            const std::ptrdiff_t n = 4000000 / m;
            const std::pair<std::int32_t, const char*> counts[] = {
                {1, "1"}, {2, "2"}, {m / 4, "m/4"}, {m / 2, "m/2"}};
            for (const auto& [k, kLabel] : counts) {
                registry.add("short", kind, m, n, k, kLabel, {kColpick, kStream, kWrite, kPartialSort, kHeap});
            }
        }
    }
}

void addLongSuite(Registry& registry, const Options& options) {
    const std::vector<std::pair<std::int32_t, std::ptrdiff_t>> sizes =
        options.quick ? std::vector<std::pair<std::int32_t, std::ptrdiff_t>>{{10000000, 1}}
                      : std::vector<std::pair<std::int32_t, std::ptrdiff_t>>{{1000000, 8}, {10000000, 1}};
    for (const char* kind : {"int1000", "round24", "uniform"}) {
        for (const auto& [m, n] : sizes) {
            const std::pair<std::int32_t, const char*> counts[] = {{m / 2, "m/2"}, {m, "m"}};
            for (const auto& [k, kLabel] : counts) {
                registry.add("long", kind, m, n, k, kLabel, {kColpick, kPartialSort, kSortPairs});
            }
        }
    }
    for (const char* kind : {"int1000", "round24"}) {
        registry.add("long", kind, 1000000, 1, 100000, "m/10", {kColpick, kPartialSort, kSortPairs});
    }
}

void addOutputsSuite(Registry& registry, const Options&) {
    const std::pair<std::int32_t, std::ptrdiff_t> uniformSizes[] = {{10000000, 1}, {100000, 20}};
    for (const char* kind : {"uniform", "int1000"}) {
        for (const auto& [m, n] : uniformSizes) {
            registry.add("outputs", kind, m, n, m, "m", {kColpick, kPartialSort, kSortPairs});
            registry.add("outputs", kind, m, n, m, "m", {kColpickValues, kPartialSortValues, kSortValues});
        }
    }
    for (const char* kind : {"zeros", "signed0"}) {
        constexpr std::int32_t m = 100000;
        const std::pair<std::int32_t, const char*> counts[] = {{m / 10, "m/10"}, {m / 2, "m/2"}, {m, "m"}};
        for (const auto& [k, kLabel] : counts) {
            registry.add("outputs", kind, m, 20, k, kLabel, {kColpick, kPartialSort, kSortPairs});
            registry.add("outputs", kind, m, 20, k, kLabel, {kColpickValues, kPartialSortValues, kSortValues});
        }
    }
}

void addNearestSuite(Registry& registry, const Options& options) {
    const std::vector<std::int32_t> sizes =
        options.quick ? std::vector<std::int32_t>{24, 32, 64} : std::vector<std::int32_t>{24, 32, 48, 64, 128, 200, 256};
    // Beside them, keys of the other ways: uniform (unique results), 0..9
    // (the integer codes) and NaN.
    for (const char* kind : {"distances", "dist8", "space8", "uniform", "ties", "nan1%"}) {
        for (const std::int32_t m : sizes) {
            const std::ptrdiff_t n = 4000000 / m;
            for (const std::int32_t k : {5, 8, 12, 16}) {
                registry.add("nearest", kind, m, n, k, std::to_string(k).c_str(),
                             {kColpick, kPartialSort, kHeap});
            }
        }
    }
}

Options readOptions(int& argc, char** argv) {
    Options options;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--quick") {
            options.quick = true;
        } else if (argument.rfind("--repetitions=", 0) == 0) {
            options.repetitions = std::atoi(argument.c_str() + 14);
        } else if (argument.rfind("--suite=", 0) == 0) {
            std::istringstream names(argument.substr(8));
            for (std::string name; std::getline(names, name, ',');) options.suites.insert(name);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = readOptions(argc, argv);
    RatioReporter reporter;
    Registry registry(reporter, options);
    if (options.wants("distinct")) addDistinctSuite(registry, options);
    if (options.wants("ties")) addTiesSuite(registry, options);
    if (options.wants("short")) addShortSuite(registry, options);
    if (options.wants("long")) addLongSuite(registry, options);
    if (options.wants("outputs")) addOutputsSuite(registry, options);
    if (options.wants("nearest")) addNearestSuite(registry, options);
    // Repetitions of all benchmarks run in random order, so that a slow spell
    // of this shared machine spreads over every method instead of a few.
    std::vector<char*> arguments(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave);
    argc = static_cast<int>(arguments.size());
    argv = arguments.data();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
