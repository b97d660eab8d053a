// The device keeper: the application's model of the one device a command
// works on. It opens and authenticates a device handle, loads the device's
// whole configuration into its parameter block, offers typed getters and
// setters over it (setters change only the handle's cache; the apply sends
// them) and runs the long jobs.
// Ownership: a keeper is made only by CreateAndConnect/CreateForDevice and
// deleted by whoever holds it; it owns its device handle and its DDNS pair,
// not the controller, the scheduler agent or the prompt. The destructor wipes
// every password and key it held.
// Threads: no lock of its own. Create, connect and load on the GUI thread
// (Connect also on a worker, whose questions then go to the GUI thread
// through the prompt); accessors on the thread that owns the keeper for the
// moment (the GUI thread, or a job's worker while the GUI thread waits).
// Time-outs: a connection attempt's probe is bounded by the settings
// (default 60 s in attempts of at most 5 s); a device that answers no probe
// ends the attempt there (the time-out question follows). The open after an
// answered probe is bounded by the driver (the property's 45 s per wait).
// The person may give up from the busy notice at any time; the attempt then
// ends when the request in flight ends.
#ifndef NX2_SERVERKEEPER_H
#define NX2_SERVERKEEPER_H

#include <wx/object.h>
#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "sdkcommon/SCode.h"
#include "servercontroller/ServerManager.h"

#define ERR_KEEPER_NO_MEMORY ((SCODE)0x80006001u)
#define ERR_KEEPER_CONNECT_ABORTED ((SCODE)0x80006003u)
#define ERR_KEEPER_BAD_BOOLEAN ((SCODE)0x80006008u)
#define ERR_KEEPER_UNKNOWN_MODEL ((SCODE)0x80006009u)
// Status queries and tests.
#define ERR_KEEPER_NO_WIRELESS ((SCODE)0x8000600au)
#define ERR_KEEPER_PPPOE_DISCOVERY_FAIL ((SCODE)0x8000600cu)
#define ERR_KEEPER_PPPOE_AUTH_FAIL ((SCODE)0x8000600du)
#define ERR_KEEPER_PPPOE_TIMEOUT ((SCODE)0x8000600eu)
#define ERR_KEEPER_PPPOE_CONNECT_FAIL ((SCODE)0x8000600fu)
#define ERR_KEEPER_DDNS_UPDATE_FAIL ((SCODE)0x80006010u)
#define ERR_KEEPER_DDNS_UPDATE_DISABLED ((SCODE)0x80006011u)
#define ERR_KEEPER_DDNS_UPDATE_PENDING ((SCODE)0x80006012u)
#define ERR_KEEPER_DDNS_UPDATE_UNKNOWN ((SCODE)0x80006013u)
#define ERR_KEEPER_DDNS_UPDATE_NO_CGI ((SCODE)0x80006014u)
#define ERR_KEEPER_UPNP_FAIL ((SCODE)0x80006015u)
#define ERR_KEEPER_UPNP_DISABLED ((SCODE)0x80006016u)
#define ERR_KEEPER_UPNP_PENDING ((SCODE)0x80006017u)
#define ERR_KEEPER_UPNP_UNKNOWN ((SCODE)0x80006018u)
#define ERR_KEEPER_UPNP_NO_CGI ((SCODE)0x80006019u)
// The PPPoE test ran, but the device kept the test account: putting the
// account of the setup back failed.
#define ERR_KEEPER_PPPOE_ACCOUNT_KEPT ((SCODE)0x8000601au)

class IDDNSGetter;
class IDDNSSetter;
class IKeeperPrompt;
struct TNWKeeperDRMServerInfo;
struct TPublicIPQuery;
struct TUpgradeContext;

// What a keeper is created from; callers zero-fill it. pbyMAC is required.
// FillServerKeeperConnInfo points it at this record's own abyMAC, so the
// record does not depend on the device list entry it was filled from (that
// list can grow, and move, while a connection waits in a dialog); a copy of
// the record must set pbyMAC again.
typedef struct TServerKeeperConnInfo {
    char szUserName[132];
    int32_t dwHTTPPort;    // host order
    uint32_t dwIPAddress;  // network order
    TServerController *hServerController;
    int32_t iMobileStreamMode;
    uint16_t wModelFlags;
    uint16_t wDeviceFlags;
    TSchedulerAgent *hSchedulerAgent;  // only a firmware-upgrade run sets it
    const uint8_t *pbyMAC;
    uint8_t abyMAC[6];
} TServerKeeperConnInfo;

// A device's wireless-LAN settings. The two styles and the two spelling
// flags describe the device (learned at load), not the person's choice.
typedef struct TWirelessSettings {
    char szSSID[33];
    int32_t iMode;             // 1 infrastructure, 2 ad hoc
    int32_t iKeyFormat;        // 1 hexadecimal, 2 ASCII
    int32_t iKeyFormatStyle;   // 1 "HEX"/"ASCII", 2 "hex"/"ascii", 3 "Hex"/"Ascii"
    int32_t iAuthMode;         // 1 open, 2 shared, 3 automatic
    int32_t iAuthModeStyle;    // 1 upper, 2 lower, 3 capitalised
    int32_t iEncrypt;          // 0 none, 1 WEP, 2 WPA-PSK, 3 WPA2-PSK
    int32_t iAlgorithm;        // 1 TKIP, 2 AES, 4 the device offers no choice
    uint16_t wKeyLength;       // bits
    uint8_t bKeyLengthInBits;  // the device writes "64bit"
    uint8_t bEncryptYesNo;     // the device writes "YES"/"NO"
    uint16_t wKeySelect;       // 1 to 4
    uint16_t wChannel;
    char szKey[4][27];
    char szPreSharedKey[65];
    int32_t iRegion;
    int32_t iLastChannel;
    int32_t iFirstChannel;
    uint8_t bWPA2Supported;
    char szTestEncrypt[3];
} TWirelessSettings;

// The keeper's parameter block; copied as a whole. Texts are 8-bit and
// terminated within their width.
typedef struct TServerKeeperParams {
    int32_t bUPnPPortForwarding;
    int32_t bUPnPPortForwardingSupported;
    int32_t bWirelessSupported;
    char szModelName[64];
    uint16_t wNetworkType;  // 0 LAN, 1 PPPoE
    char szHostName[129];
    char szUserName[33];
    char szPassword[65];
    char szNewRootPassword[65];
    int32_t dwHTTPPort;
    int32_t iTimeMode;  // 0 keep, 1 the computer's clock, 2 manual, 3 automatic
    char szDate[12];
    char szTime[10];
    char szFirmwareVersion[64];
    int32_t bPPPoESupported;
    char szPPPoEUser[33];
    char szPPPoEPassword[65];
    int32_t bPrivateIP;
    int32_t bResetIP;
    uint8_t abyMAC[6];
    char szIPAddress[16];
    char szLoadedIPAddress[16];
    char szSubnetMask[16];
    char szRouter[16];
    char szDNS1[16];
    char szDNS2[16];
    TWirelessSettings tWireless;
    int32_t bDDNSCustomServer;
    int32_t bDDNSEnabled;
    int32_t bDDNSSupported;
    char szDDNSServer[129];
    char szDDNSHostName[129];
    char szDDNSUserNameOrEmail[33];
    char szDDNSPasswordOrKey[65];
    char szDDNSProvider[36];
    int32_t bRTSPSupported;
    char szRTSPAccessName[140];
    int32_t dwRTPVideoPort;
    int32_t dwRTPAudioPort;
    int32_t dwRTSPPort;
    int32_t dwAlternateHTTPPort;
    int32_t iMobileStreamMode;  // 0 stream 0, 1 the mobile stream, 2 stream 1
    uint16_t wModelFlags;
    uint16_t wDeviceFlags;
    uint8_t bDerivativeBrand;
    uint8_t bNoAudioInput;
} TServerKeeperParams;

// Process-wide figures of the connection and the load; tests shorten them.
typedef struct TServerKeeperSettings {
    uint32_t dwDeviceTimeoutMs;      // the device property's time-out (45000)
    uint32_t dwProbeAttemptMs;       // one "/cgi-bin/sysinfo.cgi" probe (5000)
    uint32_t dwProbeBudgetMs;        // all probes of one attempt together (60000)
    uint32_t dwProbePauseMs;         // after a probe that got no answer (1000)
    uint32_t dwAddressPingMs;        // the configured address's ping (500)
    uint32_t dwRefetchPauseMs;       // after a PPPoE refetch of "0.0.0.0" (1000)
    uint32_t dwCapabilityReplySize;  // the wireless capability requests' reply buffer (1024)
} TServerKeeperSettings;

class CServerKeeper : private wxObject {
public:
    // Creates, connects (the person is asked at the first connection failure)
    // and loads; null on any failure, nothing left behind.
    static CServerKeeper *CreateAndConnect(TServerKeeperConnInfo &tInfo);
    // From a discovered device; 0, or -1 with *ppKeeper null.
    static int CreateForDevice(TServerController *hServerController, const TNWKeeperDRMServerInfo *ptDevice,
                               CServerKeeper **ppKeeper);
    ~CServerKeeper() override;
    CServerKeeper(const CServerKeeper &) = delete;
    CServerKeeper &operator=(const CServerKeeper &) = delete;

    // The connection loop; uTolerated connection failures pass silently
    // before the person is asked. 0, ERR_KEEPER_CONNECT_ABORTED, the
    // controller's code the person did not retry, -1 without memory.
    SCODE Connect(unsigned uTolerated);

    // The prompt new keepers ask through (null: the dialogs); and this keeper's.
    static void SetDefaultPrompt(IKeeperPrompt *pPrompt);
    void SetPrompt(IKeeperPrompt *pPrompt);
    static void GetSettings(TServerKeeperSettings *ptOut);
    static void SetSettings(const TServerKeeperSettings *ptIn);  // null: the defaults

    // Replaces strOut by a copy of str (every text getter's last step).
    static void CopyString(wxString &strOut, const wxString &str);

    // --- Load ---
    SCODE LoadInfoFromServer();
    SCODE LoadInfoFromServer_Init();
    SCODE LoadInfoFromServer_Sys();
    SCODE LoadInfoFromServer_Network();
    SCODE LoadInfoFromServer_DDNS();
    SCODE LoadInfoFromServer_Port();
    SCODE LoadInfoFromServer_UPnP();
    SCODE LoadInfoFromServer_Wireless();
    SCODE LoadInfoFromServer_WirelessWEP();
    SCODE LoadInfoFromServer_WirelessWPA();
    SCODE aux_CheckWireless(const char *pszModelName, int *pbWireless);
    int aux_ParseBool(const char *pszText);
    int aux_FormatBool(int iValue, char *pszOut);
    SCODE aux_SetParameter(const char *pszName, const char *pszValue);
    SCODE aux_SetParameterW(const char *pszName, const wxString &strValue);

    // --- Flags of the setup and access pages ---
    bool IsRTSPSupported() const { return m_params.bRTSPSupported != 0; }
    bool IsMobileAccessSupported() const;
    void SetMobileAccess(int bMobile) { m_bMobileAccess = bMobile; }
    int GetMobileAccess() const { return m_bMobileAccess; }
    bool IsDDNSRegistered() const { return m_bDDNSRegistered != 0; }
    void SetDDNSRegistered(bool b) { m_bDDNSRegistered = b ? 1 : 0; }
    void SetWirelessSetup(bool b) { m_bWirelessSetup = b ? 1 : 0; }
    bool GetWirelessSetup() const { return m_bWirelessSetup != 0; }
    SCODE GetRTSPAccessName(wxString *pstrOut) const;
    int GetFirmwareFamily() const { return m_iFirmwareFamily; }
    int GetBoolStyle() const { return m_iBoolStyle; }
    bool IsBrandQS() const { return m_bBrandQS != 0; }
    bool IsBrandQZ() const { return m_bBrandQZ != 0; }
    const char *GetModelName() const { return m_params.szModelName; }
    // The parameter block as loaded and changed (read-only view).
    const TServerKeeperParams &GetParams() const { return m_params; }
    TServerManagerDevice *GetDeviceHandle() const { return m_hDevice; }
    IDDNSGetter *GetDDNSGetter() const { return m_pDDNSGetter; }
    IDDNSSetter *GetDDNSSetter() const { return m_pDDNSSetter; }

    // --- Network settings ---
    SCODE GetNetworkType(uint16_t *pwType) const;
    SCODE SetNetworkType(unsigned uType);
    SCODE GetResetIP(int *pbReset) const;
    SCODE SetResetIP(int bReset);
    SCODE SetIPAddress(const wxString &str);
    SCODE SetSubnetMask(const wxString &str);
    SCODE SetRouter(const wxString &str);
    SCODE SetDNS1(const wxString &str);
    SCODE SetDNS2(const wxString &str);
    SCODE GetIPAddress(wxString *pstr) const;
    SCODE GetSubnetMask(wxString *pstr) const;
    SCODE GetRouter(wxString *pstr) const;
    SCODE GetDNS1(wxString *pstr) const;
    SCODE GetDNS2(wxString *pstr) const;
    bool IsPrivateIP() const { return m_params.bPrivateIP == 1; }
    const uint8_t *GetMacAddress() const { return m_params.abyMAC; }
    SCODE GetMacAddressText(wxString *pstr) const;
    SCODE GetHTTPPort(int *piPort) const;
    SCODE GetAccessHTTPPort(int *piPort) const;
    bool HasAlternateHTTPPort() const { return m_params.dwAlternateHTTPPort != 0; }
    SCODE SetAccessHTTPPort(int iPort);
    SCODE GetStreamingPorts(int *piRTSP, int *piVideo, int *piAudio) const;
    SCODE SetStreamingPorts(int iRTSP, int iVideo, int iAudio);

    // --- System, time and identity ---
    SCODE GetHostName(wxString *pstr) const;
    SCODE SetHostName(const wxString &str);
    int GetMaxPasswordLength() const { return m_bCurrentProtocol == 1 ? 64 : 14; }
    SCODE SetRootPassword(const wxString &str);
    SCODE GetPassword(wxString *pstr) const;
    const char *GetFirmwareVersion() const { return m_params.szFirmwareVersion; }
    bool IsCurrentProtocol() const { return m_bCurrentProtocol == 1; }
    int GetTimeMode() const { return m_params.iTimeMode; }
    void SetTimeMode(int iMode) { m_params.iTimeMode = iMode; }
    int SetDateTime(int iMode, const wxString &strDate, const wxString &strTime);
    SCODE GetDeviceFlags(uint16_t *pwFlags) const;
    bool IsRootPasswordChanged() const { return m_bRootPasswordChanged != 0; }

    // --- PPPoE, UPnP and DDNS ---
    bool IsPPPoESupported() const { return m_params.bPPPoESupported != 0; }
    SCODE SetPPPoEUser(const wxString &str);
    SCODE SetPPPoEPassword(const wxString &str);
    SCODE GetPPPoEUser(wxString *pstr) const;
    SCODE GetPPPoEPassword(wxString *pstr) const;
    int IsPPPoEAccountChanged(const wxString &strUser, const wxString &strPassword) const;
    bool IsPPPoETested() const { return m_bPPPoETested != 0; }
    void SetPPPoETested(bool b) { m_bPPPoETested = b ? 1 : 0; }
    SCODE IsUPnPPortForwardingSupported(int *pb) const;
    SCODE GetUPnPPortForwarding(int *pb) const;
    SCODE SetUPnPPortForwarding(int bEnable);
    bool IsDDNSSupported() const { return m_params.bDDNSSupported != 0; }
    bool IsCustomDDNSAllowed() const;
    SCODE SetDDNSEnable(int bEnable);
    // Each out may be null.
    SCODE GetDDNSInfo(int *pbEnabled, wxString *pstrProvider, wxString *pstrServer, wxString *pstrHostName,
                      wxString *pstrUserNameOrEmail, wxString *pstrPasswordOrKey) const;
    // 0, or the first refusal: ERR_NOT_SUPPORTED without a DDNS pair or
    // ERR_INVALID_ARG for a text over its field (both before anything is
    // written), else the first setter's refusal (the other writes and the
    // cached copy stand).
    SCODE SetDDNSInfo(int bEnable, const wxString &strProvider, const wxString &strServer, const wxString &strHostName,
                      const wxString &strUserNameOrEmail, const wxString &strPasswordOrKey);

    // --- Wireless ---
    bool IsWirelessSupported() const { return m_params.bWirelessSupported != 0; }
    bool IsWPA2Supported() const { return m_params.tWireless.bWPA2Supported != 0; }
    bool HasWirelessAlgorithm() const { return m_params.tWireless.iAlgorithm != 4; }
    bool IsKeyLengthInBits() const { return m_params.tWireless.bKeyLengthInBits != 0; }
    SCODE GetWirelessSettings(TWirelessSettings *ptOut) const;
    // 0, or the first refusal: ERR_INVALID_ARG (null, an unterminated text, a
    // spelling style the device never showed) before anything is written,
    // -1 for an unknown WPA algorithm, else the first write the controller refused.
    SCODE SetWirelessSettings(const TWirelessSettings *ptIn);

    // --- Apply and the reboot wait ---
    // The apply job (argument: an int* for the failing step's code, which
    // the page also gives as the worker's result). 0, or that step's code.
    int UpdateServerInfo(intptr_t pStep);
    // 0 once the device answered discovery with its MAC again; -1 when it did
    // not within the passes, or discovery could not start.
    SCODE aux_WaitingRebootingServer();
    // New handle, connection with the reload's tolerance, load.
    SCODE aux_ReloadServerMgr();
    // The reboot wait's discovery callback (context: the keeper).
    static int OnDRMFindTarget(void *pvContext, uint32_t dwEvent, void *pvData);
    SCODE UpdateServerInfo_DateTime();
    SCODE aux_SetMobileViewResolution();
    SCODE aux_SetComputerViewResolution();

    // --- Restore, public address, mobile view ---
    int RestoreDefault(intptr_t);
    // On the GUI thread (windows keep painting). 0 and the dotted address, or -1.
    int GetPublicIP(wxString *pstrOut);
    static SCODE QueryPublicIP(TPublicIPQuery *ptQuery);
    SCODE IsMobileViewResolution(bool *pbMobile);

    // --- Status queries and device tests (blocking; see ServerKeeperJobs.h) ---
    SCODE GetNetConnType(int *piEthernet);
    SCODE GetPPPoEStatus(int *piStatus);
    SCODE GetDDNSUpdateStatus(int *piUpdated);
    SCODE GetUPnPPortForwardingStatus(int *piForwarded);
    // ERR_KEEPER_PPPOE_ACCOUNT_KEPT when the setup's account could not be put back.
    SCODE TestPPPoEAccount(const wxString *pstrUser, const wxString *pstrPassword, int *pbPassed);
    SCODE SiteSurvey(wxString *pstrOut);
    // ERR_INVALID_ARG for a text that cannot be quoted (nothing is sent).
    SCODE TestWirelessConnection(TWirelessSettings *ptSettings, const wxString &strRemoteIP);
    SCODE GetWirelessChannelRange(int *piFirst, int *piLast);
    static bool QuoteText(char *pszText, size_t uSize);

    // --- Firmware upgrade (ServerKeeperUpgrade.cpp, ServerKeeperUpgrade.h) ---
    // The body of one upgrade worker: blocks until the device took the file
    // and came back, or failed. Needs m_hSchedulerAgent. 0; ERR_INVALID_ARG
    // for a null path or one over 259 bytes (the device is not touched);
    // else the upgrade layer's code.
    SCODE UpgradeFirmware(const char *pszFirmwarePath);
    // The upgrade layer's progress callback: on its threads; touches nothing of the keeper.
    static int OnUpgradeProgress(TUpgradeContext *hUpgrade, void *pvContext, uint32_t dwCode, uint32_t dwData1,
                                 uint32_t dwData2);

protected:
    explicit CServerKeeper(const TServerKeeperConnInfo &tInfo);

    // One connection attempt's blocking steps, off the GUI thread while the
    // busy notice pulses. Results of the probe are only logged.
    // bFinal: the code ends the loop without a question.
    SCODE ConnectAttempt(bool *pbFinal);
    SCODE RunWhileBusy(const std::function<SCODE()> &fnStep);
    // The load of a new keeper the same way, under a busy notice of its own;
    // ERR_KEEPER_CONNECT_ABORTED when the person gave up from it, a failed
    // load told to the person.
    SCODE LoadWhileBusy();
    // The last probe's code (SM_E_CONNECT when nothing answered within the budget).
    SCODE Probe(const TDeviceProperty &tProp, char *pszReply, uint32_t uReplySize);
    // A device value into a field of uSize bytes (the load's reads).
    SCODE ReadParam(const char *pszName, char *pszOut, uint32_t uSize);
    // The configured address is the device itself (its MAC answers there).
    bool IsSameDevice(const char *pszAddress);
    void MakeDDNSPair();
    void ReleaseDDNSPair();
    SCODE SetText(const char *pszName, const wxString &str, char *pszField, size_t uLimit);
    void Wipe();

public:
    // The members, in the block's order; the long jobs in their own files use them.
    int m_bTargetFound = 0;
    TSchedulerAgent *m_hSchedulerAgent = nullptr;
    int m_iFirmwareFamily = 1;
    IDDNSGetter *m_pDDNSGetter = nullptr;
    IDDNSSetter *m_pDDNSSetter = nullptr;
    TServerKeeperParams m_params;
    TServerKeeperParams m_savedParams;
    int m_iBoolStyle = 0;
    TServerManagerDevice *m_hDevice = nullptr;
    TServerController *m_hServerController = nullptr;
    int m_bRootPasswordChanged = 0;
    int m_bMobileAccess = 0;
    int m_bCurrentProtocol = 0;
    uint8_t m_bBrandQS = 0;
    uint8_t m_bBrandQZ = 0;
    uint8_t m_bDDNSRegistered = 0;
    uint8_t m_bPPPoETested = 0;
    wxString m_strIPAddress;
    wxString m_strPassword;
    uint8_t m_bWirelessSetup = 0;

private:
    IKeeperPrompt *m_pPrompt = nullptr;
    // The reboot wait's target: written by the discovery worker, read by the wait.
    std::mutex m_mtxTarget;
    // Set by the busy notice's give-up while a blocking step runs elsewhere.
    std::atomic<bool> m_bGiveUp{false};
};

#endif
