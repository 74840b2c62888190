// output_floor(X, k): what any module returning colpick's results pays to the
// host, without selecting anything. It creates the two k-by-n double outputs
// as colpick's gateway does and fills them (the first k keys of each column and the
// rows 1..k), so that the host's page faults for new matrices and its
// handling of them on return are measured apart from the selection.
//
// Built by octave_bench.m with Octave's own mex; it takes no argument checks.
#include <cstddef>

#include "mex.h"

#include "../gateway/host_outputs.h"

void mexFunction(int, mxArray* outputs[], int, const mxArray* inputs[]) {
    const double* keys = mxGetPr(inputs[0]);
    const std::size_t m = mxGetM(inputs[0]);
    const std::size_t n = mxGetN(inputs[0]);
    const auto k = static_cast<std::size_t>(mxGetScalar(inputs[1]));
    outputs[0] = colpick_gateway::createOutput(k, n, nullptr);
    outputs[1] = colpick_gateway::createOutput(k, n, outputs[0]);
    double* values = mxGetPr(outputs[0]);
    double* rows = mxGetPr(outputs[1]);
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t i = 0; i < k; ++i) {
            values[j * k + i] = keys[j * m + i];
            rows[j * k + i] = static_cast<double>(i + 1);
        }
    }
}
