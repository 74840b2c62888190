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
        gateway(nlhs, plhs, nrhs, prhs);
    } else {
        failed = true;
    }
    standinEndCall(failed);
    return !failed;
}

STANDIN_EXPORT const char* standinLastErrorId() { return lastId; }
STANDIN_EXPORT const char* standinLastErrorMessage() { return lastMessage; }

}  // extern "C"
