// The setup pages' settings as texts under integer keys, read from and
// written into the device keeper's cache (nothing reaches the device here;
// the Apply page sends it). Groups the keeper takes only as a whole (date and
// time, DDNS, wireless) are gathered and handed over by their batch key.
// Ownership: the provider owns neither the keeper nor the application.
// Threads: GUI thread only. Time-outs: none (an error box waits for the
// person).
#ifndef NX2_DATAPROVIDER_H
#define NX2_DATAPROVIDER_H

#include <wx/string.h>

#include "ServerKeeper.h"

class CNX2App;

enum ESetupDataKey {
    KEY_HOSTNAME = 0,
    KEY_ROOT_PASSWORD,
    KEY_ROOT_PASSWORD_CONFIRM,
    KEY_TIME_MODE,
    KEY_DATE,
    KEY_TIME,
    KEY_DATETIME_BATCH,
    KEY_PPPOE_USER,
    KEY_PPPOE_PASSWORD,
    KEY_IP_ADDRESS,
    KEY_SUBNET_MASK,  // 10
    KEY_ROUTER,
    KEY_DNS1,
    KEY_DNS2,
    KEY_DHCP,
    KEY_HTTP_PORT,
    KEY_RTSP_PORT,
    KEY_RTP_VIDEO_PORT,
    KEY_RTCP_VIDEO_PORT,
    KEY_RTP_AUDIO_PORT,
    KEY_RTCP_AUDIO_PORT,  // 20
    KEY_UPNP_PORT_FORWARDING,
    KEY_DDNS_HOSTNAME,
    KEY_DDNS_DOMAIN,
    KEY_DDNS_USER,
    KEY_DDNS_PASSWORD,
    KEY_DDNS_PASSWORD_CONFIRM,
    KEY_DDNS_SERVER,
    KEY_DDNS_HOST_PART,
    KEY_DDNS_PROVIDER,
    KEY_DDNS_ENABLE,  // 30
    KEY_DDNS_BATCH,
    KEY_WLAN_SSID,
    KEY_WLAN_MODE,
    KEY_WLAN_CHANNEL,
    KEY_WLAN_SECURITY,
    KEY_WLAN_AUTH_MODE,
    KEY_WLAN_KEY_LENGTH,
    KEY_WLAN_KEY_FORMAT,
    KEY_WLAN_WEP_KEY1,
    KEY_WLAN_WEP_KEY2,  // 40
    KEY_WLAN_WEP_KEY3,
    KEY_WLAN_WEP_KEY4,
    KEY_WLAN_PRESHARED_KEY,
    KEY_WLAN_ALGORITHM,
    KEY_WLAN_DEFAULT_KEY,
    KEY_WLAN_BATCH,  // 46
    KEY_COUNT
};

class IDataProvider {
public:
    // 0 on success; what else a key returns is the provider's.
    virtual int SetValue(int iKey, const wxString &strValue) = 0;
    // "" for a key without a value.
    virtual wxString GetValue(int iKey) = 0;
    virtual ~IDataProvider() {}
};

class DataProvider : public IDataProvider {
public:
    DataProvider(CServerKeeper *pKeeper, CNX2App *pApp);
    ~DataProvider() override;
    // 0; the keeper's code for a refused host name or password (its box
    // shown); -1 for a word that is none of its key's words.
    int SetValue(int iKey, const wxString &strValue) override;
    wxString GetValue(int iKey) override;

    // The gathered record key 46 hands over (tests read it).
    const TWirelessSettings &GetWirelessRecord() const { return m_tWireless; }

private:
    int SetWireless(int iKey, const wxString &strValue);
    wxString GetWireless(int iKey);

    CServerKeeper *m_pKeeper;
    CNX2App *m_pApp;
    wxString m_strDDNSHost;
    wxString m_strDDNSDomain;
    wxString m_strDDNSServer;
    wxString m_strDDNSProvider;
    wxString m_strDDNSUser;
    wxString m_strDDNSPassword;
    int m_bDDNSEnable;
    TWirelessSettings m_tWireless;
    int m_iTimeMode;
    wxString m_strTime;
    wxString m_strDate;
};

// The maker's DDNS service domain without its leading dot.
wxString DataProvider_Kestro8Domain();

#endif
