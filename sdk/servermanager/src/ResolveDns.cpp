// DNS query encoding and answer reading for SMO_ResolveIP. The answer is read
// only through TDnsCursor, which checks the remaining length on every fetch.
#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "ResolveDns.h"

typedef struct {
    const uint8_t *pbyData;
    uint32_t dwLen;
    uint32_t dwPos;
} TDnsCursor;

static int DnsCursor_U8(TDnsCursor *ptCur, uint8_t *pby)
{
    if (ptCur->dwPos >= ptCur->dwLen)
        return 0;
    *pby = ptCur->pbyData[ptCur->dwPos++];
    return 1;
}

static int DnsCursor_U16(TDnsCursor *ptCur, uint16_t *pw)
{
    if (ptCur->dwLen - ptCur->dwPos < 2 || ptCur->dwPos > ptCur->dwLen)
        return 0;
    *pw = (uint16_t)((ptCur->pbyData[ptCur->dwPos] << 8) | ptCur->pbyData[ptCur->dwPos + 1]);
    ptCur->dwPos += 2;
    return 1;
}

static int DnsCursor_Skip(TDnsCursor *ptCur, uint32_t dwCount)
{
    if (ptCur->dwPos > ptCur->dwLen || ptCur->dwLen - ptCur->dwPos < dwCount)
        return 0;
    ptCur->dwPos += dwCount;
    return 1;
}

static const uint8_t *DnsCursor_Here(const TDnsCursor *ptCur)
{
    return ptCur->pbyData + ptCur->dwPos;
}

// Skips a record name: labels up to the root, or up to a compression pointer.
static int DnsCursor_SkipName(TDnsCursor *ptCur)
{
    for (;;) {
        uint8_t byLen = 0;
        if (!DnsCursor_U8(ptCur, &byLen))
            return 0;
        if (byLen == 0)
            return 1;
        if ((byLen & 0xC0) == 0xC0)
            return DnsCursor_Skip(ptCur, 1);
        if ((byLen & 0xC0) != 0 || !DnsCursor_Skip(ptCur, byLen))
            return 0;
    }
}

static int ResolveDns_PutLabels(uint8_t *pbyOut, uint32_t dwCapacity, uint32_t *pdwPos, const char *pszText)
{
    const char *psz = pszText;
    while (*psz != '\0') {
        const char *pszDot = std::strchr(psz, '.');
        size_t sizLabel = pszDot ? (size_t)(pszDot - psz) : std::strlen(psz);
        if (sizLabel == 0 || sizLabel > 63 || *pdwPos + 1 + sizLabel > dwCapacity)
            return 0;
        pbyOut[(*pdwPos)++] = (uint8_t)sizLabel;
        std::memcpy(pbyOut + *pdwPos, psz, sizLabel);
        *pdwPos += (uint32_t)sizLabel;
        if (pszDot == nullptr)
            break;
        psz = pszDot + 1;  // a final '.' ends the name
    }
    return 1;
}

SCODE ResolveDns_BuildQuery(uint8_t *pbyQuery, uint32_t dwCapacity, uint16_t wId, const char *pszName,
                            const char *pszDomain, uint16_t wType, uint32_t *pdwLen)
{
    if (pbyQuery == nullptr || pszName == nullptr || pdwLen == nullptr || dwCapacity < RESOLVEDNS_MAX_QUERY ||
        pszName[0] == '\0' || pszName[0] == '.')
        return ERR_INVALID_ARG;
    std::memset(pbyQuery, 0, 12);
    pbyQuery[0] = (uint8_t)(wId >> 8);
    pbyQuery[1] = (uint8_t)wId;
    pbyQuery[2] = 0x01;  // recursion desired
    pbyQuery[5] = 1;     // one question
    uint32_t dwPos = 12;
    const uint32_t dwNameEnd = 12 + 255;  // a name is at most 255 bytes
    if (!ResolveDns_PutLabels(pbyQuery, dwNameEnd - 1, &dwPos, pszName))
        return ERR_INVALID_ARG;
    if (std::strchr(pszName, '.') == nullptr && pszDomain != nullptr && pszDomain[0] != '\0') {
        const char *pszDom = pszDomain[0] == '.' ? pszDomain + 1 : pszDomain;
        if (*pszDom != '\0' && !ResolveDns_PutLabels(pbyQuery, dwNameEnd - 1, &dwPos, pszDom))
            return ERR_INVALID_ARG;
    }
    pbyQuery[dwPos++] = 0;
    pbyQuery[dwPos++] = (uint8_t)(wType >> 8);
    pbyQuery[dwPos++] = (uint8_t)wType;
    pbyQuery[dwPos++] = 0;
    pbyQuery[dwPos++] = 1;  // class IN
    *pdwLen = dwPos;
    return S_OK;
}

// The question section of the answer must be ours, letter case aside.
static int ResolveDns_SameQuestion(const uint8_t *pbyA, const uint8_t *pbyB, uint32_t dwLen)
{
    for (uint32_t i = 0; i < dwLen; i++) {
        if (std::tolower(pbyA[i]) != std::tolower(pbyB[i]))
            return 0;
    }
    return 1;
}

static void ResolveDns_StoreA(const uint8_t *pbyAddr, TResolveOut *ptOut)
{
    std::memcpy(&ptOut->dwIPAddr, pbyAddr, 4);
    inet_ntop(AF_INET, pbyAddr, ptOut->szAddr4, sizeof(ptOut->szAddr4));
}

static void ResolveDns_StoreAAAA(const uint8_t *pbyAddr, TResolveOut *ptOut)
{
    // Eight full groups, never shortened: the form the engine has always given.
    std::snprintf(ptOut->szAddr6, sizeof(ptOut->szAddr6),
                  "%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x", pbyAddr[0],
                  pbyAddr[1], pbyAddr[2], pbyAddr[3], pbyAddr[4], pbyAddr[5], pbyAddr[6], pbyAddr[7],
                  pbyAddr[8], pbyAddr[9], pbyAddr[10], pbyAddr[11], pbyAddr[12], pbyAddr[13], pbyAddr[14],
                  pbyAddr[15]);
}

EResolveDnsVerdict ResolveDns_ParseAnswer(const uint8_t *pbyAnswer, uint32_t dwLen, const uint8_t *pbyQuery,
                                          uint32_t dwQueryLen, TResolveOut *ptOut)
{
    if (pbyAnswer == nullptr || pbyQuery == nullptr || ptOut == nullptr || dwQueryLen < 12 + 1 + 4)
        return RESOLVEDNS_NOT_OURS;
    TDnsCursor tCur = {pbyAnswer, dwLen, 0};
    uint16_t wId = 0, wFlags = 0, wQuestions = 0, wAnswers = 0;
    if (!DnsCursor_U16(&tCur, &wId) || !DnsCursor_U16(&tCur, &wFlags) || !DnsCursor_U16(&tCur, &wQuestions) ||
        !DnsCursor_U16(&tCur, &wAnswers) || !DnsCursor_Skip(&tCur, 4))
        return RESOLVEDNS_NOT_OURS;
    uint16_t wQueryId = (uint16_t)((pbyQuery[0] << 8) | pbyQuery[1]);
    if (wId != wQueryId || (wFlags & 0x8000) == 0 || wQuestions != 1)
        return RESOLVEDNS_NOT_OURS;
    uint32_t dwQuestionLen = dwQueryLen - 12;
    const uint8_t *pbyQuestion = DnsCursor_Here(&tCur);
    if (!DnsCursor_Skip(&tCur, dwQuestionLen) || !ResolveDns_SameQuestion(pbyQuestion, pbyQuery + 12, dwQuestionLen))
        return RESOLVEDNS_NOT_OURS;
    uint16_t wType = (uint16_t)((pbyQuery[dwQueryLen - 4] << 8) | pbyQuery[dwQueryLen - 3]);
    if (wAnswers == 0 || (wFlags & 0x000F) != 0)
        return RESOLVEDNS_REJECTED;

    for (uint32_t i = 0; i < wAnswers; i++) {
        uint16_t wRecType = 0, wClass = 0, wDataLen = 0;
        if (!DnsCursor_SkipName(&tCur) || !DnsCursor_U16(&tCur, &wRecType) || !DnsCursor_U16(&tCur, &wClass) ||
            !DnsCursor_Skip(&tCur, 4) || !DnsCursor_U16(&tCur, &wDataLen))
            break;
        const uint8_t *pbyData = DnsCursor_Here(&tCur);
        if (!DnsCursor_Skip(&tCur, wDataLen))
            break;
        if (wRecType == RESOLVEDNS_TYPE_CNAME)
            continue;
        if (wRecType == wType && wType == RESOLVEDNS_TYPE_A && wDataLen == 4)
            ResolveDns_StoreA(pbyData, ptOut);
        else if (wRecType == wType && wType == RESOLVEDNS_TYPE_AAAA && wDataLen == 16)
            ResolveDns_StoreAAAA(pbyData, ptOut);
        break;
    }
    return RESOLVEDNS_ACCEPTED;
}
