// Key schedule shared by the module's process-wide key and by tests that
// check the core against the published cipher.
#ifndef OSLAYER_BLOWFISHCORE_H
#define OSLAYER_BLOWFISHCORE_H

#include "oslayer/Blowfish.h"

// Fractional hexadecimal digits of pi: the published initial tables.
extern const uint32_t g_adwBlowfishPiP[BLOWFISH_P_WORDS];
extern const uint32_t g_adwBlowfishPiS[4][256];

typedef enum {
    BLOWFISH_TABLES_PROVIDER = 0,  // the provider's tables: patched S-boxes, zero P-array
    BLOWFISH_TABLES_PUBLISHED      // the published cipher
} EBlowfishTables;

// Builds the schedule of a key of sizLen bytes (any length; 0 mixes in no key
// bytes) into ptCtx.
void BlowfishCore_Schedule(TBlowfishContext *ptCtx, const uint8_t *pbyKey, size_t sizLen, EBlowfishTables eTables);

#endif
