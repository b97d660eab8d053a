// The one DNS query encoder and answer reader of the SDK's resolvers, and
// NetUtility_ParseDNSReply on top of it. Datagrams are read only through a
// TByteCursor; names are skipped with a label limit, never followed.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "oslayer/DnsMessage.h"
#include "oslayer/NetUtility.h"
#include "sdkcommon/ByteCursor.h"

namespace {

// Encodes a DNS query with one question and judges replies against the exact bytes of that query.
// DnsMessage_BuildQuery produces the buffer that DnsMessage_ParseAnswer later takes back, reading
// the id, the question and the wanted type from it. The parser first settles whether the reply
// belongs to the query, and only then walks the answer records for an address.
// NetUtility_ParseDNSReply makes up such a query from the reply and runs the same parser. No state
// is kept between calls.
const uint32_t kMaxName = 255;
// Enough for any legal name: the shortest label takes 2 bytes, so 255 bytes hold at most 127
// labels, and one more pass reads the end byte.
const int kMaxLabels = 128;
const uint32_t kQuestionTail = 4;  // type and class

// A name: labels ended by a zero byte or by a compression pointer (top two
// bits set, two bytes). The reserved label kinds 0x40 and 0x80 are refused.
bool SkipName(TByteCursor *ptCur)
{
    bool bOk = false;
    uint32_t dwNameLen = 0;
    for (int i = 0; i < kMaxLabels; ++i) {
        uint8_t byLen = 0;
        if (ByteCursor_GetU8(ptCur, &byLen) != 0)
            break;
        if ((byLen & 0xC0) == 0xC0) {
            // The pointer's first byte is already consumed, so one more completes it. A pointer
            // always ends the name, and its target is not visited.
            bOk = ByteCursor_Skip(ptCur, 1) == 0;
            break;
        }
        if ((byLen & 0xC0) != 0)
            break;
        if (byLen == 0) {
            bOk = true;
            break;
        }
        dwNameLen += byLen + 1u;
        if (dwNameLen > kMaxName || ByteCursor_Skip(ptCur, byLen) != 0)
            break;
    }
    return bOk;
}

// Appends the labels of pszText at *pdwPos; the encoded name may not pass
// dwEnd. A final '.' ends the name.
bool PutLabels(uint8_t *pbyOut, uint32_t dwEnd, uint32_t *pdwPos, const char *pszText)
{
    bool bOk = true;
    const char *psz = pszText;
    while (*psz != '\0') {
        const char *pszDot = std::strchr(psz, '.');
        size_t sizLabel = pszDot ? (size_t)(pszDot - psz) : std::strlen(psz);
        // An empty label, as in "a..b", would encode as the zero byte that ends a name. Lengths
        // above 63 would run into the two top bits that mark pointers. On failure *pdwPos may
        // already have moved past earlier labels, so the caller has to drop the query.
        if (sizLabel == 0 || sizLabel > 63 || *pdwPos + 1 + sizLabel > dwEnd) {
            bOk = false;
            break;
        }
        pbyOut[(*pdwPos)++] = (uint8_t)sizLabel;
        std::memcpy(pbyOut + *pdwPos, psz, sizLabel);
        *pdwPos += (uint32_t)sizLabel;
        if (pszDot == nullptr)
            break;
        // After a final dot psz stands on the terminator and the loop ends, so "a." encodes just
        // like "a".
        psz = pszDot + 1;
    }
    return bOk;
}

// Reads 4 or 16 bytes without a check of its own; the caller must have matched the data length to
// wType. dwAddr4 keeps network byte order. The IPv6 text is never shortened: 8 groups of four
// digits and 7 colons, 39 characters.
void StoreAddress(uint16_t wType, const TByteCursor *ptData, TDnsAnswer *ptAnswer)
{
    const uint8_t *pby = ByteCursor_Here(ptData);
    if (wType == DNSMESSAGE_TYPE_A) {
        std::memcpy(&ptAnswer->dwAddr4, pby, 4);
        inet_ntop(AF_INET, pby, ptAnswer->szAddr4, sizeof(ptAnswer->szAddr4));
    } else {
        std::snprintf(ptAnswer->szAddr6, sizeof(ptAnswer->szAddr6),
                      "%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x", pby[0], pby[1], pby[2],
                      pby[3], pby[4], pby[5], pby[6], pby[7], pby[8], pby[9], pby[10], pby[11], pby[12], pby[13],
                      pby[14], pby[15]);
    }
}

}  // namespace

SCODE DnsMessage_BuildQuery(uint16_t wId, const char *pszName, const char *pszDomain, uint16_t wType, uint8_t *pbyQuery,
                            uint32_t dwCapacity, uint32_t *pdwLen)
{
    SCODE sc = ERR_INVALID_ARG;
    // Leaves 254 bytes for the labels, so that with the zero byte the name reaches 255 at most.
    const uint32_t dwNameEnd = DNSMESSAGE_HEADER_LEN + kMaxName - 1;  // the zero byte follows
    uint32_t dwPos = DNSMESSAGE_HEADER_LEN;

    // This is the only check of the caller's buffer. Later steps test just the name limit, so
    // DNSMESSAGE_MAX_QUERY has to cover the header, a full name and the type and class.
    if (pbyQuery == nullptr || pszName == nullptr || pdwLen == nullptr || dwCapacity < DNSMESSAGE_MAX_QUERY ||
        pszName[0] == '\0' || pszName[0] == '.')
        goto exit;
    std::memset(pbyQuery, 0, DNSMESSAGE_HEADER_LEN);
    pbyQuery[0] = (uint8_t)(wId >> 8);
    pbyQuery[1] = (uint8_t)wId;
    pbyQuery[2] = 0x01;  // recursion desired
    pbyQuery[5] = 1;     // one question
    if (!PutLabels(pbyQuery, dwNameEnd, &dwPos, pszName))
        goto exit;
    // The domain is added only to names without a dot: "cam" with domain "lan" or ".lan" becomes
    // cam.lan, while "cam." is sent as it is.
    if (std::strchr(pszName, '.') == nullptr && pszDomain != nullptr && pszDomain[0] != '\0') {
        const char *pszDom = pszDomain[0] == '.' ? pszDomain + 1 : pszDomain;
        if (!PutLabels(pbyQuery, dwNameEnd, &dwPos, pszDom))
            goto exit;
    }
    pbyQuery[dwPos++] = 0;
    pbyQuery[dwPos++] = (uint8_t)(wType >> 8);
    pbyQuery[dwPos++] = (uint8_t)wType;
    pbyQuery[dwPos++] = 0;
    pbyQuery[dwPos++] = 1;  // class IN
    *pdwLen = dwPos;
    sc = S_OK;
exit:
    return sc;
}

EDnsVerdict DnsMessage_ParseAnswer(const uint8_t *pbyQuery, uint32_t dwQueryLen, const uint8_t *pbyData, uint32_t dwLen,
                                   TDnsAnswer *ptAnswer)
{
    EDnsVerdict eVerdict = DNSMESSAGE_NOT_OURS;
    TByteCursor tCur;
    uint16_t wId = 0, wFlags = 0, wQuestions = 0, wAnswers = 0, wType = 0;
    // This may wrap for a short query, but it is not used until the length check below has passed.
    uint32_t dwQuestionLen = dwQueryLen - DNSMESSAGE_HEADER_LEN;

    if (ptAnswer == nullptr)
        goto exit;
    // Cleared ahead of the other checks, so a refused reply leaves no old address behind.
    std::memset(ptAnswer, 0, sizeof(*ptAnswer));
    if (pbyQuery == nullptr || dwQueryLen < DNSMESSAGE_HEADER_LEN + 1 + kQuestionTail)
        goto exit;
    ByteCursor_Init(&tCur, pbyData, dwLen);
    if (ByteCursor_GetU16BE(&tCur, &wId) != 0 || ByteCursor_GetU16BE(&tCur, &wFlags) != 0 ||
        ByteCursor_GetU16BE(&tCur, &wQuestions) != 0 || ByteCursor_GetU16BE(&tCur, &wAnswers) != 0 ||
        ByteCursor_Skip(&tCur, 4) != 0)
        goto exit;
    // The id must match, the response bit 0x8000 must be set, and there must be exactly one
    // question.
    if (wId != (uint16_t)((pbyQuery[0] << 8) | pbyQuery[1]) || (wFlags & 0x8000) == 0 || wQuestions != 1)
        goto exit;
    // Compares name, type and class in one go. Letter case is ignored because servers may echo the
    // name in another case.
    if (!ByteCursor_StartsNoCase(&tCur, pbyQuery + DNSMESSAGE_HEADER_LEN, dwQuestionLen))
        goto exit;
    ByteCursor_Skip(&tCur, dwQuestionLen);

    // It answers this query.
    ptAnswer->byCode = (uint8_t)(wFlags & 0x000F);
    ptAnswer->wAnswers = wAnswers;
    // A non-zero response code also keeps the loop below from running, so its records are never
    // read.
    eVerdict = ptAnswer->byCode != 0 ? DNSMESSAGE_CODE : DNSMESSAGE_NO_ADDRESS;
    // The query ends with two bytes of type and two of class, so the type starts four bytes from
    // the end.
    wType = (uint16_t)((pbyQuery[dwQueryLen - 4] << 8) | pbyQuery[dwQueryLen - 3]);
    for (uint32_t i = 0; eVerdict == DNSMESSAGE_NO_ADDRESS && i < wAnswers; ++i) {
        uint16_t wRecType = 0, wDataLen = 0;
        TByteCursor tData;
        // A record is a name, type, class and time to live (2 + 4 bytes), data length and data.
        // One that is cut short ends the search with DNSMESSAGE_NO_ADDRESS.
        if (!SkipName(&tCur) || ByteCursor_GetU16BE(&tCur, &wRecType) != 0 || ByteCursor_Skip(&tCur, 2 + 4) != 0 ||
            ByteCursor_GetU16BE(&tCur, &wDataLen) != 0 || ByteCursor_Split(&tCur, wDataLen, &tData) != 0)
            break;
        // Aliases come before the address they lead to, so they are passed over. The first record
        // of another kind decides the result.
        if (wRecType == DNSMESSAGE_TYPE_CNAME)
            continue;
        if (wRecType == wType &&
            ((wType == DNSMESSAGE_TYPE_A && wDataLen == 4) || (wType == DNSMESSAGE_TYPE_AAAA && wDataLen == 16))) {
            StoreAddress(wType, &tData, ptAnswer);
            eVerdict = DNSMESSAGE_ADDRESS;
        }
        break;
    }
exit:
    return eVerdict;
}

// Returns 0 with *pdwAddr set, NETUTIL_E_NAME_NOT_FOUND for response code 3, and -1 for everything
// else. *pdwAddr is written only on success.
int NetUtility_ParseDNSReply(uint16_t wId, const uint8_t *pbyReply, uint32_t dwLen, uint32_t *pdwAddr)
{
    // No query at hand: the reply's own question, when it is one of type A,
    // stands in for it, so that only the id is really checked.
    int iRet = -1;
    uint8_t abyQuery[DNSMESSAGE_MAX_QUERY];
    uint16_t wType = 0;
    size_t sizQuery = 0;
    TByteCursor tCur;
    TDnsAnswer tAnswer;
    EDnsVerdict eVerdict;

    if (pdwAddr == nullptr)
        goto exit;
    ByteCursor_Init(&tCur, pbyReply, dwLen);
    if (ByteCursor_Skip(&tCur, DNSMESSAGE_HEADER_LEN) != 0 || !SkipName(&tCur) ||
        ByteCursor_GetU16BE(&tCur, &wType) != 0 || wType != DNSMESSAGE_TYPE_A || ByteCursor_Skip(&tCur, 2) != 0)
        goto exit;
    // The cursor now stands just past the question, so its position is the length of a query with
    // the same header and question.
    sizQuery = ByteCursor_Pos(&tCur);
    if (sizQuery > sizeof(abyQuery))
        goto exit;
    std::memcpy(abyQuery, pbyReply, sizQuery);
    // Puts the expected id over the copied one; otherwise the parser would compare the reply's id
    // with itself.
    abyQuery[0] = (uint8_t)(wId >> 8);
    abyQuery[1] = (uint8_t)wId;
    eVerdict = DnsMessage_ParseAnswer(abyQuery, (uint32_t)sizQuery, pbyReply, dwLen, &tAnswer);
    if (eVerdict == DNSMESSAGE_ADDRESS) {
        *pdwAddr = tAnswer.dwAddr4;
        iRet = 0;
    } else if (eVerdict == DNSMESSAGE_CODE && tAnswer.byCode == 3) {
        iRet = NETUTIL_E_NAME_NOT_FOUND;
    }
exit:
    return iRet;
}
