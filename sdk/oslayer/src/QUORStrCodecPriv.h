// Encoder with a chosen starting index, for tests that cover every index.
#ifndef OSLAYER_QUORSTRCODECPRIV_H
#define OSLAYER_QUORSTRCODECPRIV_H

#include "oslayer/QUORStrCodec.h"

#include <cstdint>

// As QUORStrCodec_Encode, starting at modulus index dwStart % 8 instead of
// the clock's seconds.
int QUORStrCodec_EncodeFrom(uint32_t dwStart, const void *pvIn, size_t sizLen, char *pszOut, size_t *psizOut);

#endif
