// The keeper's typed getters and setters over its parameter block. Setters
// change only the device handle's cache; the apply sends the changes.
#include <string.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "CNetworkKeeper.h"
#include "DDNSGetterSetter.h"
#include "NX2Utility.h"
#include "ServerKeeper.h"
#include "oslayer/OSUtil.h"

namespace {

// The last step of the plain text getters: it widens the 8-bit field into a local string and hands
// that over through CopyString. The null check here serves the getters that pass their pointer
// straight on without testing it.
SCODE GetText(const char *psz, wxString *pstr)
{
    if (pstr == nullptr)
        return ERR_INVALID_ARG;
    wxString str;
    CharToWxString(psz, str);
    CServerKeeper::CopyString(*pstr, str);
    return S_OK;
}

// The 8-bit text of a wide one with at most uLimit bytes; false when it does not fit or convert.
bool ToChar(const wxString &str, std::string *pstrOut, size_t uLimit)
{
    // One byte more than the limit, so a text of exactly uLimit bytes still has its terminator.
    // Callers pass the field's size less one.
    std::string strBuf(uLimit + 1, '\0');
    if (WxStringToChar(str, &strBuf[0], uLimit) != 0)
        return false;
    pstrOut->assign(strBuf.c_str());
    // Passwords and keys pass through here too, so the scratch buffer is cleared before its memory
    // is released.
    explicit_bzero(&strBuf[0], strBuf.size());
    return true;
}

// A text field of a record is terminated within its width.
bool Terminated(const char *psz, size_t uSize)
{
    // The search is bounded by the field's width, so a field without a terminator is reported and
    // never read past its end.
    return std::memchr(psz, '\0', uSize) != nullptr;
}

}  // namespace

// Writes one text to the handle's cache and, only when that succeeds, to the parameter block, so a
// refused value leaves the block as it was. pszField must have room for uLimit + 1 bytes. A text
// that is too long or cannot be converted is refused before the handle is touched.
SCODE CServerKeeper::SetText(const char *pszName, const wxString &str, char *pszField, size_t uLimit)
{
    std::string strValue;
    if (!ToChar(str, &strValue, uLimit))
        return ERR_INVALID_ARG;
    SCODE sc = aux_SetParameter(pszName, strValue.c_str());
    if (sc == S_OK)
        OSString_Copy(pszField, strValue.c_str(), uLimit + 1);
    // The PPPoE password comes this way as well, so the local copy is cleared whether or not the
    // write succeeded.
    explicit_bzero(&strValue[0], strValue.size());
    return sc;
}

// --- Network settings ---

SCODE CServerKeeper::GetNetworkType(uint16_t *pwType) const
{
    if (pwType == nullptr)
        return ERR_INVALID_ARG;
    *pwType = m_params.wNetworkType;
    return S_OK;
}

SCODE CServerKeeper::SetNetworkType(unsigned uType)
{
    // Only 0 (LAN) and 1 (PPPoE) exist; anything else must stop here, because the writes below
    // would send every non-zero value as PPPoE.
    if (uType > 1)
        return ERR_INVALID_ARG;
    m_params.wNetworkType = (uint16_t)uType;
    // The same choice is spelled by protocol: the current one takes the words, the other takes
    // digits. Type 1 goes out as "pppoe" or as "1".
    if (m_bCurrentProtocol)
        aux_SetParameter("network_type", uType == 0 ? "lan" : "pppoe");
    else
        aux_SetParameter("network_type", uType == 0 ? "0" : "1");
    return S_OK;
}

SCODE CServerKeeper::GetResetIP(int *pbReset) const
{
    if (pbReset == nullptr)
        return ERR_INVALID_ARG;
    *pbReset = m_params.bResetIP;
    return S_OK;
}

SCODE CServerKeeper::SetResetIP(int bReset)
{
    // Any non-zero argument becomes 1 before it is stored and formatted. The block takes the flag
    // first, so unlike in SetText it holds the new value even when a later step fails.
    m_params.bResetIP = bReset ? 1 : 0;
    char sz[8];
    if (aux_FormatBool(m_params.bResetIP, sz) != 0)
        return ERR_KEEPER_BAD_BOOLEAN;
    return aux_SetParameter("network_resetip", sz);
}

SCODE CServerKeeper::SetIPAddress(const wxString &str)
{
    return SetText("network_ipaddress", str, m_params.szIPAddress, sizeof m_params.szIPAddress - 1);
}

SCODE CServerKeeper::SetSubnetMask(const wxString &str)
{
    return SetText("network_subnet", str, m_params.szSubnetMask, sizeof m_params.szSubnetMask - 1);
}

SCODE CServerKeeper::SetRouter(const wxString &str)
{
    return SetText("network_router", str, m_params.szRouter, sizeof m_params.szRouter - 1);
}

SCODE CServerKeeper::SetDNS1(const wxString &str)
{
    return SetText("network_dns1", str, m_params.szDNS1, sizeof m_params.szDNS1 - 1);
}

SCODE CServerKeeper::SetDNS2(const wxString &str)
{
    return SetText("network_dns2", str, m_params.szDNS2, sizeof m_params.szDNS2 - 1);
}

SCODE CServerKeeper::GetIPAddress(wxString *pstr) const
{
    return GetText(m_params.szIPAddress, pstr);
}

SCODE CServerKeeper::GetSubnetMask(wxString *pstr) const
{
    return GetText(m_params.szSubnetMask, pstr);
}

SCODE CServerKeeper::GetRouter(wxString *pstr) const
{
    return GetText(m_params.szRouter, pstr);
}

SCODE CServerKeeper::GetDNS1(wxString *pstr) const
{
    return GetText(m_params.szDNS1, pstr);
}

SCODE CServerKeeper::GetDNS2(wxString *pstr) const
{
    return GetText(m_params.szDNS2, pstr);
}

SCODE CServerKeeper::GetMacAddressText(wxString *pstr) const
{
    if (pstr == nullptr)
        return ERR_INVALID_ARG;
    char sz[32] = {};
    CNetworkKeeper::MacToString(m_params.abyMAC, true, sz);
    return GetText(sz, pstr);
}

SCODE CServerKeeper::GetHTTPPort(int *piPort) const
{
    if (piPort == nullptr)
        return ERR_INVALID_ARG;
    *piPort = m_params.dwHTTPPort;
    return S_OK;
}

SCODE CServerKeeper::GetAccessHTTPPort(int *piPort) const
{
    // A non-zero alternate port takes precedence: alternate 8080 with main port 80 gives 8080,
    // alternate 0 gives 80.
    if (piPort == nullptr)
        return ERR_INVALID_ARG;
    *piPort = m_params.dwAlternateHTTPPort != 0 ? m_params.dwAlternateHTTPPort : m_params.dwHTTPPort;
    return S_OK;
}

// Changes whichever port GetAccessHTTPPort reports, so the two must keep the same test. A device
// whose alternate port is 0 has its main port changed; this method never switches an alternate
// port on.
SCODE CServerKeeper::SetAccessHTTPPort(int iPort)
{
    char sz[16];
    std::snprintf(sz, sizeof sz, "%u", (unsigned)iPort);
    if (m_params.dwAlternateHTTPPort != 0) {
        m_params.dwAlternateHTTPPort = iPort;
        return aux_SetParameter("network_http_alternateport", sz);
    }
    m_params.dwHTTPPort = iPort;
    return aux_SetParameter("network_http_port", sz);
}

SCODE CServerKeeper::GetStreamingPorts(int *piRTSP, int *piVideo, int *piAudio) const
{
    // Each output is optional, so a caller can ask for a single port.
    if (piRTSP != nullptr)
        *piRTSP = m_params.dwRTSPPort;
    if (piVideo != nullptr)
        *piVideo = m_params.dwRTPVideoPort;
    if (piAudio != nullptr)
        *piAudio = m_params.dwRTPAudioPort;
    return S_OK;
}

SCODE CServerKeeper::SetStreamingPorts(int iRTSP, int iVideo, int iAudio)
{
    const struct {
        const char *pszName;
        int iPort;
    } k[] = {{"network_rtsp_port", iRTSP}, {"network_rtp_videoport", iVideo}, {"network_rtp_audioport", iAudio}};
    for (const auto &e : k) {
        // Zero means "leave this port alone": (554, 0, 0) writes only the RTSP port.
        if (e.iPort == 0)
            continue;
        char sz[16];
        std::snprintf(sz, sizeof sz, "%u", (unsigned)e.iPort);
        aux_SetParameter(e.pszName, sz);
    }
    return S_OK;
}

// --- System, time and identity ---

SCODE CServerKeeper::GetHostName(wxString *pstr) const
{
    if (pstr == nullptr)
        return ERR_INVALID_ARG;
    // The field holds the device's own bytes: UTF-8 on the current protocol, the C library's
    // locale encoding otherwise. SetHostName must encode by the same rule, or names outside ASCII
    // would not survive the round trip.
    wxString str =
        m_bCurrentProtocol ? wxString::FromUTF8(m_params.szHostName) : wxString(m_params.szHostName, wxConvLibc);
    CopyString(*pstr, str);
    return S_OK;
}

SCODE CServerKeeper::SetHostName(const wxString &str)
{
    // A first check in characters; the limit in bytes follows after the conversion. 128 letters of
    // two UTF-8 bytes each pass here but make 256 bytes, and are refused below.
    if (str.length() > 128)
        return ERR_INVALID_ARG;
    wxScopedCharBuffer tBuf = m_bCurrentProtocol ? str.utf8_str() : str.mb_str(wxConvLibc);
    // A failed conversion shows as a null buffer or as an empty one from a non-empty text. An
    // empty name that was really given is told apart from that and goes through.
    if (tBuf.data() == nullptr || (tBuf.length() == 0 && !str.empty()) || tBuf.length() >= sizeof m_params.szHostName)
        return ERR_INVALID_ARG;
    SCODE sc = aux_SetParameter("system_hostname", tBuf.data());
    if (sc == S_OK)
        OSString_Copy(m_params.szHostName, tBuf.data(), sizeof m_params.szHostName);
    return sc;
}

// Only stores the new password and raises the flag that IsRootPasswordChanged reports; nothing
// goes to the handle here. szPassword is left alone, so GetPassword still returns the old one. The
// limit is the field's 64 bytes; the shorter one from GetMaxPasswordLength is for the caller to
// apply.
SCODE CServerKeeper::SetRootPassword(const wxString &str)
{
    std::string strValue;
    if (!ToChar(str, &strValue, sizeof m_params.szNewRootPassword - 1))
        return ERR_INVALID_ARG;
    OSString_Copy(m_params.szNewRootPassword, strValue.c_str(), sizeof m_params.szNewRootPassword);
    explicit_bzero(&strValue[0], strValue.size());
    m_bRootPasswordChanged = 1;
    return S_OK;
}

SCODE CServerKeeper::GetPassword(wxString *pstr) const
{
    return GetText(m_params.szPassword, pstr);
}

int CServerKeeper::SetDateTime(int iMode, const wxString &strDate, const wxString &strTime)
{
    // The mode is stored whatever follows. Only manual mode (2) takes the two texts; for any other
    // mode -1 comes back with date and time untouched, so -1 does not mean the mode was lost.
    m_params.iTimeMode = iMode;
    if (iMode != 2)
        return -1;
    if (WxStringToChar(strDate, m_params.szDate, sizeof m_params.szDate - 1) != 0 ||
        WxStringToChar(strTime, m_params.szTime, sizeof m_params.szTime - 1) != 0)
        return ERR_INVALID_ARG;
    return 0;
}

SCODE CServerKeeper::GetDeviceFlags(uint16_t *pwFlags) const
{
    if (pwFlags == nullptr)
        return ERR_INVALID_ARG;
    *pwFlags = m_params.wDeviceFlags;
    return S_OK;
}

// --- PPPoE, UPnP and DDNS ---

SCODE CServerKeeper::SetPPPoEUser(const wxString &str)
{
    return SetText("network_pppoe_user", str, m_params.szPPPoEUser, sizeof m_params.szPPPoEUser - 1);
}

SCODE CServerKeeper::SetPPPoEPassword(const wxString &str)
{
    return SetText("network_pppoe_pass", str, m_params.szPPPoEPassword, sizeof m_params.szPPPoEPassword - 1);
}

SCODE CServerKeeper::GetPPPoEUser(wxString *pstr) const
{
    return GetText(m_params.szPPPoEUser, pstr);
}

SCODE CServerKeeper::GetPPPoEPassword(wxString *pstr) const
{
    return GetText(m_params.szPPPoEPassword, pstr);
}

int CServerKeeper::IsPPPoEAccountChanged(const wxString &strUser, const wxString &strPassword) const
{
    wxString strCachedUser, strCachedPassword;
    CharToWxString(m_params.szPPPoEUser, strCachedUser);
    CharToWxString(m_params.szPPPoEPassword, strCachedPassword);
    // The cached account is widened and compared with the full typed text, so an entry too long
    // for its field counts as changed instead of matching a cut copy. A difference in either part
    // gives 1.
    int iChanged = (strUser == strCachedUser && strPassword == strCachedPassword) ? 0 : 1;
    // The widened password is a second copy outside the block, so it is cleared before the string
    // is released.
    WipeWxString(strCachedPassword);
    return iChanged;
}

SCODE CServerKeeper::IsUPnPPortForwardingSupported(int *pb) const
{
    if (pb == nullptr)
        return ERR_INVALID_ARG;
    *pb = m_params.bUPnPPortForwardingSupported;
    return S_OK;
}

SCODE CServerKeeper::GetUPnPPortForwarding(int *pb) const
{
    if (pb == nullptr)
        return ERR_INVALID_ARG;
    *pb = m_params.bUPnPPortForwarding;
    return S_OK;
}

SCODE CServerKeeper::SetUPnPPortForwarding(int bEnable)
{
    m_params.bUPnPPortForwarding = bEnable ? 1 : 0;
    // This parameter is written as plain "1" or "0", without aux_FormatBool, which SetResetIP and
    // SetDDNSEnable use for theirs.
    return aux_SetParameter("upnpportforwarding_enable", bEnable ? "1" : "0");
}

bool CServerKeeper::IsCustomDDNSAllowed() const
{
    const char *psz = m_params.szModelName;
    // The third character of the model name decides: '2' or '3' there rules a custom server out. A
    // name shorter than three characters yields a zero byte and so counts as allowed.
    const char ch = std::strlen(psz) >= 3 ? psz[2] : '\0';
    return ch != '2' && ch != '3';
}

SCODE CServerKeeper::SetDDNSEnable(int bEnable)
{
    m_params.bDDNSEnabled = bEnable ? 1 : 0;
    char sz[8];
    if (aux_FormatBool(m_params.bDDNSEnabled, sz) != 0)
        return ERR_KEEPER_BAD_BOOLEAN;
    return aux_SetParameter("ddns_enable", sz);
}

SCODE CServerKeeper::GetDDNSInfo(int *pbEnabled, wxString *pstrProvider, wxString *pstrServer, wxString *pstrHostName,
                                 wxString *pstrUserNameOrEmail, wxString *pstrPasswordOrKey) const
{
    const TServerKeeperParams &p = m_params;
    if (pbEnabled != nullptr)
        *pbEnabled = p.bDDNSEnabled;
    // Without the current protocol, a custom server is reported as "24" whatever provider text is
    // stored. SetDDNSInfo takes the same "24" for a custom server, so the value can be passed back
    // unchanged.
    if (pstrProvider != nullptr)
        GetText(!m_bCurrentProtocol && p.bDDNSCustomServer ? "24" : p.szDDNSProvider, pstrProvider);
    if (pstrServer != nullptr)
        GetText(p.szDDNSServer, pstrServer);
    if (pstrHostName != nullptr)
        GetText(p.szDDNSHostName, pstrHostName);
    if (pstrUserNameOrEmail != nullptr)
        GetText(p.szDDNSUserNameOrEmail, pstrUserNameOrEmail);
    if (pstrPasswordOrKey != nullptr)
        GetText(p.szDDNSPasswordOrKey, pstrPasswordOrKey);
    return S_OK;
}

SCODE CServerKeeper::SetDDNSInfo(int bEnable, const wxString &strProvider, const wxString &strServer,
                                 const wxString &strHostName, const wxString &strUserNameOrEmail,
                                 const wxString &strPasswordOrKey)
{
    if (m_pDDNSSetter == nullptr)
        return ERR_NOT_SUPPORTED;
    TServerKeeperParams &p = m_params;
    // Every text must fit its field before anything changes: a cut value is one the person did not type.
    std::string strProv, strSrv, strHost, strUser, strKey;
    if (!ToChar(strProvider, &strProv, sizeof p.szDDNSProvider - 1) ||
        !ToChar(strServer, &strSrv, sizeof p.szDDNSServer - 1) ||
        !ToChar(strHostName, &strHost, sizeof p.szDDNSHostName - 1) ||
        !ToChar(strUserNameOrEmail, &strUser, sizeof p.szDDNSUserNameOrEmail - 1) ||
        !ToChar(strPasswordOrKey, &strKey, sizeof p.szDDNSPasswordOrKey - 1))
        return ERR_INVALID_ARG;
    SCODE scFirst = S_OK;
    // Remembers the first refusal and lets the remaining setters run, so one refused write does
    // not hold back the others.
    auto Keep = [&scFirst](SCODE sc) {
        if (scFirst == S_OK && sc != S_OK)
            scFirst = sc;
    };
    Keep(m_pDDNSSetter->SetEnable(bEnable == 1 ? 1 : 0));
    // The provider text selects the setter's kind, and only "24" also sends the server text. A
    // text that matches none of these writes no provider, though the block still takes it below.
    if (strProv == "5")
        Keep(m_pDDNSSetter->SetProvider(DDNS_KIND_KESTRO8));
    else if (strProv == "24")
        Keep(m_pDDNSSetter->SetServer(DDNS_KIND_CUSTOM_SERVER, strSrv));
    else if (strProv == "26")
        Keep(m_pDDNSSetter->SetProvider(DDNS_KIND_PWXAN));
    else if (strProv == "1")
        Keep(m_pDDNSSetter->SetProvider(DDNS_KIND_DYNDNS_DYNAMIC));
    else if (strProv == "2")
        Keep(m_pDDNSSetter->SetProvider(DDNS_KIND_DYNDNS_CUSTOM));
    Keep(m_pDDNSSetter->SetHostName(strHost));
    Keep(m_pDDNSSetter->SetUserNameOrEmail(strUser));
    Keep(m_pDDNSSetter->SetPasswordOrKey(strKey));
    // The other writes stand even after a refusal, so the copy follows them.
    p.bDDNSEnabled = bEnable;
    // These copies cannot cut anything: each text was checked above against the size of the same
    // field.
    OSString_Copy(p.szDDNSProvider, strProv.c_str(), sizeof p.szDDNSProvider);
    OSString_Copy(p.szDDNSServer, strSrv.c_str(), sizeof p.szDDNSServer);
    OSString_Copy(p.szDDNSHostName, strHost.c_str(), sizeof p.szDDNSHostName);
    OSString_Copy(p.szDDNSUserNameOrEmail, strUser.c_str(), sizeof p.szDDNSUserNameOrEmail);
    OSString_Copy(p.szDDNSPasswordOrKey, strKey.c_str(), sizeof p.szDDNSPasswordOrKey);
    explicit_bzero(&strKey[0], strKey.size());
    return scFirst;
}

// --- Wireless ---

SCODE CServerKeeper::GetWirelessSettings(TWirelessSettings *ptOut) const
{
    if (ptOut == nullptr)
        return ERR_INVALID_ARG;
    *ptOut = m_params.tWireless;
    return S_OK;
}

SCODE CServerKeeper::SetWirelessSettings(const TWirelessSettings *ptIn)
{
    if (ptIn == nullptr)
        return ERR_INVALID_ARG;
    TWirelessSettings &w = m_params.tWireless;
    const TWirelessSettings &r = *ptIn;
    // These texts are later handed on as C strings, so a missing terminator would let a read run
    // on into the next field.
    bool bTexts = Terminated(r.szSSID, sizeof r.szSSID) && Terminated(r.szPreSharedKey, sizeof r.szPreSharedKey);
    for (const auto &k : r.szKey)
        bTexts = bTexts && Terminated(k, sizeof k);
    if (!bTexts)
        return ERR_INVALID_ARG;
    // The row is the key format and the column the device's spelling style less one: hexadecimal
    // with style 2 is kFormat[0][1], "hex". kAuth is read the same way, with the mode less one as
    // its row.
    static const char *const kFormat[2][3] = {{"HEX", "hex", "Hex"}, {"ASCII", "ascii", "Ascii"}};
    static const char *const kAuth[3][3] = {
        {"OPEN", "open", "Open"}, {"SHARED", "shared", "Shared"}, {"AUTO", "auto", "Auto"}};
    // The device's spellings are known only from its load; an unknown one would send an empty text.
    if (r.iEncrypt == 1 && (w.iKeyFormatStyle < 1 || w.iKeyFormatStyle > 3 ||
                            (r.iAuthMode >= 1 && r.iAuthMode <= 3 && (w.iAuthModeStyle < 1 || w.iAuthModeStyle > 3))))
        return ERR_INVALID_ARG;

    // These four fields describe how the device spells its values, so they are saved before the
    // record is overwritten and the caller's versions are ignored. Everything else comes from the
    // caller, including the region and channel range; start from a GetWirelessSettings copy to
    // keep them.
    const int iKeyFormatStyle = w.iKeyFormatStyle, iAuthModeStyle = w.iAuthModeStyle;
    const uint8_t bKeyLengthInBits = w.bKeyLengthInBits, bEncryptYesNo = w.bEncryptYesNo;
    // The block takes the new settings before the first write, so it holds them even if the
    // controller then refuses one.
    w = r;
    w.iKeyFormatStyle = iKeyFormatStyle;
    w.iAuthModeStyle = iAuthModeStyle;
    w.bKeyLengthInBits = bKeyLengthInBits;
    w.bEncryptYesNo = bEncryptYesNo;

    SCODE scFirst = S_OK;
    auto Set = [&](const char *pszName, const char *pszValue) {
        SCODE sc = aux_SetParameter(pszName, pszValue);
        if (scFirst == S_OK && sc != S_OK)
            scFirst = sc;
    };
    char sz[32];
    Set("wireless_ssid", w.szSSID);
    // Any mode other than 1 is treated as ad hoc. The channel is written only in that case; an
    // infrastructure setup leaves the handle's channel as it was.
    if (w.iMode == 1) {
        Set("wireless_wlmode", m_bCurrentProtocol ? "Infra" : "0");
    } else {
        Set("wireless_wlmode", m_bCurrentProtocol ? "Adhoc" : "1");
        std::snprintf(sz, sizeof sz, "%d", (int)w.wChannel);
        Set("wireless_channel", sz);
    }
    if (w.iEncrypt == 1) {
        Set("wireless_encrypt", bEncryptYesNo ? "YES" : "1");
        // A 64-bit key goes out as "64bit" or "64", depending on the form the device itself uses.
        std::snprintf(sz, sizeof sz, bKeyLengthInBits ? "%dbit" : "%d", (int)w.wKeyLength);
        Set("wireless_keylength", sz);
        std::snprintf(sz, sizeof sz, "%d", (int)w.wKeySelect);
        Set("wireless_keyselect", sz);
        // Parameter names count from 1, the array from 0: szKey[0] goes to "wireless_key1". All
        // four keys are sent, not just the selected one.
        for (unsigned i = 0; i < 4; ++i) {
            std::snprintf(sz, sizeof sz, "wireless_key%u", i + 1);
            Set(sz, w.szKey[i]);
        }
        // Any format other than 1 counts as ASCII. The style was checked to be 1 to 3 for WEP
        // before anything changed, so the column stays within the table.
        Set("wireless_keyformat", kFormat[w.iKeyFormat == 1 ? 0 : 1][iKeyFormatStyle - 1]);
        // A mode outside 1 to 3 writes nothing, which is why the check above asks for a known
        // style only when the mode is in that range.
        if (w.iAuthMode >= 1 && w.iAuthMode <= 3)
            Set("wireless_authmode", kAuth[w.iAuthMode - 1][iAuthModeStyle - 1]);
    } else if (w.iEncrypt == 2 || w.iEncrypt == 3) {
        // WPA modes are written as digits even on a device that uses "YES" and "NO"; that flag
        // matters only for WEP and for no encryption.
        Set("wireless_encrypt", w.iEncrypt == 2 ? "2" : "3");
        Set("wireless_presharedkey", w.szPreSharedKey);
        // An algorithm other than 1, 2 or 4 ends the call with -1, in place of any earlier
        // refusal. By then the block and the writes above have already been changed.
        if (w.iAlgorithm == 1)
            Set("wireless_algorithm", "TKIP");
        else if (w.iAlgorithm == 2)
            Set("wireless_algorithm", "AES");
        else if (w.iAlgorithm != 4)  // 4: the device has no choice to write
            return -1;
    } else {
        // Only the encryption switch is written here; keys already in the handle's cache are not
        // cleared.
        Set("wireless_encrypt", bEncryptYesNo ? "NO" : "0");
    }
    return scFirst;
}
