// Base64 of RFC 4648 (standard alphabet, "=" padding) for HTTP Basic
// credentials, the tunnel cookie and DDNS provider logins.
// Ownership: out buffers are the caller's; nothing is allocated.
// Threads: any; no shared state. Time-outs: none; nothing blocks.
#ifndef OSLAYER_BASE64_H
#define OSLAYER_BASE64_H

#include <cstddef>
#include <cstdint>

#define BASE64_ERR_SIZE (-1)    // the out buffer is too small
#define BASE64_ERR_FORMAT (-2)  // a character outside the alphabet, or misplaced "="

// Characters that sizLen bytes encode to: 4 for every started 3-byte group.
#define BASE64_ENCODED_LEN(sizLen) ((((size_t)(sizLen) + 2) / 3) * 4)

// Encodes sizLen bytes of pvData (may be null when 0) into pszOut, which must
// hold BASE64_ENCODED_LEN(sizLen) characters. Writes no terminator.
// Returns the number of characters; BASE64_ERR_SIZE (nothing written) when
// that number would not fit an int.
int Base64_Encode(const void *pvData, size_t sizLen, char *pszOut);

// Encodes the bytes of the text (without its terminator) into pszOut of
// sizOut bytes and terminates it. Returns the number of characters, or
// BASE64_ERR_SIZE (nothing written) when sizOut - 1 is below
// 4n - 8 * (n / 3) for a text of n bytes.
int Base64_EncodeText(const char *pszText, char *pszOut, size_t sizOut);

// Decodes the complete 4-character groups of the text (a trailing partial
// group is ignored) into pbyOut of sizOut bytes and writes a zero byte after
// the data. "=" third ends its group after one byte (the fourth must be "=")
// and "=" fourth after two. Returns the number of bytes; BASE64_ERR_SIZE
// (nothing written) when sizOut - 1 is below 3 x groups; BASE64_ERR_FORMAT
// for any other character or a misplaced "=" (pbyOut[0] is then 0).
int Base64_Decode(const char *pszText, uint8_t *pbyOut, size_t sizOut);

#endif
