// DNS query building and reply parsing for the own resolver. Replies come
// from the network: everything is read through a bounded cursor, names are
// only skipped (never followed), with a label limit. Never blocks.
#include <cstring>

#include "NetUtilityInternal.h"
#include "oslayer/NetUtility.h"

namespace {

const uint16_t kTypeA = 1;
const uint16_t kTypeCname = 5;
const uint16_t kClassIn = 1;
const uint32_t kHeaderLen = 12;
const uint32_t kMaxName = 255;
const int kMaxLabels = 128;

struct TDnsCursor {
    const uint8_t *pby;
    uint32_t dwLen;
    uint32_t dwPos;
};

bool Cur_Left(const TDnsCursor &c, uint32_t dwNeed)
{
    return c.dwPos <= c.dwLen && c.dwLen - c.dwPos >= dwNeed;
}

bool Cur_U8(TDnsCursor &c, uint8_t *pby)
{
    if (!Cur_Left(c, 1))
        return false;
    *pby = c.pby[c.dwPos++];
    return true;
}

bool Cur_U16(TDnsCursor &c, uint16_t *pw)
{
    if (!Cur_Left(c, 2))
        return false;
    *pw = (uint16_t)((c.pby[c.dwPos] << 8) | c.pby[c.dwPos + 1]);
    c.dwPos += 2;
    return true;
}

bool Cur_Skip(TDnsCursor &c, uint32_t dwBytes)
{
    if (!Cur_Left(c, dwBytes))
        return false;
    c.dwPos += dwBytes;
    return true;
}

// A name: labels ended by a zero byte or by a compression pointer (top two
// bits set, two bytes). The reserved label kinds 0x40 and 0x80 are refused.
bool Cur_SkipName(TDnsCursor &c)
{
    uint32_t dwNameLen = 0;
    for (int i = 0; i < kMaxLabels; ++i) {
        uint8_t byLen = 0;
        if (!Cur_U8(c, &byLen))
            return false;
        if ((byLen & 0xC0) == 0xC0)
            return Cur_Skip(c, 1);
        if ((byLen & 0xC0) != 0)
            return false;
        if (byLen == 0)
            return true;
        dwNameLen += byLen + 1u;
        if (dwNameLen > kMaxName || !Cur_Skip(c, byLen))
            return false;
    }
    return false;
}

int LowerAscii(int c)
{
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

}  // namespace

int DnsQuery_Build(uint16_t wId, const char *pszHost, uint8_t *pbyQuery, uint32_t dwSize,
                   uint32_t *pdwLen)
{
    int iRet = -1;
    uint32_t dwPos = kHeaderLen;
    size_t sizHost = std::strlen(pszHost);
    size_t sizStart = 0;

    if (sizHost > 0 && pszHost[sizHost - 1] == '.')
        --sizHost;  // one trailing dot: the name is already absolute
    if (sizHost == 0 || sizHost + 2 > kMaxName || dwSize < kHeaderLen + sizHost + 2 + 4)
        goto exit;
    std::memset(pbyQuery, 0, kHeaderLen);
    pbyQuery[0] = (uint8_t)(wId >> 8);
    pbyQuery[1] = (uint8_t)wId;
    pbyQuery[2] = 0x01;  // recursion desired
    pbyQuery[5] = 1;     // one question
    while (sizStart <= sizHost) {
        const char *pszDot = (const char *)std::memchr(pszHost + sizStart, '.', sizHost - sizStart);
        size_t sizEnd = pszDot ? (size_t)(pszDot - pszHost) : sizHost;
        size_t sizLabel = sizEnd - sizStart;
        if (sizLabel == 0 || sizLabel > 63)
            goto exit;
        pbyQuery[dwPos++] = (uint8_t)sizLabel;
        std::memcpy(pbyQuery + dwPos, pszHost + sizStart, sizLabel);
        dwPos += (uint32_t)sizLabel;
        sizStart = sizEnd + 1;
    }
    pbyQuery[dwPos++] = 0;
    pbyQuery[dwPos++] = 0;
    pbyQuery[dwPos++] = kTypeA;
    pbyQuery[dwPos++] = 0;
    pbyQuery[dwPos++] = kClassIn;
    *pdwLen = dwPos;
    iRet = 0;
exit:
    return iRet;
}

int DnsReply_Parse(uint16_t wId, const uint8_t *pbyQuestion, uint32_t dwQuestionLen,
                   const uint8_t *pbyReply, uint32_t dwLen, uint32_t *pdwAddr)
{
    // Until the reply is known to answer this query, any fault makes it foreign.
    int iRet = pbyQuestion ? DNSREPLY_FOREIGN : -1;
    TDnsCursor c = {pbyReply, dwLen, 0};
    uint16_t wGotId = 0, wFlags = 0, wQd = 0, wAn = 0, wType = 0, wRdLen = 0;

    if (pbyReply == nullptr || !Cur_U16(c, &wGotId) || !Cur_U16(c, &wFlags) ||
        !Cur_U16(c, &wQd) || !Cur_U16(c, &wAn) || !Cur_Skip(c, 4))
        goto exit;
    if (wGotId != wId || (wFlags & 0x8000) == 0 || wQd != 1)
        goto exit;
    if (pbyQuestion) {
        if (!Cur_Left(c, dwQuestionLen))
            goto exit;
        for (uint32_t i = 0; i < dwQuestionLen; ++i) {
            if (LowerAscii(pbyReply[kHeaderLen + i]) != LowerAscii(pbyQuestion[i]))
                goto exit;
        }
    }
    if (!Cur_SkipName(c) || !Cur_U16(c, &wType) || wType != kTypeA || !Cur_Skip(c, 2))
        goto exit;

    // It answers this query.
    iRet = -1;
    if ((wFlags & 0x000F) == 3) {
        iRet = NETUTIL_E_NAME_NOT_FOUND;
        goto exit;
    }
    for (uint16_t i = 0; i < wAn; ++i) {
        if (!Cur_SkipName(c) || !Cur_U16(c, &wType) || !Cur_Skip(c, 2 + 4) ||
            !Cur_U16(c, &wRdLen) || !Cur_Left(c, wRdLen))
            goto exit;
        if (wType == kTypeCname) {
            Cur_Skip(c, wRdLen);
            continue;
        }
        if (wType != kTypeA || wRdLen != 4)
            goto exit;
        std::memcpy(pdwAddr, pbyReply + c.dwPos, 4);
        iRet = 0;
        goto exit;
    }
exit:
    return iRet;
}

int NetUtility_ParseDNSReply(uint16_t wId, const uint8_t *pbyReply, uint32_t dwLen,
                             uint32_t *pdwAddr)
{
    if (pdwAddr == nullptr)
        return -1;
    return DnsReply_Parse(wId, nullptr, 0, pbyReply, dwLen, pdwAddr);
}
