// The stand-in host's matrix library (libmx): arrays of a few classes, with
// the queries and the creation call that MEX modules import.
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "standin_api.h"

// Holds matrices as zero-filled vectors of doubles, whatever class they are tagged with, and
// answers queries from the stored dimensions, flags and elements. Both creation bindings go
// through standinCreateArray, which counts each array and, between standinBeginCall and
// standinEndCall, also lists it. A call that ends as failed has its listed arrays destroyed; after
// a successful one they live on until standinDestroyArray. The count, the list and the in-call
// flag are plain globals with no locking.
struct mxArray_tag {
    StandinClass arrayClass;
    std::size_t m;
    std::size_t n;
    bool complex;
    bool sparse;
    bool ownedByCall;
    std::vector<double> real;
    std::vector<double> imaginary;
};

namespace {

long liveArrays = 0;
std::vector<mxArray*> callArrays;  // created during the current call
bool inCall = false;

bool isNumericClass(StandinClass arrayClass) {
    return arrayClass == standinDouble || arrayClass == standinSingle || arrayClass == standinInt32;
}

}  // namespace

extern "C" {



STANDIN_EXPORT mxArray* standinCreateArray(StandinClass arrayClass, std::size_t m, std::size_t n,
                                      bool complex, bool sparse) {
    auto* array = new mxArray_tag{arrayClass, m, n, complex, sparse, inCall, {}, {}};
    // A zero dimension leaves no elements: a 0 by 5 array still reports n = 5, but mxGetPr gives
    // null and mxGetScalar 0.0.
    array->real.assign(m * n, 0.0);
    if (complex) {
        array->imaginary.assign(m * n, 0.0);
    }
    ++liveArrays;
    if (inCall) {
        callArrays.push_back(array);
    }
    return array;
}

STANDIN_EXPORT void standinSetElements(mxArray* array, const double* values, std::size_t count) {
    // Extra values are dropped and missing ones leave the old elements: for a 2 by 2 array, 6
    // values copy 4, and 3 leave the last as it was.
    if (count > array->real.size()) {
        count = array->real.size();
    }
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (count != 0) {
        std::memcpy(array->real.data(), values, count * sizeof(double));
    }
}

STANDIN_EXPORT void standinDestroyArray(mxArray* array) {
    if (array != nullptr) {
        --liveArrays;
        delete array;
    }
}

STANDIN_EXPORT long standinLiveArrays() { return liveArrays; }

STANDIN_EXPORT void standinBeginCall() {
    callArrays.clear();
    inCall = true;
}

STANDIN_EXPORT void standinEndCall(bool failed) {
    if (failed) {
        for (mxArray* array : callArrays) {
            standinDestroyArray(array);
        }
    }
    callArrays.clear();
    inCall = false;
}

STANDIN_EXPORT double* mxGetPr(const mxArray* array) {
    // The pointer is into the array's own storage, so writes through it change the array, and it
    // dies with the array.
    return array->real.empty() ? nullptr : const_cast<double*>(array->real.data());
}
STANDIN_EXPORT size_t mxGetM(const mxArray* array) { return array->m; }
STANDIN_EXPORT size_t mxGetN(const mxArray* array) { return array->n; }
STANDIN_EXPORT size_t mxGetNumberOfElements(const mxArray* array) { return array->m * array->n; }
STANDIN_EXPORT double mxGetScalar(const mxArray* array) {
    return array->real.empty() ? 0.0 : array->real[0];
}
STANDIN_EXPORT bool mxIsDouble(const mxArray* array) { return array->arrayClass == standinDouble; }
STANDIN_EXPORT bool mxIsComplex(const mxArray* array) { return array->complex; }
STANDIN_EXPORT bool mxIsSparse(const mxArray* array) { return array->sparse; }
STANDIN_EXPORT bool mxIsNumeric(const mxArray* array) { return isNumericClass(array->arrayClass); }

// Both bindings, as the host's library offers them; a module imports one.
STANDIN_EXPORT mxArray* mxCreateDoubleMatrix_700(int m, int n, mxComplexity complexity) {
    // Checked before the casts, which would turn -1 into the largest size_t.
    if (m < 0 || n < 0) {
        return nullptr;
    }
    return standinCreateArray(standinDouble, static_cast<std::size_t>(m),
                              static_cast<std::size_t>(n), complexity == mxCOMPLEX, false);
}
STANDIN_EXPORT mxArray* mxCreateDoubleMatrix_730(size_t m, size_t n, mxComplexity complexity) {
    return standinCreateArray(standinDouble, m, n, complexity == mxCOMPLEX, false);
}

}  // extern "C"
