// Speed of selectColumns beside its anchors, measured on the same data in one
// run: the plain heap driver, std::partial_sort and std::nth_element + sort
// over a row buffer, and the streaming bound (a column minimum that reads
// every key once). Prints every median time as a ratio to the streaming bound
// and to the anchors.
//
//   selection_bench [--quick] [google benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "selection/column_selection.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using Select = void (*)(const double*, std::int32_t, std::ptrdiff_t, std::int32_t, double*, double*);

// std::partial_sort over a row buffer, with the same strict key comparison.
void selectByPartialSort(const double* keys, std::int32_t m, std::ptrdiff_t n, std::int32_t k,
                         double* values, double* rows) {
    std::vector<std::int32_t> buffer(static_cast<std::size_t>(m));
    for (std::ptrdiff_t j = 0; j < n; ++j) {
        const double* column = keys + j * m;
        std::iota(buffer.begin(), buffer.end(), 0);
        std::partial_sort(buffer.begin(), buffer.begin() + k, buffer.end(),
                          [column](std::int32_t a, std::int32_t b) { return column[a] < column[b]; });
        for (std::int32_t i = 0; i < k; ++i) {
            values[j * k + i] = column[buffer[i]];
            rows[j * k + i] = buffer[i] + 1.0;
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
            rows[j * k + i] = buffer[i] + 1.0;
        }
    }
}

// The streaming bound: each column's minimum, every key read once, with
// four independent vector accumulators so that the loop runs at memory speed.
void streamingMinimum(const double* keys, std::int32_t m, std::ptrdiff_t n, std::int32_t,
                      double* values, double*) {
    for (std::ptrdiff_t j = 0; j < n; ++j) {
        const double* column = keys + j * m;
        double smallest = std::numeric_limits<double>::infinity();
        std::int32_t i = 0;
#if defined(__SSE2__)
        __m128d acc[4];
        for (auto& a : acc) a = _mm_set1_pd(smallest);
        for (; i + 8 <= m; i += 8) {
            for (int l = 0; l < 4; ++l) {
                acc[l] = _mm_min_pd(_mm_loadu_pd(column + i + 2 * l), acc[l]);
            }
        }
        double lanes[8];
        for (int l = 0; l < 4; ++l) _mm_storeu_pd(lanes + 2 * l, acc[l]);
        smallest = *std::min_element(lanes, lanes + 8);
#endif
        for (; i < m; ++i) {
            smallest = column[i] < smallest ? column[i] : smallest;
        }
        values[j] = smallest;
    }
}

const std::pair<const char*, Select> kMethods[] = {
    {"colpick", colpick::selectColumns},
    {"heap", colpick::selectColumnsByHeap},
    {"partial_sort", selectByPartialSort},
    {"nth_element", selectByNthElement},
    {"stream", streamingMinimum},
};

const char* const kKinds[] = {"uniform", "ties", "equal", "descending", "ascending", "nan1%"};

std::vector<double> makeKeys(const std::string& kindName, std::int32_t m, std::ptrdiff_t n) {
    const int kind = static_cast<int>(std::find(std::begin(kKinds), std::end(kKinds), kindName) -
                                      std::begin(kKinds));
    std::mt19937_64 random(12345);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<double> keys(static_cast<std::size_t>(m) * n);
    for (std::ptrdiff_t j = 0; j < n; ++j) {
        double* column = keys.data() + static_cast<std::size_t>(j) * m;
        for (std::int32_t i = 0; i < m; ++i) {
            switch (kind) {
                case 0: column[i] = uniform(random); break;
                case 1: column[i] = static_cast<double>(random() % 10); break;
                case 2: column[i] = 0.5; break;
                case 3: column[i] = static_cast<double>(m - i); break;
                case 4: column[i] = static_cast<double>(i); break;
                default:
                    column[i] = random() % 100 == 0 ? std::numeric_limits<double>::quiet_NaN()
                                                    : uniform(random);
            }
        }
    }
    return keys;
}

// The keys of each shape, made once: the runs of all shapes and methods are
// interleaved (see main), so every data set stays in memory (about 1.2 GB).
const std::vector<double>& keysFor(const std::string& kind, std::int32_t m, std::ptrdiff_t n) {
    static std::map<std::pair<std::string, std::int32_t>, std::vector<double>> made;
    std::vector<double>& keys = made[{kind, m}];
    if (keys.empty()) {
        keys = makeKeys(kind, m, n);
    }
    return keys;
}

struct Shape {
    std::string kind;
    std::int32_t m;
    std::int32_t k;
    std::string kLabel;
};

// Collects the median of each benchmark and prints the ratio table at the end.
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
        std::printf("\nmedian time of colpick as a ratio to each anchor (lower is faster)\n");
        std::printf("%-11s %8s %8s | %8s %8s %8s %8s | %10s\n", "data", "m", "k", "/stream",
                    "/heap", "/psort", "/nth", "colpick us");
        for (const std::string& shape : order_) {
            const auto time = [&](const char* method) {
                const auto found = times_.find(shape + "/" + method);
                return found == times_.end() ? std::nan("") : found->second;
            };
            const double colpickTime = time("colpick");
            if (std::isnan(colpickTime)) {
                continue;  // not run (filtered out)
            }
            std::printf("%-30s | %8.3f %8.3f %8.3f %8.3f | %10.1f\n", shape.c_str(),
                        colpickTime / time("stream"), colpickTime / time("heap"),
                        colpickTime / time("partial_sort"), colpickTime / time("nth_element"),
                        colpickTime);
        }
    }

    void addShape(const std::string& shape) { order_.push_back(shape); }

private:
    std::map<std::string, double> times_;
    std::vector<std::string> order_;
};

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
            std::copy(argv + i + 1, argv + argc, argv + i);
            --argc;
            break;
        }
    }
    const std::vector<std::int32_t> sizes =
        quick ? std::vector<std::int32_t>{1000, 100000} : std::vector<std::int32_t>{1000, 100000, 1000000};
    constexpr std::int64_t kElements = 8000000;  // 64 MB of keys per shape, beyond the caches

    RatioReporter reporter;
    for (const char* kind : kKinds) {
        for (const std::int32_t m : sizes) {
            const std::ptrdiff_t n = std::max<std::int64_t>(1, kElements / m);
            const std::pair<std::int32_t, const char*> counts[] = {
                {1, "1"}, {10, "10"}, {64, "64"}, {m / 100, "m/100"}, {m / 10, "m/10"}, {m, "m"}};
            for (const auto& [k, kLabel] : counts) {
                char shape[96];
                std::snprintf(shape, sizeof shape, "%-11s %8d %8s", kind, m, kLabel);
                reporter.addShape(shape);
                for (const auto& [method, select] : kMethods) {
                    benchmark::RegisterBenchmark(
                        (std::string(shape) + "/" + method).c_str(),
                        [kind = std::string(kind), m, n, k = k, select = select](benchmark::State& state) {
                            const std::vector<double>& keys = keysFor(kind, m, n);
                            std::vector<double> values(static_cast<std::size_t>(std::max(k, 1)) * n);
                            std::vector<double> rows(values.size());
                            for (auto _ : state) {
                                select(keys.data(), m, n, k, values.data(), rows.data());
                                benchmark::DoNotOptimize(values.data());
                                benchmark::ClobberMemory();
                            }
                        })
                        ->Unit(benchmark::kMicrosecond)
                        ->MinTime(quick ? 0.02 : 0.1)
                        ->Repetitions(quick ? 1 : 5)
                        ->ReportAggregatesOnly(true);
                }
            }
        }
    }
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
