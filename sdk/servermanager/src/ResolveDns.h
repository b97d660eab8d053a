// The engine's view of the OS layer's DNS messages (oslayer/DnsMessage.h):
// its query and its verdict on an answer, with the address into TResolveOut.
#ifndef SERVERMANAGER_RESOLVEDNS_H
#define SERVERMANAGER_RESOLVEDNS_H

#include <cstdint>

#include "oslayer/DnsMessage.h"
#include "servermanager/SMO_Connection.h"

#define RESOLVEDNS_TYPE_A DNSMESSAGE_TYPE_A
#define RESOLVEDNS_TYPE_CNAME DNSMESSAGE_TYPE_CNAME
#define RESOLVEDNS_TYPE_AAAA DNSMESSAGE_TYPE_AAAA
#define RESOLVEDNS_MAX_QUERY DNSMESSAGE_MAX_QUERY

typedef enum {
    RESOLVEDNS_ACCEPTED = 0,  // the server's answer to our question (addresses stored when found)
    RESOLVEDNS_NOT_OURS,      // not an answer to our query: keep waiting
    RESOLVEDNS_REJECTED,      // our answer, but with no records (name error, server failure)
} EResolveDnsVerdict;

// DnsMessage_BuildQuery with the engine's argument order: pszName (with "."
// and pszDomain appended when the name has no '.' and the domain is not
// empty) into pbyQuery (dwCapacity bytes, at least RESOLVEDNS_MAX_QUERY).
// 0 with *pdwLen; ERR_INVALID_ARG for a name no query can carry (an empty or
// over-long label, more than 255 bytes).
SCODE ResolveDns_BuildQuery(uint8_t *pbyQuery, uint32_t dwCapacity, uint16_t wId, const char *pszName,
                            const char *pszDomain, uint16_t wType, uint32_t *pdwLen);

// Judges dwLen bytes of pbyAnswer against the query we sent; rejected when
// our answer has a non-zero code or no answer record. On RESOLVEDNS_ACCEPTED
// the first address record of the query's type (after any CNAME records) is
// stored in *ptOut: type A into dwIPAddr and szAddr4, type AAAA into szAddr6.
EResolveDnsVerdict ResolveDns_ParseAnswer(const uint8_t *pbyAnswer, uint32_t dwLen, const uint8_t *pbyQuery,
                                          uint32_t dwQueryLen, TResolveOut *ptOut);

#endif
