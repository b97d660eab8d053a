// Generic code texts and the always-on assertion.
#include "sdkcommon/SCode.h"

const char *SCode_GetGenericText(SCODE scCode)
{
    switch (scCode) {
    case S_OK: return "success";
    case ERR_INVALID_HANDLE: return "invalid handle";
    case ERR_OUT_OF_MEMORY: return "out of memory";
    case ERR_INVALID_ARG: return "invalid argument";
    case ERR_NOT_SUPPORTED: return "not supported";
    case ERR_VERSION_MISMATCH: return "version mismatch";
    default: return nullptr;
    }
}

void SdkCommon_AssertFail(const char *pszExpr, const char *pszFile, unsigned uLine)
{
    std::fprintf(stderr, "%s:%u: failed assertion `%s'\n", pszFile, uLine, pszExpr);
    std::fflush(stderr);
    std::abort();
}
