// The Blowfish cipher of one DDNS provider's login and update messages: the
// published 16-round cipher with the provider's own initial tables (see
// Blowfish.cpp), keyed once for the process and used in ECB mode.
// Ownership: the one key schedule is the module's; buffers are the caller's.
// Threads: any; a lock keeps every call whole, but the key is process-wide:
// a caller that needs its own key must keep other threads from re-keying
// between its Blowfish_SetKey and its encipherments.
// Time-outs: none; calls wait only for the module's lock.
#ifndef OSLAYER_BLOWFISH_H
#define OSLAYER_BLOWFISH_H

#include <cstddef>
#include <cstdint>

#define BLOWFISH_MAX_KEY 56
#define BLOWFISH_BLOCK_SIZE 8
#define BLOWFISH_P_WORDS 18

// Four S-boxes, then the P-array.
typedef struct {
    uint32_t adwS[4][256];
    uint32_t adwP[BLOWFISH_P_WORDS];
} TBlowfishContext;

// Stores the first (at most 56) bytes of the key and builds the process's key
// schedule from them. pbyKey may be null when sizLen is 0 (the P-array then
// takes no key bytes). Before any call every encipherment uses a zero context.
void Blowfish_SetKey(const uint8_t *pbyKey, size_t sizLen);

// Builds a key schedule of the provider's cipher into a caller's context, so that callers
// with keys of their own need not share the process-wide one.
void Blowfish_ScheduleKey(TBlowfishContext *ptCtx, const uint8_t *pbyKey, size_t sizLen);

// Builds the key schedule again from the stored key.
void Blowfish_Rekey(void);

// Copies sizLen bytes from pvIn to pvOut (they may overlap), then enciphers
// (deciphers) every whole 8-byte block of pvOut in place; the bytes after
// the last whole block stay as copied. A block's bytes are two little-endian
// words, the left half first. Returns 0.
int Blowfish_EncryptECB(const void *pvIn, void *pvOut, size_t sizLen);
int Blowfish_DecryptECB(const void *pvIn, void *pvOut, size_t sizLen);

// The round function of a context.
uint32_t Blowfish_F(const TBlowfishContext *ptCtx, uint32_t dwX);

// One block of a context, both halves in/out.
void Blowfish_EncryptBlock(const TBlowfishContext *ptCtx, uint32_t *pdwLeft, uint32_t *pdwRight);
void Blowfish_DecryptBlock(const TBlowfishContext *ptCtx, uint32_t *pdwLeft, uint32_t *pdwRight);

// sizCount blocks in place; pdwBlocks holds 2 x sizCount words, each block's
// left half first. The decrypting one returns sizCount.
void Blowfish_EncryptBlocks(const TBlowfishContext *ptCtx, uint32_t *pdwBlocks, size_t sizCount);
size_t Blowfish_DecryptBlocks(const TBlowfishContext *ptCtx, uint32_t *pdwBlocks, size_t sizCount);

#endif
