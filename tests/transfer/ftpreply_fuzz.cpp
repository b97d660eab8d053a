// The FTP reply reader, PASV reader and listing name check on any bytes: every reply handed on
// is bounded, NUL-terminated and led by three digits; nothing reads past its input.
#include <cstdlib>
#include <cstring>
#include <string>

#include "FTPClientPriv.h"

static int Sink(void *pv, const char *pszReply)
{
    size_t n = std::strlen(pszReply);
    if (n >= FTPCLIENT_LINE_SIZE || n < 4)
        abort();
    for (int i = 0; i < 3; i++)
        if (pszReply[i] < '0' || pszReply[i] > '9')
            abort();
    uint16_t wPort = 0;
    if (FTPReply_ParsePasv(pszReply, &wPort) == 0 && wPort == 0)
        abort();
    ++*(int *)pv;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t sizData)
{
    if (sizData < 2)
        return 0;
    // First byte: line-end mode and where the bytes split into two passes.
    size_t sizSplit = (pbyData[0] >> 1) % sizData;
    TFTPReplyReader r;
    FTPReply_Reset(&r);
    r.dwLineEndLF = pbyData[0] & 1;
    int iReplies = 0;
    const uint8_t *p = pbyData + 1;
    size_t n = sizData - 1;
    if (sizSplit > n)
        sizSplit = n;
    FTPReply_Feed(&r, p, sizSplit, Sink, &iReplies);
    FTPReply_Feed(&r, p + sizSplit, n - sizSplit, Sink, &iReplies);
    if (r.dwLen >= FTPCLIENT_LINE_SIZE || r.dwMulti > FTPCLIENT_MULTI_MAX)
        abort();
    // The listing check with the input's first line as the name: a line that is exactly
    // the name must be found.
    std::string strData((const char *)p, n);
    std::string strName = strData.substr(0, strData.find('\n'));
    while (!strName.empty() && (strName.back() == '\r' || strName.back() == ' '))
        strName.pop_back();
    if (strName.size() > 63 || strName.find_first_of(std::string("\r\0", 2)) != std::string::npos)
        strName.clear();
    int bHit = FTPReply_ListingHasName(strData.data(), strData.size(), strName.c_str());
    if (!bHit && (strName.empty() || strData.find('\n') != std::string::npos))
        abort();
    return 0;
}
