// The office walk's step group "manual": its devices, settings and what the
// test checks after the program ended (the stand-in's steps are in
// walkthrough_manual.cpp).
#include "walkthrough_manual_data.h"
#include "walkthrough_support.h"

namespace nxwalk {

namespace {

// The [name, value] pairs of one setparam event, in the order received.
std::vector<std::pair<std::string, std::string>> SetPairs(const std::string &strLine)
{
    std::string strHex = nxdevsim::DevSim::Field(strLine, "hex"), strText;
    for (size_t i = 0; i + 1 < strHex.size(); i += 2)
        strText += (char)std::stoi(strHex.substr(i, 2), nullptr, 16);
    std::vector<std::pair<std::string, std::string>> v;
    std::istringstream in(strText);
    for (std::string s; std::getline(in, s);) {
        size_t uEq = s.find('=');
        v.emplace_back(s.substr(0, uEq), uEq == std::string::npos ? "" : s.substr(uEq + 1));
    }
    return v;
}

// What the device holds of every name it was sent, the last value winning.
std::map<std::string, std::string> HeldAfter(const std::vector<std::string> &vSetparams)
{
    std::map<std::string, std::string> m;
    for (const std::string &s : vSetparams)
        for (const auto &p : SetPairs(s))
            m[p.first] = p.second;
    return m;
}

}  // namespace

WalkGroup ManualSetupGroup()
{
    WalkGroup g;
    g.strName = "manual";
    // A current-generation camera whose firmware keeps DDNS under the
    // providers' names (a server of the person's own among them), with PPPoE,
    // UPnP port forwarding, the PPPoE test (its flag) and status CGIs, and a restart
    // that keeps its fixed address.
    g.mCamExtra[kManualCam] =
        ",\"firmware\":\"FD7136-VVTK-0100a\",\"flags\":1,\"params\":{\"capability_api_httpversion\":\"0301a\"},"
        "\"keeper\":{\"network_type\":\"lan\",\"pppoe_user\":\"old-dsl\",\"pppoe_pass\":\"old-secret\",\"upnp\":true,"
        "\"ddns\":\"corvex\"},"
        "\"pppoe_test\":{\"result\":\"00 Succeeded\",\"pending\":2},"
        "\"status_scripts\":{\"net_conn_type\":\"00 Ethernet\",\"pppoe_stat\":\"00 Success\","
        "\"ddnsupdate_stat\":\"00 Success\",\"upnppf_stat\":\"00 Success\"},"
        "\"restart_s\":1.0,\"restart_delay_ms\":200";
    g.vSettings = {"job.dwPingSilenceMs = 6000",
                   "job.dwDiscoveryPasses = 60",
                   "job.dwPassMs = 200",
                   "job.dwSearchEvery = 5",
                   "job.dwDiscoverySearchWindowMs = 600",
                   "job.dwDiscoveryReleaseWaitMs = 1000",
                   "job.dwPPPoEResultReads = 6",
                   "job.dwPPPoEPauseMs = 50",
                   "job.dwLongRereads = 4",
                   "job.dwRereadPauseMs = 50"};
    g.fnCheck = [](nxdevsim::OfficeLab &office, const ProgramRun &run) {
        const Report &r = run.report;
        const ManualAccount &a = ManualAccountData();
        for (const char *psz : {"manual_ports", "manual_pppoe"})
            EXPECT_FALSE(r.All("step_done", std::string(psz) + " ").empty()) << psz;
        // The office computer's address is not a private one, so the program
        // looks for no UPnP router: the page says it found none and offers
        // the ports by hand first.
        EXPECT_EQ("01", r.First("manual_ports_router_text"));
        EXPECT_EQ("0", r.First("manual_ports_upnp_default"));
        EXPECT_EQ("80", r.First("manual_ports_http_loaded"));
        EXPECT_EQ("old-dsl", r.First("manual_pppoe_user_loaded")) << "the page shows the account the device has";
        EXPECT_EQ("1", r.First("manual_pppoe_test_progress")) << "the test waits under its progress window";
        for (const char *psz : {"ports", "pppoe"})
            EXPECT_EQ("1", r.First("manual_apply_progress", std::string(psz) + " ")) << psz;
        // The second visit shows the DDNS settings the first one applied.
        EXPECT_EQ("1|" + a.strDDNSHost + "|" + a.strDDNSEmail, r.First("manual_pppoe_ddns_loaded"));
        EXPECT_EQ("custom|" + a.strDDNSServer + "|" + a.strDDNSDomain, r.First("manual_pppoe_ddns_server_loaded"));

        nxdevsim::DevSim &cam = office.Sim(kManualCam);
        // The test tried the typed account, then the device got its own back.
        std::vector<std::string> vTests = cam.Events("pppoe_test_start");
        ASSERT_EQ(1u, vTests.size()) << cam.Log();
        EXPECT_EQ(a.strPPPoEUser, nxdevsim::DevSim::Field(vTests[0], "user"));
        EXPECT_EQ(a.strPPPoEPassword, nxdevsim::DevSim::Field(vTests[0], "password"));
        EXPECT_EQ("pppoe", nxdevsim::DevSim::Field(vTests[0], "type"));
        std::vector<std::string> vLines = cam.Lines();
        auto itTest = std::find(vLines.begin(), vLines.end(), vTests[0]);
        auto itBack = std::find_if(itTest, vLines.end(), [](const std::string &s) {
            return s.find("\"ev\": \"setparam\"") != std::string::npos &&
                   s.find("network_pppoe_user") != std::string::npos;
        });
        ASSERT_NE(vLines.end(), itBack) << cam.Log();
        std::map<std::string, std::string> mBack = HeldAfter({*itBack});
        // The keeper's own account with its network type, which the PPPoE
        // page has made PPPoE already.
        EXPECT_EQ("pppoe", mBack["network_type"]);
        EXPECT_EQ("old-dsl", mBack["network_pppoe_user"]);
        EXPECT_EQ("old-secret", mBack["network_pppoe_pass"]);

        std::vector<std::string> vSet = cam.Events("setparam");
        std::map<std::string, std::string> m = HeldAfter(vSet);
        const std::map<std::string, std::string> mExpect = {
            {"network_type", "pppoe"},
            {"network_pppoe_user", a.strPPPoEUser},
            {"network_pppoe_pass", a.strPPPoEPassword},
            {"upnpportforwarding_enable", "1"},
            {"ddns_enable", "1"},
            {"ddns_provider", "CustomKestro8"},
            {"ddns_CustomKestro8_servername", a.strDDNSServer},
            {"ddns_CustomKestro8_hostname", a.strDDNSHost + "." + a.strDDNSDomain},
            {"ddns_CustomKestro8_usernameemail", a.strDDNSEmail},
            {"ddns_CustomKestro8_passwordkey", a.strDDNSKey},
        };
        for (const auto &kv : mExpect)
            EXPECT_EQ(kv.second, m[kv.first]) << kv.first << "\n" << cam.Log();
        // The ports typed under "Manual" and left for UPnP were not sent;
        // the ports stay the device's own.
        const std::map<std::string, std::string> mOwn = {{"network_http_port", "80"},
                                                         {"network_rtsp_port", "554"},
                                                         {"network_rtp_videoport", "5556"},
                                                         {"network_rtp_audioport", "5558"}};
        for (const auto &kv : mOwn)
            EXPECT_TRUE(m.count(kv.first) == 0 || m[kv.first] == kv.second) << kv.first << "=" << m[kv.first];
        // Each Apply restarted the device, which kept its address.
        EXPECT_EQ(2u, cam.Events("restart_up").size()) << cam.Log();
        for (const std::string &s : cam.Events("restart_up"))
            EXPECT_EQ(kManualCamIp, nxdevsim::DevSim::Field(s, "ip"));
    };
    return g;
}

}  // namespace nxwalk
