// The access texts without a display: the links and warnings over the
// computer's network types and the device's DDNS, UPnP, address, ports and
// RTSP; the status words; the desktop folder of user-dirs.dirs; the page's
// escaping and tag balance (Python's HTML parser); and the desktop file
// written as another user, who exists only in this test's mount namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "AccessInfoHelper.h"
#include "ServerKeeper.h"
#include "TestSupport.h"

namespace {

// The Internet warning's sentences, as the person reads them.
const std::map<std::string, std::string> &Sentences()
{
    // Built on the first call and then shared by reference. The keys are short names of this test
    // alone; the tables use them in place of full text, so a changed wording is edited here once.
    static const std::map<std::string, std::string> s_m = {
        {"no-connection", "The device cannot be accessed on the Internet due to no Internet connection."},
        {"DDNS-failed", "The device may not be accessed by domain name on the Internet now due to DDNS update failed."},
        {"DDNS-fallback",
         "Because of DDNS updating failed, you can use IP address xxx.xxx.xxx.xxx instead of domain name to access "
         "device on the Internet for the time being. The device will keep updating DDNS periodically to make the "
         "device accessible on Internet by its domain name later."},
        {"IP-may-change", "IP may be changed after reboot. You can set up DDNS on DDNS page to solve this problem."},
        {"no-UPnP-router",
         "Your router does not support UPnP port forwarding.\nThe device cannot be accessed on the Internet until you "
         "have done port mapping in the router manually."},
        {"UPnP-failed", "The device may not be accessed on the Internet now due to UPnP port forwarding failed."},
        {"UPnP-disabled",
         "The device may not be accessed on the Internet now due to UPnP port forwarding is disabled."},
        {"map-manually", "You must set up port mapping in the router manually."},
        {"enable-or-map", "You can enable port mapping or set up port mapping in the router manually."},
        {"DDNS-and-UPnP-failed",
         "The device may not be accessed by domain name on the Internet now due to DDNS updating failed and UPnP port "
         "forwarding failed."},
        {"DDNS-failed-UPnP-disabled",
         "The device may not be accessed by domain name on the Internet now due to DDNS updating failed and UPnP port "
         "forwarding is disabled."},
    };
    return s_m;
}

// Sentence names separated by blanks, joined as the warning joins them.
std::string Warning(const std::string &strNames)
{
    // Extraction splits at white space, so "" gives no sentence and an empty warning. The
    // sentences are joined with nothing between them: "UPnP-failed map-manually" becomes
    // "...forwarding failed.You must set up...". at() throws on a misspelled name, so a typing
    // error in a table cannot pass as an empty warning.
    std::istringstream is(strNames);
    std::string strName, strOut;
    while (is >> strName)
        strOut += Sentences().at(strName);
    return strOut;
}

// Folds the helper's three DDNS fields (supported, enabled, status) into the four combinations the
// tests use. ValuesHelper unfolds them again.
enum Ddns { kNoDdns, kDdnsOff, kDdnsOk, kDdnsFailed };

// One imagined device and computer. The defaults describe a device at a private address on port
// 80, without DDNS, with UPnP and RTSP working, so a table row names just what differs. iType has
// no default and must be set, which V() does.
struct Values {
    int iType;
    const char *pszIp = "192.168.0.90";
    uint32_t dwHttp = 80, dwAccess = 80;
    Ddns eDdns = kNoDdns;
    const char *pszDdnsHost = "cam.example.net";
    bool bRouter = true;
    SCODE scUPnP = S_OK;
    bool bRtsp = true, bMobileView = false;
    const char *pszPublic = "203.0.113.5";
};

// The helper over given values instead of a device's.
class ValuesHelper : public CAccessInfoHelper {
public:
    // Fills the fields straight from the values, so no device is asked. The order matters at the
    // end: MakeLinks() works from these fields and has to run after all of them are set.
    explicit ValuesHelper(const Values &v)
    {
        // Type 0 stands for no Internet connection, so the connected flag is derived from the type
        // and the two cannot disagree in a row.
        SetNetwork(v.iType, v.iType != 0, v.bRouter);
        m_strIPAddress = v.pszIp;
        m_dwHTTPPort = v.dwHttp;
        m_dwAccessHTTPPort = v.dwAccess;
        // kNoDdns gives unsupported and disabled; kDdnsOff supported but disabled; kDdnsOk and
        // kDdnsFailed both supported and enabled, told apart by the status alone. The status stays
        // S_OK when DDNS is off, so the flags have to keep that case from reading as a success.
        m_bDDNSSupported = v.eDdns != kNoDdns;
        m_bDDNSEnabled = v.eDdns == kDdnsOk || v.eDdns == kDdnsFailed;
        m_scDDNSStatus = v.eDdns == kDdnsFailed ? ERR_KEEPER_DDNS_UPDATE_FAIL : S_OK;
        m_strDDNSHostName = v.pszDdnsHost;
        m_scUPnPStatus = v.scUPnP;
        m_bMobileLinkAvailable = v.bRtsp;
        m_bMobileView = v.bMobileView;
        // The RTSP port and access name are the same for every row; the expected mobile links
        // below spell them out as ":554/live.sdp".
        m_dwRTSPPort = 554;
        m_strRTSPAccessName = "live.sdp";
        m_strPublicIP = v.pszPublic;
        MakeLinks();
    }
    using CAccessInfoHelper::MakeLinks;
};

// One case: the values and what the home and Internet links must then be. The home warning is
// given as literal text, the Internet warning as names for Warning().
struct LinkRow {
    const char *pszName;
    Values v;
    const char *pszHome;
    const char *pszHomeWarning;
    const char *pszInternet;
    const char *pszInternetWarning;  // sentence names
};

// The default values with the network type set, for rows where nothing else differs and as the
// base of the overload below.
Values V(int iType)
{
    Values v;
    v.iType = iType;
    return v;
}
// Lets a row change a few fields inside the table itself. The function runs at once on a local
// copy, after the type is set, so rows share nothing and a lambda may capture by reference.
template <class F> Values V(int iType, F fn)
{
    Values v = V(iType);
    fn(v);
    return v;
}

// Each row builds a fresh helper and checks all three links. Rows often combine several conditions
// on purpose, to pin which one wins: "public dhcp ddns working" also has a failed UPnP, yet
// expects no warning because UPnP matters only behind a router.
TEST(AccessLinks, WarningsByNetworkDdnsAndUPnPInTheirOrder)
{
    const SCODE kFail = ERR_KEEPER_UPNP_FAIL, kOff = ERR_KEEPER_UPNP_DISABLED;
    // Example, "router ddns failed upnp failed": type 4 with a UPnP router, DDNS on but failed,
    // UPnP failed. The link still uses cam.example.net, and the warning is the combined sentence,
    // then the fallback advice, then the manual mapping advice, in that order. With UPnP disabled
    // instead, the last sentence becomes the one offering to enable it.
    const LinkRow at[] = {
        // 1. No Internet: that sentence alone, whatever else holds.
        {"unconnected", V(0, [](Values &v) { v.eDdns = kDdnsFailed, v.scUPnP = kFail, v.bRouter = false; }),
         "http://192.168.0.90", "", "http://cam.example.net", "no-connection"},
        // 2. Not behind a router (1 PPPoE, 2 public DHCP, 3 public fixed).
        {"pppoe ddns failed", V(1, [](Values &v) { v.eDdns = kDdnsFailed; }), "http://192.168.0.90", "",
         "http://cam.example.net", "DDNS-failed DDNS-fallback"},
        {"pppoe ddns off", V(1, [](Values &v) { v.eDdns = kDdnsOff; }), "http://192.168.0.90", "", "http://203.0.113.5",
         "IP-may-change"},
        {"public dhcp ddns off", V(2, [](Values &v) { v.eDdns = kDdnsOff; }), "http://192.168.0.90", "",
         "http://203.0.113.5", "IP-may-change"},
        {"public fixed ddns off", V(3, [](Values &v) { v.eDdns = kDdnsOff; }), "http://192.168.0.90", "",
         "http://203.0.113.5", ""},
        {"public dhcp ddns working", V(2, [](Values &v) { v.eDdns = kDdnsOk, v.scUPnP = kFail; }),
         "http://192.168.0.90", "", "http://cam.example.net", ""},
        {"public no ddns", V(3, [](Values &v) { v.scUPnP = kFail, v.bRouter = false; }), "http://192.168.0.90", "",
         "http://203.0.113.5", ""},
        // 3. Behind a router that answered UPnP.
        {"router ddns working upnp failed", V(4, [](Values &v) { v.eDdns = kDdnsOk, v.scUPnP = kFail; }),
         "http://192.168.0.90", "", "http://cam.example.net", "UPnP-failed map-manually"},
        {"router ddns failed upnp failed", V(4, [](Values &v) { v.eDdns = kDdnsFailed, v.scUPnP = kFail; }),
         "http://192.168.0.90", "", "http://cam.example.net", "DDNS-and-UPnP-failed DDNS-fallback map-manually"},
        {"router ddns failed upnp disabled", V(5, [](Values &v) { v.eDdns = kDdnsFailed, v.scUPnP = kOff; }),
         "http://192.168.0.90", "", "http://cam.example.net", "DDNS-failed-UPnP-disabled DDNS-fallback enable-or-map"},
        {"router ddns failed upnp fine", V(4, [](Values &v) { v.eDdns = kDdnsFailed; }), "http://192.168.0.90", "",
         "http://cam.example.net", "DDNS-failed DDNS-fallback"},
        {"router ddns failed upnp pending",
         V(4, [](Values &v) { v.eDdns = kDdnsFailed, v.scUPnP = ERR_KEEPER_UPNP_PENDING; }), "http://192.168.0.90", "",
         "http://cam.example.net", "DDNS-failed DDNS-fallback"},
        {"router ddns off upnp disabled", V(4, [](Values &v) { v.eDdns = kDdnsOff, v.scUPnP = kOff; }),
         "http://192.168.0.90", "", "http://203.0.113.5", "UPnP-disabled enable-or-map IP-may-change"},
        {"router ddns off upnp fine", V(4, [](Values &v) { v.eDdns = kDdnsOff; }), "http://192.168.0.90", "",
         "http://203.0.113.5", "IP-may-change"},
        {"router ddns off upnp missing", V(4, [](Values &v) { v.eDdns = kDdnsOff, v.scUPnP = ERR_KEEPER_UPNP_NO_CGI; }),
         "http://192.168.0.90", "", "http://203.0.113.5", "IP-may-change"},
        {"router no ddns upnp failed", V(4, [](Values &v) { v.scUPnP = kFail; }), "http://192.168.0.90", "",
         "http://203.0.113.5", ""},
        // 4. Behind a router without UPnP.
        {"no upnp router ddns failed", V(5, [](Values &v) { v.eDdns = kDdnsFailed, v.bRouter = false; }),
         "http://192.168.0.90", "", "http://cam.example.net", "no-UPnP-router DDNS-fallback"},
        {"no upnp router ddns off", V(4, [](Values &v) { v.eDdns = kDdnsOff, v.bRouter = false; }),
         "http://192.168.0.90", "", "http://203.0.113.5", "no-UPnP-router IP-may-change"},
        {"no upnp router ddns working", V(4, [](Values &v) { v.eDdns = kDdnsOk, v.bRouter = false; }),
         "http://192.168.0.90", "", "http://cam.example.net", "no-UPnP-router"},
        {"no upnp router no ddns", V(5, [](Values &v) { v.bRouter = false; }), "http://192.168.0.90", "",
         "http://203.0.113.5", "no-UPnP-router"},
        // The host: DDNS name, else the public address for a private device, else the device's.
        {"ddns on without a name", V(4, [](Values &v) { v.eDdns = kDdnsOk, v.pszDdnsHost = ""; }),
         "http://192.168.0.90", "", "http://203.0.113.5", ""},
        {"private, public address unknown", V(4, [](Values &v) { v.pszPublic = ""; }), "http://192.168.0.90", "",
         "http://192.168.0.90", ""},
        {"public device", V(2, [](Values &v) { v.pszIp = "198.51.100.7"; }), "http://198.51.100.7", "",
         "http://198.51.100.7", ""},
        // Link-local device: the DHCP warning only where the computer uses DHCP (2, 4).
        {"link-local, private dhcp", V(4, [](Values &v) { v.pszIp = "169.254.20.30"; }), "http://169.254.20.30",
         "Get IP by DHCP failed.", "http://169.254.20.30", ""},
        {"link-local, public dhcp", V(2, [](Values &v) { v.pszIp = "169.254.20.30"; }), "http://169.254.20.30",
         "Get IP by DHCP failed.", "http://169.254.20.30", ""},
        {"link-local, private fixed", V(5, [](Values &v) { v.pszIp = "169.254.20.30"; }), "http://169.254.20.30", "",
         "http://169.254.20.30", ""},
        {"link-local, pppoe", V(1, [](Values &v) { v.pszIp = "169.254.20.30"; }), "http://169.254.20.30", "",
         "http://169.254.20.30", ""},
        // Ports: the home link the device's, the Internet link the access port.
        {"ports 8080 and 8081", V(4, [](Values &v) { v.dwHttp = 8080, v.dwAccess = 8081; }), "http://192.168.0.90:8080",
         "", "http://203.0.113.5:8081", ""},
        {"port 80 reached as 8000", V(4, [](Values &v) { v.dwAccess = 8000; }), "http://192.168.0.90", "",
         "http://203.0.113.5:8000", ""},
    };
    for (const LinkRow &r : at) {
        // Adds the row's name to any failure below, since the line numbers are the same for every
        // row.
        SCOPED_TRACE(r.pszName);
        ValuesHelper h(r.v);
        wxString astrHome[4], astrNet[4], astrMobile[4];
        // A getter that fails leaves nothing worth comparing, so these assertions end the test,
        // while the EXPECT lines below let the remaining checks and rows go on.
        ASSERT_EQ(h.GetHomeLink(astrHome), 0);
        ASSERT_EQ(h.GetInternetLink(astrNet), 0);
        ASSERT_EQ(h.GetMobileLink(astrMobile), 0);
        // The four slots are the link's target, its visible text, the tooltip and the warning.
        // Target and text are expected to be equal.
        EXPECT_EQ(astrHome[0].ToStdString(), r.pszHome);
        EXPECT_EQ(astrHome[1], astrHome[0]);
        EXPECT_EQ(astrHome[2].ToStdString(), "Click here to link to your device from your Home.");
        EXPECT_EQ(astrHome[3].ToStdString(), r.pszHomeWarning);
        EXPECT_EQ(astrNet[0].ToStdString(), r.pszInternet);
        EXPECT_EQ(astrNet[1], astrNet[0]);
        // Unlike the home and mobile links, the Internet link carries no tooltip.
        EXPECT_TRUE(astrNet[2].empty());
        EXPECT_EQ(astrNet[3].ToStdString(), Warning(r.pszInternetWarning));
        // The mobile link goes to the same host and repeats the Internet warning.
        std::string strHost = r.pszInternet + 7;
        strHost = strHost.substr(0, strHost.find(':'));
        EXPECT_EQ(astrMobile[0].ToStdString(), "rtsp://" + strHost + ":554/live.sdp");
        EXPECT_EQ(astrMobile[1], astrMobile[0]);
        EXPECT_EQ(astrMobile[3], astrNet[3]);
    }
}

TEST(AccessLinks, MobileLinkByRtspAndTheViewResolution)
{
    // The view resolution changes the tooltip only; the address and warning stay the same. Without
    // RTSP the address and tooltip are empty, and a null warning here stands for the RTSP
    // sentence.
    struct {
        bool bRtsp, bMobileView;
        const char *pszUrl, *pszTooltip, *pszWarning;
    } at[] = {
        {true, true, "rtsp://203.0.113.5:554/live.sdp", "Click here to link to your device from your mobile.",
         "IP-may-change"},
        {true, false, "rtsp://203.0.113.5:554/live.sdp", "Click here to link to your device from QuickTime.",
         "IP-may-change"},
        {false, true, "", "", nullptr},
    };
    for (const auto &c : at) {
        SCOPED_TRACE(c.pszUrl);
        // Type 4 with DDNS off and UPnP fine yields the single sentence "IP-may-change", so it is
        // plain to see whether the mobile link repeats the Internet warning or replaces it.
        ValuesHelper h(V(4, [&](Values &v) { v.eDdns = kDdnsOff, v.bRtsp = c.bRtsp, v.bMobileView = c.bMobileView; }));
        wxString astr[4];
        h.GetMobileLink(astr);
        EXPECT_EQ(astr[0].ToStdString(), c.pszUrl);
        EXPECT_EQ(astr[1].ToStdString(), c.pszUrl);
        EXPECT_EQ(astr[2].ToStdString(), c.pszTooltip);
        // Without RTSP the Internet warning is dropped, not added to: the RTSP sentence has to
        // stand alone although "IP-may-change" would still hold.
        EXPECT_EQ(astr[3].ToStdString(),
                  c.pszWarning ? Warning(c.pszWarning) : std::string("The device does not support RTSP protocol."));
        // Making the links must leave this flag as it was given, since it tells a caller whether
        // there is a mobile link at all.
        EXPECT_EQ(h.m_bMobileLinkAvailable, c.bRtsp);
    }
}

TEST(AccessStatusWords, EachResultItsWord)
{
    // Belongs to neither the UPnP nor the DDNS codes, so both functions must fall through to
    // "Error".
    const SCODE kOther = (SCODE)0x8009000au;  // the device could not be reached
    // The UPnP and DDNS halves of a row are independent checks that share a line because the two
    // functions answer alike. They differ in the word for success, "Normal" against "Success", and
    // in the sentence for an unsupported feature.
    struct {
        SCODE scUPnP;
        const char *pszUPnP;
        SCODE scDDNS;
        const char *pszDDNS;
    } at[] = {
        {S_OK, "Normal", S_OK, "Success"},
        {ERR_KEEPER_UPNP_FAIL, "Failed", ERR_KEEPER_DDNS_UPDATE_FAIL, "Failed"},
        {ERR_KEEPER_UPNP_DISABLED, "Disabled", ERR_KEEPER_DDNS_UPDATE_DISABLED, "Disabled"},
        // Still "03" after the re-reads: the device does not do it.
        {ERR_KEEPER_UPNP_PENDING, "Your device does not support UPnP port forwarding.", ERR_KEEPER_DDNS_UPDATE_PENDING,
         "Your device does not support DDNS."},
        // Another reply, or no status request on the device.
        {ERR_KEEPER_UPNP_UNKNOWN, "Unknown", ERR_KEEPER_DDNS_UPDATE_UNKNOWN, "Unknown"},
        {ERR_KEEPER_UPNP_NO_CGI, "Unknown", ERR_KEEPER_DDNS_UPDATE_NO_CGI, "Unknown"},
        {kOther, "Error", kOther, "Error"},
        // One family's code in the other's query is no word of its own.
        {ERR_KEEPER_DDNS_UPDATE_PENDING, "Error", ERR_KEEPER_UPNP_PENDING, "Error"},
    };
    for (const auto &c : at) {
        SCOPED_TRACE(c.pszUPnP);
        EXPECT_EQ(CAccessInfoHelper::UPnPStatusWord(c.scUPnP).ToStdString(), c.pszUPnP);
        EXPECT_EQ(CAccessInfoHelper::DDNSStatusWord(c.scDDNS).ToStdString(), c.pszDDNS);
    }
    // Indexed by status plus one, so the first entry is for -1 and the last for 6, the values just
    // outside the known range 0 to 5. Both must give "Error". A new status needs a new entry here
    // and a new upper bound in the loop.
    const char *apszPPPoE[] = {"Error",   "Success", "Failed", "Disabled", "Your device does not support PPPoE.",
                               "Unknown", "Unknown", "Error"};
    for (int i = -1; i <= 6; ++i)
        EXPECT_EQ(CAccessInfoHelper::PPPoEStatusWord(i).ToStdString(), apszPPPoE[i + 1]) << i;

    // The checks have an order: lack of support wins even over a good result, then a failed query
    // gives "Unknown" whatever the third argument holds, and only then does 0 or 1 choose between
    // connected and disconnected.
    EXPECT_EQ(CAccessInfoHelper::WirelessStatusWord(false, S_OK, 0).ToStdString(),
              "Your device does not support wireless.");
    EXPECT_EQ(CAccessInfoHelper::WirelessStatusWord(true, S_OK, 0).ToStdString(), "Connected");
    EXPECT_EQ(CAccessInfoHelper::WirelessStatusWord(true, S_OK, 1).ToStdString(), "Disconnected");
    EXPECT_EQ(CAccessInfoHelper::WirelessStatusWord(true, (SCODE)-1, 1).ToStdString(), "Unknown");

    // The device's own connection, by the PPPoE status, cached type and DHCP setting.
    struct {
        // The status decides first. 0, 1 and 6 mean PPPoE whatever the other two say. 2 and 3 rule
        // it out even when the cached type says PPPoE, leaving the DHCP setting to choose. For 4
        // the cached type decides, and DHCP counts only when that is not PPPoE: {4, false, false}
        // gives "Fixed IP".
        int iPPPoE;
        bool bCachedPPPoE, bDHCP;
        const char *psz;
    } atType[] = {
        {0, false, true, "PPPoE"}, {1, false, false, "PPPoE"},   {6, false, true, "PPPoE"},
        {2, true, true, "DHCP"},   {3, true, false, "Fixed IP"}, {5, false, true, "DHCP"},
        {4, true, true, "PPPoE"},  {4, false, true, "DHCP"},     {4, false, false, "Fixed IP"},
    };
    for (const auto &c : atType)
        EXPECT_EQ(CAccessInfoHelper::NetworkTypeWord(c.iPPPoE, c.bCachedPPPoE, c.bDHCP).ToStdString(), c.psz)
            << c.iPPPoE << c.bCachedPPPoE << c.bDHCP;
}

TEST(AccessDesktop, FolderFromUserDirs)
{
    // The rows fix the syntax accepted: leading blanks, quotes or none, an escaped quote inside,
    // and a last line without a newline. $HOME is replaced only as a whole name, so "$HOMEBOY"
    // names no folder. A relative path, an empty value and a missing closing quote are unusable
    // too.
    struct {
        const char *pszText;
        const char *pszOut;  // "" when none is named
    } at[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", "/home/ann/Desktop"},
        {"# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n  XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n",
         "/home/ann/Schreibtisch"},
        {"XDG_DESKTOP_DIR=\"/srv/desk top\"", "/srv/desk top"},
        {"XDG_DESKTOP_DIR=\"$HOME/a\\\"b\"\n", "/home/ann/a\"b"},
        {"XDG_DESKTOP_DIR=\"$HOME\"\n", "/home/ann"},
        {"XDG_DESKTOP_DIR=/plain/path\n", "/plain/path"},
        // The last usable line wins; unusable lines change nothing.
        {"XDG_DESKTOP_DIR=\"$HOME/one\"\nXDG_DESKTOP_DIR=\"$HOME/two\"\n", "/home/ann/two"},
        {"XDG_DESKTOP_DIR=\"$HOME/one\"\nXDG_DESKTOP_DIR=\"relative\"\nXDG_DESKTOP_DIR=\"$HOME/open\n",
         "/home/ann/one"},
        {"XDG_DESKTOP_DIR=\"$HOMEBOY\"\n", ""},
        {"XDG_DESKTOP_DIR=\"\"\n", ""},
        {"", ""},
    };
    for (const auto &c : at) {
        SCOPED_TRACE(c.pszText);
        char sz[64];
        // Filled with a non-zero byte so that the rows expecting "" pass only if the function
        // itself writes the terminator, even when it finds nothing.
        std::memset(sz, 'x', sizeof sz);
        bool b = AccessInfo_DesktopFromUserDirs(c.pszText, std::strlen(c.pszText), "/home/ann", sz, sizeof sz);
        // The result and the buffer must agree: true exactly when a folder is written, false
        // together with an empty string.
        EXPECT_EQ(b, c.pszOut[0] != '\0');
        EXPECT_STREQ(sz, c.pszOut);
    }
    // A folder longer than the buffer is no folder, and nothing runs past it.
    std::string strLong = "XDG_DESKTOP_DIR=\"$HOME/" + std::string(100, 'd') + "\"\n";
    // The folder would be "/home/ann/" and 100 letters, 110 characters and a terminator, against
    // 32 bytes here.
    char sz[32];
    EXPECT_FALSE(AccessInfo_DesktopFromUserDirs(strLong.c_str(), strLong.size(), "/home/ann", sz, sizeof sz));
    // The buffer must be empty rather than hold the first 31 characters, because a shortened path
    // could name some other folder.
    EXPECT_STREQ(sz, "");
}

std::string Read(const std::string &strPath)
{
    // Reads byte for byte, line ends included. A file that cannot be opened gives an empty string,
    // so a comparison with expected text fails instead of throwing.
    std::ifstream f(strPath);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Python's own HTML parser, every tag closed in order: "ok", or what is wrong.
std::string CheckHtml(const std::string &strPath)
{
    // The error stream is joined to the output, so a Python traceback or the shell's own message
    // ends up in the returned text.
    std::string strCmd =
        "/usr/bin/python3 " + nxtest::SourcePath("tests/app/access_html_check.py") + " " + strPath + " 2>&1";
    FILE *pf = popen(strCmd.c_str(), "r");
    // Null means the pipe or the shell process could not be made. A missing interpreter shows up
    // later, as a non-zero exit status with the shell's message.
    if (pf == nullptr)
        return "cannot run the checker";
    std::string strOut;
    char sz[256];
    // Read to the end before pclose(), which waits for the checker; closing the pipe early could
    // end it with SIGPIPE and spoil its status.
    while (std::fgets(sz, sizeof sz, pf) != nullptr)
        strOut += sz;
    int iStatus = pclose(pf);
    return iStatus == 0 ? "ok" : strOut;
}

TEST(AccessPage, DeviceAndRouterTextsEscapedAndEveryTagClosed)
{
    const std::string strDir = nxtest::MakeTempDir("access-page");
    // A DDNS name and an access name as a hostile device could give them.
    Values v = V(4, [](Values &x) {
        x.eDdns = kDdnsOk;
        // Holds each of the characters that matter in HTML: double and single quote, both angle
        // brackets and the ampersand. The first quote and bracket would end the href attribute and
        // its tag if they were copied as they are.
        x.pszDdnsHost = "cam.example.net\"><script>alert('x')</script><a href=\"&";
    });
    ValuesHelper h(v);
    h.m_strRTSPAccessName = "live</td></tr></table>.sdp";
    // The constructor has already made the links with "live.sdp", so a field changed afterwards
    // shows only once they are made again. ValuesHelper makes this method public for that purpose.
    h.MakeLinks();
    std::string strPage = h.MakeHtmlPage();
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the checker opens it.
    std::ofstream(strDir + "/page.html") << strPage;
    EXPECT_EQ(CheckHtml(strDir + "/page.html"), "ok") << strPage;
    EXPECT_EQ(strPage.find("<script>"), std::string::npos);
    // The whole attribute is matched, up to the closing quote and bracket after "&amp;", so the
    // name is known to stay inside the href. The quote becomes &quot; and the apostrophe &#39;.
    EXPECT_NE(strPage.find("<a href=\"http://cam.example.net&quot;&gt;&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"
                           "&lt;a href=&quot;&amp;\">"),
              std::string::npos)
        << strPage;
    // The same for visible text: the access name's closing tags must not end the table cell, whose
    // own </a></td> follows.
    EXPECT_NE(strPage.find("live&lt;/td&gt;&lt;/tr&gt;&lt;/table&gt;.sdp</a></td>\n"), std::string::npos);
    const std::string strEnd = "</tr>\n</table>\n</body>\n</html>\n";
    // The last occurrence has to start exactly its own length before the end, which means that the
    // page ends with this text.
    EXPECT_EQ(strPage.rfind(strEnd), strPage.size() - strEnd.size());
    // rfind() with position 0 can match only at the very start, so 0 means the page begins with
    // this text and anything else is npos.
    EXPECT_EQ(strPage.rfind("<html>\n<title>Access your camera </title>\n<body>\n<p align=center>Access your camera "
                            "</p><table align=center border=1 cellspacing=0 cellpadding=4>\n<tr>\n"
                            "<td width=180 valign=center bgcolor=#99CCFF>Access from Home</td>\n"
                            "<td width=380 valign=center><a href=\"http://192.168.0.90\">http://192.168.0.90</a>"
                            "</td>\n</tr>\n",
                            0),
              0u)
        << strPage;

    // No Internet and no RTSP: those two rows say so; the home row keeps its link.
    ValuesHelper hOff(V(0, [](Values &x) { x.bRtsp = false; }));
    strPage = hOff.MakeHtmlPage();
    std::ofstream(strDir + "/off.html") << strPage;
    EXPECT_EQ(CheckHtml(strDir + "/off.html"), "ok") << strPage;
    EXPECT_NE(strPage.find("<a href=\"http://192.168.0.90\">"), std::string::npos);
    // The link getter still returns an address for an unconnected computer, as the first row of
    // the link table shows; it is the page that puts a plain word in its place.
    EXPECT_NE(strPage.find("Access from Internet</td>\n<td width=380 valign=center>Unavailable</td>\n"),
              std::string::npos);
    EXPECT_NE(strPage.find("Access from mobile</td>\n<td width=380 valign=center>Unavailable</td>\n"),
              std::string::npos);
    // The checker itself refuses the page cut after its last row.
    std::ofstream(strDir + "/cut.html") << strPage.substr(0, strPage.find("</table>"));
    // Shows that "ok" above means something: the cut leaves the table, body and html tags open,
    // and a checker that accepted everything would fail here.
    EXPECT_NE(CheckHtml(strDir + "/cut.html"), "ok");
}

// ---- The desktop file as another user ----

const unsigned kUid = 47311, kGid = 47311;

// The result of one write as the child reported it: 0 or an errno value, and the path, which may
// be empty.
struct Written {
    int iErr;
    std::string strPath;
};

// In a child with a mount namespace of its own, where /etc/passwd also holds
// a user whose home is strHome; the program was started for that user
// (PKEXEC_UID). Each content is written in turn, after its step ran.
std::vector<Written> WriteAsTestUser(const std::string &strDir, const std::string &strHome,
                                     const std::vector<std::pair<std::function<void()>, std::string>> &vSteps)
{
    // A full copy of the real file with one user added, so the other users can still be looked up.
    // The stream is closed before the fork, so the child mounts a complete file.
    std::string strPasswd = strDir + "/passwd";
    std::ofstream(strPasswd) << Read("/etc/passwd") << "nxaccess:x:" << kUid << ":" << kGid << "::" << strHome
                             << ":/bin/sh\n";
    // The child has its own copy of memory after the fork, so its results can return only through
    // this pipe.
    int afd[2];
    if (pipe(afd) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(afd[0]);
        // The order matters. The new namespace comes first, then its mounts are made private
        // throughout, and only then is the file bound over /etc/passwd; with shared propagation
        // the bind could show up in the whole system.
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(strPasswd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0)
            _exit(3);
        // Set in the child alone, so the test process keeps its own environment and mask. The
        // fixed mask makes the file mode checked later independent of whoever runs the tests.
        setenv("PKEXEC_UID", std::to_string(kUid).c_str(), 1);
        umask(022);
        std::string strOut;
        // All steps run in this one process and on the same folders, so each finds what the
        // earlier ones left. An empty function means there is nothing to prepare.
        for (const auto &step : vSteps) {
            if (step.first)
                step.first();
            // Fresh for each step, so a failed write cannot report the path of the one before.
            std::string strPath;
            int iErr = AccessInfo_WriteDesktopFile("QuorlinDevice_00-02-D1-00-00-01.html", step.second, &strPath);
            // One line for each step: the number, a blank, the path. A failure without a path
            // gives "2 " for ENOENT, and the blank is still there.
            strOut += std::to_string(iErr) + " " + strPath + "\n";
        }
        (void)!write(afd[1], strOut.data(), strOut.size());
        // _exit() skips the exit handlers and stream buffers copied from the test program, which
        // the parent will run and flush itself.
        _exit(0);
    }
    // The parent must give up its own writing end, or read() below would never see the end of the
    // data and would wait forever.
    close(afd[1]);
    std::string strAll;
    char sz[512];
    ssize_t n;
    // The pipe is drained before waitpid(), so a child with more output than the pipe holds is not
    // left blocked while the parent waits for it.
    while ((n = read(afd[0], sz, sizeof sz)) > 0)
        strAll.append(sz, (size_t)n);
    close(afd[0]);
    int iStatus = 0;
    waitpid(pid, &iStatus, 0);
    std::vector<Written> v;
    // A child that was killed or could not set up its namespace gives an empty list, which the
    // caller detects by the count.
    if (!WIFEXITED(iStatus) || WEXITSTATUS(iStatus) != 0)
        return v;
    std::istringstream is(strAll);
    Written w;
    // The extraction stops at the blank after the number, so getline() returns the path with that
    // blank in front and substr(1) removes it. The test for an empty rest is needed because
    // substr(1) throws on an empty string.
    while (is >> w.iErr) {
        std::getline(is, w.strPath);
        w.strPath = w.strPath.empty() ? "" : w.strPath.substr(1);
        v.push_back(w);
    }
    return v;
}

bool MakeUserDir(const std::string &strPath)
{
    // Made by root and then given away; without the chown the test user could not enter a folder
    // of mode 0700 or create files in it.
    return mkdir(strPath.c_str(), 0700) == 0 && chown(strPath.c_str(), kUid, kGid) == 0;
}

TEST(AccessDesktop, WrittenAsThePersonIntoTheirDesktopNeverThroughALink)
{
    if (geteuid() != 0)
        NX_SKIP_OR_FAIL() << "needs root: the test makes a user of its own in a mount namespace";
    // Under /tmp, which the other user can pass through.
    char szDir[] = "/tmp/nx-access-desktop-XXXXXX";
    // mkdtemp() writes the final name over the X's, which is why the name is a local array and not
    // a pointer to a literal.
    ASSERT_NE(mkdtemp(szDir), nullptr);
    const std::string strDir = szDir;
    // The destructor also runs when an ASSERT leaves the test early, so the folder goes away on
    // every such path. remove_all() removes a symbolic link itself and not what it points to.
    struct Cleanup {
        std::string s;
        ~Cleanup() { std::filesystem::remove_all(s); }
    } cleanup{strDir};
    // mkdtemp() makes the folder with mode 0700, so without this the test user could not pass
    // through it to reach its home.
    ASSERT_EQ(chmod(strDir.c_str(), 0755), 0);
    const std::string strHome = strDir + "/home";
    ASSERT_TRUE(MakeUserDir(strHome));
    const std::string strName = "QuorlinDevice_00-02-D1-00-00-01.html";
    const std::string strVictim = strDir + "/victim";
    // Lies outside the home and is owned by root; its content is compared at the end to show that
    // nothing was written through the link.
    std::ofstream(strVictim) << "root's own";

    std::vector<Written> v =
        WriteAsTestUser(strDir, strHome,
                        {
                            {nullptr, "no desktop yet"},
                            {[&] { MakeUserDir(strHome + "/Desktop"); }, "first page, the longer one"},
                            {nullptr, "second page"},
                            // The XDG folder of the person wins over "Desktop".
                            {[&] {
                                 // The older Desktop folder stays in place, so the next write has
                                 // two possible folders and the path reported tells which was
                                 // chosen.
                                 MakeUserDir(strHome + "/.config");
                                 MakeUserDir(strHome + "/Schreibtisch");
                                 std::ofstream(strHome + "/.config/user-dirs.dirs")
                                     << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
                             },
                             "xdg page"},
                            // A link planted at the name is not followed.
                            {[&] {
                                 // The page from the step before is moved aside because symlink()
                                 // fails when the name exists. Its copy also lets the test confirm
                                 // later what that step wrote.
                                 std::string strAt = strHome + "/Schreibtisch/" + strName;
                                 std::string strCopy = strAt + ".seen";
                                 (void)!rename(strAt.c_str(), strCopy.c_str());
                                 (void)!symlink(strVictim.c_str(), strAt.c_str());
                             },
                             "through the link"},
                        });
    // Guards the indexing below. The files can be checked from here because the child had separate
    // mounts but the same file system.
    ASSERT_EQ(v.size(), 5u) << "the child could not make its namespace";
    // A missing Desktop folder is reported and not created; the following step has to make it.
    EXPECT_EQ(v[0].iErr, ENOENT);
    EXPECT_EQ(v[1].iErr, 0);
    EXPECT_EQ(v[1].strPath, strHome + "/Desktop/" + strName);
    EXPECT_EQ(v[2].iErr, 0);
    // The second text has 11 characters and the first 26, so a file that was overwritten without
    // being cut would still show the end of the first.
    EXPECT_EQ(Read(strHome + "/Desktop/" + strName), "second page") << "replaced, not appended to";
    struct stat st;
    ASSERT_EQ(stat((strHome + "/Desktop/" + strName).c_str(), &st), 0);
    // The child started as root, so these two show that the file ended up belonging to the person
    // and their group.
    EXPECT_EQ(st.st_uid, kUid);
    EXPECT_EQ(st.st_gid, kGid);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "0666 less the mask";
    EXPECT_EQ(v[3].iErr, 0);
    EXPECT_EQ(v[3].strPath, strHome + "/Schreibtisch/" + strName);
    EXPECT_EQ(Read(strHome + "/Schreibtisch/" + strName + ".seen"), "xdg page");
    // The error open() gives with O_NOFOLLOW when the last part of a path is a link. It shows that
    // the link itself was refused, where a permission error would mean that it had been followed
    // to root's file.
    EXPECT_EQ(v[4].iErr, ELOOP);
    EXPECT_EQ(Read(strVictim), "root's own");

    // A name that is not a plain file name never reaches a folder.
    EXPECT_EQ(AccessInfo_WriteDesktopFile("../escape.html", "x", nullptr), EINVAL);
}

}  // namespace
