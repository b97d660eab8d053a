// Inside the firmware-file reader: one bounded byte source over an open file
// or a memory buffer, so that the path functions and the fuzz entry share one
// parser. Every read and skip is checked against the size known at open;
// nothing is read past it.
// Ownership: the source borrows its file or buffer. Threads: one per source.
#ifndef SERVERMANAGER_FIRMWAREFILEPRIV_H
#define SERVERMANAGER_FIRMWAREFILEPRIV_H

#include <cstdint>
#include <cstdio>

#include "servermanager/FirmwareFile.h"

typedef struct {
    FILE *pFile;             // null for a memory source
    const uint8_t *pbyData;  // memory source only
    uint64_t qwSize;         // bytes in the source
    uint64_t qwPos;          // next byte to read
} TFWSource;

void FWSource_InitMem(TFWSource *ptSrc, const uint8_t *pbyData, uint32_t dwLen);
// Opens pszPath for binary reading and learns its size. 0; -1 (nothing open).
int FWSource_OpenFile(TFWSource *ptSrc, const char *pszPath);
void FWSource_Close(TFWSource *ptSrc);

// Copies up to dwCount bytes; returns how many (fewer only at the end).
uint32_t FWSource_Read(TFWSource *ptSrc, void *pvOut, uint32_t dwCount);
// Moves to qwPos. 0; -1 when that lies past the end (position unchanged).
int FWSource_Seek(TFWSource *ptSrc, uint64_t qwPos);
// Skips qwCount bytes. 0; -1 when fewer are left (position unchanged).
int FWSource_Skip(TFWSource *ptSrc, uint64_t qwCount);

// The readers over a source positioned anywhere (they seek as they need).
SCODE FirmwareFile_ReadInfoSource(TFWSource *ptSrc, TFirmwareFileInfo *ptInfo);
SCODE FirmwareFile_ReadTextHeaderSource(TFWSource *ptSrc, char *pszVersion, uint32_t dwSize);
SCODE FirmwareFile_FindTagSource(TFWSource *ptSrc, const char *pszTag, char *pszOut, uint32_t dwSize);
// Parses the first line of pbyData (dwLen bytes, no terminator needed).
SCODE FirmwareFile_ParseVersionHeader(const uint8_t *pbyData, uint32_t dwLen, char *pszLine, char *pszPrefix,
                                      uint32_t dwSize);

// FirmwareFile_ReadInfo over a memory image of a file (the fuzz entry).
SCODE FirmwareFile_ReadInfoMem(const uint8_t *pbyData, uint32_t dwLen, TFirmwareFileInfo *ptInfo);

#endif
