// The office walk's step group "smart": its devices, settings and what the
// test checks after the program ended (the stand-in's steps are in
// walkthrough_smart.cpp).
#include "KeeperLab.h"
#include "walkthrough_smart.h"
#include "walkthrough_support.h"

namespace nxwalk {

namespace {

using namespace smart;

// What the camera holds now: every setparam it took, in order, the last
// value of a name winning.
std::map<std::string, std::string> DeviceState(nxdevsim::OfficeLab &office)
{
    std::map<std::string, std::string> m;
    for (const std::string &strLine : office.Sim(kCam).Events("setparam"))
        for (const auto &p : nxkeeper::Pairs(strLine))
            m[p.first] = p.second;
    return m;
}

// The HTTP status a link answers with from a lab host ("000": no answer).
std::string Fetch(nxdevsim::OfficeLab &office, nxlab::Host &host, const std::string &strUrl)
{
    std::string strOut;
    office.Lab().Exec(host, {"curl", "-s", "-o", "/dev/null", "-m", "5", "-w", "%{http_code}", strUrl}, &strOut);
    return strOut;
}

std::string DdnsName()
{
    return std::string(kDdnsHost) + ".kestro8.example";
}

void Check(nxdevsim::OfficeLab &office, const ProgramRun &run)
{
    const Report &r = run.report;
    for (const char *psz : {"smart_select", "smart_open", "smart_system", "smart_network", "smart_ddns",
                            "smart_wireless", "smart_apply", "smart_access", "smart_listed"})
        EXPECT_FALSE(r.All("step_done", std::string(psz) + " ").empty()) << psz << "\n" << ReadFile(run.strReport);
    EXPECT_EQ("1", r.First("smart_setup_enabled"));
    EXPECT_EQ("hidden", r.First("smart_time_box"));
    EXPECT_EQ("connected", r.First("smart_wireless_test"));

    // The maker's service got the registration, for this device's MAC and name.
    std::string strMac = nxdevsim::MacOf(0x10d);
    std::string strMacHex;
    for (char c : strMac)
        if (c != ':')
            strMacHex += (char)std::toupper((unsigned char)c);
    std::vector<std::string> vRegister;
    std::istringstream in(office.InternetLog());
    for (std::string s; std::getline(in, s);)
        if (s.find("\"qrln_request\"") != std::string::npos && s.find("\"register\"") != std::string::npos)
            vRegister.push_back(s);
    ASSERT_EQ(1u, vRegister.size()) << office.InternetLog();
    EXPECT_NE(std::string::npos, vRegister[0].find("hostname=" + DdnsName())) << vRegister[0];
    EXPECT_NE(std::string::npos, vRegister[0].find("email=" + std::string(kDdnsEmail))) << vRegister[0];
    EXPECT_NE(std::string::npos, vRegister[0].find(strMacHex)) << vRegister[0];

    // The camera holds exactly what was applied.
    std::map<std::string, std::string> m = DeviceState(office);
    std::string strDump;
    for (const auto &kv : m)
        strDump += kv.first + "=" + kv.second + "\n";
    const std::string strNewIp = SmartSetupGroup().mIpAfter.at(kCam);
    const std::vector<std::pair<std::string, std::string>> vWant = {
        {"system_hostname", kHostName},
        {"security_user_i0_pass", kRootPassword},
        {"network_ipaddress", strNewIp},
        {"network_resetip", "0"},
        {"network_subnet", "255.255.255.0"},
        {"network_router", nxdevsim::OfficeLab::kRouter},
        {"ddns_enable", "1"},
        {"ddns_provider", "Kestro8"},
        {"ddns_Kestro8_hostname", DdnsName()},
        {"ddns_Kestro8_usernameemail", kDdnsEmail},
        {"ddns_Kestro8_passwordkey", kDdnsKey},
        {"wireless_ssid", kApSsid},
        {"wireless_wlmode", "Infra"},
        {"wireless_encrypt", "3"},
        {"wireless_algorithm", "AES"},
        {"wireless_presharedkey", kApKey},
    };
    for (const auto &kv : vWant)
        EXPECT_EQ(kv.second, m[kv.first]) << kv.first << "\n" << strDump;
    EXPECT_FALSE(office.Sim(kCam).Events("restart_up").empty()) << "the device restarted";
    EXPECT_NE(std::string::npos, office.Sim(kCam).Events("restart_up").back().find("\"" + strNewIp + "\""));

    // Each link the access information showed answers, from where it is
    // meant to be used.
    std::string strHome = r.First("smart_link", "m_wxlinkHome ");
    std::string strInternet = r.First("smart_link", "m_wxlinkInternet ");
    std::string strMobile = r.First("smart_link", "m_wxlinkMobile ");
    EXPECT_EQ("http://" + strNewIp, strHome);
    EXPECT_EQ("http://" + DdnsName(), strInternet);
    EXPECT_EQ("rtsp://" + DdnsName() + ":554/live.sdp", strMobile);
    // The simulator serves no page at "/": any answer of its web server counts.
    std::string strAnswer = Fetch(office, office.Pc(), strHome);
    EXPECT_TRUE(strAnswer.size() == 3 && strAnswer != "000") << strHome << " " << strAnswer;
    // The restarted device still answers beyond its router (its routes came
    // back with its address).
    std::string strRouted = Fetch(office, office.Internet(), strHome);
    EXPECT_TRUE(strRouted.size() == 3 && strRouted != "000") << strHome << " from the Internet: " << strRouted;
    std::string strFromOutside = Fetch(office, office.Internet(), strInternet);
    std::fprintf(stderr, "smart: the Internet link %s answers the internet host with %s\n", strInternet.c_str(),
                 strFromOutside.c_str());

    // The page on the person's desktop, theirs, with the links.
    std::string strMacDashes = strMacHex.substr(0, 2);
    for (size_t i = 2; i < strMacHex.size(); i += 2)
        strMacDashes += "-" + strMacHex.substr(i, 2);
    std::string strPage = run.strHome + "/Desktop/QuorlinDevice_" + strMacDashes + ".html";
    struct stat tPage, tHome;
    ASSERT_EQ(0, ::stat(strPage.c_str(), &tPage)) << strPage;
    ASSERT_EQ(0, ::stat(run.strHome.c_str(), &tHome));
    EXPECT_EQ(tHome.st_uid, tPage.st_uid);
    std::string strHtml = ReadFile(strPage);
    for (const std::string &s : {strHome, strInternet, strMobile})
        EXPECT_NE(std::string::npos, strHtml.find("<a href=\"" + s + "\">")) << s << "\n" << strHtml;
}

}  // namespace

WalkGroup SmartSetupGroup()
{
    WalkGroup g;
    g.strName = "smart";
    // A current wireless camera whose firmware keeps DDNS under the maker's
    // provider names; it answers its status queries, surveys two access
    // points, connects at the second test read and restarts after Apply.
    g.mCamExtra[kCam] =
        ",\"flags\":1,\"firmware\":\"WD7137-VVTK-0100a\","
        "\"params\":{\"capability_api_httpversion\":\"0301a\",\"network_router\":\"192.0.2.1\","
        "\"network_dns1\":\"203.0.113.53\",\"network_dns2\":\"0.0.0.0\"},"
        "\"keeper\":{\"ddns\":\"corvex\",\"network_type\":\"lan\",\"wireless\":{\"ssid\":\"old-ap\"}},"
        "\"site_survey\":[{\"ssid\":\"office-ap\",\"security\":\"2\",\"cipher\":\"2\",\"channel\":6,\"signal\":82},"
        "{\"ssid\":\"neighbour-net\",\"security\":\"1\",\"cipher\":\"1\",\"channel\":11,\"signal\":40}],"
        "\"wlconn_results\":[\"'02\",\"'00\"],\"status_lead\":\"'\","
        "\"status_scripts\":{\"ddnsupdate_stat\":\"00 Success\",\"upnppf_stat\":\"00 Success\","
        "\"net_conn_type\":\"00 Ethernet\",\"pppoe_stat\":\"02 Disable\"},"
        "\"restart_s\":1.0,\"restart_delay_ms\":200";
    g.vSettings = {"job.dwPingSilenceMs = 6000",
                   "job.dwAdHocPauseMs = 300",
                   "job.dwDiscoveryPasses = 50",
                   "job.dwPassMs = 200",
                   "job.dwSearchEvery = 5",
                   "job.dwDiscoverySearchWindowMs = 600",
                   "job.dwDiscoveryReleaseWaitMs = 1000",
                   "job.dwLongRereads = 4",
                   "job.dwShortRereads = 3",
                   "job.dwRereadPauseMs = 20",
                   "job.dwStatusBudgetMs = 5000",
                   "job.dwWirelessPauseMs = 50",
                   "job.dwWirelessReads = 30",
                   "job.dwWirelessReadMs = 1000",
                   "job.dwWirelessBudgetMs = 10000",
                   "job.dwWirelessPropertyMs = 1000"};
    g.strQrlnScript = "{\"replies\": {\"register\": \"retc=0\"}}";
    // A computer with an address of its own on the Internet: the device
    // keeps its address in the computer's subnet.
    g.mIpAfter[kCam] = kCamIp;
    g.fnCheck = Check;
    return g;
}

}  // namespace nxwalk
