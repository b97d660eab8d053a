// CommonFunc_DIDO: the digital I/O reply parser and the getdi, getdo and
// setdo command builders. Pure; the reply is outside input and is read
// through a bounded cursor.
#include "oslayer/TextBuffer.h"
#include "servercontroller/ServerController_DIDO.h"

#include <cstdio>
#include <cstring>

#include "CommonFunc_ParamText.h"

// Parses a digital I/O reply into an array of states and builds the commands that read inputs,
// read outputs and set outputs. The parser takes the number before each '=' as the index and the
// character after it as the level, then moves on to the next line. The builders only write text
// into the caller's buffer; sending it is left to the caller.
#define DIDO_GETDI_CGI "/cgi-bin/dido/getdi.cgi"
#define DIDO_GETDO_CGI "/cgi-bin/dido/getdo.cgi"
#define DIDO_SETDO_CGI "/cgi-bin/dido/setdo.cgi"

// The index: the decimal digits right before the '=' on its own line; -1
// when there are none (an '=' at the line start, or a name without digits).
static int64_t IndexBefore(const char *pch, uint32_t dwLine, uint32_t dwEq)
{
    uint32_t dwStart = dwEq;
    // Nine digits at most keep the value below 1000000000; of a longer run the last nine count.
    // For "di12=1" the walk stops at 'i' and yields 12.
    while (dwStart > dwLine && dwEq - dwStart < 9 && pch[dwStart - 1] >= '0' && pch[dwStart - 1] <= '9')
        --dwStart;
    if (dwStart == dwEq)
        return -1;
    int64_t iIndex = 0;
    for (uint32_t i = dwStart; i < dwEq; ++i)
        iIndex = iIndex * 10 + (pch[i] - '0');
    return iIndex;
}

SCODE CommonFunc_ParseDIDOStatus(const char *pchReply, uint32_t dwReplyLen, int32_t *piStates, uint32_t dwCapacity,
                                 uint32_t *pdwNumber)
{
    SDK_ASSERT(pchReply != nullptr || dwReplyLen == 0);
    SDK_ASSERT(pdwNumber);
    SCODE sc = S_OK;
    TByteCursor tCur;
    uint32_t dwLine = 0;
    size_t sizEq = 0;

    *pdwNumber = 0;
    // Indexes that the reply does not mention stay 0.
    if (piStates != nullptr)
        std::memset(piStates, 0, sizeof(int32_t) * dwCapacity);
    ByteCursor_Init(&tCur, pchReply, dwReplyLen);
    // A line without '=' is passed over, as the search runs on to the next '='. Its index is still
    // right because the digit walk stops at a line break.
    while (ByteCursor_Find(&tCur, dwLine, "=", 1, &sizEq) == 0) {
        uint32_t dwEq = (uint32_t)sizEq;
        // Counted before the index check, so the number may exceed dwCapacity.
        ++*pdwNumber;
        int64_t iIndex = IndexBefore(pchReply, dwLine, dwEq);
        // A bad index sets the result but does not stop the loop; later valid entries are still
        // stored.
        if (iIndex < 0 || (uint64_t)iIndex >= dwCapacity || piStates == nullptr) {
            sc = SC_E_DIDO_INDEX;
        } else {
            // A reply that ends right after '=' yields '\0' instead of a read past its end.
            char ch = dwEq + 1 < dwReplyLen ? pchReply[dwEq + 1] : '\0';
            piStates[iIndex] = (ch == '0' || ch == 'L' || ch == 'l') ? SC_DIDO_LOW : SC_DIDO_HIGH;
        }
        size_t sizEol = 0;
        // Searching from the '=' to the line end skips any further '=' on that line. The last line
        // may lack its line break.
        if (ByteCursor_Find(&tCur, dwEq, "\r\n", 2, &sizEol) != 0)
            break;
        dwLine = (uint32_t)sizEol + 2;
    }
    return sc;
}

SCODE CommonFunc_MakeGetDICmd(char *pszDICmdOut, uint32_t dwOutSize)
{
    SDK_ASSERT(pszDICmdOut);
    TTextBuffer tCmd;
    TextBuffer_InitFixed(&tCmd, pszDICmdOut, dwOutSize);
    return TextBuffer_Add(&tCmd, "%s", DIDO_GETDI_CGI) == 0 ? S_OK : SC_E_COMMAND_TOO_LONG;
}

SCODE CommonFunc_MakeGetDOCmd(char *pszDOCmdOut, uint32_t dwOutSize)
{
    SDK_ASSERT(pszDOCmdOut);
    TTextBuffer tCmd;
    TextBuffer_InitFixed(&tCmd, pszDOCmdOut, dwOutSize);
    return TextBuffer_Add(&tCmd, "%s", DIDO_GETDO_CGI) == 0 ? S_OK : SC_E_COMMAND_TOO_LONG;
}

SCODE CommonFunc_MakeSetDOCmd(const int32_t *peDOStatus, uint32_t dwCount, char *pszSetDOCmdOut, uint32_t dwOutSize)
{
    SDK_ASSERT(peDOStatus);
    SDK_ASSERT(pszSetDOCmdOut);
    TTextBuffer tCmd;
    TextBuffer_InitFixed(&tCmd, pszSetDOCmdOut, dwOutSize);
    if (TextBuffer_Add(&tCmd, "%s?", DIDO_SETDO_CGI) != 0)
        return SC_E_COMMAND_TOO_LONG;
    for (uint32_t i = 0; i < dwCount; ++i) {
        // Any other value leaves that output out of the command. States high, other, low give
        // "do0=1&do2=0&"; the trailing '&' stays.
        if (peDOStatus[i] != SC_DIDO_LOW && peDOStatus[i] != SC_DIDO_HIGH)
            continue;
        if (TextBuffer_Add(&tCmd, "do%u=%d&", i, peDOStatus[i] == SC_DIDO_HIGH ? 1 : 0) != 0)
            return SC_E_COMMAND_TOO_LONG;
    }
    return S_OK;
}
