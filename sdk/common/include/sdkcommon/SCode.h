// Result codes, assertions and diagnostics shared by every SDK module.
// Ownership: header only. Threads: any. Time-outs: none.
#ifndef SDKCOMMON_SCODE_H
#define SDKCOMMON_SCODE_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// 0 is success; the top bit marks a failure; bits 16..27 name the library
// and the low 16 bits the reason. A non-zero code without the top bit is a
// state that is no failure (pending, would block, more data).
typedef uint32_t SCODE;

#define S_OK ((SCODE)0u)
#define SCODE_FAILED(c) ((((SCODE)(c)) & 0x80000000u) != 0u)
#define SCODE_SUCCEEDED(c) (!SCODE_FAILED(c))
#define SCODE_LIBRARY(c) ((((SCODE)(c)) >> 16) & 0x0FFFu)
#define SCODE_REASON(c) (((SCODE)(c)) & 0xFFFFu)

// Library numbers (the high 16 bits of a failure code, top bit included).
#define SCODE_LIB_GENERIC 0x8000u
#define SCODE_LIB_HTTPCLIENT 0x8001u  // HTTP client, blocking FTP client, DDNS misuse
#define SCODE_LIB_DDNS 0x8002u        // DDNS service results
#define SCODE_LIB_REQPOOL 0x8004u
#define SCODE_LIB_OLDDRIVER 0x8006u
#define SCODE_LIB_OSLAYER 0x8007u  // OS layer, sockets, scheduler, operations
#define SCODE_LIB_CURDRIVER 0x8008u
#define SCODE_LIB_DEVICEAPI 0x8009u
#define SCODE_LIB_UPGRADE 0x800au
#define SCODE_LIB_MSGQUEUE 0x801du  // the TLS layer's message queues
#define SCODE_LIB_UPNP 0x8103u
#define SCODE_LIB_TLS 0x810du
#define SCODE_LIB_NETUTIL 0x810eu

#define SCODE_MAKE(lib, reason) ((SCODE)((((uint32_t)(lib)) << 16) | ((uint32_t)(reason)&0xFFFFu)))

// Generic reasons shared by all libraries (append only, never renumber).
#define ERR_INVALID_HANDLE ((SCODE)0x80000001u)
#define ERR_OUT_OF_MEMORY ((SCODE)0x80000002u)
#define ERR_INVALID_ARG ((SCODE)0x80000003u)
#define ERR_NOT_SUPPORTED ((SCODE)0x80000004u)
#define ERR_VERSION_MISMATCH ((SCODE)0x80000005u)

// Text of a generic code; null for codes that are not generic.
const char *SCode_GetGenericText(SCODE scCode);

// Entry points check their pointer arguments with this, in release builds
// too: a caller error ends the process with the classic assertion line.
[[noreturn]] void SdkCommon_AssertFail(const char *pszExpr, const char *pszFile, unsigned uLine);
#define SDK_ASSERT(expr) ((expr) ? (void)0 : SdkCommon_AssertFail(#expr, __FILE__, __LINE__))

// Every module's diagnostics go to one sink: standard error, unless a program
// or test points it at another stream (null: standard error again). The
// stream stays the caller's. Any thread; each message is written whole and
// flushed.
void SdkCommon_SetDiagSink(FILE *pfSink);
void SdkCommon_Diag(const char *pszFormat, ...) __attribute__((format(printf, 1, 2)));

// One diagnostic line led by the function's name.
#define SDK_TRACE(fmt, ...) SdkCommon_Diag("[%s] " fmt "\n", __func__, ##__VA_ARGS__)

#endif
