/*
 * Builds the addresses, warnings and status texts that tell a person how to reach a device, and
 * exports the addresses as an HTML page on the desktop. The constructor stores the network
 * situation, reads the device through the server keeper and composes the link groups from those
 * cached values, in that order. The link getters then copy the finished groups, while some status
 * texts ask the device again. The export hands the page to a forked child, which finds the desktop
 * folder, writes the file and reports back through a pipe.
 */
#include "AccessInfoHelper.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "CNetworkKeeper.h"
#include "NX2App.h"
#include "NX2Prompt.h"
#include "ServerKeeper.h"
#include "ServerKeeperJobs.h"
#include "oslayer/OSClock.h"

namespace {

// Runs fn on a worker while the GUI thread keeps the windows painting (input
// held off); anywhere else it simply runs here. fn bounds its own time.
void RunKeepingPaint(const std::function<void()> &fn)
{
    // Only the GUI thread has windows to keep alive, so other threads skip the worker and block in
    // fn directly.
    if (!KeeperJob_OnGuiThread()) {
        fn();
        return;
    }
    std::atomic<bool> bDone{false};
    std::thread t([&]() {
        fn();
        bDone.store(true, std::memory_order_release);
    });
    {
        wxWindowDisabler disabler;
        // The acquire load pairs with the release store, so what fn wrote through its captured
        // references is visible once the loop ends. The yield lets paint events through, and the
        // sleep keeps the wait from spinning. The disabler's scope closes before the join, so
        // input returns as soon as fn is done.
        while (!bDone.load(std::memory_order_acquire)) {
            wxYieldIfNeeded();
            wxMilliSleep(10);
        }
    }
    t.join();
}

std::string Narrow(const wxString &str)
{
    const wxCharBuffer buf = str.mb_str(*wxConvCurrent);
    // A conversion that yields no buffer gives an empty string, since building a std::string from
    // a null pointer is undefined.
    return buf.data() != nullptr ? std::string(buf.data()) : std::string();
}

// The sentences of the Internet warning.
wxString NoConnection()
{
    // The translation is looked up at each call, so the sentence follows the locale in force when
    // the links are built.
    return _("The device cannot be accessed on the Internet due to no Internet connection.");
}
wxString DDNSFailed()
{
    return _("The device may not be accessed by domain name on the Internet now due to DDNS update failed.");
}
wxString DDNSFallback()
{
    return _("Because of DDNS updating failed, you can use IP address xxx.xxx.xxx.xxx instead of domain name to "
             "access device on the Internet for the time being. The device will keep updating DDNS periodically to "
             "make the device accessible on Internet by its domain name later.");
}
wxString IPMayChange()
{
    return _("IP may be changed after reboot. You can set up DDNS on DDNS page to solve this problem.");
}
wxString NoUPnPRouter()
{
    return _("Your router does not support UPnP port forwarding.\nThe device cannot be accessed on the Internet until "
             "you have done port mapping in the router manually.");
}
wxString UPnPFailed()
{
    return _("The device may not be accessed on the Internet now due to UPnP port forwarding failed.");
}
wxString UPnPDisabled()
{
    return _("The device may not be accessed on the Internet now due to UPnP port forwarding is disabled.");
}
wxString MapManually()
{
    return _("You must set up port mapping in the router manually.");
}
wxString EnableOrMap()
{
    return _("You can enable port mapping or set up port mapping in the router manually.");
}
wxString DDNSAndUPnPFailed()
{
    return _("The device may not be accessed by domain name on the Internet now due to DDNS updating failed and UPnP "
             "port forwarding failed.");
}
wxString DDNSFailedUPnPDisabled()
{
    return _("The device may not be accessed by domain name on the Internet now due to DDNS updating failed and UPnP "
             "port forwarding is disabled.");
}

}  // namespace

CAccessInfoHelper::CAccessInfoHelper(CServerKeeper *pServerKeeper, int iNetworkType, bool bNetworkConnected,
                                     bool bUPnPRouterFound)
    : m_pServerKeeper(pServerKeeper)
{
    // The order matters: ReadDeviceValues looks at the network type to decide on the public
    // address lookup, and MakeLinks uses what both steps stored.
    SetNetwork(iNetworkType, bNetworkConnected, bUPnPRouterFound);
    ReadDeviceValues();
    MakeLinks();
}

void CAccessInfoHelper::SetNetwork(int iNetworkType, bool bNetworkConnected, bool bUPnPRouterFound)
{
    m_iNetworkType = iNetworkType;
    m_bNetworkConnected = bNetworkConnected;
    m_bUPnPRouterFound = bUPnPRouterFound;
    // Types 0, 4 and 5: the computer has no public address of its own.
    m_bBehindRouter = (unsigned)(iNetworkType - 1) > 2u;
}

void CAccessInfoHelper::MakeLinks()
{
    // The port strings come first because the link builders paste them into the addresses.
    // MakeInternetLink must run before MakeMediaLinks, which copies its warning.
    m_strHTTPPort = wxString::Format("%u", m_dwHTTPPort);
    m_strAccessHTTPPort = wxString::Format("%u", m_dwAccessHTTPPort);
    m_strRTSPPort = wxString::Format("%u", m_dwRTSPPort);
    MakeHomeLink();
    MakeInternetLink();
    MakeMediaLinks();
}

void CAccessInfoHelper::ReadDeviceValues()
{
    CServerKeeper *pK = m_pServerKeeper;
    pK->GetIPAddress(&m_strIPAddress);
    int i = 0;
    pK->GetHTTPPort(&i);
    m_dwHTTPPort = (uint32_t)i;
    // i still holds the HTTP port here, so if this call leaves it untouched the access port takes
    // the same value.
    pK->GetAccessHTTPPort(&i);
    m_dwAccessHTTPPort = (uint32_t)i;
    int iRTSP = 0;
    pK->GetStreamingPorts(&iRTSP, nullptr, nullptr);
    m_dwRTSPPort = (uint32_t)iRTSP;
    pK->GetRTSPAccessName(&m_strRTSPAccessName);
    m_bDDNSSupported = pK->IsDDNSSupported() ? 1 : 0;
    int bEnabled = 0;
    pK->GetDDNSInfo(&bEnabled, nullptr, nullptr, &m_strDDNSHostName, nullptr, nullptr);
    m_bDDNSEnabled = bEnabled;
    m_bMobileLinkAvailable = pK->IsRTSPSupported();
    // These queries may wait on the device, so they run on a worker when called from the GUI
    // thread. The lambda can write members without a lock because RunKeepingPaint returns only
    // after it has finished.
    RunKeepingPaint([&]() {
        int iOut = 0;
        m_scUPnPStatus = pK->GetUPnPPortForwardingStatus(&iOut);
        m_scDDNSStatus = pK->GetDDNSUpdateStatus(&iOut);
        bool bMobile = false;
        // The resolution is asked for only when RTSP is supported, and a failed answer leaves
        // m_bMobileView as it was.
        if (m_bMobileLinkAvailable && pK->IsMobileViewResolution(&bMobile) == S_OK)
            m_bMobileView = bMobile;
    });
    // The lookup paints under its own notice while it waits.
    if (m_iNetworkType == 4 || m_iNetworkType == 5) {
        wxString str;
        if (pK->GetPublicIP(&str) == 0)
            m_strPublicIP = str;
    }
}

// Picks the host for the Internet and mobile links: the DDNS name if enabled and known, then the
// public address if the device's own is private and a public one was found, else the device's own
// address. The DDNS update status plays no part here; a failed update shows up only in the
// warning.
wxString CAccessInfoHelper::GetAccessHost() const
{
    if (m_bDDNSEnabled && !m_strDDNSHostName.empty())
        return m_strDDNSHostName;
    if (CNetworkKeeper::IsPrivateAddress(Narrow(m_strIPAddress).c_str()) && !m_strPublicIP.empty())
        return m_strPublicIP;
    return m_strIPAddress;
}

void CAccessInfoHelper::MakeHomeLink()
{
    wxString strURL = "http://" + m_strIPAddress;
    if (m_dwHTTPPort != 80)
        strURL += ":" + m_strHTTPPort;
    m_astrHomeLink[ACCESS_URL] = strURL;
    m_astrHomeLink[ACCESS_LABEL] = strURL;
    m_astrHomeLink[ACCESS_TOOLTIP] = _("Click here to link to your device from your Home.");
    // 169.254 is the link-local range that a host assigns itself when no DHCP server answers. The
    // warning is limited to types 2 and 4, so the same address on another network type stays
    // without one.
    bool bDHCPComputer = m_iNetworkType == 2 || m_iNetworkType == 4;
    m_astrHomeLink[ACCESS_WARNING] =
        m_strIPAddress.StartsWith("169.254") && bDHCPComputer ? _("Get IP by DHCP failed.") : wxString();
}

// Only the failed and disabled codes produce text. Any other status, unknown ones included, gives
// an empty string, which callers can append without a check.
wxString CAccessInfoHelper::MakeUPnPWarning() const
{
    if (m_scUPnPStatus == ERR_KEEPER_UPNP_FAIL)
        return UPnPFailed() + MapManually();
    if (m_scUPnPStatus == ERR_KEEPER_UPNP_DISABLED)
        return UPnPDisabled() + EnableOrMap();
    return wxString();
}

// Joins the DDNS and UPnP results into one message. MakeInternetLink calls it only with DDNS
// enabled and a UPnP router found. If DDNS is fine the UPnP warning stands alone; if both are in
// trouble a combined sentence replaces the two separate ones, followed by the fallback advice and
// then the router advice.
wxString CAccessInfoHelper::MakeDDNSWarning() const
{
    if (m_scDDNSStatus == S_OK)
        return MakeUPnPWarning();
    if (m_scUPnPStatus == ERR_KEEPER_UPNP_FAIL)
        return DDNSAndUPnPFailed() + DDNSFallback() + MapManually();
    if (m_scUPnPStatus == ERR_KEEPER_UPNP_DISABLED)
        return DDNSFailedUPnPDisabled() + DDNSFallback() + EnableOrMap();
    return DDNSFailed() + DDNSFallback();
}

// The link uses the access port, which may differ from the HTTP port of the home link. The warning
// is chosen from the most basic obstacle down: no connection hides everything else, then come a
// computer without a router, a router with UPnP, and a router without it.
void CAccessInfoHelper::MakeInternetLink()
{
    wxString strURL = "http://" + GetAccessHost();
    if (m_dwAccessHTTPPort != 80)
        strURL += ":" + m_strAccessHTTPPort;
    const bool bDDNSFailed = m_bDDNSEnabled && m_scDDNSStatus != S_OK;
    wxString strWarning;
    if (!m_bNetworkConnected) {
        strWarning = NoConnection();
    } else if (!m_bBehindRouter) {
        // Without a router in between, port forwarding is not mentioned. The hint that the address
        // may change needs DDNS to be supported but switched off, and network type 1 or 2; type 3
        // gets no such hint.
        if (bDDNSFailed)
            strWarning = DDNSFailed() + DDNSFallback();
        else if (m_bDDNSSupported && !m_bDDNSEnabled && (m_iNetworkType == 1 || m_iNetworkType == 2))
            strWarning = IPMayChange();
    } else if (m_bUPnPRouterFound) {
        if (m_bDDNSEnabled)
            strWarning = MakeDDNSWarning();
        else if (m_bDDNSSupported)
            strWarning = MakeUPnPWarning() + IPMayChange();
    } else {
        // The missing UPnP support is reported whatever the DDNS state, and at most one DDNS
        // sentence is added to it. With DDNS enabled and its update fine, nothing is added.
        strWarning = NoUPnPRouter();
        if (bDDNSFailed)
            strWarning += DDNSFallback();
        else if (m_bDDNSSupported && !m_bDDNSEnabled)
            strWarning += IPMayChange();
    }
    m_astrInternetLink[ACCESS_URL] = strURL;
    m_astrInternetLink[ACCESS_LABEL] = strURL;
    m_astrInternetLink[ACCESS_TOOLTIP] = wxString();
    m_astrInternetLink[ACCESS_WARNING] = strWarning;
}

void CAccessInfoHelper::MakeMediaLinks()
{
    if (m_bMobileLinkAvailable) {
        m_astrMobileLink[ACCESS_TOOLTIP] = m_bMobileView ? _("Click here to link to your device from your mobile.")
                                                         : _("Click here to link to your device from QuickTime.");
        m_astrMobileLink[ACCESS_URL] =
            "rtsp://" + GetAccessHost() + wxString::Format(":%s/%s", m_strRTSPPort, m_strRTSPAccessName);
        m_astrMobileLink[ACCESS_WARNING] = m_astrInternetLink[ACCESS_WARNING];
    } else {
        // The slots are cleared explicitly so that a rebuild cannot leave an earlier address
        // beside the new warning.
        m_astrMobileLink[ACCESS_TOOLTIP] = wxString();
        m_astrMobileLink[ACCESS_URL] = wxString();
        m_astrMobileLink[ACCESS_WARNING] = _("The device does not support RTSP protocol.");
    }
    m_astrMobileLink[ACCESS_LABEL] = m_astrMobileLink[ACCESS_URL];
}

namespace {
// The caller's array must hold at least ACCESS_SLOTS strings, since its size cannot be checked
// here. A null array gives -1 and copies nothing.
int CopyGroup(const wxString *astrFrom, wxString *astrOut)
{
    if (astrOut == nullptr)
        return -1;
    for (int i = 0; i < ACCESS_SLOTS; ++i)
        astrOut[i] = astrFrom[i];
    return 0;
}
}  // namespace

int CAccessInfoHelper::GetHomeLink(wxString *astrOut) const
{
    return CopyGroup(m_astrHomeLink, astrOut);
}

int CAccessInfoHelper::GetInternetLink(wxString *astrOut) const
{
    return CopyGroup(m_astrInternetLink, astrOut);
}

int CAccessInfoHelper::GetMobileLink(wxString *astrOut) const
{
    return CopyGroup(m_astrMobileLink, astrOut);
}

// ---- Status words ----

wxString CAccessInfoHelper::UPnPStatusWord(SCODE sc)
{
    // Both the status and the labels are cast to uint32_t, so a code with its top bit set compares
    // as the same unsigned number on both sides. The unknown and no-CGI codes share one word, and
    // an unlisted code reads as an error.
    switch ((uint32_t)sc) {
    case 0: return _("Normal");
    case (uint32_t)ERR_KEEPER_UPNP_FAIL: return _("Failed");
    case (uint32_t)ERR_KEEPER_UPNP_DISABLED: return _("Disabled");
    case (uint32_t)ERR_KEEPER_UPNP_UNKNOWN:
    case (uint32_t)ERR_KEEPER_UPNP_NO_CGI: return _("Unknown");
    case (uint32_t)ERR_KEEPER_UPNP_PENDING: return _("Your device does not support UPnP port forwarding.");
    default: return _("Error");
    }
}

wxString CAccessInfoHelper::DDNSStatusWord(SCODE sc)
{
    switch ((uint32_t)sc) {
    case 0: return _("Success");
    case (uint32_t)ERR_KEEPER_DDNS_UPDATE_FAIL: return _("Failed");
    case (uint32_t)ERR_KEEPER_DDNS_UPDATE_DISABLED: return _("Disabled");
    case (uint32_t)ERR_KEEPER_DDNS_UPDATE_UNKNOWN:
    case (uint32_t)ERR_KEEPER_DDNS_UPDATE_NO_CGI: return _("Unknown");
    case (uint32_t)ERR_KEEPER_DDNS_UPDATE_PENDING: return _("Your device does not support DDNS.");
    default: return _("Error");
    }
}

wxString CAccessInfoHelper::PPPoEStatusWord(int iValue)
{
    switch (iValue) {
    case 0: return _("Success");
    case 1: return _("Failed");
    case 2: return _("Disabled");
    case 3: return _("Your device does not support PPPoE.");
    case 4:
    case 5: return _("Unknown");
    default: return _("Error");
    }
}

wxString CAccessInfoHelper::WirelessStatusWord(bool bWirelessSupported, SCODE sc, int iEthernet)
{
    if (!bWirelessSupported)
        return _("Your device does not support wireless.");
    if (sc != S_OK)
        return _("Unknown");
    return iEthernet == 0 ? _("Connected") : _("Disconnected");
}

// The PPPoE status decides first. Values 2, 3 and 5 fall back to how the address is assigned, and
// 4 relies on the cached flag. Whatever remains reads as PPPoE, including 1, the failed state: the
// connection type is still PPPoE when dialling did not work.
wxString CAccessInfoHelper::NetworkTypeWord(int iPPPoE, bool bCachedPPPoE, bool bDHCP)
{
    wxString strByDHCP = bDHCP ? _("DHCP") : _("Fixed IP");
    if (iPPPoE == 4)
        return bCachedPPPoE ? _("PPPoE") : strByDHCP;
    if (iPPPoE == 2 || iPPPoE == 3 || iPPPoE == 5)
        return strByDHCP;
    return _("PPPoE");
}

int CAccessInfoHelper::GetUPnPStatusText(wxString &strOut) const
{
    strOut = UPnPStatusWord(m_scUPnPStatus);
    return 0;
}

int CAccessInfoHelper::GetDDNSStatusText(wxString &strOut) const
{
    strOut = DDNSStatusWord(m_scDDNSStatus);
    return 0;
}

int CAccessInfoHelper::GetPPPoEStatusText(wxString &strOut)
{
    // 3 is the value shown as not supported. It is set again after a failed call because the call
    // may have changed iValue before failing.
    int iValue = 3;
    RunKeepingPaint([&]() {
        if (m_pServerKeeper->GetPPPoEStatus(&iValue) != S_OK)
            iValue = 3;
    });
    strOut = PPPoEStatusWord(iValue);
    return 0;
}

int CAccessInfoHelper::GetWirelessStatusText(wxString &strOut)
{
    // A device without wireless gets the same word whatever it answers, so it
    // is not asked (its re-reads could take minutes).
    bool bWireless = m_pServerKeeper->IsWirelessSupported();
    SCODE sc = S_OK;
    // Starting from 1 means the text reads as disconnected unless the device reports 0.
    int iEthernet = 1;
    if (bWireless)
        RunKeepingPaint([&]() { sc = m_pServerKeeper->GetNetConnType(&iEthernet); });
    strOut = WirelessStatusWord(bWireless, sc, iEthernet);
    return 0;
}

int CAccessInfoHelper::GetNetworkTypeText(wxString &strOut)
{
    int iValue = 3;
    RunKeepingPaint([&]() {
        if (m_pServerKeeper->GetPPPoEStatus(&iValue) != S_OK)
            iValue = 3;
    });
    // These two answers matter only for some PPPoE values: wType is consulted when iValue is 4,
    // and the DHCP flag when the status does not settle on PPPoE. A failed PPPoE query has become
    // 3 above and so ends in the DHCP or fixed address word.
    uint16_t wType = 0;
    m_pServerKeeper->GetNetworkType(&wType);
    int bDHCP = 0;
    m_pServerKeeper->GetResetIP(&bDHCP);
    strOut = NetworkTypeWord(iValue, wType == 1, bDHCP != 0);
    return 0;
}

int CAccessInfoHelper::GetPortListText(wxString &strOut) const
{
    if (m_pServerKeeper != nullptr && m_pServerKeeper->IsRTSPSupported()) {
        int iRTSP = 0, iVideo = 0, iAudio = 0;
        m_pServerKeeper->GetStreamingPorts(&iRTSP, &iVideo, &iAudio);
        // The video and audio ports are each listed with the port right after them. Access port
        // 80, RTSP 554, video 5000 and audio 5002 give "80, 554, 5000, 5001, 5002, 5003".
        strOut = wxString::Format("%u, %u, %u, %u, %u, %u", m_dwAccessHTTPPort, (unsigned)iRTSP, (unsigned)iVideo,
                                  (unsigned)iVideo + 1, (unsigned)iAudio, (unsigned)iAudio + 1);
    } else {
        strOut = wxString::Format("%u", m_dwAccessHTTPPort);
    }
    return 0;
}

// ---- The HTML page ----

std::string CAccessInfoHelper::EscapeHtml(const std::string &str)
{
    std::string strOut;
    strOut.reserve(str.size());
    // One pass over the input keeps the ampersand of an inserted entity from being escaped again.
    // Working byte by byte suits UTF-8, where these five characters never occur inside a longer
    // sequence.
    for (char c : str) {
        switch (c) {
        case '&': strOut += "&amp;"; break;
        case '<': strOut += "&lt;"; break;
        case '>': strOut += "&gt;"; break;
        case '"': strOut += "&quot;"; break;
        case '\'': strOut += "&#39;"; break;
        default: strOut += c;
        }
    }
    return strOut;
}

// The result must stay a plain file name, because AccessInfo_WriteDesktopFile refuses a slash.
// That also binds translations of the pattern, which need to keep the %s for the address text.
wxString CAccessInfoHelper::MakeHtmlFileName() const
{
    wxString strMac;
    if (m_pServerKeeper != nullptr)
        m_pServerKeeper->GetMacAddressText(&strMac);
    return wxString::Format(_("QuorlinDevice_%s.html"), strMac);
}

std::string CAccessInfoHelper::MakeHtmlPage() const
{
    wxString strMac;
    if (m_pServerKeeper != nullptr)
        m_pServerKeeper->GetMacAddressText(&strMac);
    const std::string strTitle = EscapeHtml(Narrow(_("Access your camera"))) + " " + EscapeHtml(Narrow(strMac));
    std::string s = "<html>\n";
    s += "<title>" + strTitle + "</title>\n";
    s += "<body>\n";
    s += "<p align=center>" + strTitle + "</p>";
    s += "<table align=center border=1 cellspacing=0 cellpadding=4>\n";
    // The rows only point at the member link groups, so the table must not outlive this call. The
    // Internet row depends on the network connection alone: a link with a DDNS or UPnP warning is
    // still printed, without the warning.
    struct {
        wxString strLabel;
        const wxString *astrLink;
        bool bAvailable;
    } at[] = {
        {_("Access from Home"), m_astrHomeLink, true},
        {_("Access from Internet"), m_astrInternetLink, m_bNetworkConnected},
        {_("Access from mobile"), m_astrMobileLink, m_bMobileLinkAvailable},
    };
    for (const auto &row : at) {
        s += "<tr>\n";
        s += "<td width=180 valign=center bgcolor=#99CCFF>" + EscapeHtml(Narrow(row.strLabel)) + "</td>\n";
        if (row.bAvailable) {
            // The address is escaped once and used both inside the quoted href and as visible
            // text; escaping the double quote is what keeps it within the attribute.
            const std::string strURL = EscapeHtml(Narrow(row.astrLink[ACCESS_URL]));
            s += "<td width=380 valign=center><a href=\"" + strURL + "\">" + strURL + "</a></td>\n";
        } else {
            s += "<td width=380 valign=center>" + EscapeHtml(Narrow(_("Unavailable"))) + "</td>\n";
        }
        s += "</tr>\n";
    }
    s += "</table>\n</body>\n</html>\n";
    return s;
}

int CAccessInfoHelper::ExportHtmlFile()
{
    std::string strPath;
    // The call blocks until the child has finished or its time limit has passed. Each kind of
    // failure leads to the same message and -1.
    int iErr = AccessInfo_WriteDesktopFile(Narrow(MakeHtmlFileName()), MakeHtmlPage(), &strPath);
    if (iErr != 0) {
        NX2_Prompt(_("Create HTML access file on your desktop failed!\n"), _("Export to desktop"), wxOK | wxCENTRE);
        return -1;
    }
    NX2_Prompt(_("HTML access files had been created on your desktop."), _("Export to desktop"), wxOK | wxCENTRE);
    return 0;
}

// ---- The desktop file, written as the person ----

namespace {

// One XDG_DESKTOP_DIR value (after the "=") up to pEnd into pszOut.
bool ParseDesktopValue(const char *p, const char *pEnd, const char *pszHome, char *pszOut, size_t uOut)
{
    size_t o = 0;
    bool bQuoted = p < pEnd && *p == '"';
    if (bQuoted)
        ++p;
    // The character after $HOME must end the name, so $HOMEPAGE/x is refused and not expanded. The
    // length test comes first because the text between p and pEnd need not be zero-terminated.
    if (pEnd - p >= 5 && std::memcmp(p, "$HOME", 5) == 0 &&
        (p + 5 == pEnd || p[5] == '/' || (bQuoted && p[5] == '"'))) {
        for (const char *h = pszHome; *h != '\0'; ++h) {
            if (o + 1 >= uOut)
                return false;
            pszOut[o++] = *h;
        }
        p += 5;
    } else if (p >= pEnd || *p != '/') {
        return false;  // only absolute or $HOME-relative folders count
    }
    bool bClosed = !bQuoted;
    for (; p < pEnd; ++p) {
        char c = *p;
        if (bQuoted && c == '"') {
            bClosed = true;
            break;
        }
        // An unquoted value ends at the first blank, or at the carriage return of a CRLF line.
        if (!bQuoted && (c == ' ' || c == '\t' || c == '\r'))
            break;
        // A backslash makes the next character literal, so an escaped quote does not close the
        // value and an escaped blank does not end it.
        if (c == '\\' && p + 1 < pEnd)
            c = *++p;
        if (o + 1 >= uOut)
            return false;
        pszOut[o++] = c;
    }
    pszOut[o] = '\0';
    return bClosed && o > 0;
}

// Everything the child needs, prepared before the fork. Another thread may hold the allocator's
// lock at that moment and would not exist in the child to release it, so the child must not
// allocate; vConfig and vPath are its preallocated work buffers. pstrData borrows the caller's
// string, which must outlive the plan's use.
struct TWritePlan {
    bool bDrop = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> vGroups;
    std::string strHome, strConfig, strDefault, strName;
    const std::string *pstrData = nullptr;
    std::vector<char> vConfig, vPath;
};

// write may accept only part of the data or be interrupted by a signal, so it loops until
// everything is out. On false, some bytes may already have been written.
bool WriteAll(int fd, const void *pv, size_t n)
{
    const char *p = static_cast<const char *>(pv);
    while (n > 0) {
        ssize_t r = write(fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= (size_t)r;
    }
    return true;
}

// In the forked child: system calls and the plan's own buffers only. 0 once
// the success and the folder went to fdReport, else the errno to report.
int WriteInChild(TWritePlan &p, int fdReport)
{
    // Groups go first and the user last, because changing groups needs the privilege that setuid
    // gives up. The closing setuid(0) must fail: if it succeeds, root could be regained, and the
    // child stops with EPERM before touching a file.
    if (p.bDrop && (setgroups(p.vGroups.size(), p.vGroups.data()) != 0 || setgid(p.gid) != 0 || setuid(p.uid) != 0 ||
                    setuid(0) == 0))
        return EPERM;
    size_t n = 0;
    // O_NONBLOCK keeps the open from hanging if the path is a FIFO; the fstat check then limits
    // reading to regular files. A file that cannot be opened is no error: n stays 0 and the
    // default folder is used.
    int fd = open(p.strConfig.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat tStat;
        if (fstat(fd, &tStat) == 0 && S_ISREG(tStat.st_mode)) {
            // One byte is kept back for the terminating zero, so a 16384-byte buffer takes at most
            // 16383 bytes and the rest of a longer file is ignored.
            while (n + 1 < p.vConfig.size()) {
                ssize_t r = read(fd, p.vConfig.data() + n, p.vConfig.size() - 1 - n);
                if (r < 0 && errno == EINTR)
                    continue;
                if (r <= 0)
                    break;
                n += (size_t)r;
            }
        }
        close(fd);
    }
    p.vConfig[n] = '\0';
    char *pszPath = p.vPath.data();
    if (!AccessInfo_DesktopFromUserDirs(p.vConfig.data(), n, p.strHome.c_str(), pszPath, p.vPath.size())) {
        if (p.strDefault.size() + 1 > p.vPath.size())
            return ENAMETOOLONG;
        std::memcpy(pszPath, p.strDefault.c_str(), p.strDefault.size() + 1);
    }
    // The folder has to exist already; it is not created, and a missing one is reported through
    // errno.
    int fdDir = open(pszPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdDir < 0)
        return errno;
    // Opening relative to fdDir ties the file to the folder just opened, even if the path is
    // renamed meanwhile. O_NOFOLLOW refuses a symbolic link under the file's name, while an
    // existing regular file is emptied and overwritten.
    int fdFile = openat(fdDir, p.strName.c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    // errno is saved before close, which could overwrite it.
    int iErr = fdFile < 0 ? errno : 0;
    close(fdDir);
    if (fdFile < 0)
        return iErr;
    struct stat tStat;
    if (fstat(fdFile, &tStat) != 0 || !S_ISREG(tStat.st_mode)) {
        close(fdFile);
        return EINVAL;
    }
    const std::string &strData = *p.pstrData;
    bool bOk = WriteAll(fdFile, strData.data(), strData.size());
    iErr = bOk ? 0 : errno;
    // A close can report a delayed write error, so it counts as a failure too, but an earlier
    // write error is kept.
    if (close(fdFile) != 0 && bOk)
        iErr = errno;
    // The reply is an int 0, then the folder and a slash without a terminating zero; the parent
    // takes the end of the pipe as the end of the text.
    if (iErr == 0) {
        size_t uLen = std::strlen(pszPath);
        WriteAll(fdReport, &iErr, sizeof iErr);
        WriteAll(fdReport, pszPath, uLen);
        WriteAll(fdReport, "/", 1);
    }
    return iErr;
}

}  // namespace

// Scans the text line by line for the desktop entry and writes its expanded folder to pszOut.
// Blanks before the key are allowed, but a line starting with # does not match. When no line is
// usable the result is false with an empty pszOut. It allocates nothing, which lets the forked
// child call it.
bool AccessInfo_DesktopFromUserDirs(const char *pszText, size_t uLen, const char *pszHome, char *pszOut, size_t uOut)
{
    if (pszOut == nullptr || uOut == 0)
        return false;
    pszOut[0] = '\0';
    if (pszText == nullptr || pszHome == nullptr)
        return false;
    static const char s_szKey[] = "XDG_DESKTOP_DIR=";
    const size_t uKey = sizeof s_szKey - 1;
    const char *pEnd = pszText + uLen;
    const char *pLastGood = nullptr, *pLastGoodEnd = nullptr;
    for (const char *p = pszText; p < pEnd;) {
        const char *pEol = static_cast<const char *>(std::memchr(p, '\n', (size_t)(pEnd - p)));
        if (pEol == nullptr)
            pEol = pEnd;
        const char *q = p;
        while (q < pEol && (*q == ' ' || *q == '\t'))
            ++q;
        if ((size_t)(pEol - q) >= uKey && std::memcmp(q, s_szKey, uKey) == 0) {
            // The last usable line wins, as the shell would read the file.
            if (ParseDesktopValue(q + uKey, pEol, pszHome, pszOut, uOut)) {
                pLastGood = q + uKey;
                pLastGoodEnd = pEol;
            }
        }
        p = pEol + 1;
    }
    if (pLastGood == nullptr) {
        pszOut[0] = '\0';
        return false;
    }
    // A later unusable line may have overwritten pszOut during the scan, so the last good line is
    // parsed again to restore its result.
    return ParseDesktopValue(pLastGood, pLastGoodEnd, pszHome, pszOut, uOut);
}

// Returns 0 or an errno value, and sets *pstrPath only on success. The name must be a single path
// component, so that the file lands directly in the desktop folder.
int AccessInfo_WriteDesktopFile(const std::string &strName, const std::string &strContent, std::string *pstrPath)
{
    if (strName.empty() || strName == "." || strName == ".." || strName.find('/') != std::string::npos)
        return EINVAL;
    TNX2InvokingUser tUser;
    if (NX2_GetInvokingUser(&tUser) != 0 || tUser.strHome.empty())
        return ESRCH;
    TWritePlan p;
    p.bDrop = tUser.bOther;
    p.uid = (uid_t)tUser.uUid;
    p.gid = (gid_t)tUser.uGid;
    p.vGroups.assign(tUser.vGroups.begin(), tUser.vGroups.end());
    p.strHome = tUser.strHome;
    const char *pszConfig = std::getenv("XDG_CONFIG_HOME");
    // The environment belongs to this process, so XDG_CONFIG_HOME is used only when the file is
    // written under the same identity. A relative value is ignored as well, as it would depend on
    // the working directory.
    if (!tUser.bOther && pszConfig != nullptr && pszConfig[0] == '/')
        p.strConfig = std::string(pszConfig) + "/user-dirs.dirs";
    else
        p.strConfig = tUser.strHome + "/.config/user-dirs.dirs";
    p.strDefault = tUser.strHome + "/Desktop";
    p.strName = strName;
    p.pstrData = &strContent;
    p.vConfig.assign(16384, '\0');
    p.vPath.assign(4096, '\0');

    int afd[2];
    if (pipe2(afd, O_CLOEXEC) != 0)
        return errno;
    pid_t pid = fork();
    if (pid < 0) {
        int iErr = errno;
        close(afd[0]);
        close(afd[1]);
        return iErr;
    }
    if (pid == 0) {
        close(afd[0]);
        int iErr = WriteInChild(p, afd[1]);
        if (iErr != 0)
            WriteAll(afd[1], &iErr, sizeof iErr);
        // _exit skips the exit handlers and stdio flushing inherited from the parent. The exit
        // code carries nothing; the result travels through the pipe.
        _exit(0);
    }
    // The parent must give up its write end, or read would never see the end of the pipe after the
    // child exits.
    close(afd[1]);
    std::string strReply;
    const uint64_t qwEnd = OSClock_GetMs() + kDesktopWriteMs;
    bool bEnded = false;
    while (!bEnded) {
        uint64_t qwNow = OSClock_GetMs();
        if (qwNow >= qwEnd)
            break;
        pollfd tPoll = {afd[0], POLLIN, 0};
        // Each wait is capped at 100 ms and at the time left: with 30 ms to go it waits 30. A
        // timeout or a signal goes back to the deadline check.
        int iPoll = poll(&tPoll, 1, (int)std::min<uint64_t>(100, qwEnd - qwNow));
        if (iPoll < 0 && errno != EINTR)
            break;
        if (iPoll <= 0)
            continue;
        char sz[512];
        ssize_t r = read(afd[0], sz, sizeof sz);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            bEnded = true;
        else
            strReply.append(sz, (size_t)r);
    }
    close(afd[0]);
    // Reached without the end of the pipe when time ran out or poll failed. The child is killed
    // first so that waitpid cannot hang on it, and it is reaped in either case to leave no zombie.
    if (!bEnded)
        kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (!bEnded)
        return ETIMEDOUT;
    // EIO stands if the child died before sending a whole int.
    int iErr = EIO;
    if (strReply.size() >= sizeof iErr)
        std::memcpy(&iErr, strReply.data(), sizeof iErr);
    // The text after the int already ends in a slash, so /home/ann/Desktop/ plus a.html gives the
    // full path.
    if (iErr == 0 && pstrPath != nullptr)
        *pstrPath = strReply.substr(sizeof iErr) + strName;
    return iErr;
}
