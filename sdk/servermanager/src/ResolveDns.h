// DNS messages of the own resolver: the query it sends and the reading of an
// answer through a bounded cursor (answers are outside input).
#ifndef SERVERMANAGER_RESOLVEDNS_H
#define SERVERMANAGER_RESOLVEDNS_H

#include <cstdint>

#include "servermanager/SMO_Connection.h"

#define RESOLVEDNS_TYPE_A 1u
#define RESOLVEDNS_TYPE_CNAME 5u
#define RESOLVEDNS_TYPE_AAAA 28u
#define RESOLVEDNS_MAX_QUERY 300u  // header, a name of at most 255 bytes, type and class

typedef enum {
    RESOLVEDNS_ACCEPTED = 0,  // the server's answer to our question (addresses stored when found)
    RESOLVEDNS_NOT_OURS,      // not an answer to our query: keep waiting
    RESOLVEDNS_REJECTED,      // our answer, but with no records (name error, server failure)
} EResolveDnsVerdict;

// Encodes a query for pszName (with "." and pszDomain appended when the name
// has no '.' and the domain is not empty) into pbyQuery (dwCapacity bytes).
// 0 with *pdwLen; ERR_INVALID_ARG for a name no query can carry (an empty or
// over-long label, more than 255 bytes).
SCODE ResolveDns_BuildQuery(uint8_t *pbyQuery, uint32_t dwCapacity, uint16_t wId, const char *pszName,
                            const char *pszDomain, uint16_t wType, uint32_t *pdwLen);

// Judges dwLen bytes of pbyAnswer against the query we sent; on
// RESOLVEDNS_ACCEPTED the first address record of the query's type (after
// any CNAME records) is stored in *ptOut: type A into dwIPAddr and szAddr4,
// type AAAA into szAddr6.
EResolveDnsVerdict ResolveDns_ParseAnswer(const uint8_t *pbyAnswer, uint32_t dwLen, const uint8_t *pbyQuery,
                                          uint32_t dwQueryLen, TResolveOut *ptOut);

#endif
