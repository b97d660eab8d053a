// Percent-encoding (RFC 3986) for every text that joins a query or a path:
// letters and digits stay, and so do the bytes the caller keeps; every
// other byte, 0x80 and above included, becomes "%XY".
// Ownership: the caller's buffers. Threads: any. Time-outs: none.
#ifndef PROTO_WIREPERCENT_H
#define PROTO_WIREPERCENT_H

#include <cstddef>

// The usual kept sets beside letters and digits.
#define WIREPCT_UNRESERVED "-._~"
#define WIREPCT_UNRESERVED_NO_TILDE "-._"

#define WIREPCT_UPPER 0  // "%2F"
#define WIREPCT_LOWER 1  // "%2f"

// The encoded length of sizLen bytes at pch (no terminator counted).
size_t WirePercent_Length(const char *pch, size_t sizLen, const char *pszKeep);

// Encodes sizLen bytes at pch into pszOut of sizOut bytes, terminated.
// The encoded length, or -1 when it does not fit with its terminator
// (pszOut then empty when sizOut is not 0; nothing is cut).
long WirePercent_Encode(const char *pch, size_t sizLen, const char *pszKeep, int iHexCase, char *pszOut, size_t sizOut);

#endif
