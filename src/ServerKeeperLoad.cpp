// Loading a device's whole configuration into the keeper's parameter block,
// its firmware family and DDNS pair, its boolean spelling, and the keeper's
// two parameter writers.
#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "CNetworkKeeper.h"
#include "DDNSGetterSetter.h"
#include "NX2Utility.h"
#include "NetProbe.h"
#include "ServerKeeper.h"
#include "SimpleDebug.h"
#include "ddnsclient/DDNSClient.h"
#include "oslayer/OSUtil.h"
#include "oslayer/TextUtil.h"

namespace {

const uint32_t kScratch = 128;

bool Is(const char *psz, const char *pszWord)
{
    return std::strcmp(psz, pszWord) == 0;
}

// Matches whole words in these exact spellings. A text that fails both this and IsFalseWord is no
// boolean, which lets a caller reject it.
bool IsTrueWord(const char *psz)
{
    static const char *const k[] = {"1", "YES", "yes", "Yes", "TRUE", "true", "True"};
    for (const char *w : k)
        if (Is(psz, w))
            return true;
    return false;
}

bool IsFalseWord(const char *psz)
{
    static const char *const k[] = {"0", "NO", "no", "No", "FALSE", "false", "False"};
    for (const char *w : k)
        if (Is(psz, w))
            return true;
    return false;
}

// The third character of a model or firmware name selects the device family. A shorter name gives
// NUL, which matches none of the digits tested.
char ThirdChar(const char *psz)
{
    return std::strlen(psz) >= 3 ? psz[2] : '\0';
}

// A key in hexadecimal pairs to its characters; false for an odd length, a
// digit that is not hexadecimal, a NUL character or a result over the field.
bool DecodeHexKey(const char *pszHex, char *pszOut, size_t uSize)
{
    size_t n = std::strlen(pszHex);
    // The terminator needs a place too: 26 digits make 13 characters and need a field of at least
    // 14.
    if (n % 2 != 0 || n / 2 >= uSize)
        return false;
    for (size_t i = 0; i < n; i += 2) {
        int iHi = OSString_HexDigitValue(pszHex[i]), iLo = OSString_HexDigitValue(pszHex[i + 1]);
        // The pair 00 is refused because a NUL would cut the key short. The output may be partly
        // written by then, so the caller must clear it on false.
        if (iHi < 0 || iLo < 0 || (iHi == 0 && iLo == 0))
            return false;
        // The pair 41 gives 4 * 16 + 1 = 65, the letter A.
        pszOut[i / 2] = (char)(iHi * 16 + iLo);
    }
    pszOut[n / 2] = '\0';
    return true;
}

// The MAC the computer's neighbour table holds for a dotted address, as this
// thread's network namespace sees it; false when it holds none.
bool NeighbourMac(const char *pszAddress, uint8_t abyMac[6])
{
    // If the table cannot be opened, the reads below fail and the result is false.
    std::ifstream f("/proc/thread-self/net/arp");
    std::string strLine;
    std::getline(f, strLine);  // the heading
    while (std::getline(f, strLine)) {
        std::istringstream ss(strLine);
        std::string strIp, strType, strFlags, strMac;
        if (!(ss >> strIp >> strType >> strFlags >> strMac) || strIp != pszAddress)
            continue;
        unsigned a[6];
        // Flags of 0x0 mark an entry whose address was never resolved, so its MAC means nothing.
        // Base 16 accepts the 0x prefix.
        if (std::strtoul(strFlags.c_str(), nullptr, 16) == 0 ||
            std::sscanf(strMac.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &a[0], &a[1], &a[2], &a[3], &a[4], &a[5]) != 6)
            return false;
        for (int i = 0; i < 6; ++i)
            abyMac[i] = (uint8_t)a[i];
        return true;
    }
    return false;
}

}  // namespace

// The load steps read device parameters through here. pszOut is terminated on success and empty on
// failure, so uSize must be at least 1. SM_E_NO_PARAMETER tells the callers that the device lacks
// the setting, which several of them accept as a normal answer.
SCODE CServerKeeper::ReadParam(const char *pszName, char *pszOut, uint32_t uSize)
{
    uint32_t uLen = uSize;
    pszOut[0] = '\0';
    SCODE sc = ServerManager_GetParameter(m_hDevice, pszName, pszOut, &uLen);
    // An older device's classifier knowing no such name: the device has none.
    if (sc == SM_E_UNKNOWN_NAME)
        sc = SM_E_NO_PARAMETER;
    if (sc != S_OK)
        pszOut[0] = '\0';
    else
        pszOut[uSize - 1] = '\0';
    return sc;
}

// Runs the steps in order and stops at the first failure, leaving the fields loaded so far in
// m_params. Init has to be first: it sets the protocol flag, the firmware version and the DDNS
// getter that later steps read.
SCODE CServerKeeper::LoadInfoFromServer()
{
    SCODE(CServerKeeper::*const apfSteps[])
    () = {&CServerKeeper::LoadInfoFromServer_Init,    &CServerKeeper::LoadInfoFromServer_Sys,
          &CServerKeeper::LoadInfoFromServer_Network, &CServerKeeper::LoadInfoFromServer_DDNS,
          &CServerKeeper::LoadInfoFromServer_Port,    &CServerKeeper::LoadInfoFromServer_UPnP,
          &CServerKeeper::LoadInfoFromServer_Wireless};
    for (auto pf : apfSteps) {
        SCODE sc = (this->*pf)();
        if (sc != S_OK) {
            NX_LOG("load step failed, scRet = [%d]\n", (int)sc);
            return sc;
        }
    }
    return S_OK;
}

// The keeper owns both objects. Setting the pointers to null lets this run again without a second
// delete.
void CServerKeeper::ReleaseDDNSPair()
{
    delete m_pDDNSGetter;
    delete m_pDDNSSetter;
    m_pDDNSGetter = nullptr;
    m_pDDNSSetter = nullptr;
}

// The objects are given m_hDevice when they are built, so a new device handle needs a new pair.
// Every load gets one through LoadInfoFromServer_Init, and the old pair is deleted first.
void CServerKeeper::MakeDDNSPair()
{
    ReleaseDDNSPair();
    switch (m_iFirmwareFamily) {
    case 2:
    case 3:
    case 5:
        m_pDDNSGetter = new DDNSGetter_General(m_hDevice);
        m_pDDNSSetter = new DDNSSetter_General(m_hDevice);
        break;
    case 4:
        m_pDDNSGetter = new DDNSGetter_Z7(m_hDevice);
        m_pDDNSSetter = new DDNSSetter_Z7(m_hDevice);
        break;
    case 6:
        m_pDDNSGetter = new DDNSGetter_Corvex(m_hDevice);
        m_pDDNSSetter = new DDNSSetter_Corvex(m_hDevice);
        break;
    default: break;  // family 1: no DDNS
    }
}

SCODE CServerKeeper::LoadInfoFromServer_Init()
{
    int bCurrent = 0;
    SCODE sc = ServerManager_IsCurrentGeneration(m_hDevice, &bCurrent);
    if (sc != S_OK)
        return sc;
    m_bCurrentProtocol = bCurrent ? 1 : 0;
    TServerKeeperParams &p = m_params;
    sc = ReadParam("system_info_firmwareversion", p.szFirmwareVersion, sizeof p.szFirmwareVersion);
    if (sc != S_OK)
        return sc;
    const char *pszFw = p.szFirmwareVersion;
    const char ch = ThirdChar(pszFw);
    const bool bQM = std::strncmp(pszFw, "QM", 2) == 0;
    // The order of the tests matters. A QM name with 2, 3 or 6 in third place goes by that digit,
    // but one with 5 there is caught by the QM test and gets family 5 or 6, not 4. A 7 gives
    // family 6 on the current protocol and 5 otherwise.
    if (ch == '2')
        m_iFirmwareFamily = 2;
    else if (ch == '3')
        m_iFirmwareFamily = 3;
    else if (ch == '6')
        m_iFirmwareFamily = 4;
    else if (ch == '7' || bQM)
        m_iFirmwareFamily = m_bCurrentProtocol ? 6 : 5;
    else if (ch == '5')
        m_iFirmwareFamily = 4;
    else
        m_iFirmwareFamily = 1;
    MakeDDNSPair();
    // Family 1 has no getter, hence the null test.
    if (m_pDDNSGetter != nullptr)
        m_pDDNSGetter->SetBrandMode(std::strstr(pszFw, "PWXN") != nullptr || std::strstr(pszFw, "PWXT") != nullptr);
    m_bBrandQS = std::strncmp(pszFw, "QS", 2) == 0;
    m_bBrandQZ = std::strncmp(pszFw, "QZ", 2) == 0;
    char sz[64];
    // A parameter that cannot be read counts as no derivative brand and does not fail the load.
    p.bDerivativeBrand = ReadParam("capability_derivative_brand", sz, sizeof sz) == S_OK && Is(sz, "1");
    return S_OK;
}

SCODE CServerKeeper::LoadInfoFromServer_Sys()
{
    SCODE sc = ReadParam("system_hostname", m_params.szHostName, sizeof m_params.szHostName);
    if (sc != S_OK)
        return sc;
    char sz[kScratch];
    sc = ReadParam("system_updateinterval", sz, sizeof sz);
    if (sc != S_OK)
        return sc;
    // The device tells just two cases apart: an interval of 0 gives mode 0, anything else mode 3.
    // Modes 1 and 2 do not come from a load.
    m_params.iTimeMode = Is(sz, "0") ? 0 : 3;
    return S_OK;
}

// Relies on a ping just before to have filled the neighbour table. An address beyond a router has
// no entry of its own there, so it gives false and the caller keeps the address it has.
bool CServerKeeper::IsSameDevice(const char *pszAddress)
{
    uint8_t abyMac[6];
    if (!NeighbourMac(pszAddress, abyMac))
        return false;
    return std::memcmp(abyMac, m_params.abyMAC, sizeof abyMac) == 0;
}

// Loads the network type, addresses and reset flag. The configured address replaces the one in use
// after it has answered a ping and its MAC has matched.
SCODE CServerKeeper::LoadInfoFromServer_Network()
{
    TServerKeeperParams &p = m_params;
    TServerKeeperSettings tSet;
    GetSettings(&tSet);
    char sz[kScratch];
    SCODE sc = ReadParam("network_type", sz, 15);
    // A device without this parameter has no PPPoE and is treated as type 0; the load goes on.
    if (sc == SM_E_NO_PARAMETER) {
        p.wNetworkType = 0;
        p.bPPPoESupported = 0;
    } else if (sc != S_OK) {
        return sc;
    } else {
        p.bPPPoESupported = 1;
        // The current protocol names the type, where lan gives 0 and any other word 1; the older
        // one sends the number itself.
        if (m_bCurrentProtocol)
            p.wNetworkType = Is(sz, "lan") ? 0 : 1;
        else
            p.wNetworkType = (uint16_t)std::strtoul(sz, nullptr, 10);
        if ((sc = ReadParam("network_pppoe_user", p.szPPPoEUser, sizeof p.szPPPoEUser)) != S_OK ||
            (sc = ReadParam("network_pppoe_pass", p.szPPPoEPassword, sizeof p.szPPPoEPassword)) != S_OK)
            return sc;
    }

    const int iReads = p.wNetworkType == 1 ? 4 : 1;
    for (int i = 0; i < iReads; ++i) {
        if ((sc = ReadParam("network_ipaddress", sz, sizeof sz)) != S_OK)
            return sc;
        // A dotted address has at most 15 characters and must fit its 16-byte field.
        if (std::strlen(sz) >= sizeof p.szIPAddress)
            return -1;
        if (p.wNetworkType == 1 && Is(sz, "0.0.0.0")) {
            if (i + 1 < iReads) {
                // Fetches the configuration again, so that the next ReadParam can see a new
                // address; after the last read there is nothing left to fetch for.
                ServerManager_LoadRemoteConfigBlock(m_hDevice);
                std::this_thread::sleep_for(std::chrono::milliseconds(tSet.dwRefetchPauseMs));
            }
            continue;
        }
        struct in_addr tAddr;
        // The cheap tests come first, so the ping is sent just for a well-formed, nonzero address
        // that differs from the one in use.
        if (!Is(sz, p.szIPAddress) && inet_pton(AF_INET, sz, &tAddr) == 1 && tAddr.s_addr != 0 &&
            NetProbe_PingHost(tSet.dwAddressPingMs, sz) == 0) {
            // Whoever answers there gets the root password next: only the device itself may.
            if (IsSameDevice(sz)) {
                NX_LOG("configured address %s answers as the device\n", sz);
                OSString_Copy(p.szIPAddress, sz, sizeof p.szIPAddress);
            } else {
                NX_LOG("configured address %s answers, but not as the device; keeping %s\n", sz, p.szIPAddress);
            }
        }
        // Any address other than the type 1 placeholder ends the loop, whether it was adopted or
        // not.
        break;
    }

    if ((sc = ReadParam("network_subnet", p.szSubnetMask, sizeof p.szSubnetMask)) != S_OK ||
        (sc = ReadParam("network_router", p.szRouter, sizeof p.szRouter)) != S_OK ||
        (sc = ReadParam("network_dns1", p.szDNS1, sizeof p.szDNS1)) != S_OK ||
        (sc = ReadParam("network_dns2", p.szDNS2, sizeof p.szDNS2)) != S_OK)
        return sc;
    if ((sc = ReadParam("network_resetip", sz, sizeof sz)) != S_OK)
        return sc;
    // A word in neither list fails the load instead of being taken for off.
    if (IsTrueWord(sz))
        p.bResetIP = 1;
    else if (IsFalseWord(sz))
        p.bResetIP = 0;
    else
        return ERR_KEEPER_BAD_BOOLEAN;
    // Copied once the address is settled: the reboot wait pings this copy, whatever szIPAddress
    // holds by then.
    OSString_Copy(p.szLoadedIPAddress, p.szIPAddress, sizeof p.szLoadedIPAddress);
    p.bPrivateIP = CNetworkKeeper::IsPrivateAddress(p.szIPAddress) ? 1 : 0;
    // sz still holds the reset flag's text, from which aux_FormatBool later takes the device's
    // spelling of booleans.
    aux_ParseBool(sz);
    return S_OK;
}

// Without a getter, or when the getter reports no DDNS, the step succeeds and leaves the other
// DDNS fields alone. Otherwise it turns the getter's server kind into the provider number, kept as
// text, and a custom-server flag.
SCODE CServerKeeper::LoadInfoFromServer_DDNS()
{
    TServerKeeperParams &p = m_params;
    if (m_pDDNSGetter == nullptr) {
        p.bDDNSSupported = 0;  // family 1 keeps no DDNS settings
        return S_OK;
    }
    p.bDDNSSupported = m_pDDNSGetter->HasDDNS();
    if (!p.bDDNSSupported)
        return S_OK;
    p.bDDNSEnabled = m_pDDNSGetter->IsEnabled();
    int iKind = 0;
    std::string strServer, strHost, strUser, strKey;
    m_pDDNSGetter->GetServer(&iKind, &strServer);
    m_pDDNSGetter->GetHostName(&strHost);
    m_pDDNSGetter->GetUserNameOrEmail(&strUser);
    m_pDDNSGetter->GetPasswordOrKey(&strKey);
    switch (iKind) {
    case DDNS_KIND_KESTRO8:
        OSString_Copy(p.szDDNSProvider, "5", sizeof p.szDDNSProvider);
        p.bDDNSCustomServer = 0;
        break;
    case DDNS_KIND_CUSTOM_SERVER:
        OSString_Copy(p.szDDNSProvider, "24", sizeof p.szDDNSProvider);
        p.bDDNSCustomServer = 1;
        // For this kind the server name is the one the device reported.
        OSString_Copy(p.szDDNSServer, strServer.c_str(), sizeof p.szDDNSServer);
        break;
    case DDNS_KIND_PWXAN: {
        OSString_Copy(p.szDDNSProvider, "26", sizeof p.szDDNSProvider);
        p.bDDNSCustomServer = 1;
        TDDNSClientServices tServices;
        // Here the host comes from the DDNS client's own service table, not from the device's
        // answer.
        DDNSClient_GetServices(&tServices);
        OSString_Copy(p.szDDNSServer, tServices.atService[DDNSSVC_DYNDNS].szHost, sizeof p.szDDNSServer);
        break;
    }
    case DDNS_KIND_DYNDNS_CUSTOM:
        OSString_Copy(p.szDDNSProvider, "2", sizeof p.szDDNSProvider);
        p.bDDNSCustomServer = 0;
        break;
    case DDNS_KIND_DYNDNS_DYNAMIC:
        OSString_Copy(p.szDDNSProvider, "1", sizeof p.szDDNSProvider);
        p.bDDNSCustomServer = 0;
        break;
    // An unknown kind keeps the earlier provider and server fields, while the host name, user and
    // key below are still replaced.
    default: break;
    }
    OSString_Copy(p.szDDNSHostName, strHost.c_str(), sizeof p.szDDNSHostName);
    OSString_Copy(p.szDDNSUserNameOrEmail, strUser.c_str(), sizeof p.szDDNSUserNameOrEmail);
    OSString_Copy(p.szDDNSPasswordOrKey, strKey.c_str(), sizeof p.szDDNSPasswordOrKey);
    // Wipes the local copy of the key; explicit_bzero is used because the compiler may drop a
    // plain memset on memory that is not read again.
    explicit_bzero(&strKey[0], strKey.size());
    return S_OK;
}

// Loads the HTTP, RTSP and RTP ports and the stream's access name. A text without leading digits
// converts to port 0.
SCODE CServerKeeper::LoadInfoFromServer_Port()
{
    TServerKeeperParams &p = m_params;
    char sz[kScratch];
    SCODE sc;
    if (m_bCurrentProtocol) {
        sc = ReadParam("network_http_alternateport", sz, sizeof sz);
        if (sc == SM_E_NO_PARAMETER)
            p.dwAlternateHTTPPort = 0;
        else if (sc != S_OK)
            return sc;
        else
            p.dwAlternateHTTPPort = (int32_t)std::strtoul(sz, nullptr, 10);
        // A missing or unreadable count is taken as no audio input, just like one starting with 0;
        // the audio port is then not asked for below.
        p.bNoAudioInput = ReadParam("capability_naudioin", sz, sizeof sz) != S_OK || sz[0] == '0';
    } else {
        p.dwAlternateHTTPPort = 0;
    }
    sc = ReadParam("network_rtsp_port", sz, sizeof sz);
    // Without an RTSP port the RTP ports and the access name are not read, and the step still
    // succeeds.
    if (sc == SM_E_NO_PARAMETER) {
        p.bRTSPSupported = 0;
        return S_OK;
    }
    if (sc != S_OK)
        return sc;
    p.bRTSPSupported = 1;
    p.dwRTSPPort = (int32_t)std::strtoul(sz, nullptr, 10);
    if ((sc = ReadParam("network_rtp_videoport", sz, sizeof sz)) != S_OK)
        return sc;
    p.dwRTPVideoPort = (int32_t)std::strtoul(sz, nullptr, 10);
    if (!p.bNoAudioInput) {
        if ((sc = ReadParam("network_rtp_audioport", sz, sizeof sz)) != S_OK)
            return sc;
        p.dwRTPAudioPort = (int32_t)std::strtoul(sz, nullptr, 10);
    }
    const char *pszName = nullptr;
    // The access name must belong to the stream that mobile viewing uses: mode 0 the first, mode 2
    // the second, mode 1 a name of its own. For these modes the result of reading it is the result
    // of the step.
    switch (p.iMobileStreamMode) {
    case 0: pszName = "network_rtsp_s0_accessname"; break;
    case 2: pszName = "network_rtsp_s1_accessname"; break;
    case 1: pszName = "mobile_accessname"; break;
    default: break;
    }
    if (pszName != nullptr)
        return ReadParam(pszName, p.szRTSPAccessName, sizeof p.szRTSPAccessName);
    return S_OK;
}

SCODE CServerKeeper::LoadInfoFromServer_UPnP()
{
    TServerKeeperParams &p = m_params;
    char sz[kScratch];
    SCODE sc = ReadParam("upnpportforwarding_enable", sz, sizeof sz);
    if (sc == SM_E_NO_PARAMETER) {
        p.bUPnPPortForwardingSupported = 0;
        p.bUPnPPortForwarding = 0;
        return S_OK;
    }
    if (sc != S_OK)
        return sc;
    p.bUPnPPortForwardingSupported = 1;
    // Any text that is not a true word counts as off here, unlike the reset flag, which rejects
    // unknown words.
    p.bUPnPPortForwarding = IsTrueWord(sz) ? 1 : 0;
    return S_OK;
}

// Loads the wireless settings together with the spelling the device uses for them, since models
// differ in letter case and in numbers against words. Depending on the encryption it ends in the
// WEP or the WPA loader. A device without wireless leaves tWireless untouched.
SCODE CServerKeeper::LoadInfoFromServer_Wireless()
{
    TServerKeeperParams &p = m_params;
    TWirelessSettings &w = p.tWireless;
    int bWireless = 0;
    SCODE sc = aux_CheckWireless(p.szModelName, &bWireless);
    if (sc == ERR_KEEPER_UNKNOWN_MODEL) {
        // A model the check cannot place is set up without its wireless pages.
        NX_LOG("wireless unknown for model [%s]\n", p.szModelName);
        bWireless = 0;
    } else if (sc != S_OK) {
        return sc;
    }
    p.bWirelessSupported = bWireless;
    if (!bWireless)
        return S_OK;
    char sz[kScratch];
    if ((sc = ReadParam("wireless_ssid", w.szSSID, sizeof w.szSSID)) != S_OK)
        return sc;
    if ((sc = ReadParam("wireless_wlmode", sz, sizeof sz)) != S_OK)
        return sc;
    // Older and newer spellings both count: 0 or Infra gives mode 1, 1 or Adhoc gives mode 2, and
    // other text fails the load. The channel is read for ad-hoc alone.
    if (Is(sz, "0") || Is(sz, "Infra")) {
        w.iMode = 1;
    } else if (Is(sz, "1") || Is(sz, "Adhoc")) {
        w.iMode = 2;
        if ((sc = ReadParam("wireless_channel", sz, sizeof sz)) != S_OK)
            return sc;
        w.wChannel = (uint16_t)std::strtoul(sz, nullptr, 10);
    } else {
        return -1;
    }
    if ((sc = ReadParam("wireless_keylength", sz, sizeof sz)) != S_OK)
        return sc;
    // A length written like 64bits contains a b, while a bare number does not.
    w.bKeyLengthInBits = std::strchr(sz, 'b') != nullptr;
    // Just the absence is noted here, as 4; the value itself is read by the WPA loader.
    if (ReadParam("wireless_algorithm", sz, sizeof sz) == SM_E_NO_PARAMETER)
        w.iAlgorithm = 4;
    // The current protocol must answer the capability question; on the older one a failed read
    // leaves the flag as it was.
    if (m_bCurrentProtocol) {
        if ((sc = ReadParam("capability_wireless_encrypt_wpa2", sz, sizeof sz)) != S_OK)
            return sc;
        w.bWPA2Supported = Is(sz, "1");
    } else if (ReadParam("feature_wpa2", sz, sizeof sz) == S_OK) {
        w.bWPA2Supported = Is(sz, "1");
    }
    if ((sc = ReadParam("wireless_keyformat", sz, sizeof sz)) != S_OK)
        return sc;
    // The style records the letter case: 1 for capitals, 2 for small letters, 3 for a leading
    // capital. An unlisted spelling keeps the earlier style.
    if (Is(sz, "HEX") || Is(sz, "ASCII"))
        w.iKeyFormatStyle = 1;
    else if (Is(sz, "hex") || Is(sz, "ascii"))
        w.iKeyFormatStyle = 2;
    else if (Is(sz, "Hex") || Is(sz, "Ascii"))
        w.iKeyFormatStyle = 3;
    if ((sc = ReadParam("wireless_authmode", sz, sizeof sz)) != S_OK)
        return sc;
    if (Is(sz, "OPEN") || Is(sz, "SHARED"))
        w.iAuthModeStyle = 1;
    else if (Is(sz, "open") || Is(sz, "shared"))
        w.iAuthModeStyle = 2;
    else if (Is(sz, "Open") || Is(sz, "Shared"))
        w.iAuthModeStyle = 3;
    if ((sc = ReadParam("wireless_encrypt", sz, sizeof sz)) != S_OK)
        return sc;
    // Remembers that the device says YES or NO where others send a number.
    w.bEncryptYesNo = Is(sz, "NO") || Is(sz, "YES");
    if (Is(sz, "0") || Is(sz, "NO")) {
        w.iEncrypt = 0;
        return S_OK;
    }
    if (Is(sz, "1") || Is(sz, "YES")) {
        w.iEncrypt = 1;
        return LoadInfoFromServer_WirelessWEP();
    }
    if (Is(sz, "2") || Is(sz, "3")) {
        // The text is exactly 2 or 3 here, so subtracting the character 0 gives that number.
        w.iEncrypt = sz[0] - '0';
        return LoadInfoFromServer_WirelessWPA();
    }
    return -1;
}

// Loads the WEP key length, the selected key, the four keys and the authentication mode. An
// unusable key is emptied and the load continues, but a key that cannot be read ends it.
SCODE CServerKeeper::LoadInfoFromServer_WirelessWEP()
{
    TWirelessSettings &w = m_params.tWireless;
    char sz[kScratch];
    SCODE sc;
    if ((sc = ReadParam("wireless_keylength", sz, sizeof sz)) != S_OK)
        return sc;
    // strtoul stops at the first character that is not a digit, so 128bits gives 128.
    w.wKeyLength = (uint16_t)std::strtoul(sz, nullptr, 10);
    w.bKeyLengthInBits = std::strchr(sz, 'b') != nullptr;
    if ((sc = ReadParam("wireless_keyselect", sz, sizeof sz)) != S_OK)
        return sc;
    w.wKeySelect = (uint16_t)std::strtoul(sz, nullptr, 10);
    if ((sc = ReadParam("wireless_keyformat", sz, sizeof sz)) != S_OK)
        return sc;
    if (Is(sz, "hex") || Is(sz, "HEX") || Is(sz, "Hex"))
        w.iKeyFormat = 1;
    else if (Is(sz, "ascii") || Is(sz, "ASCII") || Is(sz, "Ascii"))
        w.iKeyFormat = 2;
    const char ch = ThirdChar(m_params.szFirmwareVersion);
    // Firmware with 6 or 3 in third place sends character keys as hexadecimal pairs, so 4142 has
    // to become AB; keys in hexadecimal format are kept as they come.
    const bool bHexCoded = w.iKeyFormat == 2 && (ch == '6' || ch == '3');
    for (unsigned i = 0; i < 4; ++i) {
        char szName[32];
        // The device counts its keys from 1: index 0 reads wireless_key1.
        std::snprintf(szName, sizeof szName, "wireless_key%u", i + 1);
        if ((sc = ReadParam(szName, sz, sizeof sz)) != S_OK)
            return sc;
        char *pszKey = w.szKey[i];
        // A plain key must be shorter than its field, which leaves room for the terminator that
        // strcpy adds below.
        bool bOk = bHexCoded ? DecodeHexKey(sz, pszKey, sizeof w.szKey[i]) : std::strlen(sz) < sizeof w.szKey[i];
        if (!bHexCoded && bOk)
            std::strcpy(pszKey, sz);
        if (!bOk) {
            // The device holds no usable key there: the page asks for a new one.
            NX_LOG("%s unusable, loaded empty\n", szName);
            // Also clears what a decoding that failed halfway has left in the field.
            pszKey[0] = '\0';
        }
    }
    // sz still holds the text of the last key, which is wiped before the buffer is used again.
    explicit_bzero(sz, sizeof sz);
    if ((sc = ReadParam("wireless_authmode", sz, sizeof sz)) != S_OK)
        return sc;
    // One lookup gives both the mode (1 open, 2 shared, 3 auto) and the letter case: SHARED gives
    // mode 2, style 1. It sets the style again because the caller's test does not know the auto
    // spellings. An unlisted word fails the load.
    static const struct {
        const char *psz;
        int iMode, iStyle;
    } k[] = {{"Open", 1, 3},   {"OPEN", 1, 1}, {"open", 1, 2}, {"Shared", 2, 3}, {"SHARED", 2, 1},
             {"shared", 2, 2}, {"Auto", 3, 3}, {"AUTO", 3, 1}, {"auto", 3, 2}};
    for (const auto &e : k) {
        if (Is(sz, e.psz)) {
            w.iAuthMode = e.iMode;
            w.iAuthModeStyle = e.iStyle;
            return S_OK;
        }
    }
    return -1;
}

// Loads the shared key and the cipher: TKIP gives 1, AES gives 2, and 4 means that the device has
// no such parameter. Any other word fails the load.
SCODE CServerKeeper::LoadInfoFromServer_WirelessWPA()
{
    TWirelessSettings &w = m_params.tWireless;
    SCODE sc = ReadParam("wireless_presharedkey", w.szPreSharedKey, sizeof w.szPreSharedKey);
    if (sc != S_OK)
        return sc;
    char sz[kScratch];
    sc = ReadParam("wireless_algorithm", sz, sizeof sz);
    if (sc == SM_E_NO_PARAMETER) {
        w.iAlgorithm = 4;
        return S_OK;
    }
    if (sc != S_OK)
        return sc;
    if (Is(sz, "TKIP"))
        w.iAlgorithm = 1;
    else if (Is(sz, "AES"))
        w.iAlgorithm = 2;
    else
        return -1;
    return S_OK;
}

// Decides by the model's third character: 2 has no wireless, 3 is settled by whether an SSID
// parameter exists, and 5, 6 and 7 are asked over HTTP. The result stays 0 on any path that does
// not find wireless.
SCODE CServerKeeper::aux_CheckWireless(const char *pszModelName, int *pbWireless)
{
    if (pszModelName == nullptr || pbWireless == nullptr)
        return ERR_INVALID_ARG;
    *pbWireless = 0;
    const char ch = ThirdChar(pszModelName);
    if (ch == '2')
        return S_OK;
    if (ch == '3') {
        char sz[kScratch];
        SCODE sc = ReadParam("wireless_ssid", sz, sizeof sz);
        if (sc == SM_E_NO_PARAMETER)
            return S_OK;
        // Any failure other than a missing parameter leaves the question open, so it is reported
        // as -1 and not as a device without wireless.
        if (sc != S_OK)
            return -1;
        *pbWireless = 1;
        return S_OK;
    }
    if (ch != '5' && ch != '6' && ch != '7')
        return ERR_KEEPER_UNKNOWN_MODEL;
    TServerKeeperSettings tSet;
    GetSettings(&tSet);
    // The extra byte is never offered to the request.
    std::string strReply(tSet.dwCapabilityReplySize + 1, '\0');
    // Clears the shared buffer before each request, so nothing from an earlier answer shows
    // through, and returns as many bytes as the request reports.
    auto Ask = [&](const char *pszUrl) {
        uint32_t uSize = tSet.dwCapabilityReplySize;
        std::fill(strReply.begin(), strReply.end(), '\0');
        // A request that fails reads as an empty reply.
        if (ServerManager_SendHttpCommandReadBlock(m_hDevice, pszUrl, 0, &strReply[0], &uSize, nullptr) != S_OK)
            uSize = 0;
        // Keeps the returned string inside the buffer if the reported size is larger than what was
        // offered.
        if (uSize > tSet.dwCapabilityReplySize)
            uSize = tSet.dwCapabilityReplySize;
        return std::string(strReply.data(), uSize);
    };
    if (ch == '7' || std::strncmp(pszModelName, "QM", 2) == 0) {
        std::string str = Ask("/cgi-bin/admin/getparam.cgi?capability_network_wireless");
        // 31 is the length of the expected text, so whatever follows it in the reply is ignored.
        if (str.compare(0, 31, "capability_network_wireless='1'") == 0) {
            *pbWireless = 1;
            return S_OK;
        }
        // Any other answer means that the device knows the question and has no wireless; an empty
        // one falls through to the older question.
        if (!str.empty())
            return S_OK;
    }
    // A reply of any content counts as yes here.
    if (!Ask("/cgi-bin/admin/getparam.cgi?wireless").empty()) {
        *pbWireless = 1;
        return S_OK;
    }
    // Last resort when the device answered nothing: 3, 4 or 7 as the sixth character of the model
    // name means wireless. A shorter name gives NUL and so 0.
    const char ch6 = std::strlen(pszModelName) >= 6 ? pszModelName[5] : '\0';
    *pbWireless = ch6 == '3' || ch6 == '4' || ch6 == '7';
    return S_OK;
}

// Learns the device's boolean spelling from a sample. A text that is not recognised returns -1 and
// keeps the style learned before.
int CServerKeeper::aux_ParseBool(const char *pszText)
{
    int iStyle = TEXTUTIL_BOOL_NONE;
    if (pszText == nullptr || TextUtil_ParseBoolean(pszText, &iStyle) != 0 || iStyle == TEXTUTIL_BOOL_NONE)
        return -1;
    m_iBoolStyle = iStyle;
    return 0;
}

// Needs a style that aux_ParseBool has learned, and a value of exactly 0 or 1. No size is passed,
// so pszOut must have room for the longest spelling.
int CServerKeeper::aux_FormatBool(int iValue, char *pszOut)
{
    if (pszOut == nullptr || (iValue != 0 && iValue != 1) || m_iBoolStyle < 1 || m_iBoolStyle > 7)
        return -1;
    return TextUtil_FormatBoolean((uint8_t)iValue, m_iBoolStyle, pszOut) == 0 ? 0 : -1;
}

SCODE CServerKeeper::aux_SetParameter(const char *pszName, const char *pszValue)
{
    return ServerManager_SetParameter(m_hDevice, pszName, pszValue, 1);
}

// Converts to the current locale's character set before sending. The converted copy may hold a
// password, so it is wiped once the call has returned.
SCODE CServerKeeper::aux_SetParameterW(const char *pszName, const wxString &strValue)
{
    wxScopedCharBuffer tBuf = strValue.mb_str(*wxConvCurrent);
    // A failed conversion shows as a null buffer or as empty text from a string that was not
    // empty. Without this test the device's value would be overwritten with nothing.
    if (tBuf.data() == nullptr || (tBuf.length() == 0 && !strValue.empty()))
        return SM_E_CONVERSION;
    SCODE sc = aux_SetParameter(pszName, tBuf.data());
    explicit_bzero(tBuf.data(), tBuf.length());
    return sc;
}
