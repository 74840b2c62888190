// The host entry: [V, I] = colpick(X, k).
//
// Reads and checks the inputs, creates the outputs and hands plain pointers to
// selectColumns. Every refusal leaves through the host's error facility with a
// "colpick:" identifier and a message that does not name the function, since
// the host names it (Octave puts "colpick: " before the message). All but one
// happen before an output is created: colpick:outOfMemory comes after, when
// the selection's working buffer cannot be had, before any output is written
// (the host discards them). The error
// facility may leave this function by a non-local jump or a host exception, so
// it is only called when no object of ours that owns memory is alive.
#include <mex.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "host_outputs.h"
#include "selection/column_selection.h"

#if defined(_WIN32)
#define COLPICK_EXPORT __declspec(dllexport)
#else
#define COLPICK_EXPORT __attribute__((visibility("default")))
#endif

// A 32-bit x86 host may call the gateway with its stack aligned to 4 bytes
// only (MSVC keeps no more there). colpick.mexw32 is compiled to assume the
// 16 bytes that its own functions keep between them (-mno-stackrealign,
// cmake/i686-w64-mingw32.cmake), so the gateway aligns the stack once for
// all of them; a build that realigns wherever it needs to pays one "and".
#if defined(__i386__) && (defined(__GNUC__) || defined(__clang__))
#define COLPICK_ALIGNS_STACK __attribute__((force_align_arg_pointer))
#else
#define COLPICK_ALIGNS_STACK
#endif

namespace {

constexpr std::int32_t kMaxRows = std::numeric_limits<std::int32_t>::max();

[[noreturn]] void refuse(const char* id, const char* message) {
    mexErrMsgIdAndTxt(id, "%s", message);
    // mexErrMsgIdAndTxt does not return; this keeps the contract visible to
    // the compiler on hosts whose header does not say so.
    std::abort();
}

void checkArgumentCounts(int nlhs, int nrhs) {
    if (nrhs != 2) {
        refuse("colpick:nargin", "expected 2 inputs, as in colpick(X, k).");
    }
    if (nlhs > 2) {
        refuse("colpick:nargout", "at most 2 outputs, as in [V, I] = colpick(X, k).");
    }
}

void checkMatrix(const mxArray* x) {
    if (mxIsSparse(x)) {
        refuse("colpick:invalidX", "X must be a full matrix, not sparse; use full(X).");
    }
    if (!mxIsDouble(x)) {
        refuse("colpick:invalidX", "X must be a real double matrix; convert it with double(X).");
    }
    if (mxIsComplex(x)) {
        refuse("colpick:invalidX", "X must be real, not complex.");
    }
    if (mxGetM(x) > static_cast<std::size_t>(kMaxRows)) {
        refuse("colpick:tooManyRows", "X has more than 2147483647 rows.");
    }
}

// k is the scalar truncated toward zero (2.9 acts as 2, -0.5 as 0).
std::int32_t truncatedCount(const mxArray* kArgument) {
    return static_cast<std::int32_t>(std::trunc(mxGetScalar(kArgument)));
}

// k must be a real numeric scalar whose truncation lies within 0..rowCount.
void checkCount(const mxArray* kArgument, std::size_t rowCount) {
    if (!mxIsNumeric(kArgument) || mxIsComplex(kArgument) || mxIsSparse(kArgument) ||
        mxGetNumberOfElements(kArgument) != 1) {
        refuse("colpick:invalidK", "k must be a real numeric scalar.");
    }
    const double value = mxGetScalar(kArgument);
    if (!std::isfinite(value)) {
        refuse("colpick:kNotFinite", "k must be finite, not NaN or Inf.");
    }
    const double truncated = std::trunc(value);
    if (truncated < 0.0 || truncated > static_cast<double>(rowCount)) {
        refuse("colpick:kOutOfRange", "k must lie between 0 and the number of rows of X.");
    }
}

// Runs the selection; false when its working buffer (the heap of k entries)
// could not be created.
// Catches every exception, so none crosses into the host.
bool runSelection(const double* keys, std::int32_t m, std::ptrdiff_t n, std::int32_t k,
                  double* values, double* rows) noexcept {
    try {
        colpick::selectColumns(keys, m, n, k, values, rows);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

extern "C" COLPICK_EXPORT COLPICK_ALIGNS_STACK void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                                               const mxArray* prhs[]) {
    checkArgumentCounts(nlhs, nrhs);
    checkMatrix(prhs[0]);
    checkCount(prhs[1], mxGetM(prhs[0]));

    const double* keys = mxGetPr(prhs[0]);
    const auto m = static_cast<std::int32_t>(mxGetM(prhs[0]));
    const auto n = static_cast<std::ptrdiff_t>(mxGetN(prhs[0]));
    const std::int32_t k = truncatedCount(prhs[1]);
    const auto outRows = static_cast<std::size_t>(k);
    const auto outColumns = static_cast<std::size_t>(n);

    // The host always gives room for one output (`ans` when none is named);
    // the second slot exists only when two outputs are asked for.
    const bool wantRows = nlhs == 2;
    plhs[0] = colpick_gateway::createOutput(outRows, outColumns, nullptr);
    if (wantRows) {
        plhs[1] = colpick_gateway::createOutput(outRows, outColumns, plhs[0]);
    }
    double* values = mxGetPr(plhs[0]);
    double* rows = wantRows ? mxGetPr(plhs[1]) : nullptr;

    if (!runSelection(keys, m, n, k, values, rows)) {
        refuse("colpick:outOfMemory", "out of memory for the working buffers.");
    }
}
