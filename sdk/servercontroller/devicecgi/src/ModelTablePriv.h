// What the model table lends its sysinfo parser, and the parts of that
// parser, each on a bounded cursor over the reply; none allocates or blocks.
// Ownership: returned texts are the table's. Threads: any. Time-outs: none.
#ifndef DEVICECGI_MODELTABLEPRIV_H
#define DEVICECGI_MODELTABLEPRIV_H

#include <cstddef>
#include <cstdint>

#include "devicecgi/ModelTable.h"
#include "sdkcommon/ByteCursor.h"

#define MODELTABLE_KEY_MAX 24
#define MODELTABLE_VALUE_MAX 299
#define MODELTABLE_LINE_MAX 298

// The alias row whose prefix the value's first 9 bytes equal; out
// *psizPrefix that prefix's length. Null when no row matches.
const char *ModelTable_AliasFor(const char *pchValue, size_t sizLen, size_t *psizPrefix);

// The next line ended by CR or LF (empty ones too); longer lines than
// MODELTABLE_LINE_MAX are passed over. false at the end.
bool ModelTable_NextLine(TByteCursor *ptCur, TByteCursor *ptLine);
// The n bytes at pby without leading and trailing blanks and tabs.
TByteCursor ModelTable_CopyTrimmed(const uint8_t *pby, size_t n);
// Key and value around the first '=', both trimmed; false without '=' or
// when the key or the value is too long.
bool ModelTable_SplitKeyValue(const TByteCursor &tLine, TByteCursor *ptKey, TByteCursor *ptValue);
// The value into pszOut, cut to sizMax characters and to the buffer.
void ModelTable_CopyValue(char *pszOut, size_t sizOut, const TByteCursor &tValue, size_t sizMax);
// The model into the record and its channel digit; -1 (model cleared) when unusable.
int ModelTable_ParseModel(const TByteCursor &tValue, TSysInfoRecord *ptRec);

// True when the key is the name followed by exactly sizExtra characters.
bool ModelTable_KeyLengthMatches(const TByteCursor &tKey, const char *pszName, size_t sizExtra);
// Whether the key fits the row's index form for channel digit iChannel; the
// camera and preset it names.
bool ModelTable_CheckKey(const TSysInfoKey &tRow, const TByteCursor &tKey, int iChannel, int *piCam, int *piPreset);
bool ModelTable_CheckIndexedKey(const TSysInfoKey &tRow, const TByteCursor &tKey, int iChannel, int *piCam);
bool ModelTable_CheckPresetKey(const TSysInfoKey &tRow, const TByteCursor &tKey, int iChannel, int *piCam,
                               int *piPreset);

// A value of digits only (at least one) into *piOut; false otherwise.
bool ModelTable_ParseNumber(const TByteCursor &tValue, int32_t *piOut);
// One to three digits into *piOut; false otherwise.
bool ModelTable_ParseSmallNumber(const char *pszDigits, int32_t *piOut);
// Up to sizCount digits of the value from sizFrom on into pszOut (sizCount + 1
// bytes); the number copied, or -1 when a character is no digit.
int ModelTable_CopyDigits(const TByteCursor &tValue, size_t sizFrom, size_t sizCount, char *pszOut);
// At most four digits: the first two the major, the next two the minor number.
bool ModelTable_ParseVersion(const TByteCursor &tValue, int32_t *piOut);
// The bits of the list names that the comma-separated value holds.
int32_t ModelTable_SumNames(const TSysInfoKey &tRow, const TByteCursor &tValue);

// The record field of a text row (its size in *psizField) or of a number
// row, for the camera and preset given; null for a row of the other kind.
char *ModelTable_TextFieldOf(TSysInfoRecord *ptRec, int iRow, int iCam, int iPreset, size_t *psizField);
int32_t *ModelTable_NumberFieldOf(TSysInfoRecord *ptRec, int iRow, int iCam);
// Stores one value of key row iRow.
void ModelTable_StoreValue(int iRow, const TByteCursor &tValue, int iCam, int iPreset, TSysInfoRecord *ptRec);

#endif
