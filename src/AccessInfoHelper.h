// Everything the access-information dialog shows about one configured
// device: the home, Internet and mobile links with their labels, tooltips
// and warnings, the status words of the advanced panel, and the HTML page of
// the links that it writes to the person's desktop.
// Ownership: the keeper is not owned and must outlive the helper.
// Threads: GUI thread. The device's answers are waited for on a worker while
// the windows keep painting; the public-address lookup paints on its own.
// Time-outs: each status query is bounded by the keeper's job settings (the
// re-reads' budget, 60 s, plus one request's time-out, 45 s), the public
// address by its lookup limit (15 s), the desktop file by kDesktopWriteMs.
#ifndef NX2_ACCESSINFOHELPER_H
#define NX2_ACCESSINFOHELPER_H

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "sdkcommon/SCode.h"

class CServerKeeper;

// The link groups' slots.
enum { ACCESS_URL = 0, ACCESS_LABEL = 1, ACCESS_TOOLTIP = 2, ACCESS_WARNING = 3, ACCESS_SLOTS = 4 };

class CAccessInfoHelper {
public:
    // Reads the device values (and, for networks 4 and 5, the computer's
    // public address) and builds the three links.
    CAccessInfoHelper(CServerKeeper *pServerKeeper, int iNetworkType, bool bNetworkConnected, bool bUPnPRouterFound);
    virtual ~CAccessInfoHelper() = default;

    // URL, label, tooltip and warning into astrOut[0..3]; 0.
    int GetHomeLink(wxString *astrOut) const;
    int GetInternetLink(wxString *astrOut) const;
    int GetMobileLink(wxString *astrOut) const;

    // These three ask the device at each call.
    int GetNetworkTypeText(wxString &strOut);
    int GetPPPoEStatusText(wxString &strOut);
    int GetWirelessStatusText(wxString &strOut);
    // From the results read at construction.
    int GetUPnPStatusText(wxString &strOut) const;
    int GetDDNSStatusText(wxString &strOut) const;
    int GetPortListText(wxString &strOut) const;

    // Writes the page to the person's desktop and tells them how it went.
    // 0, or -1 when the file could not be made.
    int ExportHtmlFile();
    // The page itself: device and router texts escaped, every tag closed.
    std::string MakeHtmlPage() const;
    // "QuorlinDevice_<MAC>.html".
    wxString MakeHtmlFileName() const;

    // The words of each status result.
    static wxString UPnPStatusWord(SCODE sc);
    static wxString DDNSStatusWord(SCODE sc);
    // iValue: GetPPPoEStatus's out value (3 when the request gave none).
    static wxString PPPoEStatusWord(int iValue);
    // sc and iEthernet: GetNetConnType's result and out value.
    static wxString WirelessStatusWord(bool bWirelessSupported, SCODE sc, int iEthernet);
    // iPPPoE: the PPPoE status value; "PPPoE", "DHCP" or "Fixed IP".
    static wxString NetworkTypeWord(int iPPPoE, bool bCachedPPPoE, bool bDHCP);
    // Text for an HTML page: & < > " ' as references.
    static std::string EscapeHtml(const std::string &str);

    // In the order the dialog's parts need them.
    CServerKeeper *m_pServerKeeper = nullptr;
    int m_iNetworkType = 0;
    bool m_bNetworkConnected = false;
    bool m_bBehindRouter = false;
    bool m_bUPnPRouterFound = false;
    uint32_t m_dwHTTPPort = 80;
    uint32_t m_dwAccessHTTPPort = 80;
    wxString m_strIPAddress;
    wxString m_strPublicIP;
    wxString m_strHTTPPort, m_strAccessHTTPPort;
    wxString m_strRTSPAccessName;
    wxString m_strRTSPPort;
    uint32_t m_dwRTSPPort = 0;
    SCODE m_scUPnPStatus = 0;
    bool m_bMobileView = false;
    bool m_bMobileLinkAvailable = false;
    SCODE m_scDDNSStatus = 0;
    wxString m_strDDNSHostName;
    int32_t m_bDDNSEnabled = 0;
    int32_t m_bDDNSSupported = 0;
    wxString m_astrHomeLink[ACCESS_SLOTS];
    wxString m_astrInternetLink[ACCESS_SLOTS];
    wxString m_astrMobileLink[ACCESS_SLOTS];

protected:
    // For a test's subclass that sets the values itself.
    CAccessInfoHelper() = default;

    void SetNetwork(int iNetworkType, bool bNetworkConnected, bool bUPnPRouterFound);
    void ReadDeviceValues();
    // The port texts, then the home, Internet and media links, in this order.
    void MakeLinks();
    // The host of the Internet and mobile links.
    wxString GetAccessHost() const;
    void MakeHomeLink();
    void MakeInternetLink();
    void MakeMediaLinks();
    wxString MakeUPnPWarning() const;
    wxString MakeDDNSWarning() const;
};

// How long the desktop file may take before it counts as failed.
constexpr unsigned kDesktopWriteMs = 10000;

// Writes strContent as strName into the desktop folder (the XDG one, else
// "Desktop" in the home folder) of the person the program works for
// (NX2_GetInvokingUser), as that person, replacing a regular file of that
// name but never writing through a link. 0 and *pstrPath the file written;
// else the errno that stopped it (ENOENT: no desktop folder, ELOOP: a link
// at the name, ESRCH: no such user, ETIMEDOUT: the writer did not end).
int AccessInfo_WriteDesktopFile(const std::string &strName, const std::string &strContent, std::string *pstrPath);

// The desktop folder a user-dirs.dirs text (uLen bytes) names, with $HOME
// standing for pszHome, into pszOut (uOut bytes). true when it names one;
// false, pszOut empty, when it names none usable. Allocates nothing (it runs
// in the writer's forked child).
bool AccessInfo_DesktopFromUserDirs(const char *pszText, size_t uLen, const char *pszHome, char *pszOut, size_t uOut);

#endif
