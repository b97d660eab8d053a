// FTP control replies (RFC 959): the code of a reply line and the host and
// port of a passive-mode answer, for both FTP clients.
// Ownership: views of the caller's bytes. Threads: any. Time-outs: none.
#ifndef PROTO_WIREFTP_H
#define PROTO_WIREFTP_H

#include <cstddef>
#include <cstdint>

#include "sdkcommon/ByteCursor.h"

// What a reply line is (its line end may stand behind it).
#define WIREFTP_LINE_TEXT 0   // no code: text inside a multi-line reply, or garbage
#define WIREFTP_LINE_FINAL 1  // "ddd" alone or before a blank (space, CR, LF): a reply's last line
#define WIREFTP_LINE_FIRST 2  // "ddd-": the first line of a multi-line reply
#define WIREFTP_LINE_OTHER 3  // three digits followed by something else

// The kind of a line of sizLen bytes and, but for WIREFTP_LINE_TEXT, its
// code in *pdwCode. bTabIsBlank: a tab after the code counts as a blank.
int WireFtp_LineKind(const char *pchLine, size_t sizLen, int bTabIsBlank, uint32_t *pdwCode);

// The six numbers "h1,h2,h3,h4,p1,p2" of a passive-mode answer from the
// cursor on: each 1 to sizMaxDigits digits and at most 255, separated by
// commas. The cursor stops after the sixth. 0, or -1 (numbers undefined).
int WireFtp_ReadHostPort(TByteCursor *ptCur, size_t sizMaxDigits, uint32_t adwNum[6]);

#endif
