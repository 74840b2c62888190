// The outputs of a module, made so that the host keeps them as they are.
//
// Included by colpick's gateway and by the benchmark module that measures the
// host's share of a call, so that both make their outputs alike. Needs the
// host's mex.h first.
#pragma once

#include <cstddef>

namespace colpick_gateway {

#if defined(HAVE_OCTAVE)
// Octave does not keep a matrix made by mxCreateDoubleMatrix when the module
// returns it: it copies it, element by element, into a matrix of its own,
// first touched there, and frees ours. A matrix that a called function
// returned is handed back as it is. So a large output is asked of Octave's
// own zeros (by `builtin`, past any zeros of the user's): on one column of
// 1e7 keys, both outputs cost 182 ms this way against 311 ms made here.
// Below this many elements the call's own cost (about 8 microseconds) is
// more than the copy (measured even at 16384, 7 % faster at 32768).
constexpr std::size_t kFewestElementsFromHost = std::size_t{1} << 15;

// A fresh rows-by-columns real double matrix of zeros from the host's zeros,
// or null when the host's answer is not one (or is `other`'s data): the
// caller then makes its own. An error of the host's (out of memory) leaves
// through the host's error facility, as one of mxCreateDoubleMatrix's would.
inline mxArray* zerosFromHost(std::size_t rows, std::size_t columns, const mxArray* other) {
    mxArray* arguments[3] = {mxCreateString("zeros"), mxCreateDoubleScalar(static_cast<double>(rows)),
                             mxCreateDoubleScalar(static_cast<double>(columns))};
    mxArray* answer[1] = {nullptr};
    const int status = mexCallMATLAB(1, answer, 3, arguments, "builtin");
    for (mxArray* argument : arguments) {
        mxDestroyArray(argument);
    }
    mxArray* matrix = status == 0 ? answer[0] : nullptr;
    const bool fit = matrix != nullptr && mxIsDouble(matrix) && !mxIsComplex(matrix) && !mxIsSparse(matrix) &&
                     mxGetM(matrix) == rows && mxGetN(matrix) == columns && mxGetPr(matrix) != nullptr &&
                     (other == nullptr || mxGetPr(matrix) != mxGetPr(other));
    if (!fit && matrix != nullptr) {
        mxDestroyArray(matrix);
    }
    return fit ? matrix : nullptr;
}
#endif

// An output of rows-by-columns real doubles, each to be written by the
// selection; `other` is the output made before it, if any.
inline mxArray* createOutput(std::size_t rows, std::size_t columns, const mxArray* other) {
#if defined(HAVE_OCTAVE)
    if (columns != 0 && rows > (kFewestElementsFromHost - 1) / columns) {
        if (mxArray* matrix = zerosFromHost(rows, columns, other)) {
            return matrix;
        }
    }
#else
    (void)other;
#endif
    return mxCreateDoubleMatrix(rows, columns, mxREAL);
}

}  // namespace colpick_gateway
