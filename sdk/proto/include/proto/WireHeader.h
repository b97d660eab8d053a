// Field lines of an HTTP-style header (a reply, an SSDP or NOTIFY message),
// read through a bounded cursor: field names match without regard to case.
// Ownership: views of the caller's bytes. Threads: any. Time-outs: none.
#ifndef PROTO_WIREHEADER_H
#define PROTO_WIREHEADER_H

#include <cstddef>
#include <cstdint>

#include "sdkcommon/ByteCursor.h"

// Flags of the field readers.
#define WIREHDR_STRICT 0u       // the colon right after the name
#define WIREHDR_LOOSE_COLON 1u  // blanks may stand before the colon ("SID :")

// 1 when the line (without its line end) is the field pszName; out *ptValue
// then the value after the colon with its leading blanks skipped. 0 else.
int WireHeader_MatchField(const TByteCursor *ptLine, const char *pszName, uint32_t dwFlags, TByteCursor *ptValue);

// The next field line named pszName from the cursor on; the cursor moves
// past that line. 0 with *ptValue as WireHeader_MatchField, or -1 when no such
// line is left.
int WireHeader_NextField(TByteCursor *ptCur, const char *pszName, uint32_t dwFlags, TByteCursor *ptValue);

// The first field named pszName of a whole header text, its start line (the
// status or request line) passed over. 0 or -1 as WireHeader_NextField.
int WireHeader_FindField(const char *pchText, size_t sizLen, const char *pszName, uint32_t dwFlags,
                         TByteCursor *ptValue);

// The header's length up to and including the empty line that ends it, or 0
// while that line has not arrived; CR LF and a bare LF both end a line.
size_t WireHeader_FindEnd(const char *pchText, size_t sizLen);

#endif
