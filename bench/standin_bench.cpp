// Speed of a built colpick module, called through its gateway in the stand-in
// host as the host calls it, beside two anchors compiled into this host with
// its flags: std::partial_sort over an index buffer (with the same strict key
// comparison) and the streaming bound (each column's minimum, every key read
// once). Built in the 32-bit Windows tree it times colpick.mexw32 under
// Wine; built natively, the module of the native stand-in tests.
//
//   standin_bench MODULE [--repetitions=N] [--only=TEXT]
//
// --only runs the shapes whose name ("uniform 100000 x 20 k=m/10") holds TEXT.
// Each repetition runs every method once, in an order that turns from one
// repetition to the next, so that a slow spell of the machine falls on every
// method alike; the table gives medians. Every method writes V and I into
// arrays it allocates per call, as the module does. colpick's values are
// checked against std::partial_sort's before any timing.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "bench/bench_keys.h"
#include "standin_api.h"
#include "standin_load.h"

namespace {

struct Shape {
    const char* kind;
    std::int32_t m;
    std::int32_t n;
    std::int32_t k;
    const char* kLabel;
    double target;      // least speed-up over std::partial_sort, or 0
    double streamGoal;  // most time as a ratio to the streaming bound, or 0
};

// The shapes and targets of the 32-bit module: those of the 64-bit module.
const Shape kShapes[] = {
    {"uniform", 100000, 20, 10, "10", 0, 1.0},
    {"uniform", 100000, 20, 10000, "m/10", 10, 0},
    {"uniform", 100000, 20, 100000, "m", 10, 0},
    {"int1000", 100000, 20, 10000, "m/10", 3, 0},
    {"int1000", 100000, 20, 100000, "m", 4, 0},
    {"round24", 100000, 20, 10000, "m/10", 3, 0},
    {"round24", 100000, 20, 100000, "m", 4, 0},
    {"distances", 100000, 20, 10000, "m/10", 3, 0},
    {"distances", 100000, 20, 100000, "m", 4, 0},
    {"uniform", 16, 250000, 4, "4", 4, 0},
    {"ties", 16, 250000, 4, "4", 2, 0},
    {"uniform", 50, 80000, 12, "12", 4, 0},
    {"int1000", 1000000, 1, 100000, "m/10", 3, 0},
};

struct Outputs {
    std::vector<double> values;
    std::vector<double> rows;
};

Outputs byPartialSort(const double* keys, const Shape& shape) {
    const std::size_t k = static_cast<std::size_t>(shape.k);
    Outputs out{std::vector<double>(k * shape.n), std::vector<double>(k * shape.n)};
    std::vector<std::int32_t> buffer(static_cast<std::size_t>(shape.m));
    for (std::int32_t j = 0; j < shape.n; ++j) {
        const double* column = keys + static_cast<std::size_t>(j) * shape.m;
        std::iota(buffer.begin(), buffer.end(), 0);
        std::partial_sort(buffer.begin(), buffer.begin() + shape.k, buffer.end(),
                          [column](std::int32_t a, std::int32_t b) { return column[a] < column[b]; });
        for (std::size_t i = 0; i < k; ++i) {
            out.values[j * k + i] = column[buffer[i]];
            out.rows[j * k + i] = buffer[i] + 1.0;
        }
    }
    return out;
}

Outputs byStreaming(const double* keys, const Shape& shape) {
    Outputs out{std::vector<double>(shape.n), std::vector<double>(shape.n)};
    for (std::int32_t j = 0; j < shape.n; ++j) {
        out.values[j] = colpick::bench::columnMinimum(keys + static_cast<std::size_t>(j) * shape.m, shape.m);
    }
    return out;
}

// One call of the module on X and k, its outputs released after.
class ModuleCall {
public:
    ModuleCall(StandinGateway gateway, const std::vector<double>& keys, const Shape& shape)
        : gateway_(gateway),
          x_(standinCreateArray(standinDouble, shape.m, shape.n, false, false)),
          k_(standinCreateArray(standinDouble, 1, 1, false, false)) {
        standinSetElements(x_, keys.data(), keys.size());
        const double k = shape.k;
        standinSetElements(k_, &k, 1);
    }
    ~ModuleCall() {
        standinDestroyArray(x_);
        standinDestroyArray(k_);
    }
    ModuleCall(const ModuleCall&) = delete;
    ModuleCall& operator=(const ModuleCall&) = delete;

    // X's keys, which the anchors read too: a copy of them elsewhere would
    // be in the caches when X is not, or the other way round.
    const double* keys() const { return mxGetPr(x_); }

    // Calls the module; returns V's values when asked to keep them.
    std::vector<double> run(bool keep) {
        mxArray* outputs[2] = {nullptr, nullptr};
        const mxArray* inputs[2] = {x_, k_};
        if (!standinCall(gateway_, 2, outputs, 2, inputs)) {
            std::printf("the module refused the call: %s\n", standinLastErrorMessage());
            std::exit(1);
        }
        std::vector<double> values;
        if (keep) {
            const double* v = mxGetPr(outputs[0]);
            values.assign(v, v + mxGetNumberOfElements(outputs[0]));
        }
        standinDestroyArray(outputs[0]);
        standinDestroyArray(outputs[1]);
        return values;
    }

private:
    StandinGateway gateway_;
    mxArray* x_;
    mxArray* k_;
};

double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    const std::size_t half = times.size() / 2;
    return times.size() % 2 == 1 ? times[half] : (times[half - 1] + times[half]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MODULE [--repetitions=N] [--only=TEXT]\n", argv[0]);
        return 2;
    }
    int repetitions = 11;
    std::string only;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--repetitions=", 0) == 0) {
            repetitions = std::max(1, std::atoi(argument.c_str() + 14));
        } else if (argument.rfind("--only=", 0) == 0) {
            only = argument.substr(7);
        }
    }
    const StandinGateway gateway = loadGateway(argv[1]);
    if (gateway == nullptr) {
        return 2;
    }
    std::printf("%zu-bit host; medians of %d alternating runs\n\n", sizeof(void*) * 8, repetitions);
    std::printf("| shape | k | colpick ms | speed-up over partial_sort | target | time / streaming minimum |\n");
    std::printf("|---|---|---:|---:|---:|---:|\n");
    bool missed = false;
    for (const Shape& shape : kShapes) {
        char name[64];
        std::snprintf(name, sizeof name, "%s %d x %d", shape.kind, shape.m, shape.n);
        if (!only.empty() && (std::string(name) + " k=" + shape.kLabel).find(only) == std::string::npos) {
            continue;
        }
        const std::vector<double> keys = colpick::bench::makeKeys(shape.kind, shape.m, shape.n);
        ModuleCall module(gateway, keys, shape);
        if (module.run(true) != byPartialSort(module.keys(), shape).values) {
            std::printf("%s k = %s: colpick's values differ from std::partial_sort's\n", name, shape.kLabel);
            return 1;
        }
        std::vector<std::function<void()>> methods = {
            [&] { module.run(false); },
            [&] { byPartialSort(module.keys(), shape); },
            [&] { byStreaming(module.keys(), shape); },
        };
        std::vector<std::vector<double>> times(methods.size());
        for (int r = 0; r < repetitions; ++r) {
            for (std::size_t i = 0; i < methods.size(); ++i) {
                const std::size_t method = (i + static_cast<std::size_t>(r)) % methods.size();
                times[method].push_back(seconds(methods[method]));
            }
        }
        const double colpick = median(times[0]);
        const double speedUp = median(times[1]) / colpick;
        const double toStream = colpick / median(times[2]);
        std::string target = "";
        if (shape.target > 0) {
            const bool met = speedUp >= shape.target;
            missed = missed || !met;
            target = ">= " + std::to_string(static_cast<int>(shape.target)) + (met ? "" : " (missed)");
        } else if (shape.streamGoal > 0) {
            const bool met = toStream <= shape.streamGoal;
            missed = missed || !met;
            target = std::string("stream <= 1") + (met ? "" : " (missed)");
        }
        std::printf("| %s | %s | %.2f | %.2f | %s | %.2f |\n", name, shape.kLabel, colpick * 1e3, speedUp,
                    target.c_str(), toStream);
        std::fflush(stdout);
    }
    std::printf("\n%s\n", missed ? "some targets missed" : "every target met");
    return 0;
}
