// The stand-in host's own functions, beside the MEX interface it implements:
// what a host program needs to make inputs, call a module's gateway the way
// the host does, and check that no matrix outlives its owner.
#pragma once

#include <cstddef>

#include "mex.h"

#if defined(_WIN32)
#define STANDIN_EXPORT __declspec(dllexport)
#else
#define STANDIN_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

enum StandinClass {
    standinDouble,
    standinSingle,
    standinInt32,
    standinLogical,
    standinChar,
    standinCell,
    standinStruct,
    standinFunctionHandle,
};

// A new m-by-n array of the class, every element 0 (libmx).
STANDIN_EXPORT mxArray* standinCreateArray(StandinClass arrayClass, std::size_t m, std::size_t n,
                                           bool complex, bool sparse);
// Sets the first `count` elements (at most all of them) to `values`, bit for
// bit: a double passed by value goes through an x87 register in 32-bit x86
// code, which quiets a signalling NaN.
STANDIN_EXPORT void standinSetElements(mxArray* array, const double* values, std::size_t count);
STANDIN_EXPORT void standinDestroyArray(mxArray* array);
// Arrays alive now: created and not destroyed.
STANDIN_EXPORT long standinLiveArrays();
// Arrays created from now on belong to the current call; when it fails, the
// host destroys them, as a host does with the outputs of a failed call.
STANDIN_EXPORT void standinBeginCall();
STANDIN_EXPORT void standinEndCall(bool failed);

typedef void (*StandinGateway)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// Calls the gateway as the host does (libmex), on 32-bit x86 with the stack
// off a 16-byte boundary, as a host may call it. Returns true when it returned
// normally, false when it left through the error facility.
STANDIN_EXPORT bool standinCall(StandinGateway gateway, int nlhs, mxArray* plhs[], int nrhs,
                                const mxArray* prhs[]);
// The identifier and message of the last error raised through the facility.
STANDIN_EXPORT const char* standinLastErrorId();
STANDIN_EXPORT const char* standinLastErrorMessage();
}
