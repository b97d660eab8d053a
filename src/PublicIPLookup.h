// The computer's public IPv4 address, asked of the four check-IP services of
// the DDNS client at once, one worker each.
// Ownership: the lookup's state (queries, done flags, results) is shared by
// the caller and the four workers and freed by whichever lets go last, so a
// lookup that returned early never frees it under a running worker.
// Threads: PublicIP_Lookup on any thread; on the GUI thread it keeps the
// windows painting under a busy notice while it waits. PublicIP_Query runs
// on its worker and touches only its own query record.
// Time-outs: each query is bounded by dwQueryTimeoutSec (the DDNS client's
// check), the whole lookup by dwLimitMs.
#ifndef NX2_PUBLICIPLOOKUP_H
#define NX2_PUBLICIPLOOKUP_H

#include <wx/string.h>

#include <cstdint>

#include "ThreadHelper.h"
#include "sdkcommon/SCode.h"

#define PUBLICIP_SERVICES 4u

// One worker's question and answer.
typedef struct TPublicIPQuery {
    uint32_t dwTimeoutSec;  // the check's time-out
    uint32_t dwAddr;        // the address found, network order
    uint32_t dwIndex;       // the check-IP service, 0 to 3
    char szMAC[13];         // the device's MAC, 12 upper-case hexadecimal digits
    int Run(intptr_t);      // the worker body: PublicIP_Query on this record
} TPublicIPQuery;

typedef struct TPublicIPSettings {
    uint32_t dwQueryTimeoutSec = 10;
    uint32_t dwPassMs = 1000;                // pause before each look at the workers
    uint32_t dwLimitMs = 15000;              // the lookup gives up after this (the workers end on their own)
    PFThreadStartReport pfReport = nullptr;  // null: the "Fatal error" message box
} TPublicIPSettings;

// Creates a DDNS client for the query, runs one check at its service and
// releases the client. 0 and dwAddr set; the client's code;
// ERR_KEEPER_NO_MEMORY (0x80006001).
SCODE PublicIP_Query(TPublicIPQuery *ptQuery);

// 0 and strOut the dotted address of the lowest-numbered service that has
// answered by a pass; -1 and strOut empty when all four failed, the limit
// passed, or a worker could not be started.
int PublicIP_Lookup(const uint8_t *pbyMAC, wxString &strOut, const TPublicIPSettings &tSettings);

// How many lookup states are alive (a lookup's and its workers' share).
int PublicIP_LiveStates();

#endif
