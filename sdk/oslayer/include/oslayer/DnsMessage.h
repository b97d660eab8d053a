// DNS messages of the SDK's own resolvers: the query they send and the
// judging of a datagram against it (datagrams are outside input, read only
// through a bounded cursor; names are skipped, never followed).
// Ownership: callers own every buffer; nothing is kept. Threads: any (no
// shared state). Time-outs: none; never blocks.
#ifndef OSLAYER_DNSMESSAGE_H
#define OSLAYER_DNSMESSAGE_H

#include <cstdint>

#include "sdkcommon/SCode.h"

#define DNSMESSAGE_TYPE_A 1u
#define DNSMESSAGE_TYPE_CNAME 5u
#define DNSMESSAGE_TYPE_AAAA 28u
#define DNSMESSAGE_HEADER_LEN 12u
#define DNSMESSAGE_MAX_QUERY 300u  // header, a name of at most 255 bytes, type and class

typedef enum {
    DNSMESSAGE_NOT_OURS = 0,  // not the answer to this query (id, response bit, question): keep waiting
    DNSMESSAGE_CODE,          // our answer with a reply code other than 0; its records are not read
    DNSMESSAGE_NO_ADDRESS,    // our answer, code 0, without a usable record of the query's type
    DNSMESSAGE_ADDRESS,       // our answer with the first address of the query's type
} EDnsVerdict;

typedef struct TDnsAnswer {
    uint8_t byCode;     // reply code (0..15) of our answer
    uint16_t wAnswers;  // answer count of our answer's header
    uint32_t dwAddr4;   // type A: the address, network order
    char szAddr4[16];   // type A: dotted text
    char szAddr6[40];   // type AAAA: eight groups of four hex digits, never shortened
} TDnsAnswer;

// Encodes a standard query (recursion desired, one question of class IN)
// for pszName of type wType into pbyQuery (dwCapacity bytes, at least
// DNSMESSAGE_MAX_QUERY). When the name has no '.' and pszDomain (may be
// null) is not empty, "." and the domain (one leading '.' dropped) follow.
// One final '.' of the name is allowed. In: all but pdwLen. Out: *pdwLen.
// S_OK; ERR_INVALID_ARG for null arguments, a small buffer, or a name no
// query can carry (empty, an empty or over-long label, over 255 bytes).
SCODE DnsMessage_BuildQuery(uint16_t wId, const char *pszName, const char *pszDomain, uint16_t wType, uint8_t *pbyQuery,
                            uint32_t dwCapacity, uint32_t *pdwLen);

// Judges dwLen bytes of pbyData against pbyQuery (dwQueryLen bytes, as made
// by DnsMessage_BuildQuery): ours when it is a response with the query's id
// and exactly its question (letter case aside). Of our answer with code 0,
// the first record that is not a CNAME decides: of the query's type (A of 4
// bytes or AAAA of 16) it gives the address. Out: *ptAnswer, cleared first.
// Returns the verdict; DNSMESSAGE_NOT_OURS also for null arguments.
EDnsVerdict DnsMessage_ParseAnswer(const uint8_t *pbyQuery, uint32_t dwQueryLen, const uint8_t *pbyData, uint32_t dwLen,
                                   TDnsAnswer *ptAnswer);

#endif
