// The setup pages' keys over the device keeper.
#include "DataProvider.h"

#include <wx/datetime.h>
#include <wx/intl.h>

#include <cstdlib>
#include <cstring>

#include "DDNSGetterSetter.h"
#include "NX2App.h"
#include "NX2Prompt.h"
#include "NX2Utility.h"

namespace {

// The index is the device's time mode, used in both directions by SetValue and GetValue, so the
// order must not change, and the names must equal the resource names of the radio buttons.
const char *const kTimeModeNames[] = {"m_radioBtnSystem_DateTime_Keep", "m_radioBtnSystem_DateTime_Sync",
                                      "m_radioBtnSystem_DateTime_Manual", "m_radioBtnSystem_DateTime_Auto"};

wxString Number(int i)
{
    return wxString::Format("%u", (unsigned)i);
}

// The decimal number the text begins with.
long Leading(const wxString &str)
{
    // Conversion stops at the first character that is no digit, so "128 bits" gives 128, and a
    // text without a leading number gives 0. The temporary UTF-8 buffer lives until the call has
    // returned.
    return std::strtol(str.utf8_str().data(), nullptr, 10);
}

wxString Text(const char *psz)
{
    wxString str;
    CharToWxString(psz, str);
    return str;
}

// Into an 8-bit field of uLimit bytes; a text that does not fit leaves it.
void Store(const wxString &str, char *pszField, size_t uLimit)
{
    WxStringToChar(str, pszField, uLimit);
}

}  // namespace

// The domain without its leading dot: a suffix ".a.b" becomes "a.b". SetValue puts the dot back
// when the domain is saved.
wxString DataProvider_Kestro8Domain()
{
    wxString str = wxString::FromUTF8(DDNSFamily_GetKestro8DomainSuffix().c_str());
    return str.StartsWith(".") ? str.Mid(1) : str;
}

// A null keeper is accepted; SetValue then does nothing and GetValue gives empty texts.
DataProvider::DataProvider(CServerKeeper *pKeeper, CNX2App *pApp)
    : m_pKeeper(pKeeper), m_pApp(pApp), m_bDDNSEnable(0), m_iTimeMode(0)
{
    std::memset(&m_tWireless, 0, sizeof m_tWireless);
    // Has to follow the memset. No wireless key changes this field later, so the record goes to
    // the keeper with what was asked here.
    m_tWireless.bKeyLengthInBits = m_pKeeper != nullptr && m_pKeeper->IsKeyLengthInBits() ? 1 : 0;
}

DataProvider::~DataProvider()
{
    WipeWxString(m_strDDNSPassword);
    // Writing through a volatile pointer keeps the compiler from dropping the stores to an object
    // that is about to end, so the wireless keys do not stay in freed memory.
    volatile char *p = reinterpret_cast<volatile char *>(&m_tWireless);
    for (size_t i = 0; i < sizeof m_tWireless; ++i) {
        p[i] = 0;
    }
}

// Some keys go straight to the keeper; date and time, DDNS and wireless fields are gathered in
// members until their batch key arrives. The keys of a group therefore have to come before its
// batch key. A key without a case is ignored and gives 0.
int DataProvider::SetValue(int iKey, const wxString &strValue)
{
    if (m_pKeeper == nullptr) {
        return 0;
    }
    CServerKeeper &k = *m_pKeeper;
    switch (iKey) {
    case KEY_HOSTNAME: {
        SCODE sc = k.SetHostName(strValue);
        // The message is shown here because CDataBinder::SaveData ignores the returned code.
        if (sc != 0) {
            NX2_Prompt(_("Hostname setting error! Please check your input."), _("Hostname Setting Error"), wxOK);
        }
        return (int)sc;
    }
    case KEY_ROOT_PASSWORD: {
        SCODE sc = k.SetRootPassword(strValue);
        if (sc != 0) {
            NX2_Prompt(_("Root password setting error! Please check your input."), _("Root Password Setting Error"),
                       wxOK);
        }
        return (int)sc;
    }
    case KEY_TIME_MODE:
        for (int i = 0; i < 4; ++i) {
            if (strValue == kTimeModeNames[i]) {
                k.SetTimeMode(i);
                // Remembered for KEY_DATETIME_BATCH, so the mode has to be saved before that key.
                m_iTimeMode = i;
                return 0;
            }
        }
        return -1;
    case KEY_DATE: m_strDate = strValue; return 0;
    case KEY_TIME: m_strTime = strValue; return 0;
    case KEY_DATETIME_BATCH:
        // Only mode 2, the manual button, sends the gathered date and time; in the other modes
        // they are dropped.
        if (m_iTimeMode == 2) {
            k.SetDateTime(2, m_strDate, m_strTime);
        }
        return 0;
    case KEY_PPPOE_USER:
        // The PPPoE keys select network type 1, the address and DHCP keys type 0, and the last one
        // saved wins. The bindings of the way not chosen must therefore be skipped, or they switch
        // the type back.
        k.SetNetworkType(1);
        k.SetPPPoEUser(strValue);
        return 0;
    case KEY_PPPOE_PASSWORD:
        k.SetNetworkType(1);
        k.SetPPPoEPassword(strValue);
        return 0;
    case KEY_IP_ADDRESS:
        k.SetNetworkType(0);
        k.SetIPAddress(strValue);
        return 0;
    case KEY_SUBNET_MASK: k.SetSubnetMask(strValue); return 0;
    case KEY_ROUTER: k.SetRouter(strValue); return 0;
    case KEY_DNS1: k.SetDNS1(strValue); return 0;
    case KEY_DNS2: k.SetDNS2(strValue); return 0;
    case KEY_DHCP:
        k.SetNetworkType(0);
        k.SetResetIP(strValue == "TRUE" ? 1 : 0);
        return 0;
    case KEY_HTTP_PORT: k.SetAccessHTTPPort((int)Leading(strValue)); return 0;
    // Each of the three port keys fills its own argument and passes 0 for the other two. A text
    // without a leading number gives 0 as well.
    case KEY_RTSP_PORT: k.SetStreamingPorts((int)Leading(strValue), 0, 0); return 0;
    case KEY_RTP_VIDEO_PORT: k.SetStreamingPorts(0, (int)Leading(strValue), 0); return 0;
    case KEY_RTP_AUDIO_PORT: k.SetStreamingPorts(0, 0, (int)Leading(strValue)); return 0;
    case KEY_UPNP_PORT_FORWARDING:
        k.SetUPnPPortForwarding(strValue == "m_radioBtnAutoUPnPPortForwarding" ? 1 : 0);
        return 0;
    case KEY_DDNS_HOSTNAME:
        m_strDDNSHost = strValue;
        // The domain is appended only if it has already arrived, so it must be bound before the
        // host name. With ".a.b" stored, "cam" becomes "cam.a.b"; without a domain the text is
        // kept as typed.
        if (!m_strDDNSDomain.empty()) {
            m_strDDNSHost += m_strDDNSDomain;
        }
        return 0;
    case KEY_DDNS_DOMAIN: m_strDDNSDomain = strValue.StartsWith(".") ? strValue : "." + strValue; return 0;
    case KEY_DDNS_USER: m_strDDNSUser = strValue; return 0;
    case KEY_DDNS_PASSWORD: m_strDDNSPassword = strValue; return 0;
    case KEY_DDNS_SERVER: m_strDDNSServer = strValue; return 0;
    // The value is a radio button's name; any name but the first counts as the custom provider,
    // "24". GetValue turns the number back into a button.
    case KEY_DDNS_PROVIDER: m_strDDNSProvider = strValue == "m_radioBtnDDNS_ProviderKestro8" ? "5" : "24"; return 0;
    case KEY_DDNS_ENABLE: m_bDDNSEnable = strValue == "TRUE" ? 1 : 0; return 0;
    case KEY_DDNS_BATCH:
        if (m_bDDNSEnable != 0) {
            k.SetDDNSInfo(m_bDDNSEnable, m_strDDNSProvider, m_strDDNSServer, m_strDDNSHost, m_strDDNSUser,
                          m_strDDNSPassword);
        } else {
            // When DDNS is off only the flag is passed on, and the other gathered fields are not
            // sent.
            k.SetDDNSEnable(0);
        }
        return 0;
    default:
        // Relies on the wireless keys being numbered without foreign keys between KEY_WLAN_SSID
        // and KEY_WLAN_BATCH; GetValue uses the same range.
        if (iKey >= KEY_WLAN_SSID && iKey <= KEY_WLAN_BATCH) {
            return SetWireless(iKey, strValue);
        }
        return 0;
    }
}

// Collects the wireless page in m_tWireless, and only KEY_WLAN_BATCH passes it on. A word that is
// not recognised gives -1 and leaves the field at its former value. The keeper is not null here,
// as SetValue has checked it.
int DataProvider::SetWireless(int iKey, const wxString &strValue)
{
    TWirelessSettings &w = m_tWireless;
    switch (iKey) {
    case KEY_WLAN_SSID: Store(strValue, w.szSSID, 32); return 0;
    // The choices save their displayed text, so the words are compared in translated form, here
    // and below. Everything but the Ad-Hoc word counts as 1.
    case KEY_WLAN_MODE: w.iMode = strValue == _("Ad-Hoc") ? 2 : 1; return 0;
    case KEY_WLAN_CHANNEL: w.wChannel = (uint16_t)Leading(strValue); return 0;
    case KEY_WLAN_SECURITY: {
        // The position in the table is the value of iEncrypt: "WPA-PSK" is stored as 2.
        // wxGetTranslation is called at run time because the words come from an array.
        const char *const apsz[] = {"None", "WEP", "WPA-PSK", "WPA2-PSK"};
        for (int i = 0; i < 4; ++i) {
            if (strValue == wxGetTranslation(apsz[i])) {
                w.iEncrypt = i;
                return 0;
            }
        }
        return -1;
    }
    case KEY_WLAN_AUTH_MODE:
        if (strValue == _("Open")) {
            w.iAuthMode = 1;
        } else if (strValue == _("Shared")) {
            w.iAuthMode = 2;
        } else if (strValue == _("Auto")) {
            w.iAuthMode = 3;
        } else {
            return -1;
        }
        return 0;
    // The item's text has to begin with the number in every language: "64 bits" is stored as 64.
    case KEY_WLAN_KEY_LENGTH: w.wKeyLength = (uint16_t)Leading(strValue); return 0;
    case KEY_WLAN_KEY_FORMAT:
        if (strValue == _("HEX")) {
            w.iKeyFormat = 1;
        } else if (strValue == _("ASCII")) {
            w.iKeyFormat = 2;
        } else {
            return -1;
        }
        return 0;
    case KEY_WLAN_WEP_KEY1:
    case KEY_WLAN_WEP_KEY2:
    case KEY_WLAN_WEP_KEY3:
    // The four key numbers must be consecutive, since the difference is the array index:
    // KEY_WLAN_WEP_KEY3 goes to szKey[2].
    case KEY_WLAN_WEP_KEY4: Store(strValue, w.szKey[iKey - KEY_WLAN_WEP_KEY1], 26); return 0;
    case KEY_WLAN_PRESHARED_KEY: Store(strValue, w.szPreSharedKey, 64); return 0;
    case KEY_WLAN_ALGORITHM:
        if (strValue == _("TKIP")) {
            w.iAlgorithm = 1;
        } else if (strValue == _("AES")) {
            w.iAlgorithm = 2;
        } else {
            return -1;
        }
        return 0;
    case KEY_WLAN_DEFAULT_KEY:
        for (int i = 1; i <= 4; ++i) {
            // The buttons are numbered from 1 and so is wKeySelect: "m_radioBtnKey3" gives 3.
            if (strValue == wxString::Format("m_radioBtnKey%d", i)) {
                w.wKeySelect = (uint16_t)i;
                return 0;
            }
        }
        return -1;
    case KEY_WLAN_BATCH: m_pKeeper->SetWirelessSettings(&m_tWireless); return 0;
    default: return 0;
    }
}

// Answers from the keeper, not from the gathered members, so a value waiting for its batch key is
// not seen here yet.
wxString DataProvider::GetValue(int iKey)
{
    if (m_pKeeper == nullptr) {
        return wxString();
    }
    CServerKeeper &k = *m_pKeeper;
    wxString str;
    switch (iKey) {
    case KEY_HOSTNAME: k.GetHostName(&str); return str;
    case KEY_ROOT_PASSWORD:
    // Both boxes get the same text, so they agree after loading if nobody edits them.
    case KEY_ROOT_PASSWORD_CONFIRM: k.GetPassword(&str); return str;
    case KEY_TIME_MODE: {
        int i = k.GetTimeMode();
        // A mode outside the table gives a name that is none of the four, so LoadData switches on
        // none of them.
        return i >= 0 && i < 4 ? wxString(kTimeModeNames[i]) : wxString("NULL");
    }
    // This is the local time of the computer, not the device's clock.
    case KEY_TIME: return wxDateTime::Now().Format("%H:%M:%S");
    case KEY_PPPOE_USER: k.GetPPPoEUser(&str); return str;
    case KEY_PPPOE_PASSWORD: k.GetPPPoEPassword(&str); return str;
    case KEY_IP_ADDRESS: k.GetIPAddress(&str); return str;
    case KEY_SUBNET_MASK: k.GetSubnetMask(&str); return str;
    case KEY_ROUTER: k.GetRouter(&str); return str;
    case KEY_DNS1: k.GetDNS1(&str); return str;
    case KEY_DNS2: k.GetDNS2(&str); return str;
    case KEY_DHCP: {
        // Starts at 0 so that the answer is FALSE if the call does not set it; the port and DDNS
        // numbers below start at 0 for the same reason.
        int b = 0;
        k.GetResetIP(&b);
        return b == 1 ? "TRUE" : "FALSE";
    }
    case KEY_HTTP_PORT: {
        int i = 0;
        k.GetAccessHTTPPort(&i);
        return Number(i);
    }
    case KEY_RTSP_PORT:
    case KEY_RTP_VIDEO_PORT:
    case KEY_RTCP_VIDEO_PORT:
    case KEY_RTP_AUDIO_PORT:
    case KEY_RTCP_AUDIO_PORT: {
        int iRTSP = 0, iVideo = 0, iAudio = 0;
        // The RTCP ports are not stored: by the usual RTP convention each is its RTP port plus
        // one, so video 5556 gives 5557. SetValue has no case for them.
        k.GetStreamingPorts(&iRTSP, &iVideo, &iAudio);
        switch (iKey) {
        case KEY_RTSP_PORT: return Number(iRTSP);
        case KEY_RTP_VIDEO_PORT: return Number(iVideo);
        case KEY_RTCP_VIDEO_PORT: return Number(iVideo + 1);
        case KEY_RTP_AUDIO_PORT: return Number(iAudio);
        default: return Number(iAudio + 1);
        }
    }
    case KEY_UPNP_PORT_FORWARDING:
        // The choice offered depends on whether the application found a UPnP router, not on a
        // stored setting. Without an application object it is manual.
        return m_pApp != nullptr && m_pApp->m_bUPnPRouterFound ? "m_radioBtnAutoUPnPPortForwarding"
                                                               : "m_radioBtnManualUPnPPortForwarding";
    case KEY_DDNS_HOSTNAME:
    case KEY_DDNS_HOST_PART:
    case KEY_DDNS_DOMAIN: {
        wxString strProvider, strHost;
        k.GetDDNSInfo(nullptr, &strProvider, nullptr, &strHost, nullptr, nullptr);
        int iDot = strHost.Find('.');
        if (iKey != KEY_DDNS_DOMAIN) {
            // "cam.a.b" gives "cam". A text without a dot (-1) or with a leading dot (0) is
            // returned whole.
            return iDot <= 0 ? strHost : strHost.Left((size_t)iDot);
        }
        // For any provider but "24" the domain is the service's own, whatever host name is stored.
        // For "24" it is the part after the first dot: "cam.a.b" gives "a.b".
        if (strProvider != "24") {
            return DataProvider_Kestro8Domain();
        }
        if (iDot == 0) {
            return strHost;
        }
        return iDot < 0 ? wxString() : strHost.Mid((size_t)iDot + 1);
    }
    case KEY_DDNS_USER: k.GetDDNSInfo(nullptr, nullptr, nullptr, nullptr, &str, nullptr); return str;
    case KEY_DDNS_PASSWORD:
    case KEY_DDNS_PASSWORD_CONFIRM: k.GetDDNSInfo(nullptr, nullptr, nullptr, nullptr, nullptr, &str); return str;
    case KEY_DDNS_SERVER: k.GetDDNSInfo(nullptr, nullptr, &str, nullptr, nullptr, nullptr); return str;
    case KEY_DDNS_PROVIDER:
        k.GetDDNSInfo(nullptr, &str, nullptr, nullptr, nullptr, nullptr);
        // Any other number, or an empty one, selects the Kestro8 button, so one of the two is
        // always chosen.
        return str == "24" ? "m_radioBtnDDNS_ProviderCustom" : "m_radioBtnDDNS_ProviderKestro8";
    case KEY_DDNS_ENABLE: {
        int b = 0;
        k.GetDDNSInfo(&b, nullptr, nullptr, nullptr, nullptr, nullptr);
        return b == 1 ? "TRUE" : "FALSE";
    }
    default:
        if (iKey >= KEY_WLAN_SSID && iKey <= KEY_WLAN_BATCH) {
            return GetWireless(iKey);
        }
        return wxString();
    }
}

// Reads the settings afresh for each key into a local record, so m_tWireless and its gathered
// edits stay untouched. The record is zeroed first, so the fields are defined even if the keeper
// fills none.
wxString DataProvider::GetWireless(int iKey)
{
    TWirelessSettings w;
    std::memset(&w, 0, sizeof w);
    if (iKey != KEY_WLAN_BATCH) {
        m_pKeeper->GetWirelessSettings(&w);
    }
    switch (iKey) {
    case KEY_WLAN_SSID: return Text(w.szSSID);
    case KEY_WLAN_MODE: return w.iMode == 1 ? _("Infrastructure") : _("Ad-Hoc");
    case KEY_WLAN_CHANNEL: return Number(w.wChannel);
    case KEY_WLAN_SECURITY: {
        const char *const apsz[] = {"None", "WEP", "WPA-PSK", "WPA2-PSK"};
        // The range is checked before the table is used, because the number comes from the keeper;
        // outside 0 to 3 the text is empty.
        return w.iEncrypt >= 0 && w.iEncrypt < 4 ? wxString(apsz[w.iEncrypt]) : wxString();
    }
    case KEY_WLAN_AUTH_MODE: return w.iAuthMode == 1 ? _("Open") : w.iAuthMode == 2 ? _("Shared") : _("Auto");
    case KEY_WLAN_KEY_LENGTH: return w.wKeyLength == 64 ? _("64 bits") : _("128 bits");
    case KEY_WLAN_KEY_FORMAT: return w.iKeyFormat == 1 ? _("HEX") : _("ASCII");
    case KEY_WLAN_WEP_KEY1:
    case KEY_WLAN_WEP_KEY2:
    case KEY_WLAN_WEP_KEY3:
    case KEY_WLAN_WEP_KEY4: {
        char sz[27];
        std::memcpy(sz, w.szKey[iKey - KEY_WLAN_WEP_KEY1], sizeof sz);
        // The key field may be filled to its last byte, so the copy is ended by force, keeping at
        // most 26 characters. The pre-shared key below is ended the same way at index 64.
        sz[26] = '\0';
        return Text(sz);
    }
    case KEY_WLAN_PRESHARED_KEY: w.szPreSharedKey[64] = '\0'; return Text(w.szPreSharedKey);
    case KEY_WLAN_ALGORITHM:
        return w.iAlgorithm == 1   ? _("TKIP")
               : w.iAlgorithm == 2 ? _("AES")
               : w.iAlgorithm == 3 ? _("TKIPAES")
                                   : _("None");
    case KEY_WLAN_DEFAULT_KEY:
        // 0 means that no key is selected; it is shown as the first button, as there is no button
        // 0.
        return wxString::Format("m_radioBtnKey%u", (unsigned)(w.wKeySelect == 0 ? 1 : w.wKeySelect));
    // A batch key has no value to show. LoadData does not ask for it, since it passes over entries
    // without a control.
    case KEY_WLAN_BATCH: return "DUMMY";
    default: return wxString();
    }
}
