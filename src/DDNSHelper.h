// Registration of a host name with the maker's DDNS service, or a request
// that the service mails the key of a host name to its owner, for the DDNS
// page; and the texts of the DDNS results.
// Ownership: the helper keeps the keeper it was made for (not owned); the
// request record stays the caller's and must outlive the worker.
// Threads: RegisterDDNS on a worker (it creates and releases its own DDNS
// client); GetErrorMessage on the GUI thread.
// Time-outs: RegisterDDNS blocks up to the record's iTimeout seconds for the
// exchange plus up to 2 s to resolve the server name.
#ifndef NX2_DDNSHELPER_H
#define NX2_DDNSHELPER_H

#include <wx/string.h>

#include <cstdint>

#include "sdkcommon/SCode.h"

class CServerKeeper;

// The longest key the service takes: its request field holds 20 characters.
#define DDNSHELPER_MAX_KEY 20u

// Filled by the DDNS page.
typedef struct TDDNSClientInfo {
    char szServer[129];          // the service's server name
    char szHostName[66];         // host name and the service's domain label
    char szUserNameOrEmail[33];  // owner's e-mail
    char szPasswordOrKey[65];    // key, at most DDNSHELPER_MAX_KEY characters
    char szFirmwareVersion[33];
    uint8_t abyMAC[6];
    int iMode;     // 0 register the host name, 1 request the key
    int iTimeout;  // seconds
} TDDNSClientInfo;

class CDDNSHelper {
public:
    explicit CDDNSHelper(CServerKeeper *pKeeper) : m_pKeeper(pKeeper) {}

    // The worker body (argument: a TDDNSClientInfo*). The DDNS client's
    // result; -1 for a null record or without memory; 0 for a mode that is
    // neither 0 nor 1 (nothing is sent); 0x80020003 for a key longer than
    // DDNSHELPER_MAX_KEY (refused, never cut to fit).
    int RegisterDDNS(intptr_t pInfo);
    SCODE RegisterDDNS(const TDDNSClientInfo *ptInfo);

    // The translated text of a result ("" for 0); 0.
    static int GetErrorMessage(SCODE scResult, wxString &strOut);

    CServerKeeper *GetKeeper() const { return m_pKeeper; }

private:
    CServerKeeper *m_pKeeper;
};

#endif
