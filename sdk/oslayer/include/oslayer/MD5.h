// MD5 digests (RFC 1321) and HMAC-MD5 (RFC 2104): one implementation under
// two entry families, MD5_* for the HTTP and DDNS clients and DigestMD5_* for
// the device HTTP and HTTPS requests; SSLMD5_* are the DigestMD5_* entries
// under the HTTPS requests' names.
// Ownership: contexts and out buffers are the caller's; nothing is allocated.
// Threads: any; no shared state (a context is used by one thread at a time).
// Time-outs: none; nothing blocks.
#ifndef OSLAYER_MD5_H
#define OSLAYER_MD5_H

#include <cstddef>
#include <cstdint>

#define MD5_DIGEST_SIZE 16
#define MD5_HEX_SIZE 33  // 32 lower-case hexadecimal digits and a zero byte
#define MD5_BLOCK_SIZE 64

// One running digest. The MD5_* family counts qwCount in bits and clears the
// context in MD5_Final; the DigestMD5_* and SSLMD5_* families count bytes and
// leave it as it is. A context belongs to the family that initialised it.
typedef struct {
    uint32_t adwState[4];
    uint64_t qwCount;
    uint8_t abyBuffer[MD5_BLOCK_SIZE];
} TMD5Context;

// ---- MD5 family -----------------------------------------------------------

// Standard initial chaining values, length 0. ptCtx: out.
void MD5_Init(TMD5Context *ptCtx);
// Adds sizLen bytes of pbyData (may be null when sizLen is 0).
void MD5_Update(TMD5Context *ptCtx, const void *pbyData, size_t sizLen);
// Pads, writes the 16-byte digest to pbyDigest and clears the whole context.
void MD5_Final(uint8_t pbyDigest[MD5_DIGEST_SIZE], TMD5Context *ptCtx);
// One 64-byte block into the four chaining words.
void MD5_Transform(uint32_t adwState[4], const uint8_t pbyBlock[MD5_BLOCK_SIZE]);
// Little-endian conversions: sizLen bytes out of / into sizLen / 4 words
// (sizLen a multiple of 4).
void MD5_Encode(uint8_t *pbyOut, const uint32_t *pdwIn, size_t sizLen);
void MD5_Decode(uint32_t *pdwOut, const uint8_t *pbyIn, size_t sizLen);

// Digest of the text (without its terminator) into pbyOut (17 bytes: the 16
// digest bytes and a zero byte). Returns pbyOut.
uint8_t *MD5_Calc(uint8_t pbyOut[MD5_DIGEST_SIZE + 1], const char *pszText);
// Hexadecimal digest text of the text into pszOut (33 bytes). Returns pszOut.
char *MD5_CalcHex(char pszOut[MD5_HEX_SIZE], const char *pszText);
// Hexadecimal digest text of all texts joined in order; the list of texts
// ends with a null pointer. Returns pszOut (33 bytes).
char *MD5_CalcList(char pszOut[MD5_HEX_SIZE], const char *pszText, ...);

// HMAC-MD5 of sizMsg bytes under a key of sizKey bytes (a key over 64 bytes
// is replaced by its digest) into pbyOut (16 bytes). pbyKey / pbyMsg may be
// null when their length is 0.
void HMACMD5_Calc(const uint8_t *pbyKey, size_t sizKey, const uint8_t *pbyMsg, size_t sizMsg,
                  uint8_t pbyOut[MD5_DIGEST_SIZE]);

// ---- DigestMD5 family (byte counts; Final keeps the context) ---------------

TMD5Context *DigestMD5_Init(TMD5Context *ptCtx);  // returns ptCtx
void DigestMD5_Update(TMD5Context *ptCtx, const void *pbyData, size_t sizLen);
void DigestMD5_Final(TMD5Context *ptCtx, uint8_t pbyDigest[MD5_DIGEST_SIZE]);
void DigestMD5_Transform(uint32_t adwState[4], const uint8_t pbyBlock[MD5_BLOCK_SIZE]);
// Digest of the buffers in order, each sizLen bytes long; the list ends with
// a null pointer. pbyOut: 16 bytes.
void DigestMD5_CalcList(uint8_t pbyOut[MD5_DIGEST_SIZE], size_t sizLen, const void *pvBuf, ...);
// Hexadecimal digest text of all texts joined in order (null-ended list).
char *DigestMD5_CalcListHex(char pszOut[MD5_HEX_SIZE], const char *pszText, ...);

// ---- SSLMD5 names (the DigestMD5 entries themselves) ------------------------

inline TMD5Context *SSLMD5_Init(TMD5Context *ptCtx)
{
    return DigestMD5_Init(ptCtx);
}
inline void SSLMD5_Update(TMD5Context *ptCtx, const void *pbyData, size_t sizLen)
{
    DigestMD5_Update(ptCtx, pbyData, sizLen);
}
inline void SSLMD5_Final(TMD5Context *ptCtx, uint8_t pbyDigest[MD5_DIGEST_SIZE])
{
    DigestMD5_Final(ptCtx, pbyDigest);
}
inline void SSLMD5_Transform(uint32_t adwState[4], const uint8_t pbyBlock[MD5_BLOCK_SIZE])
{
    DigestMD5_Transform(adwState, pbyBlock);
}
#define SSLMD5_CalcListHex DigestMD5_CalcListHex

#endif
