// Readers of what an FTP server sends on the control connection: reply
// lines fed as they arrive, the PASV address and the PWD folder. All read
// outside bytes through a bounded cursor; nothing relies on a terminator.
// Threads: any (the caller's records). Time-outs: none.
#ifndef SERVERMANAGER_FTPREPLY_H
#define SERVERMANAGER_FTPREPLY_H

#include <cstdint>

#include "sdkcommon/SCode.h"

#define FTPREPLY_MAX_CODES 50u
#define FTPREPLY_TEXT_SIZE 260u
// Bytes a server may send without completing a reply.
#define FTPREPLY_BYTE_LIMIT 65536u

// Replies seen on one exchange. A reply is complete with a line "ddd text"
// (or "ddd" alone); a "ddd-" line opens a multi-line reply that only a line
// starting with the same code and a blank closes.
typedef struct TFtpReply {
    uint32_t dwCount;  // complete replies kept (at most FTPREPLY_MAX_CODES)
    uint16_t awCode[FTPREPLY_MAX_CODES];
    char szFirst[FTPREPLY_TEXT_SIZE];  // last line of the first reply
    char szLast[FTPREPLY_TEXT_SIZE];   // last line of the latest reply
    uint32_t dwMulti;                  // code of an open multi-line reply, 0 none
    uint32_t dwLineLen;                // characters of the current line so far
    char achLine[FTPREPLY_TEXT_SIZE];  // its first characters
    uint32_t dwPending;                // bytes since the latest complete reply
} TFtpReply;

void FtpReply_Reset(TFtpReply *ptReply);
// Feeds received bytes (any split). 0, or SMO_FTP_E_REPLY_UNREADABLE when
// more than FTPREPLY_BYTE_LIMIT bytes came without completing a reply or
// FTPREPLY_MAX_CODES replies are already kept.
SCODE FtpReply_Feed(TFtpReply *ptReply, const uint8_t *pbyData, uint32_t dwLen);
// Text of reply i (its last line): the first and the latest reply only, else "".
const char *FtpReply_Text(const TFtpReply *ptReply, uint32_t dwIndex);

// The passive address of a PASV reply line: the numbers inside its last
// "(...)": four address bytes and two port bytes, each 0..255. Out: the
// dotted address (16 bytes) and the port. 0 or SMO_FTP_E_PASV.
SCODE FtpReply_ParsePasv(const char *pchText, uint32_t dwLen, char *pszAddr, uint32_t dwAddrSize, uint16_t *pwPort);

// The text between the first two double quotes of a PWD reply into pszOut
// (dwOutSize bytes): 0 ("" when there are no two quotes), or
// SMO_FTP_E_NAME_TOO_LONG ("" out) when the folder does not fit: a cut
// folder name would name another folder.
SCODE FtpReply_ParsePwd(const char *pchText, uint32_t dwLen, char *pszOut, uint32_t dwOutSize);

// The reply codes of a whole reply text (dwLen bytes; a last line without
// its line end counts), by the rule of FtpReply_Feed, as consecutive groups
// of three digits into pszCodes (3 * FTPREPLY_MAX_CODES + 1 bytes,
// terminated). The number of codes, SMO_FTP_E_INVALID_ARG for a missing
// argument, or FtpReply_Feed's failure.
SCODE SMO_SockFtp_ParseReplyCodes(const char *pchText, uint32_t dwLen, char *pszCodes);

#endif
