// Firmware files (".pkg", ".bin"): which kind of package a file is, and its
// identity texts, above all the firmware version.
// Binary packages start with a magic word naming the kind (0 to 3) followed
// by typed records; any other file is a text-header file whose version sits
// behind the tag "_FV_HEAD_:" or as a token inside a checked container.
// Ownership: the caller's buffers and records only; nothing is allocated.
// Threads: any, also at once on the same file; no state, no locks.
// Time-outs: none; the calls block only on reading the file.
#ifndef SERVERMANAGER_FIRMWAREFILE_H
#define SERVERMANAGER_FIRMWAREFILE_H

#include <cstdint>

#include "sdkcommon/SCode.h"

// Results (callers map them, so they keep these numbers).
#define FIRMWAREFILE_E_OPEN ((SCODE)0x80000002u)       // cannot open the file or read its size
#define FIRMWAREFILE_E_LENGTH ((SCODE)0x80000003u)     // container length word or file size wrong; bad argument
#define FIRMWAREFILE_E_SUM ((SCODE)0x80000005u)        // container bytes do not sum to 0
#define FIRMWAREFILE_E_NOT_FOUND ((SCODE)0xFFFFFFFFu)  // no tag, no version token, no version line

// Magic words at offset 0, as little-endian 32-bit values.
#define FIRMWAREFILE_MAGIC_KIND0 0xde1416f5u
#define FIRMWAREFILE_MAGIC_KIND1 0xbf37398cu
#define FIRMWAREFILE_MAGIC_KIND2 0xa32504b8u
#define FIRMWAREFILE_MAGIC_KIND3_A 0x56190527u
#define FIRMWAREFILE_MAGIC_KIND3_B 0xf4d8bc30u
#define FIRMWAREFILE_MAGIC_KIND3_C 0xa939b576u  // its type-0 records carry 8 bytes fewer
#define FIRMWAREFILE_MARKER_WORD 0x49edf051u    // second word of a 0x8003 record

// Byte i of a stored text holds plain byte + i + this offset (mod 256). One
// constant of the package format: the packager uses the same value.
#define FIRMWAREFILE_TEXT_BASE 0x4Bu

#define FIRMWAREFILE_TEXT_SIZE 32u  // every text field, terminator included
#define FIRMWAREFILE_TAG_MAX 32u    // longest tag FirmwareFile_FindTag looks for

// What a firmware file says about itself. Pass it zeroed.
typedef struct TFirmwareFileInfo {
    char szVersion[FIRMWAREFILE_TEXT_SIZE];   // record type 1, or a text-header file's version
    char szText2[FIRMWAREFILE_TEXT_SIZE];     // record type 2
    char szText10[FIRMWAREFILE_TEXT_SIZE];    // record type 10
    char szText3[FIRMWAREFILE_TEXT_SIZE];     // record type 3
    char szText4[FIRMWAREFILE_TEXT_SIZE];     // record type 4
    char szText5[FIRMWAREFILE_TEXT_SIZE];     // record type 5
    char szText9[FIRMWAREFILE_TEXT_SIZE];     // record type 9
    char szLanguage[FIRMWAREFILE_TEXT_SIZE];  // name of record type 8's code, or "Unknown"
    int32_t iIsTextHeader;                    // 1: none of the magic words
    int32_t iMarkerSeen;                      // 1: a 0x8003 record with the marker word was read
    int32_t iKind;                            // 0 to 3 from the magic; 0 for a text-header file
} TFirmwareFileInfo;

// In pszPath; out *ptInfo (zeroed by the caller). Identifies the file and
// fills what it finds. 0 when a binary package was read, also when damage
// ended the reading early (the fields read until then stay);
// FIRMWAREFILE_E_OPEN; for a text-header file the result of
// FirmwareFile_ReadTextHeader into szVersion. ERR_INVALID_ARG for null.
SCODE FirmwareFile_ReadInfo(const char *pszPath, TFirmwareFileInfo *ptInfo);

// In pszPath; out pszVersion (dwSize bytes: at most dwSize - 1 characters and
// a NUL). The tag "_FV_HEAD_:" first; otherwise the checked container: 0 with
// the version token, FIRMWAREFILE_E_NOT_FOUND without one,
// FIRMWAREFILE_E_OPEN, FIRMWAREFILE_E_LENGTH (length word's top byte not 0,
// or the file not length + 5 bytes long), FIRMWAREFILE_E_SUM.
// ERR_INVALID_ARG (= FIRMWAREFILE_E_LENGTH) for null or dwSize 0.
SCODE FirmwareFile_ReadTextHeader(const char *pszPath, char *pszVersion, uint32_t dwSize);

// In pszPath, pszTag (1 to FIRMWAREFILE_TAG_MAX bytes); out pszOut (dwSize
// bytes). When the tag occurs, copies what follows its first occurrence up to
// a NUL or the end of the file, at most dwSize - 1 characters, terminated; 0.
// FIRMWAREFILE_E_NOT_FOUND when it does not occur, the file cannot be opened
// or the tag is empty or too long. ERR_INVALID_ARG for null or dwSize 0.
SCODE FirmwareFile_FindTag(const char *pszPath, const char *pszTag, char *pszOut, uint32_t dwSize);

// In pszPath: a file beginning "version:" (any case). Out pszLine and
// pszPrefix (dwSize bytes each): the rest of the first line after blanks (at
// most dwSize - 1 characters, ending before CR, LF or NUL), and its part
// before the second '-'. Only the first 255 bytes are read. 0;
// FIRMWAREFILE_E_NOT_FOUND (both emptied) when the file cannot be opened,
// lacks the header, or the line is empty or holds fewer than two '-'.
// ERR_INVALID_ARG for null or dwSize 0.
SCODE FirmwareFile_ReadVersionHeader(const char *pszPath, char *pszLine, char *pszPrefix, uint32_t dwSize);

// The stored-text codec over iLength bytes of pbyIn into pbyOut, which takes
// iLength + 1 bytes (a NUL is written after them; iLength <= 0 gives an
// empty text). 0; ERR_INVALID_ARG for null.
SCODE FirmwareFile_EncodeText(const uint8_t *pbyIn, uint8_t *pbyOut, int32_t iLength);
SCODE FirmwareFile_DecodeText(const uint8_t *pbyIn, uint8_t *pbyOut, int32_t iLength);

// Sum of iLength bytes (0 for null or iLength <= 0).
int32_t FirmwareFile_ByteSum(const uint8_t *pbyBuffer, int32_t iLength);

// "0x"/"0X" then hexadecimal digits up to the NUL (any other character counts
// as digit 0; wraps modulo 2^32); else a decimal integer as strtol reads it,
// held to the int32_t range. 0 for null.
int32_t FirmwareFile_Atoi(const char *pszText);

#endif
