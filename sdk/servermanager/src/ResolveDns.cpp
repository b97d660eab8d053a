// The engine's DNS query and answer verdict, on the OS layer's codec.
#include <cstring>

#include "ResolveDns.h"

// Wraps the OS layer's DNS codec for the engine: the query builder only reorders arguments, while
// the answer parser reduces the codec's verdict to three outcomes and copies out an address if
// there is one.
SCODE ResolveDns_BuildQuery(uint8_t *pbyQuery, uint32_t dwCapacity, uint16_t wId, const char *pszName,
                            const char *pszDomain, uint16_t wType, uint32_t *pdwLen)
{
    return DnsMessage_BuildQuery(wId, pszName, pszDomain, wType, pbyQuery, dwCapacity, pdwLen);
}

EResolveDnsVerdict ResolveDns_ParseAnswer(const uint8_t *pbyAnswer, uint32_t dwLen, const uint8_t *pbyQuery,
                                          uint32_t dwQueryLen, TResolveOut *ptOut)
{
    EResolveDnsVerdict eVerdict = RESOLVEDNS_NOT_OURS;
    TDnsAnswer tAnswer;
    EDnsVerdict eDns;

    if (ptOut == nullptr)
        goto exit;
    eDns = DnsMessage_ParseAnswer(pbyQuery, dwQueryLen, pbyAnswer, dwLen, &tAnswer);
    if (eDns == DNSMESSAGE_NOT_OURS)
        goto exit;
    // From here on the answer is ours, so a failure code or an empty answer section ends the wait
    // instead of prolonging it.
    eVerdict = RESOLVEDNS_REJECTED;
    if (eDns == DNSMESSAGE_CODE || tAnswer.wAnswers == 0)
        goto exit;
    eVerdict = RESOLVEDNS_ACCEPTED;
    // Records without an address, such as a lone CNAME, still count as accepted; *ptOut is then
    // left untouched.
    if (eDns != DNSMESSAGE_ADDRESS)
        goto exit;
    if (tAnswer.szAddr4[0] != '\0') {
        ptOut->dwIPAddr = tAnswer.dwAddr4;
        std::memcpy(ptOut->szAddr4, tAnswer.szAddr4, sizeof(tAnswer.szAddr4));
    } else {
        std::memcpy(ptOut->szAddr6, tAnswer.szAddr6, sizeof(tAnswer.szAddr6));
    }
exit:
    return eVerdict;
}
