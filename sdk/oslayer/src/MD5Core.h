// Code shared by the MD5 entry families.
#ifndef OSLAYER_MD5CORE_H
#define OSLAYER_MD5CORE_H

#include "oslayer/MD5.h"

#include <cstdarg>

// Length units of TMD5Context::qwCount.
enum { MD5CORE_COUNT_BYTES = 0, MD5CORE_COUNT_BITS = 3 };

void MD5Core_Init(TMD5Context *ptCtx);
void MD5Core_Update(TMD5Context *ptCtx, const void *pvData, size_t sizLen, int iCountShift);
void MD5Core_Final(TMD5Context *ptCtx, uint8_t pbyDigest[MD5_DIGEST_SIZE], int iCountShift);
void MD5Core_Hex(char pszOut[MD5_HEX_SIZE], const uint8_t pbyDigest[MD5_DIGEST_SIZE]);
// Hex digest of the null-ended text list that starts with pszFirst.
void MD5Core_ListHex(char pszOut[MD5_HEX_SIZE], const char *pszFirst, va_list vaRest);

#endif
