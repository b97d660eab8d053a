// Generic code texts, the always-on assertion and the diagnostic sink.
#include "sdkcommon/SCode.h"

#include <atomic>
#include <cstdarg>

namespace {
std::atomic<FILE *> g_pfDiagSink{nullptr};
}

void SdkCommon_SetDiagSink(FILE *pfSink)
{
    g_pfDiagSink.store(pfSink);
}

void SdkCommon_Diag(const char *pszFormat, ...)
{
    FILE *pf = g_pfDiagSink.load();
    if (pf == nullptr)
        pf = stderr;
    va_list va;
    va_start(va, pszFormat);
    // One call: stdio's own lock keeps the message whole against other threads.
    std::vfprintf(pf, pszFormat, va);
    va_end(va);
    std::fflush(pf);
}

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
