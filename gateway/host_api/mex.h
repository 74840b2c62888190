/* The part of the host's MEX interface that colpick uses, declared from what
 * the gateway needs of it: an opaque matrix handle, the matrix queries and
 * creation call, and the error facility. Used where no host header is at
 * hand: the Windows modules and the stand-in host.
 *
 * The host library offers matrix creation under two names: the 32-bit
 * binding mxCreateDoubleMatrix_700, whose dimension arguments are 32-bit
 * signed integers, and the 64-bit binding mxCreateDoubleMatrix_730, whose
 * dimensions are sizes (size_t). Which one a module binds is chosen here, and
 * only here, by the width of a size: a 64-bit module binds the 64-bit one. The
 * queries keep their plain names in both, and give sizes (mxGetM, mxGetN and
 * mxGetNumberOfElements return size_t, 64 bits wide in a 64-bit module). All
 * functions use the C calling convention. */
#ifndef COLPICK_HOST_API_MEX_H
#define COLPICK_HOST_API_MEX_H

#include <stddef.h>
#include <stdint.h>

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
mxArray* mxCreateDoubleMatrix_730(size_t m, size_t n, mxComplexity complexity);
#if SIZE_MAX > 0xFFFFFFFFu
#define mxCreateDoubleMatrix mxCreateDoubleMatrix_730
#else
#define mxCreateDoubleMatrix mxCreateDoubleMatrix_700
#endif

/* Raises an error in the host; does not return. */
void mexErrMsgIdAndTxt(const char* id, const char* format, ...);

#ifdef __cplusplus
}
#endif

#endif
