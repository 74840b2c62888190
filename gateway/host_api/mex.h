/* The part of the host's MEX interface that colpick uses, declared from what
 * the gateway needs of it: an opaque matrix handle, the matrix queries and
 * creation call, and the error facility. Used where no host header is at
 * hand: the 32-bit Windows module and the stand-in host.
 *
 * The 32-bit host library binds matrix creation to mxCreateDoubleMatrix_700,
 * whose dimension arguments are 32-bit signed integers; its queries keep their
 * plain names. All functions use the C calling convention. */
#ifndef COLPICK_HOST_API_MEX_H
#define COLPICK_HOST_API_MEX_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif


typedef struct mxArray_tag mxArray;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

double* mxGetPr(const mxArray* array);
size_t mxGetM(const mxArray* array);
size_t mxGetN(const mxArray* array);
size_t mxGetNumberOfElements(const mxArray* array);
double mxGetScalar(const mxArray* array);
bool mxIsDouble(const mxArray* array);
bool mxIsComplex(const mxArray* array);
bool mxIsSparse(const mxArray* array);
bool mxIsNumeric(const mxArray* array);

mxArray* mxCreateDoubleMatrix_700(int m, int n, mxComplexity complexity);
#define mxCreateDoubleMatrix mxCreateDoubleMatrix_700

/* Raises an error in the host; does not return. */
void mexErrMsgIdAndTxt(const char* id, const char* format, ...);

#ifdef __cplusplus
}
#endif

#endif
