// Free functions the application's classes share: text conversion at the
// SDK border, bitmaps from files and from the embedded resources, byte
// order, the connection record of a discovered device, and the modal wait
// for a worker's done flag.
// Ownership: a loaded bitmap belongs to the caller, who deletes it.
// Threads: the conversions, byte helpers and FillServerKeeperConnInfo on any
// thread; bitmaps, the locale and the wait on the GUI thread only.
// Time-outs: WaitWithProgressDialog has none unless bStopAfterCount is set
// (see there).
#ifndef NX2_NX2UTILITY_H
#define NX2_NX2UTILITY_H

#include <wx/bitmap.h>
#include <wx/string.h>
#include <wx/window.h>

#include <atomic>
#include <cstddef>

#include "NetworkKeeper.h"
#include "ServerKeeper.h"

// Text conversions use the toolkit's current conversion, which follows the
// C library's locale; device texts are UTF-8. Call once at start-up: takes
// the locale from the environment and, when its character set is not UTF-8
// (a privileged relaunch often gets plain "C"), uses C.UTF-8 for characters.
// 0 when characters are UTF-8 afterwards, -1 otherwise.
int NX2_SetLocaleFromEnvironment();

// 0 and pszBuf holds the text with its terminator (a text of exactly uLimit
// bytes fits, so pszBuf must hold uLimit + 1); -1 when it does not fit or
// cannot be converted, with pszBuf left as it was.
int WxStringToChar(const wxString &str, char *pszBuf, size_t uLimit);
// 0, with strOut replaced (empty when the text cannot be converted); -1 for
// a null text, strOut untouched.
int CharToWxString(const char *pszText, wxString &strOut);

// Overwrites the characters of a text that held a secret, then empties it.
void WipeWxString(wxString &str);

// A name containing "memory:" loads from the embedded resources with the
// type, any other from a file. Reports nothing: check (*ppBitmap)->IsOk().
void LoadBitmapByName(const wxString &strName, wxBitmap **ppBitmap, wxBitmapType eType);
// 0; -1 when the file cannot be read (*ppBitmap then holds a new, invalid
// bitmap all the same, which the caller deletes).
int LoadBitmapFromFile(const wxString &strName, wxBitmap **ppBitmap);
// 0; -1 when the name is not found or holds no picture of that type,
// *ppBitmap untouched.
int LoadBitmapFromMemory(const wxString &strName, wxBitmap **ppBitmap, wxBitmapType eType);

int IsLittleEndianHost();
// 0, the bytes reversed in place; -1 for a null buffer.
int ReverseBytes(void *pvBuffer, size_t sizLength);

// Zero-fills ptInfo and fills it from a discovered device (user "root").
// 0; -1 when ptDevice or ptInfo is null, or the address text is not a dotted
// IPv4 address (dwIPAddress then stays 0, never the broadcast address).
int FillServerKeeperConnInfo(TServerController *hServerController, const TNWKeeperDRMServerInfo *ptDevice,
                             TServerKeeperConnInfo *ptInfo);

// Runs an application-modal progress dialog (no Cancel) until *pbDone reads
// 1; the bar moves one step per uIntervalMs and stops one short of full.
// With bStopAfterCount the wait also ends after uSteps steps; without it the
// wait has no limit: a job that never ends keeps the dialog up, so every job
// waited for here bounds its own time. A null flag counts as set. Ending the
// wait while the worker still runs would let the starter delete what the
// worker uses, so there is no last-resort bound.
void WaitWithProgressDialog(wxWindow *pParent, unsigned uSteps, unsigned uIntervalMs, const wxString &strTitle,
                            const wxString &strMessage, const std::atomic<int> *pbDone, bool bStopAfterCount);

#endif
