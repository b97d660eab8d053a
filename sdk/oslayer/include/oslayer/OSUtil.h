// Small memory and text helpers of the OS layer.
// Ownership: noted per function; nothing is kept between calls.
// Threads: any; OSString_Random reseeds the C library's generator
// unsynchronised. Time-outs: none, nothing blocks.
#ifndef OSLAYER_OSUTIL_H
#define OSLAYER_OSUTIL_H

#include <cstddef>
#include <cstdint>

#include "sdkcommon/SCode.h"

// Flags of OSMem_AlignedAlloc: the low 5 bits are n of the 2^n alignment.
#define OSMEM_ALIGN_SHIFT_MASK 0x1Fu
#define OSMEM_ALIGN_NO_ADDRESS 0x20u  // store null instead of the aligned address

// Out *ppvBlock: a heap block of sizBytes + 2^n bytes (free it with
// OSMem_Free, never the aligned address); out *ppvAligned: the block's address
// rounded up to a multiple of 2^n. 0, or -1 without memory (outs untouched).
int OSMem_AlignedAlloc(void **ppvBlock, void **ppvAligned, size_t sizBytes, uint32_t dwFlags);

// Frees *ppvBlock when it is not null and clears it. 0.
int OSMem_Free(void **ppvBlock);

// Removes one line feed at the end of pszText. ERR_INVALID_ARG for null; S_OK.
SCODE OSString_TrimNewline(char *pszText);

// snprintf into pszBuf of sizBuf bytes, always terminated at its last byte;
// returns the length the whole text would have had.
int OSString_Format(char *pszBuf, size_t sizBuf, const char *pszFormat, ...) __attribute__((format(printf, 3, 4)));

// Copies at most sizDst bytes of pszSrc, zero-fills the rest and terminates
// pszDst at its last byte. Returns pszDst.
char *OSString_Copy(char *pszDst, const char *pszSrc, size_t sizDst);

// 1 when no byte of pszText has the high bit set, else 0 (0 for null).
int OSString_IsASCII(const char *pszText);

// 0..15 for a hexadecimal digit, else -1.
int OSString_HexDigitValue(int iChar);

// The value of the leading hexadecimal digits of pszText (0 for none or
// null); digits beyond 16 shift the highest ones out.
uint64_t OSString_ParseHex64(const char *pszText);

// 1 when pszB is not smaller than pszA, comparing lengths first and then
// the bytes (unsigned) from the left; else 0. Equal texts give 1; null
// counts as empty.
int OSString_CompareLengthFirst(const char *pszA, const char *pszB);

// Out *pbFound: 1 when pszText holds chFind at a position whose preceding
// byte does not have the high bit set (a double-byte trail never counts).
// ERR_INVALID_ARG for a null argument; S_OK.
SCODE OSString_HasChar(const char *pszText, char chFind, int *pbFound);

// Copies pszSrc into pszDst (sizDst bytes) with every pszFind replaced by
// pszReplace, except where pszFind would start on the trail byte of a
// double-byte character. ERR_INVALID_ARG for a null argument or when the
// result does not fit (pszDst then holds what fitted, terminated); S_OK.
SCODE OSString_ReplaceAll(char *pszDst, size_t sizDst, const char *pszSrc, const char *pszFind, const char *pszReplace);

// Terminator kinds of OSString_Random.
#define OSSTRING_RANDOM_TERM_ZERO 1  // a zero byte
#define OSSTRING_RANDOM_TERM_A 2     // the letter A
#define OSSTRING_RANDOM_TERM_ONE 3   // the byte 1

// Fills pszBuf (dwLength + 1 bytes) with one random capital letter repeated;
// with bScatter, puts chScatter (or, when 0, random bytes 0x80..0xFF and
// 1..32) at random places; then writes the terminator kind at pszBuf[dwLength].
// Seeds rand() with the time: not for anything secret. ERR_INVALID_ARG for a
// null buffer or length 0; S_OK.
SCODE OSString_Random(uint32_t dwLength, int bScatter, char chScatter, int iTermKind, char *pszBuf);

#endif
