// The text codec of the messages exchanged with the maker's DDNS service:
// each 3-byte group becomes 6 printable characters carrying a divisibility
// check whose starting modulus follows the clock, so one input gives
// different texts at different seconds. The service decodes with the same
// constants, which are therefore fixed for good:
//   alphabet (position 0 first; positions 0-60 are the base-61 digits and
//   positions 0-2 the padding markers for 0, 1 and 2 padding bytes):
//     faSU4A-yZR2YOkTHz8IgdDePusWqV6bwXoF0KCrlB5vnMQ37cJ_iE1LxtmjN9pGh
//   moduli, indexed 0 to 7: 37 53 29 61 43 59 31 47
// Ownership: buffers are the caller's; nothing is allocated.
// Threads: any; no shared state. Time-outs: none; nothing blocks.
#ifndef OSLAYER_QUORSTRCODEC_H
#define OSLAYER_QUORSTRCODEC_H

#include <cstddef>

#define QUORSTRCODEC_ALPHABET "faSU4A-yZR2YOkTHz8IgdDePusWqV6bwXoF0KCrlB5vnMQ37cJ_iE1LxtmjN9pGh"
#define QUORSTRCODEC_MODULI                                                                                            \
    {                                                                                                                  \
        37u, 53u, 29u, 61u, 43u, 59u, 31u, 47u                                                                         \
    }

// Results below 0; the numbers are the codes 0x80000001 to 0x80000003.
#define QUORSTRCODEC_ERR_SIZE (-0x7FFFFFFF)         // buffer too small; needed size stored
#define QUORSTRCODEC_ERR_MALFORMED (-0x7FFFFFFE)    // decoder: not a text of this codec
#define QUORSTRCODEC_ERR_INVALID_ARG (-0x7FFFFFFD)  // an input too long to count in an int

// Buffer size the encoder needs for sizLen bytes, terminator included:
// 6 x ceil(sizLen / 3) + 2.
size_t QUORStrCodec_GetEncodedSize(size_t sizLen);

// Encodes sizLen bytes of pvIn (may be null when 0) into pszOut of *psizOut
// bytes (in/out). Returns the number of characters written before the
// terminator; QUORSTRCODEC_ERR_SIZE with the needed size stored in *psizOut
// (nothing written) when the buffer is too small.
int QUORStrCodec_Encode(const void *pvIn, size_t sizLen, char *pszOut, size_t *psizOut);

// Buffer size the decoder asks for a text of sizLen characters:
// (sizLen - 1) / 2 + 1 (1 for an empty text).
size_t QUORStrCodec_GetDecodedSize(size_t sizLen);

// Decodes sizLen characters of pchText (read no further; a zero character at
// a block start ends the blocks early) into pbyOut of *psizOut bytes (in/out)
// and writes a zero byte after the data. Returns the number of bytes;
// QUORSTRCODEC_ERR_SIZE with the needed size stored; QUORSTRCODEC_ERR_MALFORMED
// for a wrong length, an unknown character or padding marker, a block that
// fails its modulus check, or more padding than decoded bytes.
int QUORStrCodec_Decode(const char *pchText, size_t sizLen, void *pbyOut, size_t *psizOut);

#endif
