// A stand-in host: loads a colpick module with the system loader, resolves
// mexFunction, and runs a table of calls against it the way the host would.
//
//   standin_host MODULE [random-trials]
//   standin_host MODULE --out-of-memory
//
// Prints one line per failed check and a closing "N passed, N failed" line;
// exits non-zero when any check failed.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#endif

#include "selection/column_selection.h"
#include "standin_api.h"
#include "standin_load.h"
#include "tests/random_columns.h"

namespace {

int passed = 0;
int failed = 0;

void check(bool condition, const std::string& what) {
    if (condition) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAILED: %s\n", what.c_str());
    }
}

mxArray* matrix(std::size_t m, std::size_t n, const std::vector<double>& values,
                StandinClass arrayClass = standinDouble) {
    mxArray* array = standinCreateArray(arrayClass, m, n, false, false);
    standinSetElements(array, values.data(), values.size());
    return array;
}

mxArray* scalar(double value, StandinClass arrayClass = standinDouble) {
    return matrix(1, 1, {value}, arrayClass);
}

std::vector<double> contents(const mxArray* array) {
    const double* data = mxGetPr(array);
    const std::size_t count = mxGetNumberOfElements(array);
    return data == nullptr ? std::vector<double>() : std::vector<double>(data, data + count);
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// A sentinel in output slots the gateway must not touch.
mxArray* const kUntouched = reinterpret_cast<mxArray*>(static_cast<std::uintptr_t>(0x5107));

struct CallResult {
    bool returned;
    std::string errorId;
    mxArray* outputs[3];
};

// Calls the gateway with the given inputs and nlhs, giving it max(nlhs, 1)
// output slots followed by sentinels; checks that the inputs stay unchanged
// and that no slot past the ones given was written.
CallResult call(StandinGateway gateway, int nlhs, std::vector<mxArray*> inputs, const std::string& what) {
    std::vector<std::vector<double>> before;
    for (mxArray* input : inputs) {
        before.push_back(contents(input));
    }
    CallResult result{false, "", {kUntouched, kUntouched, kUntouched}};
    const int slots = nlhs < 1 ? 1 : nlhs;
    for (int i = 0; i < slots && i < 3; ++i) {
        result.outputs[i] = nullptr;
    }
    std::vector<const mxArray*> prhs(inputs.begin(), inputs.end());
    result.returned = standinCall(gateway, nlhs, result.outputs, static_cast<int>(prhs.size()),
                                  prhs.empty() ? nullptr : prhs.data());
    result.errorId = standinLastErrorId();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        check(sameBits(contents(inputs[i]), before[i]), what + ": input " + std::to_string(i) + " changed");
    }
    for (int i = slots; i < 3; ++i) {
        check(result.outputs[i] == kUntouched, what + ": output slot " + std::to_string(i) + " was written");
    }
    if (!result.returned) {
        // The host destroys what a failed call created; the slots are void.
        for (int i = 0; i < slots; ++i) {
            result.outputs[i] = nullptr;
        }
    }
    return result;
}

void release(CallResult& result) {
    for (mxArray*& output : result.outputs) {
        if (output != kUntouched) {
            standinDestroyArray(output);
            output = nullptr;
        }
    }
}

void expectSelection(StandinGateway gateway, const char* what, std::size_t m, std::size_t n,
                     const std::vector<double>& x, mxArray* k, const std::vector<double>& values,
                     const std::vector<double>& rows) {
    mxArray* input = matrix(m, n, x);
    CallResult result = call(gateway, 2, {input, k}, what);
    check(result.returned, std::string(what) + ": refused with " + result.errorId);
    if (result.returned) {
        check(sameBits(contents(result.outputs[0]), values), std::string(what) + ": values");
        check(sameBits(contents(result.outputs[1]), rows), std::string(what) + ": rows");
        check(mxGetN(result.outputs[0]) == n && mxGetN(result.outputs[1]) == n,
              std::string(what) + ": column count");
    }
    release(result);
    standinDestroyArray(input);
    standinDestroyArray(k);
}

void runExamples(StandinGateway gateway) {
    const std::vector<double> road = {4, 3, 2, 1, 1, 2, 3, 4};
    expectSelection(gateway, "road example", 4, 2, road, scalar(2), {1, 2, 1, 2}, {4, 3, 1, 2});
    expectSelection(gateway, "k = 2.9", 3, 1, {3, 1, 2}, scalar(2.9), {1, 2}, {2, 3});
    expectSelection(gateway, "k = -0.5", 3, 1, {3, 1, 2}, scalar(-0.5), {}, {});
    expectSelection(gateway, "integer k", 3, 1, {3, 1, 2}, scalar(1, standinInt32), {1}, {2});
    expectSelection(gateway, "single k", 3, 1, {3, 1, 2}, scalar(3, standinSingle), {1, 2, 3}, {2, 3, 1});
    // No column: the empty result, whatever buffers m and k would want.
    expectSelection(gateway, "no column, largest k", 2147483647u, 0, {}, scalar(2147483647.0), {}, {});
    expectSelection(gateway, "no columns", 5, 0, {}, scalar(4), {}, {});
    if (sizeof(std::size_t) > 4) {
        // Column counts are sizes: one past 32 bits must not wrap to 1.
        const auto columns = static_cast<std::size_t>((std::uint64_t{1} << 32) + 1);
        expectSelection(gateway, "no row, 2^32 + 1 columns", 0, columns, {}, scalar(0), {}, {});
    }
    expectSelection(gateway, "ties", 4, 1, {5, 5, 5, 5}, scalar(4), {5, 5, 5, 5}, {2, 4, 1, 3});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    expectSelection(gateway, "NaN hides a smaller key", 3, 1, {2, nan, 1}, scalar(2), {2, nan}, {1, 2});
}

void runOutputCounts(StandinGateway gateway) {
    mxArray* x = matrix(4, 2, {4, 3, 2, 1, 1, 2, 3, 4});
    for (int nlhs = 0; nlhs <= 2; ++nlhs) {
        mxArray* k = scalar(2);
        const std::string what = "nlhs = " + std::to_string(nlhs);
        CallResult result = call(gateway, nlhs, {x, k}, what);
        check(result.returned, what + ": refused");
        if (result.returned) {
            check(sameBits(contents(result.outputs[0]), {1, 2, 1, 2}), what + ": values");
        }
        release(result);
        standinDestroyArray(k);
    }
    standinDestroyArray(x);
}

void runRandomComparison(StandinGateway gateway, int trials) {
    std::mt19937_64 random(2027);
    for (int trial = 0; trial < trials; ++trial) {
        const auto m = static_cast<std::int32_t>(random() % 400);
        const auto n = static_cast<std::int32_t>(1 + random() % 6);
        const std::int32_t k = colpick::testing_support::randomCount(random, m);
        std::vector<double> keys;
        for (std::int32_t j = 0; j < n; ++j) {
            const auto column = colpick::testing_support::randomColumn(random, static_cast<std::size_t>(m));
            keys.insert(keys.end(), column.begin(), column.end());
        }
        std::vector<double> values(static_cast<std::size_t>(k) * n), rows(values.size());
        colpick::selectColumnsByHeap(keys.data(), m, n, k, values.data(), rows.data());

        mxArray* x = matrix(static_cast<std::size_t>(m), static_cast<std::size_t>(n), keys);
        mxArray* kArgument = scalar(k);
        const std::string what = "random trial " + std::to_string(trial);
        CallResult result = call(gateway, 2, {x, kArgument}, what);
        check(result.returned && sameBits(contents(result.outputs[0]), values) &&
                  sameBits(contents(result.outputs[1]), rows),
              what + ": differs from the core library");
        release(result);
        standinDestroyArray(x);
        standinDestroyArray(kArgument);
    }
}

struct Refusal {
    const char* what;
    const char* id;
    int nlhs;
    std::vector<mxArray*> (*inputs)();
};

constexpr std::size_t kRowsPast32Bits = sizeof(std::size_t) > 4
                                            ? static_cast<std::size_t>((std::uint64_t{1} << 32) + 1)
                                            : (std::size_t{1} << 31) + 1;

mxArray* road() { return matrix(4, 2, {4, 3, 2, 1, 1, 2, 3, 4}); }

const Refusal kRefusals[] = {
    {"no inputs", "colpick:nargin", 1, [] { return std::vector<mxArray*>{}; }},
    {"one input", "colpick:nargin", 1, [] { return std::vector<mxArray*>{road()}; }},
    {"three inputs", "colpick:nargin", 1, [] { return std::vector<mxArray*>{road(), scalar(1), scalar(1)}; }},
    {"three outputs", "colpick:nargout", 3, [] { return std::vector<mxArray*>{road(), scalar(1)}; }},
    {"sparse X", "colpick:invalidX", 1,
     [] { return std::vector<mxArray*>{standinCreateArray(standinDouble, 4, 2, false, true), scalar(1)}; }},
    {"complex X", "colpick:invalidX", 1,
     [] { return std::vector<mxArray*>{standinCreateArray(standinDouble, 4, 2, true, false), scalar(1)}; }},
    {"single X", "colpick:invalidX", 1, [] { return std::vector<mxArray*>{matrix(2, 1, {1, 2}, standinSingle), scalar(1)}; }},
    {"int32 X", "colpick:invalidX", 1, [] { return std::vector<mxArray*>{matrix(2, 1, {1, 2}, standinInt32), scalar(1)}; }},
    {"logical X", "colpick:invalidX", 1, [] { return std::vector<mxArray*>{matrix(2, 1, {1, 0}, standinLogical), scalar(1)}; }},
    {"char X", "colpick:invalidX", 1, [] { return std::vector<mxArray*>{matrix(1, 3, {97, 98, 99}, standinChar), scalar(1)}; }},
    {"cell X", "colpick:invalidX", 1, [] { return std::vector<mxArray*>{matrix(1, 2, {}, standinCell), scalar(1)}; }},
    {"struct X", "colpick:invalidX", 1, [] { return std::vector<mxArray*>{matrix(1, 1, {}, standinStruct), scalar(1)}; }},
    {"function handle X", "colpick:invalidX", 1,
     [] { return std::vector<mxArray*>{matrix(1, 1, {}, standinFunctionHandle), scalar(1)}; }},
    {"2^31 rows", "colpick:tooManyRows", 1,
     [] { return std::vector<mxArray*>{matrix(std::size_t{1} << 31, 0, {}), scalar(0)}; }},
    // Read as a 32-bit count, 1 row (or a negative count where sizes have 32 bits).
    {"2^32 + 1 rows", "colpick:tooManyRows", 1,
     [] { return std::vector<mxArray*>{matrix(kRowsPast32Bits, 0, {}), scalar(0)}; }},
    {"logical k", "colpick:invalidK", 1, [] { return std::vector<mxArray*>{road(), scalar(1, standinLogical)}; }},
    {"char k", "colpick:invalidK", 1, [] { return std::vector<mxArray*>{road(), scalar(50, standinChar)}; }},
    {"empty k", "colpick:invalidK", 1, [] { return std::vector<mxArray*>{road(), matrix(0, 0, {})}; }},
    {"vector k", "colpick:invalidK", 1, [] { return std::vector<mxArray*>{road(), matrix(1, 2, {1, 1})}; }},
    {"complex k", "colpick:invalidK", 1,
     [] { return std::vector<mxArray*>{road(), standinCreateArray(standinDouble, 1, 1, true, false)}; }},
    {"sparse k", "colpick:invalidK", 1,
     [] { return std::vector<mxArray*>{road(), standinCreateArray(standinDouble, 1, 1, false, true)}; }},
    {"cell k", "colpick:invalidK", 1, [] { return std::vector<mxArray*>{road(), matrix(1, 1, {}, standinCell)}; }},
    {"NaN k", "colpick:kNotFinite", 1,
     [] { return std::vector<mxArray*>{road(), scalar(std::numeric_limits<double>::quiet_NaN())}; }},
    {"Inf k", "colpick:kNotFinite", 1,
     [] { return std::vector<mxArray*>{road(), scalar(std::numeric_limits<double>::infinity())}; }},
    {"-Inf k", "colpick:kNotFinite", 1,
     [] { return std::vector<mxArray*>{road(), scalar(-std::numeric_limits<double>::infinity())}; }},
    {"k past m", "colpick:kOutOfRange", 1, [] { return std::vector<mxArray*>{road(), scalar(5)}; }},
    {"negative k", "colpick:kOutOfRange", 1, [] { return std::vector<mxArray*>{road(), scalar(-1)}; }},
    {"k = 2^31", "colpick:kOutOfRange", 1, [] { return std::vector<mxArray*>{road(), scalar(2147483648.0)}; }},
    {"k = -2^31 - 1", "colpick:kOutOfRange", 1, [] { return std::vector<mxArray*>{road(), scalar(-2147483649.0)}; }},
    {"k = 1e300", "colpick:kOutOfRange", 1, [] { return std::vector<mxArray*>{road(), scalar(1e300)}; }},
    {"k past m, two outputs", "colpick:kOutOfRange", 2, [] { return std::vector<mxArray*>{road(), scalar(9)}; }},
};

void runRefusals(StandinGateway gateway) {
    for (const Refusal& refusal : kRefusals) {
        std::vector<mxArray*> inputs = refusal.inputs();
        CallResult result = call(gateway, refusal.nlhs, inputs, refusal.what);
        check(!result.returned, std::string(refusal.what) + ": was not refused");
        check(result.errorId == refusal.id,
              std::string(refusal.what) + ": raised '" + result.errorId + "', expected '" + refusal.id + "'");
        // The host names the function; the message itself does not.
        check(standinLastErrorMessage()[0] != '\0' &&
                  std::strncmp(standinLastErrorMessage(), "colpick", 7) != 0,
              std::string(refusal.what) + ": message '" + standinLastErrorMessage() + "'");
        release(result);
        for (mxArray* input : inputs) {
            standinDestroyArray(input);
        }
    }
    // The module still answers after every refusal.
    runOutputCounts(gateway);
}

// The Linux limit on the address space (RLIMIT_AS), of a native host and of
// a 64-bit Windows host under Wine, which runs as a Linux process. A 64-bit
// Windows address space is too large to fill with reservations there (Wine
// keeps a byte for each reserved page: 32 GB for all of it), so that host
// makes the Linux system calls itself.
namespace linux_limit {

struct Limit {
    std::uint64_t current;
    std::uint64_t maximum;
};

#if defined(_WIN64) && defined(__x86_64__) && defined(__GNUC__)
long long systemCall(long long number, long long first, long long second) {
    long long result;
    asm volatile("syscall" : "=a"(result) : "a"(number), "D"(first), "S"(second) : "rcx", "r11", "memory");
    return result;
}
// Linux's numbers on x86-64: the calls getrlimit, setrlimit and getpid, and
// the resource RLIMIT_AS.
constexpr long long kGetLimit = 97;
constexpr long long kSetLimit = 160;
constexpr long long kGetProcessId = 39;
constexpr long long kAddressSpace = 9;
bool available() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
bool get(Limit& limit) { return systemCall(kGetLimit, kAddressSpace, reinterpret_cast<long long>(&limit)) == 0; }
bool set(const Limit& limit) { return systemCall(kSetLimit, kAddressSpace, reinterpret_cast<long long>(&limit)) == 0; }
// Wine opens files in its server process, where /proc/self is not this one.
std::string statusFile() { return "Z:\\proc\\" + std::to_string(systemCall(kGetProcessId, 0, 0)) + "\\status"; }
#elif !defined(_WIN32)
bool available() { return true; }
bool get(Limit& limit) {
    rlimit now{};
    const bool got = getrlimit(RLIMIT_AS, &now) == 0;
    limit = Limit{now.rlim_cur, now.rlim_max};
    return got;
}
bool set(const Limit& limit) {
    const rlimit wanted{static_cast<rlim_t>(limit.current), static_cast<rlim_t>(limit.maximum)};
    return setrlimit(RLIMIT_AS, &wanted) == 0;
}
std::string statusFile() { return "/proc/self/status"; }
#else
bool available() { return false; }
bool get(Limit&) { return false; }
bool set(const Limit&) { return false; }
std::string statusFile() { return ""; }
#endif

// The address space mapped now, in bytes (VmSize).
std::uint64_t inUse() {
    std::FILE* status = std::fopen(statusFile().c_str(), "r");
    char line[256];
    unsigned long kilobytes = 0;
    while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "VmSize: %lu kB", &kilobytes) == 1) {
            break;
        }
    }
    if (status != nullptr) {
        std::fclose(status);
    }
    return std::uint64_t{kilobytes} * 1024;
}

}  // namespace linux_limit

// Leaves the process room for `room` bytes more (in one piece) and no more,
// until the returned object is destroyed: by the Linux limit on the address
// space where there is one (above), and in Windows by reserving every free
// region of the address space but one of that size. Both under Wine in
// 64-bit: Wine places allocations first in regions it reserved at start,
// which the Linux limit counts as mapped already.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(std::size_t room) {
        bool bounded = sizeof(void*) == 4;  // a 32-bit address space is filled by reservations alone
        if (linux_limit::available()) {
            const std::uint64_t used = linux_limit::inUse();
            bounded = used != 0 && linux_limit::get(saved_) &&
                      linux_limit::set(linux_limit::Limit{used + room, saved_.maximum});
            linuxLimited_ = bounded;
        }
#if defined(_WIN32)
        void* kept = VirtualAlloc(nullptr, room, MEM_RESERVE, PAGE_NOACCESS);
        for (std::size_t size = std::size_t{1} << 30; size >= (std::size_t{64} << 10); size /= 2) {
            while (void* region = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS)) {
                reserved_.push_back(region);
            }
        }
        bounded = bounded && kept != nullptr && VirtualFree(kept, 0, MEM_RELEASE);
#endif
        limited_ = bounded;
    }
    ~AddressSpaceLimit() {
        if (linuxLimited_) {
            linux_limit::set(saved_);
        }
#if defined(_WIN32)
        for (void* region : reserved_) {
            VirtualFree(region, 0, MEM_RELEASE);
        }
#endif
    }
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;
    bool limited() const { return limited_; }

private:
    bool limited_ = false;
    bool linuxLimited_ = false;
    linux_limit::Limit saved_{};
#if defined(_WIN32)
    std::vector<void*> reserved_;
#endif
};

// [V, I] of a call with k = m on one column of kRows keys, made with room
// for `room` bytes more: true when the call answered, and then `outputs`
// holds V and I. A failed call must leave through the error facility as
// colpick:outOfMemory, and the host must be able to release all it made.
constexpr std::size_t kRows = std::size_t{1} << 22;

bool callWithRoom(StandinGateway gateway, mxArray* x, std::size_t room, const char* what,
                  std::vector<double> (&outputs)[2]) {
    mxArray* k = scalar(static_cast<double>(kRows));
    mxArray* made[2] = {nullptr, nullptr};
    const mxArray* inputs[2] = {x, k};
    bool returned = false;
    {
        const AddressSpaceLimit limit(room);
        check(limit.limited(), std::string(what) + ": address space limited");
        returned = standinCall(gateway, 2, made, 2, inputs);
    }
    if (returned) {
        for (int i = 0; i < 2; ++i) {
            outputs[i] = contents(made[i]);
            standinDestroyArray(made[i]);
        }
    } else {
        check(std::string(standinLastErrorId()) == "colpick:outOfMemory",
              std::string(what) + ": raised '" + standinLastErrorId() + "', expected 'colpick:outOfMemory'");
    }
    standinDestroyArray(k);
    return returned;
}

// V and I take 16 bytes a row. With room for them and 6 bytes a row more, no
// heap that keeps keys (16 bytes and up per selected row) can be had, but the
// plain heap driver's buffer of 4 bytes a row can: the call must still be
// answered, as that driver answers it (on keys with ties, NaN and zeros of
// both signs, whose places only the heap's own steps give). With room for V
// and I and 2 bytes a row more, not even that buffer fits, and the call is
// refused.
void runOutOfMemory(StandinGateway gateway) {
    std::mt19937_64 random(2022);
    const std::vector<double> keys =
        colpick::testing_support::randomColumn(random, kRows, colpick::testing_support::ColumnKind::special);
    mxArray* x = matrix(kRows, 1, keys);

    // Refused first: memory that a call's buffers took, once freed, may stay
    // with the allocator, outside what the limit counts.
    std::vector<double> outputs[2];
    check(!callWithRoom(gateway, x, 18 * kRows, "room for V and I alone", outputs),
          "room for V and I alone: answered");
    const bool answered = callWithRoom(gateway, x, 22 * kRows, "room for V, I and row numbers", outputs);
    check(answered, "room for V, I and row numbers: refused with " + std::string(standinLastErrorId()));
    if (answered) {
        std::vector<double> values(kRows), rows(kRows);
        colpick::selectColumnsByHeap(keys.data(), static_cast<std::int32_t>(kRows), 1,
                                     static_cast<std::int32_t>(kRows), values.data(), rows.data());
        check(sameBits(outputs[0], values) && sameBits(outputs[1], rows),
              "room for V, I and row numbers: differs from the plain heap driver");
    }

    standinDestroyArray(x);
    runOutputCounts(gateway);  // still answering
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MODULE [random-trials]\n", argv[0]);
        return 2;
    }
    const bool outOfMemory = argc > 2 && std::strcmp(argv[2], "--out-of-memory") == 0;
    const int trials = argc > 2 && !outOfMemory ? std::atoi(argv[2]) : 300;
    const StandinGateway gateway = loadGateway(argv[1]);
    check(gateway != nullptr, "mexFunction resolved");
    if (gateway != nullptr && outOfMemory) {
        runOutOfMemory(gateway);
        check(standinLiveArrays() == 0,
              "every array released; alive: " + std::to_string(standinLiveArrays()));
    } else if (gateway != nullptr) {
        runExamples(gateway);
        runOutputCounts(gateway);
        runRandomComparison(gateway, trials);
        runRefusals(gateway);
        check(standinLiveArrays() == 0,
              "every array released; alive: " + std::to_string(standinLiveArrays()));
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
