// The DigestMD5_* family (also under the SSLMD5_* names): MD5 with byte
// counts whose final call leaves the context as it is. Nothing here blocks or keeps shared state.
#include "MD5Core.h"

#include "sdkcommon/SCode.h"

TMD5Context *DigestMD5_Init(TMD5Context *ptCtx)
{
    SDK_ASSERT(ptCtx);
    MD5Core_Init(ptCtx);
    return ptCtx;
}

void DigestMD5_Update(TMD5Context *ptCtx, const void *pbyData, size_t sizLen)
{
    SDK_ASSERT(ptCtx && (pbyData || sizLen == 0));
    MD5Core_Update(ptCtx, pbyData, sizLen, MD5CORE_COUNT_BYTES);
}

void DigestMD5_Final(TMD5Context *ptCtx, uint8_t pbyDigest[MD5_DIGEST_SIZE])
{
    SDK_ASSERT(ptCtx && pbyDigest);
    MD5Core_Final(ptCtx, pbyDigest, MD5CORE_COUNT_BYTES);
}

void DigestMD5_Transform(uint32_t adwState[4], const uint8_t pbyBlock[MD5_BLOCK_SIZE])
{
    MD5_Transform(adwState, pbyBlock);
}

void DigestMD5_CalcList(uint8_t pbyOut[MD5_DIGEST_SIZE], size_t sizLen, const void *pvBuf, ...)
{
    SDK_ASSERT(pbyOut);
    TMD5Context tCtx;
    va_list va;
    MD5Core_Init(&tCtx);
    va_start(va, pvBuf);
    for (const void *pv = pvBuf; pv != nullptr; pv = va_arg(va, const void *))
        MD5Core_Update(&tCtx, pv, sizLen, MD5CORE_COUNT_BYTES);
    va_end(va);
    MD5Core_Final(&tCtx, pbyOut, MD5CORE_COUNT_BYTES);
}

char *DigestMD5_CalcListHex(char pszOut[MD5_HEX_SIZE], const char *pszText, ...)
{
    SDK_ASSERT(pszOut);
    va_list va;
    va_start(va, pszText);
    MD5Core_ListHex(pszOut, pszText, va);
    va_end(va);
    return pszOut;
}
