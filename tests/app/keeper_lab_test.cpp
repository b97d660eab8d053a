// The device keeper against simulated devices in a lab, over a scripted
// prompt (no display): the whole load over one device per firmware family,
// spelling and feature mix; the address the keeper moves to; the accessors
// checked against what the device receives at commit; the DDNS pairs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DDNSGetterSetter.h"
#include "KeeperLab.h"
#include "NetworkKeeper.h"
#include "DevSimSuite.h"
#include "ServerKeeper.h"
#include "TestSupport.h"
#include "ddnsclient/DDNSClient.h"
#include "devicecgi/CapabilityCache.h"
#include "servermanager/SchedulerAgent.h"

namespace {

using nxkeeper::ConnInfo;
using nxkeeper::DeviceJson;

// Devices take consecutive MAC numbers from here, in the order the suite lists them: load rows
// first, then the extra devices. The number fills the last three MAC bytes, so the first row is
// 00-02-D1-00-03-00. Inserting a row shifts every device behind it, and
// CreatesFromADiscoveredDevice holds one such MAC as literal bytes.
const unsigned kFirstMac = 0x300;

// A keeper whose construction, connection and load a test runs step by step.
class StepKeeper : public CServerKeeper {
public:
    // A step keeper does not go through CreateAndConnect, so it puts the MAC into its parameters
    // itself. pbyMAC must point at six readable bytes, because it is copied without a null check.
    explicit StepKeeper(const TServerKeeperConnInfo &t) : CServerKeeper(t)
    {
        std::memcpy(m_params.abyMAC, t.pbyMAC, 6);
    }
    using CServerKeeper::Wipe;  // what the destructor runs last
};

// One simulated device and what the load must make of it. Fields left out of strExpect are not
// checked, so a row names just what its device is there to show.
struct Row {
    const char *pszName;
    // Also the key by which MacIndex finds the device, so an address may appear once in the rows
    // and extra devices together.
    std::string strIp;
    std::string strJson;
    // "field=value" pairs (space separated) the load must give.
    std::string strExpect;
};

// Two hex digits stand for one key character, so these 26 digits give the 13 characters of a
// 128-bit WEP key. The row that uses it expects key1 in decoded form.
const char *kWepAsciiHex = "31323334353637383930313233";  // "1234567890123"

std::vector<Row> LoadRows()
{
    // The third argument of DeviceJson sets up the simulated device and the fourth, with its
    // leading comma, overrides single parameters. In the hex-coded WEP row three keys must load as
    // empty: key2 "313" has an odd number of digits, key3 "zz41" is not hex, and key4 decodes to
    // 27 characters.
    return {
        {"Family1NoDdnsUnknownModel", "192.0.2.10", DeviceJson("CAM1000", "CAM1000-VVTK-0100a", ""),
         "family=1 pair=none ddns=0 wireless=0 bools=1 current=1 resetip=0 pppoe=0 nettype=0 rtsp=1 rtsp_port=554 "
         "video=5556 audio=5558 access=live.sdp upnp_sup=1 upnp=0 alt=0 noaudio=0 time=0 subnet=255.255.255.0 "
         "router=192.0.2.254 dns1=192.0.2.53 dns2=198.51.100.53 private=0 loaded=192.0.2.10 host=Camera "
         "model=CAM1000-VVTK user=root password= port=80"},
        {"Family2GeneralPppoeYesUpper", "192.0.2.11",
         DeviceJson("QX2101", "QX2101-VVTK-0100a",
                    "\"bools\":2,\"network_type\":\"pppoe\",\"reset_ip\":true,\"ddns_on\":true,\"upnp_on\":true,"
                    "\"updateinterval\":\"3600\""),
         "family=2 pair=General brand=0 bools=2 pppoe=1 nettype=1 pppoe_user=dsl-user pppoe_pass=dsl_secret "
         "resetip=1 ddns=1 ddns_on=1 provider=5 custom=0 ddns_host=cam.kestro8.net ddns_user=owner@example.com "
         "ddns_key=ddns_key upnp=1 time=3 wireless=0"},
        {"Family3CustomServerHexCodedWep", "192.0.2.12",
         DeviceJson("QX3101", "QX3101-VVTK-0100a",
                    std::string("\"bools\":3,\"wireless\":{\"encrypt\":\"1\",\"keyformat\":\"ascii\",\"authmode\":"
                                "\"shared\",\"keylength\":\"128\",\"keyselect\":\"2\",\"key1\":\"") +
                        kWepAsciiHex +
                        "\",\"key2\":\"313\",\"key3\":\"zz41\",\"key4\":\"3132333435363738393031323334353637383930"
                        "31323334353637\"}",
                    ",\"ddns_1_customenable\":\"yes\",\"ddns_1_servername\":\"ddns.example.net\""),
         "family=3 pair=General bools=3 provider=24 custom=1 server=ddns.example.net wireless=1 encrypt=1 "
         "keyformat=2 keyformat_style=2 auth=2 auth_style=2 keylength=128 bits=0 keyselect=2 key1=1234567890123 "
         "key2= key3= key4= yesno=0 mode=1 ssid=labnet wpa2=1"},
        {"Family4Z7NoRtspNoUpnpAltPort", "192.0.2.13",
         DeviceJson("QX6101", "QX6101-VVTK-0100a",
                    "\"bools\":4,\"ddns\":\"z7\",\"rtsp\":false,\"upnp\":false,\"alt_port\":8080,\"audio\":false"),
         "family=4 pair=Z7 bools=4 rtsp=0 rtsp_port=0 video=0 audio=0 access= upnp_sup=0 alt=8080 noaudio=1 "
         "provider=5 ddns_host=cam.kestro8.net ddns_user=owner@example.com wireless=0"},
        {"Family4Z7CustomServerWpaWithoutAlgorithm", "192.0.2.14",
         DeviceJson("QX5131", "QX5131-VVTK-0100a",
                    "\"bools\":5,\"ddns\":\"z7\",\"wireless\":{\"encrypt\":\"2\",\"algorithm\":null,\"presharedkey\":"
                    "\"wpa secret\"}",
                    ",\"ddns_qrln_customserver\":\"TRUE\",\"ddns_qrln_servername\":\"ddns.example.net\","
                    "\"ddns_qrln_hostname\":\"cam.old.org\""),
         "family=4 pair=Z7 bools=5 provider=24 custom=1 server=ddns.example.net ddns_host=cam.example.org "
         "wireless=1 encrypt=2 algorithm=4 psk=wpa_secret yesno=0"},
        {"Family6CorvexAdhocWpa2Aes", "192.0.2.15",
         DeviceJson("QX7101", "QX7101-VVTK-0100a",
                    "\"bools\":6,\"ddns\":\"corvex\",\"wireless\":{\"encrypt\":\"3\",\"algorithm\":\"AES\","
                    "\"wlmode\":\"Adhoc\",\"channel\":\"11\"}"),
         "family=6 pair=Corvex bools=6 provider=5 ddns_host=cam.kestro8.net wireless=1 encrypt=3 algorithm=2 mode=2 "
         "channel=11 wpa2=1 mobile=1"},
        {"QmCorvexBrandDynDns", "192.0.2.16",
         DeviceJson("QM1101", "QM1101-PWXN-0100a", "\"bools\":7,\"ddns\":\"corvex\"",
                    ",\"ddns_provider\":\"DyndnsDynamic\",\"ddns_DyndnsDynamic_hostname\":\"me.dyndns.example\","
                    "\"ddns_DyndnsDynamic_usernameemail\":\"me\""),
         "family=6 pair=Corvex brand=1 bools=7 provider=1 custom=0 ddns_host=me.dyndns.example ddns_user=me "
         "wireless=0 mobile=1"},
        {"GeneralBrandPwxan", "192.0.2.17", DeviceJson("QX2101", "QX2101-PWXT-0100a", "", ",\"ddns_provider\":\"26\""),
         "family=2 pair=General brand=1 provider=26 custom=1 server=dyndns.lab.example"},
        {"QsMarkCapabilitySaysNoWireless", "192.0.2.18",
         DeviceJson("QX7101", "QS7101-VVTK-0100a", "\"wireless\":{\"capability\":\"0\"}"),
         "family=6 qs=1 qz=0 wireless=0 mobile=0"},
        {"QzMarkDerivativeBrand", "192.0.2.19", DeviceJson("QX7101", "QZ7101-VVTK-0100a", "\"derivative\":\"1\""),
         "qz=1 derivative=1 mobile=0 wireless=0"},
        {"Wep64BitYesCapitalisedAuto", "192.0.2.20",
         DeviceJson("QX7131", "QX7131-VVTK-0100a",
                    "\"wireless\":{\"encrypt\":\"YES\",\"keylength\":\"64bit\",\"keyformat\":\"Hex\",\"authmode\":"
                    "\"Auto\",\"capability\":null}"),
         "family=6 wireless=1 encrypt=1 yesno=1 bits=1 keylength=64 keyformat=1 keyformat_style=3 auth=3 "
         "auth_style=3 key1=0102030405 algorithm=0"},
        {"EncryptNoWord", "192.0.2.21",
         DeviceJson("QX7101", "QX7101-VVTK-0100a", "\"wireless\":{\"encrypt\":\"NO\",\"wpa2\":\"0\"}"),
         "wireless=1 encrypt=0 yesno=1 wpa2=0"},
    };
}

// The keeper's state as "field=value" texts (spaces in values as '_').
std::map<std::string, std::string> Describe(const CServerKeeper &k)
{
    // References into the keeper, so the map has to be filled while the keeper lives. The map
    // itself holds copies and may outlast it.
    const TServerKeeperParams &p = k.GetParams();
    const TWirelessSettings &w = p.tWireless;
    std::map<std::string, std::string> m;
    // ExpectFields splits its expectations at white space, so a value with a space could not be
    // written there. The password "dsl secret" becomes "dsl_secret"; a real underscore looks the
    // same, and tests that care compare the parameter directly.
    auto S = [&](const char *pszKey, const std::string &str) {
        std::string s = str;
        for (char &ch : s)
            if (ch == ' ')
                ch = '_';
        m[pszKey] = s;
    };
    // Flags, words and ports are widened to long and written in decimal, so expectations give
    // numbers such as "alt=8080" and flags as 0 or 1.
    auto I = [&](const char *pszKey, long v) { m[pszKey] = std::to_string(v); };
    I("family", k.GetFirmwareFamily());
    IDDNSGetter *g = k.GetDDNSGetter();
    // The getter's dynamic type shows which DDNS family the keeper picked. Null is tested first as
    // a case of its own, for devices without DDNS, and "?" makes a new getter class fail visibly
    // instead of passing as one of the three.
    S("pair", g == nullptr                                       ? "none"
              : dynamic_cast<DDNSGetter_General *>(g) != nullptr ? "General"
              : dynamic_cast<DDNSGetter_Z7 *>(g) != nullptr      ? "Z7"
              : dynamic_cast<DDNSGetter_Corvex *>(g) != nullptr  ? "Corvex"
                                                                 : "?");
    // Without a getter there is no brand mode to ask for; -1 keeps that apart from the modes 0 and
    // 1 that the rows expect.
    I("brand", g != nullptr ? g->GetBrandMode() : -1);
    I("bools", k.GetBoolStyle());
    I("current", k.IsCurrentProtocol());
    I("qs", k.IsBrandQS());
    I("qz", k.IsBrandQZ());
    I("mobile", k.IsMobileAccessSupported());
    I("derivative", p.bDerivativeBrand);
    S("model", p.szModelName);
    S("user", p.szUserName);
    S("password", p.szPassword);
    I("port", p.dwHTTPPort);
    S("host", p.szHostName);
    I("time", p.iTimeMode);
    I("pppoe", p.bPPPoESupported);
    I("nettype", p.wNetworkType);
    S("pppoe_user", p.szPPPoEUser);
    S("pppoe_pass", p.szPPPoEPassword);
    S("ip", p.szIPAddress);
    S("loaded", p.szLoadedIPAddress);
    S("subnet", p.szSubnetMask);
    S("router", p.szRouter);
    S("dns1", p.szDNS1);
    S("dns2", p.szDNS2);
    I("resetip", p.bResetIP);
    I("private", p.bPrivateIP);
    I("ddns", p.bDDNSSupported);
    I("ddns_on", p.bDDNSEnabled);
    S("provider", p.szDDNSProvider);
    I("custom", p.bDDNSCustomServer);
    S("server", p.szDDNSServer);
    S("ddns_host", p.szDDNSHostName);
    S("ddns_user", p.szDDNSUserNameOrEmail);
    S("ddns_key", p.szDDNSPasswordOrKey);
    I("rtsp", p.bRTSPSupported);
    I("rtsp_port", p.dwRTSPPort);
    I("video", p.dwRTPVideoPort);
    I("audio", p.dwRTPAudioPort);
    S("access", p.szRTSPAccessName);
    I("upnp_sup", p.bUPnPPortForwardingSupported);
    I("upnp", p.bUPnPPortForwarding);
    I("alt", p.dwAlternateHTTPPort);
    I("noaudio", p.bNoAudioInput);
    I("wireless", p.bWirelessSupported);
    S("ssid", w.szSSID);
    I("mode", w.iMode);
    I("channel", w.wChannel);
    I("encrypt", w.iEncrypt);
    I("yesno", w.bEncryptYesNo);
    I("keylength", w.wKeyLength);
    I("bits", w.bKeyLengthInBits);
    I("keyselect", w.wKeySelect);
    I("keyformat", w.iKeyFormat);
    I("keyformat_style", w.iKeyFormatStyle);
    I("auth", w.iAuthMode);
    I("auth_style", w.iAuthModeStyle);
    // The names count from 1 like the device's own wireless_key1 to wireless_key4, while the array
    // counts from 0: "key1" is szKey[0].
    for (int i = 0; i < 4; ++i)
        S(("key" + std::to_string(i + 1)).c_str(), w.szKey[i]);
    S("psk", w.szPreSharedKey);
    I("algorithm", w.iAlgorithm);
    I("wpa2", w.bWPA2Supported);
    return m;
}

// Compares just the fields named in strExpect, one "name=value" item at a time. A fatal failure in
// here leaves this function but not the calling test, which goes on with its next check.
void ExpectFields(const CServerKeeper &k, const std::string &strExpect, const std::string &strWhat)
{
    std::map<std::string, std::string> m = Describe(k);
    std::istringstream ss(strExpect);
    std::string strItem;
    while (ss >> strItem) {
        size_t eq = strItem.find('=');
        std::string strKey = strItem.substr(0, eq), strWant = strItem.substr(eq + 1);
        // Must come before the lookup below: operator[] would insert an empty text for an unknown
        // name, and a misspelled field with an empty expectation would then pass.
        ASSERT_TRUE(m.count(strKey)) << strWhat << ": no field " << strKey;
        EXPECT_EQ(strWant, m[strKey]) << strWhat << ": " << strKey;
    }
}

// This text is placed inside a JSON string, so the line ends are written as escaped backslashes
// here and become CR LF when the JSON is decoded. A tag line is followed by its value line, so an
// empty value, like the user password, is an empty line.
const char *kOlderConfig =
    "[SYSTEM]\\r\\n<host name>\\r\\nOld Cam\\r\\n<software version>\\r\\nIP3120-VVTK-0100a\\r\\n"
    "<NTP Update Interval>\\r\\n3600\\r\\n<user password>\\r\\n\\r\\n\\r\\n[NETWORK]\\r\\n<install "
    "enabled>\\r\\nNO\\r\\n<host ip>\\r\\n192.0.2.52\\r\\n"
    "<subnet mask>\\r\\n255.255.255.0\\r\\n<gateway ip>\\r\\n192.0.2.254\\r\\n<primary name server>\\r\\n"
    "192.0.2.53\\r\\n<secondary name server>\\r\\n0.0.0.0\\r\\n<http server port>\\r\\n80\\r\\n<ftp "
    "port>\\r\\n21\\r\\n<ntp enabled>\\r\\nYES\\r\\n\\r\\n"
    "[DDNS]\\r\\n<enable>\\r\\nYES\\r\\n<provider>\\r\\n5\\r\\n<hostname>\\r\\nold.kestro8.net\\r\\n"
    "<username/email>\\r\\nowner@example.com\\r\\n<password/key>\\r\\nold key\\r\\n\\r\\n"
    "[UPNP]\\r\\n<enable>\\r\\nYES\\r\\n<provider>\\r\\nddns.example.net\\r\\n";

// A device without load expectations. Its position in ExtraDevices decides its MAC, just as with
// the rows.
struct Extra {
    const char *pszIp;
    std::string strJson;
};

// Devices the other tests use, after the load rows.
std::vector<Extra> ExtraDevices()
{
    return {
        // 0: accessors (Yes/No spelling, WEP "64bit" and "YES", an alternate port)
        {"192.0.2.40",
         DeviceJson("QX7101", "QX7101-VVTK-0100a",
                    "\"bools\":4,\"network_type\":\"lan\",\"alt_port\":8080,\"ddns\":\"corvex\",\"wireless\":{"
                    "\"encrypt\":\"YES\",\"keylength\":\"64bit\",\"keyformat\":\"Hex\",\"authmode\":\"Open\"}")},
        // 1: general family, TRUE/FALSE
        {"192.0.2.41", DeviceJson("QX2101", "QX2101-VVTK-0100a", "\"bools\":5")},
        // 2: Z7 family
        {"192.0.2.42", DeviceJson("QX6101", "QX6101-VVTK-0100a", "\"ddns\":\"z7\",\"bools\":3")},
        // 3: family 1 (no DDNS pair)
        {"192.0.2.43", DeviceJson("CAM1000", "CAM1000-VVTK-0100a", "")},
        // 4: configured at an address another host answers
        {"192.0.2.44", DeviceJson("CAM1000", "CAM1000-VVTK-0100a", "\"address\":\"192.0.2.80\"")},
        // 5: configured at an address of its own host
        {"192.0.2.45", DeviceJson("CAM1000", "CAM1000-VVTK-0100a", "\"address\":\"192.0.2.81\"")},
        // 6: PPPoE, "0.0.0.0" at every fetch
        {"192.0.2.46",
         DeviceJson("CAM1000", "CAM1000-VVTK-0100a", "\"network_type\":\"pppoe\",\"address\":\"0.0.0.0\"")},
        // 7: PPPoE, "0.0.0.0" twice, then an address of its own host
        {"192.0.2.47", DeviceJson("CAM1000", "CAM1000-VVTK-0100a",
                                  "\"network_type\":\"pppoe\",\"address_sequence\":[\"0.0.0.0\",\"0.0.0.0\","
                                  "\"192.0.2.82\"]")},
        // 8..10: values the load refuses
        {"192.0.2.48", DeviceJson("CAM1000", "CAM1000-VVTK-0100a", "", ",\"network_resetip\":\"maybe\"")},
        {"192.0.2.49", DeviceJson("CAM1000", "CAM1000-VVTK-0100a", "\"address\":\"192.000.002.0049\"")},
        {"192.0.2.50", DeviceJson("QX7101", "QX7101-VVTK-0100a", "\"wireless\":{\"encrypt\":\"9\"}")},
        // 11: a 15-character address that is its own
        {"192.0.2.51", DeviceJson("CAM1000", "CAM1000-VVTK-0100a", "\"address\":\"192.0.2.51\"")},
        // 12: the older generation, its settings in its configuration file
        {"192.0.2.52", std::string(",\"older\":true,\"model\":\"IP3120\",\"firmware\":\"IP3120-VVTK-0100a\","
                                   "\"older_source\":\"configfile\",\"config_ini\":\"") +
                           kOlderConfig + "\""},
        // 13: WEP spelled in words the keeper does not know
        {"192.0.2.53", DeviceJson("QX7101", "QX7101-VVTK-0100a",
                                  "\"wireless\":{\"encrypt\":\"1\",\"keyformat\":\"Hexa\",\"authmode\":\"OPEN\"}")},
    };
}

// The lab is started once and shared by the suite, while controller, prompt and keeper are made
// anew for each test. What a test commits to a device stays there for later tests, so a test that
// needs the initial values should have a device of its own.
class KeeperLabTest : public nxdevsim::DevSimSuite<KeeperLabTest> {
protected:
    // Builds the device list, starts the lab, adds the second host and the spare addresses, then
    // moves the process into the suite's folder. Without that folder it stops at once and leaves
    // the lab pointer unset.
    static void SetUpTestSuite()
    {
        if (!MakeSuiteDir("keeper-lab"))
            return;
        std::vector<nxdevsim::Device> v;
        // Rows before extra devices: MacIndex counts in this order, and the lab numbers the
        // devices as they stand in this list.
        for (const Row &r : LoadRows())
            v.push_back({r.strIp, r.strJson});
        for (const Extra &e : ExtraDevices())
            v.push_back({e.pszIp, e.strJson});
        nxdevsim::Options tOpt;
        tOpt.vArgs = {"--http"};
        s_pLab = std::make_unique<nxdevsim::DevSimLab>(s_strDir, v, kFirstMac, "", tOpt);
        // Another host, and addresses of the devices' own host that no simulated device serves.
        nxlab::Lab &lab = s_pLab->Lab();
        nxlab::Host &other = lab.AddHost("other");
        lab.Connect(other, s_pLab->Lan(), "192.0.2.80/24");
        // These two addresses are put on the interface of the devices' host, so whoever asks for
        // them gets that interface's MAC. Tests hand this MAC to the keeper to make an address
        // count as the device's own.
        lab.AddAddresses(s_pLab->Devices(), "eth0", {"192.0.2.81/24", "192.0.2.82/24"});
        std::string strOut;
        // The interface's MAC is not chosen here, so it is read from the system. In the one-line
        // output it follows "link/ether ", which is 11 characters long, and takes 17 characters as
        // six hex pairs with colons. If the text is missing the MAC stays empty, and the address
        // test stops at its length check.
        lab.Exec(s_pLab->Devices(), {"ip", "-o", "link", "show", "eth0"}, &strOut);
        size_t pos = strOut.find("link/ether ");
        if (pos != std::string::npos)
            s_strDevicesMac = strOut.substr(pos + 11, 17);
        CapabilityCache_SetFolder(s_strDir.c_str());
        // The field log on for every name, in a folder of this run: the secrets test reads it.
        if (::getcwd(s_szOldCwd, sizeof s_szOldCwd) == nullptr)
            s_szOldCwd[0] = '\0';
        // The log's switch file and its debug folder are looked up from the current directory, so
        // the process moves into the suite's folder first. The directory belongs to the whole
        // process, which is why the old one was saved above and is restored at the end.
        if (::chdir(s_strDir.c_str()) == 0)
            std::ofstream(s_strDir + "/simple_debug.conf") << "*\n";
    }
    // Stops the lab before the process leaves the suite's folder.
    static void TearDownTestSuite()
    {
        s_pLab.reset();
        // An empty text means the old directory could not be read at the start, so there is
        // nothing to go back to.
        if (s_szOldCwd[0] != '\0' && ::chdir(s_szOldCwd) != 0)
            s_szOldCwd[0] = '\0';
    }

    // Gives the test a controller and sets the process-wide keeper and DDNS defaults for the lab.
    // TearDown has to undo each of these settings, as they would otherwise reach into the next
    // test.
    void SetUp() override
    {
        DevSimSuite::SetUp();
        // If the base did not enter the lab, nothing further is set up. m_hC stays null, and
        // TearDown relies on that to skip the release.
        if (!Entered())
            return;
        const TServerControllerVersion tVer = {2, 0, 0, 2};
        ASSERT_EQ(SchedulerAgent_InitialWithController(&m_hC, 16, 0, &tVer), S_OK);
        TServerKeeperSettings t = nxkeeper::LabFigures(3000, 1000, 3000, 100);
        t.dwRefetchPauseMs = 50;
        CServerKeeper::SetSettings(&t);
        // The prompt is a member of the fixture and is registered by pointer. Keepers that may
        // still ask something must be gone before the fixture is.
        CServerKeeper::SetDefaultPrompt(&m_prompt);
        TDDNSClientServices tServices;
        DDNSClient_GetDefaultServices(&tServices);
        // The default services are copied and one host is replaced, so the other entries keep
        // their values. The GeneralBrandPwxan row expects this very name as its server, so the two
        // must change together.
        std::strcpy(tServices.atService[DDNSSVC_DYNDNS].szHost, "dyndns.lab.example");
        DDNSClient_SetServices(&tServices);
    }
    void TearDown() override
    {
        // The order matters: the step keeper holds a device made by the controller and may use the
        // prompt, so it goes before both. Keepers from Create are locals of the test body and are
        // already destroyed at this point.
        m_pStep.reset();
        CServerKeeper::SetDefaultPrompt(nullptr);
        CServerKeeper::SetSettings(nullptr);
        DDNSClient_SetServices(nullptr);
        // Null when SetUp returned early or the controller could not be made.
        if (m_hC != nullptr) {
            EXPECT_EQ(SchedulerAgent_ReleaseWithController(&m_hC), S_OK);
        }
        DevSimSuite::TearDown();
    }

    static unsigned MacIndex(const std::string &strIp)
    {
        std::vector<Row> r = LoadRows();
        for (unsigned i = 0; i < r.size(); ++i)
            if (r[i].strIp == strIp)
                return kFirstMac + i;
        std::vector<Extra> e = ExtraDevices();
        for (unsigned i = 0; i < e.size(); ++i)
            if (strIp == e[i].pszIp)
                return kFirstMac + (unsigned)r.size() + i;
        return 0;
    }
    // Runs construction, connection and load in one call, as a program would. The caller owns the
    // keeper. A failed load also gives null, so a test that needs the load's code uses LoadCode.
    std::unique_ptr<CServerKeeper> Create(const std::string &strIp)
    {
        ConnInfo c(m_hC, strIp, MacIndex(strIp));
        return std::unique_ptr<CServerKeeper>(CServerKeeper::CreateAndConnect(c.t));
    }
    // Connects a step keeper and returns the load's code.
    SCODE LoadCode(const std::string &strIp, const uint8_t *pbyMac = nullptr)
    {
        ConnInfo c(m_hC, strIp, MacIndex(strIp));
        // Lets a test claim another MAC for the device. It reaches the step keeper's copy because
        // that one is read through pbyMAC, so pbyMAC has to point at this array.
        if (pbyMac != nullptr)
            std::memcpy(c.t.abyMAC, pbyMac, 6);
        // The new keeper is built before the previous one is destroyed. The result stays in the
        // fixture after the call, so tests can look at its parameters until the next LoadCode or
        // the end of the test.
        m_pStep.reset(new StepKeeper(c.t));
        // 1 stands for a failure before the load. It differs from S_OK and from the -1 that tests
        // expect of a refused load, so a broken connection cannot pass for a refusal.
        if (ServerManager_CreateDevice(m_hC, &m_pStep->m_hDevice) != S_OK)
            return 1;
        SCODE sc = m_pStep->Connect(1);
        // The last question the keeper put to the prompt often tells why the connection failed,
        // for example that it asked for a password, so it goes into the message.
        if (sc != S_OK) {
            ADD_FAILURE() << strIp << ": connect " << std::hex << sc << " after "
                          << (m_prompt.vQuestions.empty() ? "no question" : m_prompt.vQuestions.back());
            return 1;
        }
        return m_pStep->LoadInfoFromServer();
    }
    // The setparam events the device at strIp received so far.
    static std::vector<std::string> SetParams(const std::string &strIp)
    {
        // The log holds the events of every device in the lab, so they are filtered by MAC. The
        // quotes around it make the filter match a whole JSON text.
        return s_pLab->Sim().Events("setparam", "\"" + nxdevsim::LogMacOf(MacIndex(strIp)) + "\"");
    }
    // Commits the keeper's pending changes; the "name=value" pairs the device got.
    std::vector<std::string> Commit(CServerKeeper &k, const std::string &strIp)
    {
        // The device's log grows over the whole suite. The count taken before the commit marks
        // where this commit's events start.
        size_t uBefore = SetParams(strIp).size();
        EXPECT_EQ(S_OK, ServerManager_UpdateRemoteConfigBlock(k.GetDeviceHandle()));
        std::vector<std::string> v = SetParams(strIp);
        // No new event means nothing was pending. Tests of refused calls compare against this
        // empty list.
        if (v.size() == uBefore)
            return {};
        // The commit, then (current generation) the reboot request with nothing but the reset.
        std::vector<std::string> vPairs;
        // Pairs from several requests are joined into one list in the order they were sent, so an
        // expectation fixes the order of the writes as well as their values.
        for (size_t i = uBefore; i < v.size(); ++i)
            for (const std::string &str : nxkeeper::PairTexts(nxkeeper::Pairs(v[i])))
                vPairs.push_back(str);
        return vPairs;
    }

    static std::string s_strDevicesMac;
    // A first character of '\0' means there is no directory to return to.
    static char s_szOldCwd[4096];
    TServerController *m_hC = nullptr;
    nxkeeper::ScriptPrompt m_prompt;
    // Set by LoadCode. It is released by hand in TearDown, as the fixture's own destructor would
    // come after the controller's release.
    std::unique_ptr<StepKeeper> m_pStep;
};

std::string KeeperLabTest::s_strDevicesMac;
char KeeperLabTest::s_szOldCwd[4096];

// Creates, checks and drops one keeper per row, so no state passes from one device to the next on
// the keeper's side.
TEST_F(KeeperLabTest, LoadsEveryFamilySpellingAndFeatureMix)
{
    for (const Row &r : LoadRows()) {
        std::unique_ptr<CServerKeeper> k = Create(r.strIp);
        ASSERT_NE(nullptr, k) << r.pszName;
        ExpectFields(*k, r.strExpect, r.pszName);
        // The sum is zero just when each of the three counts is zero. The prompt lives for the
        // whole test, so a question asked for one row also fails the rows after it; the first name
        // reported is the one to look at.
        EXPECT_EQ(0, m_prompt.iAuthErrors + (int)m_prompt.vQuestions.size() + (int)m_prompt.vTitles.size())
            << r.pszName << ": a device without a root password opens without a question";
    }
}

TEST_F(KeeperLabTest, CreatesFromADiscoveredDevice)
{
    TNWKeeperDRMServerInfo tDev;
    std::memset(&tDev, 0, sizeof tDev);
    std::strcpy(tDev.szIPAddress, "192.0.2.15");
    const uint8_t abyMac[6] = {0x00, 0x02, 0xD1, 0x00, 0x03, 0x05};
    std::memcpy(tDev.abyMAC, abyMac, 6);
    tDev.wHTTPPort = 80;  // little-endian as received
    // The low word must come back from GetDeviceFlags as 0x21. With the bit above that word set,
    // the keeper is expected to report mobile stream mode 1 and the access name "mobile.3gp".
    tDev.dwDeviceFlags = (1u << 16) | 0x21u;
    // A value that is neither null nor a keeper, so the test notices if the call leaves the out
    // pointer untouched. It must not be dereferenced or deleted.
    CServerKeeper *p = reinterpret_cast<CServerKeeper *>(0x1);
    ASSERT_EQ(0, CServerKeeper::CreateForDevice(m_hC, &tDev, &p));
    // On success the caller owns the keeper; from here the unique_ptr frees it, and p may be
    // reused below.
    std::unique_ptr<CServerKeeper> k(p);
    ASSERT_NE(nullptr, k);
    EXPECT_EQ(0, std::memcmp(abyMac, k->GetMacAddress(), 6));
    EXPECT_EQ(1, k->GetParams().iMobileStreamMode);
    EXPECT_STREQ("mobile.3gp", k->GetParams().szRTSPAccessName);
    uint16_t wFlags = 0;
    k->GetDeviceFlags(&wFlags);
    EXPECT_EQ(0x21, wFlags);

    // Nothing answers there: no keeper, and the out pointer says so.
    std::strcpy(tDev.szIPAddress, "192.0.2.99");
    // One scripted "no" for the question that follows the failed connection, so the keeper gives
    // up instead of trying again.
    m_prompt.vYes = {false};
    p = reinterpret_cast<CServerKeeper *>(0x1);
    EXPECT_EQ(-1, CServerKeeper::CreateForDevice(m_hC, &tDev, &p));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(-1, CServerKeeper::CreateForDevice(m_hC, nullptr, &p));
    // A record without its MAC is refused before the controller is touched.
    ConnInfo c(reinterpret_cast<TServerController *>(0x1), "192.0.2.15", 0);
    // The controller pointer is an invalid address, so any use of it would crash the test. Getting
    // null back shows that the MAC is checked first.
    c.t.pbyMAC = nullptr;
    EXPECT_EQ(nullptr, CServerKeeper::CreateAndConnect(c.t));
}

TEST_F(KeeperLabTest, LoadsAnOlderGenerationDevice)
{
    ASSERT_EQ(S_OK, LoadCode("192.0.2.52"));
    // The settings come from kOlderConfig. Its "YES" and "NO" give boolean style 2. The [DDNS]
    // section names provider 5, but the server name under [UPNP] makes the load report the custom
    // server, provider 24.
    ExpectFields(*m_pStep,
                 "current=0 family=3 pair=General brand=0 host=Old_Cam time=3 bools=2 resetip=0 ip=192.0.2.52 "
                 "subnet=255.255.255.0 router=192.0.2.254 dns1=192.0.2.53 dns2=0.0.0.0 pppoe=0 rtsp=0 alt=0 "
                 "upnp_sup=0 wireless=0 ddns=1 ddns_on=1 provider=24 custom=1 server=ddns.example.net "
                 "ddns_host=old.kestro8.net ddns_user=owner@example.com ddns_key=old_key",
                 "older");
    EXPECT_EQ(14, m_pStep->GetMaxPasswordLength());
    wxString strProvider;
    // Asks for the provider alone; the null pointers show that a caller may leave out the values
    // it does not want.
    m_pStep->GetDDNSInfo(nullptr, &strProvider, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ("24", strProvider);
    // Writes go into the older device's file in its own words.
    ASSERT_EQ(S_OK, m_pStep->SetResetIP(1));
    ASSERT_EQ(S_OK, m_pStep->SetHostName("Lobby"));
    // The values are read back by the current generation's names although the device keeps them in
    // its older file. The 1 given to SetResetIP has become "YES", the spelling learned from that
    // file.
    for (const auto &t : {std::make_pair("network_resetip", "YES"), std::make_pair("system_hostname", "Lobby")}) {
        char sz[64] = {};
        // Goes in as the size of the buffer, so it is set again for each parameter.
        uint32_t uLen = sizeof sz;
        ASSERT_EQ(S_OK, ServerManager_GetParameter(m_pStep->GetDeviceHandle(), t.first, sz, &uLen));
        EXPECT_STREQ(t.second, sz);
    }
}

TEST_F(KeeperLabTest, LoadRefusesValuesItCannotPlace)
{
    // The device sends "maybe" for network_resetip, which is none of the known boolean spellings,
    // and the load reports this with a code of its own.
    EXPECT_EQ(ERR_KEEPER_BAD_BOOLEAN, LoadCode("192.0.2.48"));
    // 16 characters do not fit the 16-byte address field with its terminator.
    EXPECT_EQ((SCODE)-1, LoadCode("192.0.2.49"));
    // The device sends encryption mode "9", which the load does not accept. The next line runs the
    // same device through CreateAndConnect, where the refusal shows as a null keeper.
    EXPECT_EQ((SCODE)-1, LoadCode("192.0.2.50"));
    EXPECT_EQ(nullptr, Create("192.0.2.50"));
    // 15 characters fit.
    EXPECT_EQ(S_OK, LoadCode("192.0.2.51"));
    EXPECT_STREQ("192.0.2.51", m_pStep->GetParams().szIPAddress);
}

TEST_F(KeeperLabTest, MovesToTheConfiguredAddressOnlyWhenTheDeviceAnswersThere)
{
    // Another host answers at the configured address: the password stays with the device.
    ASSERT_EQ(S_OK, LoadCode("192.0.2.44"));
    EXPECT_STREQ("192.0.2.44", m_pStep->GetParams().szIPAddress);
    EXPECT_STREQ("192.0.2.44", m_pStep->GetParams().szLoadedIPAddress);

    // Without the interface's MAC the cases below would prove nothing, so the test stops here.
    ASSERT_EQ(17u, s_strDevicesMac.size());
    uint8_t abyMac[6];
    unsigned a[6];
    // %x stores an unsigned int, so the parts go into an array of that type first and are narrowed
    // to bytes afterwards. Reading straight into the byte array would write past it.
    ASSERT_EQ(6, std::sscanf(s_strDevicesMac.c_str(), "%x:%x:%x:%x:%x:%x", &a[0], &a[1], &a[2], &a[3], &a[4], &a[5]));
    for (int i = 0; i < 6; ++i)
        abyMac[i] = (uint8_t)a[i];
    // The same MAC answers there: the device's own address.
    ASSERT_EQ(S_OK, LoadCode("192.0.2.45", abyMac));
    EXPECT_STREQ("192.0.2.81", m_pStep->GetParams().szIPAddress);
    EXPECT_STREQ("192.0.2.81", m_pStep->GetParams().szLoadedIPAddress);
    // ... but not when the keeper was told another MAC.
    ASSERT_EQ(S_OK, LoadCode("192.0.2.45"));
    EXPECT_STREQ("192.0.2.45", m_pStep->GetParams().szIPAddress);

    // PPPoE: "0.0.0.0" four times keeps the address it was reached at.
    ASSERT_EQ(S_OK, LoadCode("192.0.2.46", abyMac));
    EXPECT_STREQ("192.0.2.46", m_pStep->GetParams().szIPAddress);
    EXPECT_EQ(1, m_pStep->GetParams().wNetworkType);
    // Refetched until the address came.
    ASSERT_EQ(S_OK, LoadCode("192.0.2.47", abyMac));
    EXPECT_STREQ("192.0.2.82", m_pStep->GetParams().szIPAddress);
}

// One accessor call, the result it gives and what the device then receives.
struct Call {
    const char *pszWhat;
    // May capture the test's records by reference, so a call has to run while those records are in
    // scope.
    std::function<SCODE(CServerKeeper &)> fn;
    SCODE scWant;
    // What the commit after the call must deliver, in order. A failing call can have pairs here
    // too, when it had written some parameters before it failed.
    std::vector<std::string> vWant;
};

// One keeper runs the calls in sequence with a commit after each, so whatever a refused call left
// pending appears in its own row and not in the next. The checks after the loop look at the state
// the whole sequence leaves, so the order of the rows matters.
TEST_F(KeeperLabTest, AccessorsWriteTheDevicesOwnSpellings)
{
    const std::string strIp = "192.0.2.40";
    std::unique_ptr<CServerKeeper> k = Create(strIp);
    ASSERT_NE(nullptr, k);
    // Style 4 is "Yes" and "No". The expected texts below rest on it, so a different style ends
    // the test here.
    ASSERT_EQ(4, k->GetBoolStyle());
    TWirelessSettings tWep;
    ASSERT_EQ(S_OK, k->GetWirelessSettings(&tWep));
    // The record drops the spellings learned from the device. The writes must still say "64bit",
    // "YES" and "Hex", which shows that the keeper uses its own knowledge and not the caller's
    // flags.
    tWep.bKeyLengthInBits = 0;
    tWep.bEncryptYesNo = 0;
    tWep.iKeyFormatStyle = 0;
    // Ten hex digits are 40 bits, the secret part of a 64-bit WEP key, matching the device's key
    // length.
    std::strcpy(tWep.szKey[0], "A1B2C3D4E5");
    // The other records are copies of this one, so they start with the cleared spellings as well.
    // Changes to tWep after this point would not reach them.
    TWirelessSettings tWpa = tWep;
    tWpa.iEncrypt = 3;
    tWpa.iAlgorithm = 2;
    tWpa.iMode = 2;
    tWpa.wChannel = 9;
    std::strcpy(tWpa.szPreSharedKey, "new passphrase");
    TWirelessSettings tNone = tWep;
    tNone.iEncrypt = 0;
    TWirelessSettings tBadAlgo = tWpa;
    // No known algorithm has this number. The call fails at that field, after SSID, mode, channel,
    // encryption and passphrase were written, and its row expects exactly those pairs.
    tBadAlgo.iAlgorithm = 7;
    TWirelessSettings tUnterminated = tWep;
    // Fills the field to its last byte, so there is no terminator. The keeper must search within
    // the field's size and refuse the record before it writes anything.
    std::memset(tUnterminated.szSSID, 'x', sizeof tUnterminated.szSSID);

    const std::vector<Call> vCalls = {
        {"reset IP in Yes/No", [](CServerKeeper &c) { return c.SetResetIP(1); }, S_OK, {"network_resetip=Yes"}},
        {"UPnP in digits",
         [](CServerKeeper &c) { return c.SetUPnPPortForwarding(1); },
         S_OK,
         {"upnpportforwarding_enable=1"}},
        {"DDNS enable in Yes/No", [](CServerKeeper &c) { return c.SetDDNSEnable(0); }, S_OK, {"ddns_enable=No"}},
        {"PPPoE on the current protocol",
         [](CServerKeeper &c) { return c.SetNetworkType(1); },
         S_OK,
         {"network_type=pppoe"}},
        {"network type 2", [](CServerKeeper &c) { return c.SetNetworkType(2); }, ERR_INVALID_ARG, {}},
        {"15-character address",
         [](CServerKeeper &c) { return c.SetIPAddress("192.168.100.200"); },
         S_OK,
         {"network_ipaddress=192.168.100.200"}},
        {"16-character address",
         [](CServerKeeper &c) { return c.SetIPAddress("192.168.100.2000"); },
         ERR_INVALID_ARG,
         {}},
        {"mask router DNS",
         [](CServerKeeper &c) {
             // The results of the first three calls are not looked at here; the four expected
             // pairs show that each of them was accepted.
             c.SetSubnetMask("255.255.0.0");
             c.SetRouter("192.0.2.1");
             c.SetDNS1("192.0.2.2");
             return c.SetDNS2("192.0.2.3");
         },
         S_OK,
         {"network_subnet=255.255.0.0", "network_router=192.0.2.1", "network_dns1=192.0.2.2",
          "network_dns2=192.0.2.3"}},
        {"alternate port",
         [](CServerKeeper &c) { return c.SetAccessHTTPPort(8081); },
         S_OK,
         {"network_http_alternateport=8081"}},
        {"streaming ports, zero left alone",
         [](CServerKeeper &c) { return c.SetStreamingPorts(8554, 0, 9000); },
         S_OK,
         {"network_rtsp_port=8554", "network_rtp_audioport=9000"}},
        {"host name as UTF-8",
         [](CServerKeeper &c) { return c.SetHostName(wxString::FromUTF8("Caf\xc3\xa9")); },
         S_OK,
         {"system_hostname=Caf\xc3\xa9"}},
        {"host name of 129 characters",
         [](CServerKeeper &c) { return c.SetHostName(wxString('h', 129)); },
         ERR_INVALID_ARG,
         {}},
        {"PPPoE account",
         [](CServerKeeper &c) {
             c.SetPPPoEUser("newuser");
             return c.SetPPPoEPassword("new pass");
         },
         S_OK,
         {"network_pppoe_user=newuser", "network_pppoe_pass=new pass"}},
        {"PPPoE user of 33 characters",
         [](CServerKeeper &c) { return c.SetPPPoEUser(wxString('u', 33)); },
         ERR_INVALID_ARG,
         {}},
        {"root password is kept for the apply", [](CServerKeeper &c) { return c.SetRootPassword("rootpw"); }, S_OK, {}},
        {"unknown parameter refused",
         [](CServerKeeper &c) { return c.aux_SetParameter("no_such_thing", "1"); },
         SM_E_NO_PARAMETER,
         {}},
        {"WEP in the device's 64bit and YES",
         [&](CServerKeeper &c) { return c.SetWirelessSettings(&tWep); },
         S_OK,
         {"wireless_ssid=labnet", "wireless_wlmode=Infra", "wireless_encrypt=YES", "wireless_keylength=64bit",
          "wireless_keyselect=1", "wireless_key1=A1B2C3D4E5",
          "wireless_key2=", "wireless_key3=", "wireless_key4=", "wireless_keyformat=Hex", "wireless_authmode=Open"}},
        {"WPA2 AES ad hoc",
         [&](CServerKeeper &c) { return c.SetWirelessSettings(&tWpa); },
         S_OK,
         {"wireless_ssid=labnet", "wireless_wlmode=Adhoc", "wireless_channel=9", "wireless_encrypt=3",
          "wireless_presharedkey=new passphrase", "wireless_algorithm=AES"}},
        {"no security in the device's NO",
         [&](CServerKeeper &c) { return c.SetWirelessSettings(&tNone); },
         S_OK,
         {"wireless_ssid=labnet", "wireless_wlmode=Infra", "wireless_encrypt=NO"}},
        {"unknown WPA algorithm",
         [&](CServerKeeper &c) { return c.SetWirelessSettings(&tBadAlgo); },
         (SCODE)-1,
         {"wireless_ssid=labnet", "wireless_wlmode=Adhoc", "wireless_channel=9", "wireless_encrypt=3",
          "wireless_presharedkey=new passphrase"}},
        {"unterminated SSID",
         [&](CServerKeeper &c) { return c.SetWirelessSettings(&tUnterminated); },
         ERR_INVALID_ARG,
         {}},
    };
    // Both checks are non-fatal, so the commit runs even after a wrong result and the next call
    // starts with nothing pending.
    for (const Call &c : vCalls) {
        EXPECT_EQ(c.scWant, c.fn(*k)) << c.pszWhat;
        EXPECT_EQ(c.vWant, Commit(*k, strIp)) << c.pszWhat;
    }
    // The cache follows accepted texts only.
    wxString str;
    // The 16-character address was refused after this one had been accepted, so the cache must
    // still hold the 15-character one. The host name below is the same case: the 129-character
    // name left no trace.
    k->GetIPAddress(&str);
    EXPECT_EQ("192.168.100.200", str);
    k->GetHostName(&str);
    EXPECT_EQ(wxString::FromUTF8("Caf\xc3\xa9"), str);
    EXPECT_TRUE(k->IsRootPasswordChanged());
    EXPECT_STREQ("rootpw", k->GetParams().szNewRootPassword);
    // 0 when both texts equal the account set above; a single missing character in the password
    // already counts as a change.
    EXPECT_EQ(0, k->IsPPPoEAccountChanged("newuser", "new pass"));
    EXPECT_EQ(1, k->IsPPPoEAccountChanged("newuser", "new pas"));
    int iPort = 0;
    k->GetAccessHTTPPort(&iPort);
    EXPECT_EQ(8081, iPort);
    // The device's spellings survive a record that has them cleared.
    TWirelessSettings tNow;
    // tWep, tWpa and tNone were accepted with these fields set to 0. The keeper still holds the
    // device's values: length in bits, encryption in words, and style 3, which is the spelling
    // "Hex".
    k->GetWirelessSettings(&tNow);
    EXPECT_EQ(1, tNow.bKeyLengthInBits);
    EXPECT_EQ(1, tNow.bEncryptYesNo);
    EXPECT_EQ(3, tNow.iKeyFormatStyle);
    EXPECT_EQ(ERR_INVALID_ARG, k->GetWirelessSettings(nullptr));
    EXPECT_EQ(ERR_INVALID_ARG, k->GetIPAddress(nullptr));
    // Mode 1 gives -1 here and the mode still reads back as 1, so the result alone does not tell
    // which mode is set. Mode 2 gives 0 and keeps the date text.
    EXPECT_EQ(-1, k->SetDateTime(1, "2026/01/02", "03:04:05"));
    EXPECT_EQ(1, k->GetTimeMode());
    EXPECT_EQ(0, k->SetDateTime(2, "2026/01/02", "03:04:05"));
    EXPECT_STREQ("2026/01/02", k->GetParams().szDate);
    wxString strMac;
    k->GetMacAddressText(&strMac);
    char szMac[18];
    unsigned u = MacIndex(strIp);
    // The device's number 0x30C becomes "00-02-D1-00-03-0C": 17 characters, and the buffer has one
    // more for the terminator.
    std::snprintf(szMac, sizeof szMac, "00-02-D1-%02X-%02X-%02X", (u >> 16) & 0xFF, (u >> 8) & 0xFF, u & 0xFF);
    EXPECT_EQ(szMac, strMac);
}

// Needs no lab: the keeper gets no controller and is never connected, as the boolean helpers work
// on its learned style alone.
TEST(KeeperBooleans, FormatFollowsTheLearnedStyle)
{
    ConnInfo c(nullptr, "192.0.2.10", 1);
    StepKeeper k(c.t);
    char sz[8];
    // With no spelling learned there is nothing to write a boolean in, so formatting fails instead
    // of choosing one.
    EXPECT_EQ(-1, k.aux_FormatBool(1, sz)) << "style unknown";
    // The index plus 1 is the style number: "YES" at index 1 is style 2 and "Yes" at index 3 is
    // style 4. The two tables must keep the same order, and the "bools" values of the simulated
    // devices use the same numbers.
    const char *const kTrue[] = {"1", "YES", "yes", "Yes", "TRUE", "true", "True"};
    const char *const kFalse[] = {"0", "NO", "no", "No", "FALSE", "false", "False"};
    // Reading the false word alone teaches the style, and the matching true word must then come
    // out. Each turn also replaces the style learned in the turn before.
    for (int i = 0; i < 7; ++i) {
        ASSERT_EQ(0, k.aux_ParseBool(kFalse[i]));
        EXPECT_EQ(i + 1, k.GetBoolStyle());
        ASSERT_EQ(0, k.aux_FormatBool(1, sz));
        EXPECT_STREQ(kTrue[i], sz);
        ASSERT_EQ(0, k.aux_FormatBool(0, sz));
        EXPECT_STREQ(kFalse[i], sz);
    }
    // An unknown word must not disturb what was learned: the style stays at 7 from the last turn.
    // Formatting also refuses 2, as a boolean is 0 or 1.
    EXPECT_EQ(-1, k.aux_ParseBool("maybe"));
    EXPECT_EQ(7, k.GetBoolStyle()) << "unchanged";
    EXPECT_EQ(-1, k.aux_FormatBool(2, sz));
}

TEST_F(KeeperLabTest, WirelessWritesNothingInASpellingTheDeviceNeverShowed)
{
    const std::string strIp = "192.0.2.53";
    std::unique_ptr<CServerKeeper> k = Create(strIp);
    ASSERT_NE(nullptr, k);
    TWirelessSettings t;
    k->GetWirelessSettings(&t);
    // The device says "Hexa" and "OPEN", neither of which the keeper knows, so the load succeeds
    // but leaves the key format's style at 0.
    EXPECT_EQ(0, t.iKeyFormatStyle);
    t.iKeyFormat = 1;
    t.iKeyFormatStyle = 1;  // the record's own style does not count
    EXPECT_EQ(ERR_INVALID_ARG, k->SetWirelessSettings(&t));
    // The refusal has to come before the first write. An empty commit shows that no half of the
    // wireless settings was left pending.
    EXPECT_EQ(std::vector<std::string>{}, Commit(*k, strIp));
    // Without security no spelling is needed.
    t.iEncrypt = 0;
    // This device gave its encryption as the digit "1", so switching it off is written as "0" and
    // not as "NO".
    EXPECT_EQ(S_OK, k->SetWirelessSettings(&t));
    EXPECT_EQ((std::vector<std::string>{"wireless_ssid=labnet", "wireless_wlmode=Infra", "wireless_encrypt=0"}),
              Commit(*k, strIp));
}

TEST_F(KeeperLabTest, DdnsPairsPerFamily)
{
    // One SetDDNSInfo call on the device at pszIp. A null pszHost stands for a host name of 129
    // characters, one more than is allowed.
    struct DdnsCall {
        const char *pszWhat;
        const char *pszIp;
        int bEnable;
        const char *pszProvider, *pszServer, *pszHost;
        SCODE scWant;
        std::vector<std::string> vWant;
    };
    // Rows for one address share a keeper and run in order. The custom server, "24", is written as
    // a flag and a server name by the general and Z7 families, whose provider stays 5, but as a
    // provider name by Corvex. Where the provider is refused, the call gives -1 although the
    // enable flag, host, user and key are still written. Z7 splits the host at its dot:
    // "cam.example.org" is sent as "cam" and "example.org", while a bare "cam" goes into both
    // fields.
    const std::vector<DdnsCall> vCalls = {
        {"general Kestro8",
         "192.0.2.41",
         1,
         "5",
         "",
         "cam.kestro8.net",
         S_OK,
         {"ddns_enable=TRUE", "ddns_1_customenable=0", "ddns_provider=5", "ddns_1_hostname=cam.kestro8.net",
          "ddns_1_usernameemail=me@example.com", "ddns_1_passwordkey=k"}},
        {"general custom server: no SetProvider",
         "192.0.2.41",
         0,
         "24",
         "ddns.example.net",
         "cam.example.net",
         S_OK,
         {"ddns_enable=FALSE", "ddns_1_customenable=1", "ddns_1_servername=ddns.example.net", "ddns_provider=5",
          "ddns_1_hostname=cam.example.net", "ddns_1_usernameemail=me@example.com", "ddns_1_passwordkey=k"}},
        {"general cannot select Pwxan",
         "192.0.2.41",
         1,
         "26",
         "",
         "cam",
         (SCODE)-1,
         {"ddns_enable=TRUE", "ddns_1_hostname=cam", "ddns_1_usernameemail=me@example.com", "ddns_1_passwordkey=k"}},
        {"general custom server needs a server",
         "192.0.2.41",
         1,
         "24",
         "",
         "cam",
         (SCODE)-1,
         {"ddns_enable=TRUE", "ddns_1_hostname=cam", "ddns_1_usernameemail=me@example.com", "ddns_1_passwordkey=k"}},
        {"Z7 host split",
         "192.0.2.42",
         1,
         "5",
         "",
         "cam.example.org",
         S_OK,
         {"ddns_enable=yes", "ddns_qrln_customserver=no", "ddns_qrln_tempcustomserver=no", "ddns_provider=5",
          "ddns_qrln_hostname=cam", "ddns_qrln_temphostnameonly=cam", "ddns_qrln_domainname=example.org",
          "ddns_qrln_tempdomainname=example.org", "ddns_qrln_email=me@example.com", "ddns_qrln_key=k"}},
        {"Z7 custom server, a host without a dot",
         "192.0.2.42",
         1,
         "24",
         "ddns.example.net",
         "cam",
         S_OK,
         {"ddns_enable=yes", "ddns_qrln_servername=ddns.example.net", "ddns_qrln_tempservername=ddns.example.net",
          "ddns_provider=5", "ddns_qrln_customserver=yes", "ddns_qrln_tempcustomserver=yes", "ddns_qrln_hostname=cam",
          "ddns_qrln_temphostnameonly=cam", "ddns_qrln_domainname=cam", "ddns_qrln_tempdomainname=cam",
          "ddns_qrln_email=me@example.com", "ddns_qrln_key=k"}},
        {"Corvex DynDNS custom",
         "192.0.2.40",
         1,
         "2",
         "",
         "me.dyndns.example",
         S_OK,
         {"ddns_enable=Yes", "ddns_provider=DyndnsCustom", "ddns_DyndnsCustom_hostname=me.dyndns.example",
          "ddns_DyndnsCustom_usernameemail=me@example.com", "ddns_DyndnsCustom_passwordkey=k"}},
        {"Corvex custom server",
         "192.0.2.40",
         1,
         "24",
         "ddns.example.net",
         "cam",
         S_OK,
         {"ddns_enable=Yes", "ddns_provider=CustomKestro8", "ddns_CustomKestro8_servername=ddns.example.net",
          "ddns_CustomKestro8_hostname=cam", "ddns_CustomKestro8_usernameemail=me@example.com",
          "ddns_CustomKestro8_passwordkey=k"}},
        {"host over 128 characters", "192.0.2.41", 1, "5", "", nullptr, ERR_INVALID_ARG, {}},
        {"family 1 has no DDNS", "192.0.2.43", 1, "5", "", "cam", ERR_NOT_SUPPORTED, {}},
    };
    // One keeper per address, made at its first row and kept to the end, because the family 1
    // keeper is asked again after the loop.
    std::map<std::string, std::unique_ptr<CServerKeeper>> mKeepers;
    for (const DdnsCall &c : vCalls) {
        // operator[] creates an empty slot for a new address, and the reference lets the next line
        // fill that slot in place.
        std::unique_ptr<CServerKeeper> &k = mKeepers[c.pszIp];
        if (!k)
            k = Create(c.pszIp);
        ASSERT_NE(nullptr, k) << c.pszWhat;
        wxString strHost = c.pszHost != nullptr ? wxString(c.pszHost) : wxString('h', 129);
        EXPECT_EQ(c.scWant, k->SetDDNSInfo(c.bEnable, c.pszProvider, c.pszServer, strHost, "me@example.com", "k"))
            << c.pszWhat;
        EXPECT_EQ(c.vWant, Commit(*k, c.pszIp)) << c.pszWhat;
        // A refused call may have changed part of the settings, so reading back is compared just
        // for accepted ones. The provider must come back as the number the caller gave, "24"
        // included, even where the device received 5.
        if (c.scWant == S_OK) {
            int bEnabled = -1;
            wxString strProvider, strServer, strGotHost, strUser, strKey;
            k->GetDDNSInfo(&bEnabled, &strProvider, &strServer, &strGotHost, &strUser, &strKey);
            EXPECT_EQ(c.bEnable, bEnabled) << c.pszWhat;
            EXPECT_EQ(c.pszProvider, strProvider) << c.pszWhat;
            EXPECT_EQ(strHost, strGotHost) << c.pszWhat;
            EXPECT_EQ("k", strKey) << c.pszWhat;
        }
    }
    // The family-1 keeper reports DDNS as not supported; its getters never run.
    EXPECT_FALSE(mKeepers["192.0.2.43"]->IsDDNSSupported());
    EXPECT_EQ(nullptr, mKeepers["192.0.2.43"]->GetDDNSGetter());
}

TEST_F(KeeperLabTest, Z7HostNameJoinsTheConfiguredSuffix)
{
    // The suffix is process-wide and goes into the host name during the load, so it has to be set
    // before Create. It is taken back before the first assertion, since a failing one would leave
    // the test with the suffix still set. With the default, the same device loads as
    // cam.kestro8.net.
    DDNSFamily_SetKestro8DomainSuffix(".lab-ddns.example");
    std::unique_ptr<CServerKeeper> k = Create("192.0.2.13");
    DDNSFamily_SetKestro8DomainSuffix(nullptr);
    ASSERT_NE(nullptr, k);
    EXPECT_STREQ("cam.lab-ddns.example", k->GetParams().szDDNSHostName);
}

TEST_F(KeeperLabTest, SecretsAreWipedWithTheKeeper)
{
    ASSERT_EQ(S_OK, LoadCode("192.0.2.11"));
    // Both secrets must really be in the keeper first; without this, the searches of the log and
    // the checks after the wipe would pass on empty fields.
    ASSERT_STREQ("dsl secret", m_pStep->GetParams().szPPPoEPassword);
    ASSERT_STREQ("ddns key", m_pStep->GetParams().szDDNSPasswordOrKey);
    // The field log tells the connection's steps, never a secret the keeper holds.
    std::ifstream f(s_strDir + "/debug/ServerKeeper.log");
    // The extra parentheses around the first iterator keep this a variable; without them the line
    // would declare a function.
    std::string strLog((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // A log that was not written reads as an empty text, in which no secret is found either.
    // Finding this step first shows that the two searches below look at a real log.
    EXPECT_NE(std::string::npos, strLog.find("========== ServerManager_OpenDeviceBlock ==========")) << strLog;
    EXPECT_EQ(std::string::npos, strLog.find("dsl secret"));
    EXPECT_EQ(std::string::npos, strLog.find("ddns key"));
    // Called directly because the parameters cannot be read once the keeper is destroyed. TearDown
    // destroys it afterwards and the wipe runs a second time, so it has to cope with fields
    // already cleared.
    m_pStep->Wipe();
    const TServerKeeperParams &p = m_pStep->GetParams();
    EXPECT_EQ(0, p.szPPPoEPassword[0]);
    EXPECT_EQ(0, p.szDDNSPasswordOrKey[0]);
    EXPECT_EQ(0, p.szPassword[0]);
    EXPECT_TRUE(m_pStep->m_strPassword.empty());
}

}  // namespace
