// The stand-in host's MEX library (libmex): calls a gateway and provides the
// error facility, which leaves the module by a non-local jump back here, as a
// host's does.
#include <csetjmp>
#include <cstdarg>
#include <cstdio>

#include "standin_api.h"

namespace {

std::jmp_buf errorJump;
char lastId[256];
char lastMessage[1024];

// Calls the gateway as a 32-bit x86 host compiled by MSVC may, which keeps
// the stack aligned to 4 bytes only: 8 bytes off a 16-byte boundary at the
// call, so that a module whose functions assume the 16 bytes g++ keeps
// between its own fails here (an aligned vector store to the stack faults).
// Elsewhere the calling convention itself aligns the stack.
struct GatewayCall {
    StandinGateway gateway;
    int nlhs;
    mxArray** plhs;
    int nrhs;
    const mxArray** prhs;
};

#if defined(__i386__) && defined(__GNUC__)
#if defined(__SSE__)
#define STANDIN_VECTOR_CLOBBERS , "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7"
#else
#define STANDIN_VECTOR_CLOBBERS
#endif
// Not inlined, so that nothing of the caller's is live across the call. The
// stack pointer is kept in esi and the call in edi, both left as they were by
// the gateway (or restored by the error facility's jump, which leaves this
// function for good).
__attribute__((noinline)) void callGateway(const GatewayCall& call) {
    __asm__ volatile(
        "movl %%esp, %%esi\n\t"
        "andl $-16, %%esp\n\t"
        "subl $8, %%esp\n\t"
        "pushl 16(%%edi)\n\t"
        "pushl 12(%%edi)\n\t"
        "pushl 8(%%edi)\n\t"
        "pushl 4(%%edi)\n\t"
        "call *(%%edi)\n\t"
        "movl %%esi, %%esp"
        :
        : "D"(&call)
        : "eax", "ecx", "edx", "esi", "memory", "cc" STANDIN_VECTOR_CLOBBERS);
}
#else
void callGateway(const GatewayCall& call) { call.gateway(call.nlhs, call.plhs, call.nrhs, call.prhs); }
#endif

}  // namespace

extern "C" {

STANDIN_EXPORT void mexErrMsgIdAndTxt(const char* id, const char* format, ...) {
    std::snprintf(lastId, sizeof lastId, "%s", id);
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(lastMessage, sizeof lastMessage, format, arguments);
    va_end(arguments);
    std::longjmp(errorJump, 1);
}

STANDIN_EXPORT bool standinCall(StandinGateway gateway, int nlhs, mxArray* plhs[], int nrhs,
                                const mxArray* prhs[]) {
    lastId[0] = '\0';
    lastMessage[0] = '\0';
    standinBeginCall();
    // volatile: read after the jump back.
    volatile bool failed = false;
    if (setjmp(errorJump) == 0) {
        callGateway(GatewayCall{gateway, nlhs, plhs, nrhs, prhs});
    } else {
        failed = true;
    }
    standinEndCall(failed);
    return !failed;
}

STANDIN_EXPORT const char* standinLastErrorId() { return lastId; }
STANDIN_EXPORT const char* standinLastErrorMessage() { return lastMessage; }

}  // extern "C"
