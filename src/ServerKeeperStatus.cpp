// The device keeper's requests that go to the device at once: the four
// status queries, the PPPoE account test, the site survey, the wireless
// connection test and the wireless channel range.
#include <wx/busyinfo.h>
#include <wx/intl.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "ServerKeeper.h"
#include "ServerKeeperJobs.h"
#include "ServerKeeperText.h"
#include "oslayer/OSClock.h"

namespace {

// Reply size for the status, PPPoE and wireless test reads; the site survey and channel queries
// bring their own sizes.
const uint32_t kReplySize = 1024;

// One GET on the open handle into a zero-filled buffer that stays terminated.
SCODE ReadCgi(TServerManagerDevice *hDevice, const char *pszUrl, std::vector<char> &vBuf)
{
    // Callers reuse one buffer for many reads, so without this a short reply would keep the tail
    // of a longer one before it.
    std::fill(vBuf.begin(), vBuf.end(), '\0');
    // The buffer must not be empty: with size 0 the subtraction would wrap to a huge length.
    uint32_t uSize = (uint32_t)vBuf.size() - 1;
    return ServerManager_SendHttpCommandReadBlock(hDevice, pszUrl, 0, vBuf.data(), &uSize, nullptr);
}

// How one status query treats its re-reads.
struct TStatusRule {
    const char *pszCgi;
    // The actual counts come from dwLongRereads and dwShortRereads in the job settings.
    bool bLong;               // 512 re-reads (else 3)
    bool bFirstErrorIgnored;  // PPPoE: an error of the first read other than "not found"
    bool bErrorsRetried;      // DDNS and UPnP: keep re-reading after an error
};

// Reads a status CGI while it says "03". Out: the last code ("" after a
// read error), whether the CGI was missing at the first read. The result is
// the read error the rule returns, else 0.
SCODE ReadStatus(TServerManagerDevice *hDevice, const TStatusRule &tRule, std::string *pstrCode, bool *pbMissing)
{
    TServerKeeperJobSettings tSet;
    ServerKeeper_GetJobSettings(&tSet);
    std::vector<char> vBuf(kReplySize);
    *pbMissing = false;
    SCODE sc = ReadCgi(hDevice, tRule.pszCgi, vBuf);
    // A missing CGI is not an error for the rules that set either flag: they get S_OK with
    // *pbMissing true and the code string untouched, so the caller has to test the flag before the
    // code. The remaining rule, the connection type, gets the error itself.
    if (sc == SM_E_NOT_FOUND) {
        *pbMissing = true;
        return tRule.bErrorsRetried || tRule.bFirstErrorIgnored ? S_OK : sc;
    }
    if (sc != S_OK && !tRule.bErrorsRetried && !tRule.bFirstErrorIgnored)
        return sc;
    *pstrCode = sc == S_OK ? KeeperText_StatusCode(vBuf.data()) : std::string();
    // The first read is not counted. With a limit of 3 and the replies "03", "03", "00", the loop
    // runs twice and ends with "00"; with "03" throughout there are four reads and "03" is handed
    // to the caller, which reports it as pending.
    uint32_t uRereads = tRule.bLong ? tSet.dwLongRereads : tSet.dwShortRereads;
    // The budget starts after the first read and is checked only before each re-read, so one slow
    // read can still run past it.
    uint64_t qwEnd = OSClock_GetMs() + tSet.dwStatusBudgetMs;
    std::unique_ptr<wxBusyInfo> pBusy;
    // An ignored first error leaves an empty code, which is not "03", so PPPoE leaves here without
    // a single re-read; DDNS and UPnP go on while sc is an error.
    for (uint32_t i = 0; i < uRereads && (*pstrCode == "03" || (sc != S_OK && tRule.bErrorsRetried)); ++i) {
        if (OSClock_GetMs() >= qwEnd)
            break;
        // Shown only once a re-read is really needed, so a device that answers at once causes no
        // flicker, and only on the GUI thread, where windows may be created. The pointer takes the
        // window down on every way out.
        if (!pBusy && KeeperJob_OnGuiThread())
            pBusy.reset(new wxBusyInfo(wxGetTranslation("Please wait...")));
        sc = ReadCgi(hDevice, tRule.pszCgi, vBuf);
        KeeperJob_Pause(tSet.dwRereadPauseMs);
        // bFirstErrorIgnored covers the first read only: an error during the re-reads ends the
        // PPPoE query too.
        if (sc != S_OK && !tRule.bErrorsRetried)
            return sc;
        *pstrCode = sc == S_OK ? KeeperText_StatusCode(vBuf.data()) : std::string();
    }
    // For the retrying rules sc belongs to the last read, so an early error followed by a good
    // reply counts as success. For the others sc can only still be an error when the first one was
    // ignored, hence S_OK.
    return tRule.bErrorsRetried ? sc : S_OK;
}

// The DDNS update and port-forwarding queries, which differ only in codes.
SCODE ReadUpdateStatus(TServerManagerDevice *hDevice, const char *pszCgi, const SCODE asc[5], int *piOut)
{
    if (piOut == nullptr)
        return ERR_INVALID_ARG;
    TStatusRule tRule = {pszCgi, false, false, true};
    std::string strCode;
    bool bMissing = false;
    SCODE sc = ReadStatus(hDevice, tRule, &strCode, &bMissing);
    *piOut = 0;
    // Tested first because a missing CGI arrives as S_OK with an empty code, which would otherwise
    // end up as asc[3].
    if (bMissing)
        return asc[4];
    if (sc != S_OK)
        return sc;
    if (strCode == "00") {
        *piOut = 1;
        return S_OK;
    }
    return strCode == "01" ? asc[0] : strCode == "02" ? asc[1] : strCode == "03" ? asc[2] : asc[3];
}

// Builds the setparam request for both the test account and the account put back afterwards.
// bCurrent picks the parameter spelling, network_pppoe_user or network_pppoeuser. User and
// password pass through KeeperText_SetparamValue, but pszType is appended as it stands, so give it
// plain words or digits only. The result contains the password; the caller overwrites it after
// sending.
std::string AccountUrl(bool bCurrent, const char *pszType, const char *pszUser, const char *pszPassword)
{
    std::string str = "/cgi-bin/admin/setparam.cgi?network_type=";
    str += pszType;
    str += bCurrent ? "&network_pppoe_user=" : "&network_pppoeuser=";
    str += KeeperText_SetparamValue(pszUser);
    str += bCurrent ? "&network_pppoe_pass=" : "&network_pppoepass=";
    str += KeeperText_SetparamValue(pszPassword);
    return str;
}

}  // namespace

// Works in place within uSize bytes; TestWirelessConnection refuses its settings when this returns
// false.
bool CServerKeeper::QuoteText(char *pszText, size_t uSize)
{
    return KeeperText_Quote(pszText, uSize);
}

SCODE CServerKeeper::GetNetConnType(int *piEthernet)
{
    if (piEthernet == nullptr)
        return ERR_INVALID_ARG;
    // Long re-reads and no tolerance for errors: a missing CGI or any failed read is returned as
    // it is, so bMissing needs no look here.
    TStatusRule tRule = {"/cgi-bin/admin/net_conn_type.cgi", true, false, false};
    std::string strCode;
    bool bMissing = false;
    SCODE sc = ReadStatus(m_hDevice, tRule, &strCode, &bMissing);
    if (sc != S_OK)
        return sc;
    *piEthernet = strCode == "01" ? 0 : 1;
    // "00" gives 1 and "01" gives 0. Any other code also leaves 1 in the output but returns -1, so
    // the value counts only together with S_OK.
    return strCode == "00" || strCode == "01" ? S_OK : (SCODE)-1;
}

SCODE CServerKeeper::GetPPPoEStatus(int *piStatus)
{
    if (piStatus == nullptr)
        return ERR_INVALID_ARG;
    TStatusRule tRule = {"/cgi-bin/admin/pppoe_stat.cgi", true, true, false};
    std::string strCode;
    bool bMissing = false;
    SCODE sc = ReadStatus(m_hDevice, tRule, &strCode, &bMissing);
    if (sc != S_OK)
        return sc;
    // The missing CGI goes first, since its empty code would fall through to 3. Status 5 means the
    // device still said "03" when the re-reads or the time ran out; 3 takes unknown codes and an
    // ignored first read error.
    if (bMissing)
        *piStatus = 4;
    else if (strCode == "00")
        *piStatus = 0;
    else if (strCode == "01")
        *piStatus = 1;
    else if (strCode == "02")
        *piStatus = 2;
    else if (strCode == "03")
        *piStatus = 5;
    else
        *piStatus = 3;
    return S_OK;
}

SCODE CServerKeeper::GetDDNSUpdateStatus(int *piUpdated)
{
    // Kept in the order ReadUpdateStatus indexes: "01", "02", "03", other, missing CGI.
    static const SCODE s_asc[5] = {ERR_KEEPER_DDNS_UPDATE_FAIL, ERR_KEEPER_DDNS_UPDATE_DISABLED,
                                   ERR_KEEPER_DDNS_UPDATE_PENDING, ERR_KEEPER_DDNS_UPDATE_UNKNOWN,
                                   ERR_KEEPER_DDNS_UPDATE_NO_CGI};
    return ReadUpdateStatus(m_hDevice, "/cgi-bin/admin/ddnsupdate_stat.cgi", s_asc, piUpdated);
}

SCODE CServerKeeper::GetUPnPPortForwardingStatus(int *piForwarded)
{
    // Same index order as the DDNS table; swapping two entries would report the wrong state
    // without any compile error.
    static const SCODE s_asc[5] = {ERR_KEEPER_UPNP_FAIL, ERR_KEEPER_UPNP_DISABLED, ERR_KEEPER_UPNP_PENDING,
                                   ERR_KEEPER_UPNP_UNKNOWN, ERR_KEEPER_UPNP_NO_CGI};
    return ReadUpdateStatus(m_hDevice, "/cgi-bin/admin/upnppf_stat.cgi", s_asc, piForwarded);
}

// Writes the test account to the device, restarts its PPPoE test, polls the result, then writes
// the account of m_params back before judging the outcome. *pbPassed is set only when every
// request went through.
SCODE CServerKeeper::TestPPPoEAccount(const wxString *pstrUser, const wxString *pstrPassword, int *pbPassed)
{
    if (pstrUser == nullptr || pstrPassword == nullptr || pbPassed == nullptr)
        return ERR_INVALID_ARG;
    TServerKeeperJobSettings tSet;
    ServerKeeper_GetJobSettings(&tSet);
    const wxCharBuffer tUser = pstrUser->mb_str(*wxConvCurrent);
    const wxCharBuffer tPassword = pstrPassword->mb_str(*wxConvCurrent);
    // Checked before the first request, so text that cannot be converted leaves the device's
    // account as it was.
    if (tUser.data() == nullptr || tPassword.data() == nullptr)
        return ERR_INVALID_ARG;
    bool bCurrent = IsCurrentProtocol();
    std::string strUrl = AccountUrl(bCurrent, bCurrent ? "pppoe" : "1", tUser.data(), tPassword.data());
    SCODE sc = ServerManager_SendHttpCommandBlock(m_hDevice, strUrl.c_str(), 0);
    std::fill(strUrl.begin(), strUrl.end(), '\0');
    if (sc != S_OK)
        return sc;
    std::vector<char> vBuf(kReplySize);
    std::string strCode;
    // Stop comes before start. If either fails, the reads are skipped but control still reaches
    // the step that puts the account back, so do not return early from here.
    sc = ServerManager_SendHttpCommandBlock(m_hDevice, "/cgi-bin/admin/pppoe_test_stop.cgi", 0);
    if (sc == S_OK)
        sc = ServerManager_SendHttpCommandBlock(m_hDevice, "/cgi-bin/admin/pppoe_test_start.cgi", 0);
    if (sc == S_OK) {
        sc = ReadCgi(m_hDevice, "/cgi-bin/admin/pppoe_test_getresult.cgi", vBuf);
        strCode = KeeperText_StatusCode(vBuf.data());
        // "05" and replies shorter than two characters are read again, up to dwPPPoEResultReads
        // times after the first read. If "05" is still there at the end, it matches no case below
        // and gives -1.
        for (uint32_t i = 0; sc == S_OK && i < tSet.dwPPPoEResultReads && (strCode == "05" || vBuf[1] == '\0'); ++i) {
            sc = ReadCgi(m_hDevice, "/cgi-bin/admin/pppoe_test_getresult.cgi", vBuf);
            strCode = KeeperText_StatusCode(vBuf.data());
            KeeperJob_Pause(tSet.dwPPPoEPauseMs);
        }
    }
    // The test account is on the device whatever the test said: put the
    // account of the setup back, and say so when the device kept the test's.
    char szType[8];
    std::snprintf(szType, sizeof szType, "%u", (unsigned)m_params.wNetworkType);
    // The current protocol takes a word, "pppoe" for type 1 and "lan" for every other type; the
    // other protocol takes the number itself.
    strUrl = AccountUrl(bCurrent, bCurrent ? (m_params.wNetworkType == 1 ? "pppoe" : "lan") : szType,
                        m_params.szPPPoEUser, m_params.szPPPoEPassword);
    SCODE scBack = ServerManager_SendHttpCommandBlock(m_hDevice, strUrl.c_str(), 0);
    std::fill(strUrl.begin(), strUrl.end(), '\0');
    // This outranks the test's own result, even a passed one, because the device now holds the
    // wrong account; *pbPassed stays unwritten.
    if (scBack != S_OK)
        return ERR_KEEPER_PPPOE_ACCOUNT_KEPT;
    if (sc != S_OK)
        return sc;
    *pbPassed = strCode == "00" ? 1 : 0;
    if (strCode == "00")
        return S_OK;
    return strCode == "01"   ? ERR_KEEPER_PPPOE_DISCOVERY_FAIL
           : strCode == "02" ? ERR_KEEPER_PPPOE_AUTH_FAIL
           : strCode == "03" ? ERR_KEEPER_PPPOE_TIMEOUT
           : strCode == "04" ? ERR_KEEPER_PPPOE_CONNECT_FAIL
                             : (SCODE)-1;
}

SCODE CServerKeeper::SiteSurvey(wxString *pstrOut)
{
    if (pstrOut == nullptr)
        return ERR_INVALID_ARG;
    if (m_params.bWirelessSupported == 0)
        return ERR_KEEPER_NO_WIRELESS;
    std::vector<char> vBuf(4096);
    SCODE sc = ReadCgi(m_hDevice, "/cgi-bin/admin/sitesurvey.cgi", vBuf);
    if (sc != S_OK)
        return sc;
    // Line by line: an SSID comes from any access point in radio range, and
    // one that is not text must cost its own row only, not the whole list.
    pstrOut->clear();
    const char *pszLine = vBuf.data();
    while (*pszLine != '\0') {
        // The length leaves out the newline. For "AP1\nAP2" the first round takes 3 characters and
        // moves on by 4, the second takes 3 and stops on the terminator.
        const char *pszEnd = std::strchr(pszLine, '\n');
        size_t uLen = pszEnd != nullptr ? (size_t)(pszEnd - pszLine) : std::strlen(pszLine);
        wxString strLine(pszLine, *wxConvCurrent, uLen);
        // An empty string from a line with length means the conversion failed, so that row is
        // dropped with its newline; a truly blank line is kept.
        if (uLen == 0 || !strLine.empty()) {
            *pstrOut += strLine;
            if (pszEnd != nullptr)
                *pstrOut += '\n';
        }
        // The extra 1 steps over the newline, without which a blank line would loop forever; on a
        // last line without one it would step past the terminator.
        pszLine += uLen + (pszEnd != nullptr ? 1 : 0);
    }
    return S_OK;
}

// Sends the settings as a start request, waits, then polls for the verdict. After a passed WEP
// test it also stores the authentication mode and key index the device reported, both in
// *ptSettings and on the device.
SCODE CServerKeeper::TestWirelessConnection(TWirelessSettings *ptSettings, const wxString &strRemoteIP)
{
    if (ptSettings == nullptr)
        return ERR_INVALID_ARG;
    TServerKeeperJobSettings tSet;
    ServerKeeper_GetJobSettings(&tSet);
    char szSSID[256], szKey[256], szPSK[256];
    // The precision caps each read at the field size less one, so a field filled without a
    // terminator is not overrun.
    std::snprintf(szSSID, sizeof szSSID, "%.*s", (int)sizeof(ptSettings->szSSID) - 1, ptSettings->szSSID);
    std::snprintf(szKey, sizeof szKey, "%.*s", (int)sizeof(ptSettings->szKey[0]) - 1, ptSettings->szKey[0]);
    std::snprintf(szPSK, sizeof szPSK, "%.*s", (int)sizeof(ptSettings->szPreSharedKey) - 1, ptSettings->szPreSharedKey);
    // Measured on the raw key, before QuoteText may change the text in szKey.
    size_t uKeyLen = std::strlen(szKey);
    // Keys of 5 or 13 characters, the usual WEP lengths, are sent as 10 or 26 hex digits and need
    // no quoting; "abcde" becomes 6162636465. WEP keys of other lengths are quoted instead.
    bool bWEPHex = ptSettings->iEncrypt == 1 && (uKeyLen == 5 || uKeyLen == 13);
    // A text that cannot be quoted is refused: sent raw, it would reach the
    // device's shell, or start another line of the request.
    bool bWEP = ptSettings->iEncrypt == 1;
    bool bWPA = ptSettings->iEncrypt == 2 || ptSettings->iEncrypt == 3;
    if (!QuoteText(szSSID, sizeof szSSID) || (bWEP && !bWEPHex && !QuoteText(szKey, sizeof szKey)) ||
        (bWPA && !QuoteText(szPSK, sizeof szPSK)))
        return ERR_INVALID_ARG;
    const wxCharBuffer tRemote = strRemoteIP.mb_str(*wxConvCurrent);
    // Each field of the request ends at a line break, so one inside the address would begin a new
    // field.
    if (tRemote.data() == nullptr || std::strpbrk(tRemote.data(), "\r\n") != nullptr)
        return ERR_INVALID_ARG;
    char szEncrypt[3];
    std::snprintf(szEncrypt, sizeof szEncrypt, "%.2s", ptSettings->szTestEncrypt);
    if (std::strpbrk(szEncrypt, "\r\n") != nullptr)
        return ERR_INVALID_ARG;
    // The request is a series of NAME=value lines. EZ_Key is present even when neither WEP nor WPA
    // applies, then with nothing after the equals sign.
    std::string str = "/cgi-bin/admin/wlconn_test_start.cgi?";
    str += std::string("EZ_SSID=") + szSSID + "\n";
    str += std::string("EZ_NetworkType=") + (ptSettings->iMode == 1 ? "Infra" : "Adhoc") + "\n";
    str += "EZ_Channel=" + std::to_string((unsigned)ptSettings->wChannel) + "\n";
    str += std::string("EZ_Encrypt=") + szEncrypt + "\n";
    str += "EZ_Key=";
    if (bWEP) {
        if (bWEPHex) {
            for (size_t i = 0; i < uKeyLen; ++i) {
                char szHex[3];
                // The cast matters where char is signed: byte E9 would widen to ffffffe9 and be
                // cut to "ff".
                std::snprintf(szHex, sizeof szHex, "%02x", (unsigned char)szKey[i]);
                str += szHex;
            }
        } else {
            str += szKey;
        }
    } else if (bWPA) {
        str += szPSK;
    }
    str += "\n";
    str += std::string("EZ_RemoteIP=") + tRemote.data();
    SCODE sc = ServerManager_SendHttpCommandBlock(m_hDevice, str.c_str(), 1);
    // The request and the local key copies are overwritten before the result is looked at, so the
    // error return below is covered too.
    std::fill(str.begin(), str.end(), '\0');
    std::memset(szKey, 0, sizeof szKey);
    std::memset(szPSK, 0, sizeof szPSK);
    if (sc != S_OK)
        return sc;
    KeeperJob_Pause(tSet.dwWirelessPauseMs);

    // The device may be changing its network: ask it by its settings, not
    // through the open handle.
    TDeviceProperty tProp;
    std::memset(&tProp, 0, sizeof tProp);
    std::snprintf(tProp.szHost, sizeof tProp.szHost, "%s", (const char *)m_strIPAddress.mb_str(*wxConvCurrent));
    std::snprintf(tProp.szUser, sizeof tProp.szUser, "%s", m_params.szUserName);
    std::snprintf(tProp.szPassword, sizeof tProp.szPassword, "%s", (const char *)m_strPassword.mb_str(*wxConvCurrent));
    tProp.iHttpPort = m_params.dwHTTPPort;
    // Models whose name begins with "QG" get a fixed 5000 here in place of the configured value.
    tProp.iTimeout = std::strncmp(m_params.szModelName, "QG", 2) == 0 ? 5000 : (int32_t)tSet.dwWirelessPropertyMs;
    std::vector<char> vBuf(kReplySize);
    std::string strCode;
    uint64_t qwEnd = OSClock_GetMs() + tSet.dwWirelessBudgetMs;
    // The limit is tested after the read, so there is at least one read, and a dwWirelessReads of
    // 3 allows four in all.
    for (uint32_t uReads = 0;; ++uReads) {
        std::fill(vBuf.begin(), vBuf.end(), '\0');
        uint32_t uSize = (uint32_t)vBuf.size() - 1;
        sc = ServerManager_SendHttpCommandReadBlockEx(m_hServerController, &tProp,
                                                      "/cgi-bin/admin/wlconn_test_getresult.cgi", 0, vBuf.data(),
                                                      &uSize, (int)tSet.dwWirelessReadMs);
        strCode = sc == S_OK ? KeeperText_StatusCode(vBuf.data()) : std::string();
        // Empty, "02" and failed reads are all read again, together at most
        // dwWirelessReads times and within the budget.
        bool bAgain = sc != S_OK || vBuf[1] == '\0' || strCode == "02";
        if (!bAgain || uReads >= tSet.dwWirelessReads || OSClock_GetMs() >= qwEnd)
            break;
    }
    std::memset(tProp.szPassword, 0, sizeof tProp.szPassword);
    // Whatever ended the loop, only "00" passes; a failed last read also gives -1, not its own
    // code.
    if (strCode != "00")
        return (SCODE)-1;
    if (ptSettings->iEncrypt != 1)
        return S_OK;
    char szAuth[64], szIndex[64];
    // The test has passed by now, so a reply with fewer than three parsed fields still returns
    // S_OK and merely leaves the settings alone.
    if (KeeperText_ParseWirelessResult(vBuf.data(), szAuth, szIndex) < 3)
        return S_OK;
    const char *pszAuth = szAuth;
    if (strcasecmp(pszAuth, "Shared") == 0) {
        ptSettings->iAuthMode = 2;
        // Any mix of case sets iAuthMode, but only these three spellings are forwarded to the
        // device: "sHARED" changes the local setting alone.
        if (!std::strcmp(pszAuth, "Shared") || !std::strcmp(pszAuth, "SHARED") || !std::strcmp(pszAuth, "shared"))
            (void)ServerManager_SetParameter(m_hDevice, "wireless_authmode", pszAuth, 1);
    } else if (strcasecmp(pszAuth, "Open") == 0) {
        ptSettings->iAuthMode = 1;
        if (!std::strcmp(pszAuth, "Open") || !std::strcmp(pszAuth, "OPEN") || !std::strcmp(pszAuth, "open"))
            (void)ServerManager_SetParameter(m_hDevice, "wireless_authmode", pszAuth, 1);
    }
    const char *pszIndex = szIndex;
    // Accepts exactly one digit from 1 to 4, so "12" is ignored and "3" selects key 3.
    if (pszIndex[0] >= '1' && pszIndex[0] <= '4' && pszIndex[1] == '\0') {
        ptSettings->wKeySelect = (uint16_t)(pszIndex[0] - '0');
        (void)ServerManager_SetParameter(m_hDevice, "wireless_keyselect", pszIndex, 1);
        // The tested key goes into all four slots, so the selected index finds it whichever it is.
        // It is read from ptSettings, as the local szKey has been overwritten.
        for (int i = 1; i <= 4; ++i) {
            char szName[16];
            std::snprintf(szName, sizeof szName, "wireless_key%d", i);
            (void)ServerManager_SetParameter(m_hDevice, szName, ptSettings->szKey[0], 1);
        }
    }
    return S_OK;
}

SCODE CServerKeeper::GetWirelessChannelRange(int *piFirst, int *piLast)
{
    if (piFirst == nullptr || piLast == nullptr)
        return ERR_INVALID_ARG;
    TWirelessSettings &t = m_params.tWireless;
    // m_params doubles as a cache: once both ends are known, later calls ask the device nothing,
    // even if the range came from the fallback below.
    if (t.iFirstChannel != 0 && t.iLastChannel != 0) {
        *piFirst = t.iFirstChannel;
        *piLast = t.iLastChannel;
        return S_OK;
    }
    // Clears a half-known range so that the check after the queries can tell whether both ends
    // were found.
    t.iFirstChannel = t.iLastChannel = 0;
    std::vector<char> vBuf(512);
    int iRegion = t.iRegion;
    if (ReadCgi(m_hDevice, "/cgi-bin/admin/wlan_ch.cgi", vBuf) == S_OK) {
        KeeperText_ParseChannels(vBuf.data(), &t.iFirstChannel, &t.iLastChannel);
    } else {
        // Only when the channel CGI fails is the range derived from the wireless_domain parameter,
        // which may also change the stored region.
        char szDomain[512] = {};
        uint32_t uSize = sizeof szDomain - 1;
        SCODE sc = ServerManager_GetParameter(m_hDevice, "wireless_domain", szDomain, &uSize);
        KeeperText_RegionRange(sc == S_OK ? szDomain : "", &iRegion, &t.iFirstChannel, &t.iLastChannel);
        t.iRegion = iRegion;
    }
    // Last resort when either end is still missing: region "A" supplies the range, and the call
    // reports S_OK all the same.
    if (t.iFirstChannel <= 0 || t.iLastChannel <= 0) {
        KeeperText_RegionRange("A", &t.iRegion, &t.iFirstChannel, &t.iLastChannel);
    }
    *piFirst = t.iFirstChannel;
    *piLast = t.iLastChannel;
    return S_OK;
}
