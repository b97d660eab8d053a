// The device keeper's long jobs against simulated cameras that really
// restart and move: apply with the reboot wait and reload, restore, the
// status queries, the PPPoE test, the site survey, the wireless test and the
// channel range.
#include <gtest/gtest.h>
#include <wx/init.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DevSimSuite.h"
#include "KeeperJobsLab.h"
#include "LabTest.h"
#include "ServerKeeper.h"
#include "ServerKeeperJobs.h"
#include "TestSupport.h"
#include "servermanager/SchedulerAgent.h"

namespace {

using nxkeeper::JobDeviceJson;

// The MAC number is the key to a device: IpOf derives the address from it, and the tests look up
// log events by it. strJson is the rest of the profile and is pasted in right after the address.
struct Dev {
    const char *pszIp;
    unsigned uMac;
    std::string strJson;
};

// Each value is the last part of a MAC. The first seven are single devices and must stay
// consecutive, as IpOf counts from kApply.
const unsigned kApply = 0x70, kNever = 0x71, kRestore = 0x72, kAdHoc = 0x73, kRestoreNever = 0x74;
const unsigned kPairA = 0x75, kPairB = 0x76;
// Start of a block of table devices: row i has the number start + i. The blocks lie 16 apart, so a
// table may grow to 16 rows before it runs into the next one; a longer one would get addresses of
// the wrong block from IpOf.
const unsigned kStatus = 0x80, kPPPoE = 0x90, kWireless = 0xA0, kChannel = 0xB0;

// Gives the same script to all four status CGIs, so one table row covers the four queries. strLead
// is what the device writes before the answer: with the default quote "00 Success" goes out as '00
// Success, which puts the code at positions 1 and 2.
std::string StatusScripts(const std::string &strScript, const std::string &strLead = "'")
{
    return ",\"status_lead\":\"" + strLead + "\",\"status_scripts\":{\"net_conn_type\":" + strScript +
           ",\"pppoe_stat\":" + strScript + ",\"ddnsupdate_stat\":" + strScript + ",\"upnppf_stat\":" + strScript + "}";
}

// What each query must return for one script. An iConn of -7 is the value the test stores
// beforehand, so it means the output was left alone. iDDNS is also the expected output of the UPnP
// query, as the two agree in every row.
struct StatusRow {
    const char *pszName;
    std::string strKeys;
    SCODE scConn;
    int iConn;
    int iPPPoE;
    SCODE scDDNS;
    int iDDNS;
    SCODE scUPnP;
};

// Read twice, by Devices() to build the cameras and by StatusQueriesAsATable for the expected
// results. The position links the two: row 2 is MAC kStatus + 2 at 192.0.2.42. A new row must keep
// the later ones matched, and the read counts at the end of that test name row 2 directly.
std::vector<StatusRow> StatusRows()
{
    return {
        {"success", StatusScripts("\"00 Success\""), S_OK, 1, 0, S_OK, 1, S_OK},
        {"pending, then success", StatusScripts("[\"03 Not Found\", \"03 Not Found\", \"00 Success\"]"), S_OK, 1, 0,
         S_OK, 1, S_OK},
        {"always pending", StatusScripts("\"03 Not Found\""), (SCODE)-1, 1, 5, ERR_KEEPER_DDNS_UPDATE_PENDING, 0,
         ERR_KEEPER_UPNP_PENDING},
        {"fail (wireless)", StatusScripts("\"01 Fail\""), S_OK, 0, 1, ERR_KEEPER_DDNS_UPDATE_FAIL, 0,
         ERR_KEEPER_UPNP_FAIL},
        {"disabled", StatusScripts("\"02 Disable\""), (SCODE)-1, 1, 2, ERR_KEEPER_DDNS_UPDATE_DISABLED, 0,
         ERR_KEEPER_UPNP_DISABLED},
        {"other", StatusScripts("\"07 What\""), (SCODE)-1, 1, 3, ERR_KEEPER_DDNS_UPDATE_UNKNOWN, 0,
         ERR_KEEPER_UPNP_UNKNOWN},
        {"no CGIs", "", SM_E_NOT_FOUND, -7, 4, ERR_KEEPER_DDNS_UPDATE_NO_CGI, 0, ERR_KEEPER_UPNP_NO_CGI},
        // The code is read at positions 1 and 2: "0 " matches nothing.
        {"code at position 0", StatusScripts("\"00 Success\"", ""), (SCODE)-1, 1, 3, ERR_KEEPER_DDNS_UPDATE_UNKNOWN, 0,
         ERR_KEEPER_UPNP_UNKNOWN},
    };
}

// The MAC is kPPPoE plus the row's position, so the order ties the device to its expectation.
struct PPPoERow {
    const char *pszName;
    std::string strTest;  // the pppoe_test profile value
    SCODE sc;
    int bPassed;  // -1: left as it was
};

// Shared by Devices() and PPPoETestAsATable. The 1000 pending answers are far more than the job
// reads, so that row ends by running out of tries. In the last row the account passes but the old
// one cannot be put back; the job then reports that error and does not touch the passed flag,
// which keeps its -1.
std::vector<PPPoERow> PPPoERows()
{
    return {
        {"correct after pending", "{\"pending\": 2, \"result\": \"00 Succeeded\"}", S_OK, 1},
        {"no modem", "{\"result\": \"01 Discovery Fail\"}", ERR_KEEPER_PPPOE_DISCOVERY_FAIL, 0},
        {"refused", "{\"result\": \"02 Authentication Fail\"}", ERR_KEEPER_PPPOE_AUTH_FAIL, 0},
        {"timeout", "{\"result\": \"03 Connection Timeout\"}", ERR_KEEPER_PPPOE_TIMEOUT, 0},
        {"failed", "{\"result\": \"04 Connection Failed\"}", ERR_KEEPER_PPPOE_CONNECT_FAIL, 0},
        {"still pending", "{\"pending\": 1000}", (SCODE)-1, 0},
        {"account kept", "{\"result\": \"00 Succeeded\", \"restore_fault\": true}", ERR_KEEPER_PPPOE_ACCOUNT_KEPT, -1},
    };
}

// The survey lines expected from the keeper, 68 columns each: mode at 4, SSID from 6 over 32
// columns, its length at 39, the MAC from 42, the channel at 60, security and cipher at 63 and 64,
// the signal at 66. The spaces count, since the comparison is exact.
const char *const kSurvey[] = {
    " 1  0 home                              4 00:11:22:33:44:01  6 22 77",
    " 2  1 adhoc-net                         9 00:11:22:33:44:02 11 00 40",
    " 3  0                                   0 00:11:22:33:44:03  1 11 20",  // hidden
    " 4  0 "
    "abcdefghijklmnopqrstuvwxyz012345"
    " 32 00:11:22:33:44:04 13 33 99",
    " 5  0 long-length                      99 00:11:22:33:44:05  3 41 10",
    " 6  0 odd-digits                       10 00:11:22:33:44:06  4 79 55",
};

// The access points behind kSurvey, which the simulator writes in the survey's columns.
std::string SurveyJson()
{
    // The order must be that of kSurvey. The fifth entry states a length of 99 for a name of 11
    // characters, and the sixth uses security and cipher digits outside the range of the others:
    // both must pass through unchanged. The last entry has no line in kSurvey.
    return ",\"site_survey\":["
           "{\"ssid\":\"home\",\"mode\":\"0\",\"security\":\"2\",\"cipher\":\"2\",\"signal\":77,\"channel\":6},"
           "{\"ssid\":\"adhoc-net\",\"mode\":\"1\",\"security\":\"0\",\"cipher\":\"0\",\"signal\":40,"
           "\"channel\":11},"
           "{\"ssid\":\"\",\"mode\":\"0\",\"security\":\"1\",\"cipher\":\"1\",\"signal\":20,\"channel\":1},"
           "{\"ssid\":\"abcdefghijklmnopqrstuvwxyz012345\",\"mode\":\"0\",\"security\":\"3\",\"cipher\":\"3\","
           "\"signal\":99,\"channel\":13},"
           "{\"ssid\":\"long-length\",\"length\":\"99\",\"mode\":\"0\",\"security\":\"4\",\"cipher\":\"1\","
           "\"signal\":10,\"channel\":3},"
           "{\"ssid\":\"odd-digits\",\"mode\":\"0\",\"security\":\"7\",\"cipher\":\"9\",\"signal\":55,"
           "\"channel\":4},"
           // One byte that is no text (0xE9 alone): that row goes, the others stay.
           "{\"ssid\":\"caf\\u00e9\",\"mode\":\"0\",\"security\":\"0\",\"cipher\":\"0\",\"signal\":30,"
           "\"channel\":2}]";
}

// Builds every camera of the suite in one list. The first entry is special: its address goes to
// the lab's constructor, while the others are added as further addresses on the same interface.
std::vector<Dev> Devices()
{
    const std::string strRestart = ",\"restart_s\":1.0,\"restart_delay_ms\":200";
    std::vector<Dev> v = {
        {"192.0.2.30", kApply,
         JobDeviceJson("192.0.2.30", "",
                       strRestart + ",\"http_auth\":\"basic\",\"http_password\":\"old\","
                                    "\"dhcp_pool\":[\"192.0.2.130\"]")},
        {"192.0.2.31", kNever, JobDeviceJson("192.0.2.31", "", strRestart + ",\"restart_mode\":\"never\"")},
        {"192.0.2.32", kRestore, JobDeviceJson("192.0.2.32", "", strRestart)},
        {"192.0.2.33", kAdHoc,
         JobDeviceJson("192.0.2.33", ",\"videoin_c0_s1_resolution\":\"640x480\",\"video_resolution\":\"176x144\"",
                       strRestart)},
        {"192.0.2.34", kRestoreNever, JobDeviceJson("192.0.2.34", "", strRestart + ",\"restart_mode\":\"never\"")},
        {"192.0.2.35", kPairA, JobDeviceJson("192.0.2.35", "", strRestart + ",\"dhcp_pool\":[\"192.0.2.135\"]")},
        {"192.0.2.36", kPairB, JobDeviceJson("192.0.2.36", "", strRestart + ",\"dhcp_pool\":[\"192.0.2.136\"]")},
    };
    // The last number of the address, 40 + i here, must agree with what IpOf gives for the MAC,
    // because the profile and the opening of the keeper both use IpOf.
    std::vector<StatusRow> vStatus = StatusRows();
    for (unsigned i = 0; i < vStatus.size(); ++i) {
        std::string strIp = "192.0.2." + std::to_string(40 + i);
        v.push_back({nullptr, kStatus + i, JobDeviceJson(strIp, "", vStatus[i].strKeys)});
        v.back().pszIp = nullptr;
    }
    std::vector<PPPoERow> vPPPoE = PPPoERows();
    for (unsigned i = 0; i < vPPPoE.size(); ++i) {
        std::string strIp = "192.0.2." + std::to_string(50 + i);
        v.push_back({nullptr, kPPPoE + i, JobDeviceJson(strIp, "", ",\"pppoe_test\":" + vPPPoE[i].strTest)});
    }
    // One result script for each of the devices kWireless + 0 to 3: success at once, two pending
    // answers before success, pending for ever, and empty for ever. The last answer of a list goes
    // on for all later reads. The second line of the first script, "Shared 2", is the
    // authentication and key number that WirelessTestAsATable checks.
    const char *apszResults[] = {"[\"'00 Success\\nShared 2\"]", "[\"'02 Not Found\", \"'02 Not Found\", \"'00\"]",
                                 "[\"'02 Not Found\"]", "[\"\"]"};
    for (unsigned i = 0; i < 4; ++i) {
        std::string strIp = "192.0.2." + std::to_string(60 + i);
        v.push_back(
            {nullptr, kWireless + i,
             JobDeviceJson(strIp, nxkeeper::WirelessParams(), SurveyJson() + ",\"wlconn_results\":" + apszResults[i])});
    }
    // The survey of this device must be refused before any request goes out.
    v.push_back({nullptr, kWireless + 4, JobDeviceJson("192.0.2.64")});  // no wireless
    // Two kinds of entries: those that start with wireless_domain are device parameters, the
    // others, with their own comma in front, are keys of the profile. The order is that of the
    // rows in ChannelRangeAsATable.
    const std::string asChannel[] = {
        ",\"wlan_ch\":\"wlan_beginchannel=1\\nwlan_endchannel=11\\n\"",
        "\"wireless_domain\":\"e\"",
        "\"wireless_domain\":\"Z\"",
        "\"wireless_domain\":\"EU\"",
        "",
        ",\"wlan_ch\":\"wlan_beginchannel=3\\n\"",
    };
    for (unsigned i = 0; i < 6; ++i) {
        std::string strIp = "192.0.2." + std::to_string(70 + i);
        // True when the entry begins with the parameter's name. It then goes into the second
        // argument of JobDeviceJson with a comma added, otherwise into the third. The empty entry
        // takes the second way and adds nothing, which gives a device with neither source.
        bool bParam = asChannel[i].rfind("\"wireless_domain", 0) == 0;
        v.push_back({nullptr, kChannel + i,
                     JobDeviceJson(strIp, bParam ? "," + asChannel[i] : "", bParam ? "" : asChannel[i])});
    }
    return v;
}

std::string IpOf(unsigned uMac)
{
    if (uMac >= kChannel)
        return "192.0.2." + std::to_string(70 + uMac - kChannel);
    if (uMac >= kWireless)
        return "192.0.2." + std::to_string(60 + uMac - kWireless);
    if (uMac >= kPPPoE)
        return "192.0.2." + std::to_string(50 + uMac - kPPPoE);
    if (uMac >= kStatus)
        return "192.0.2." + std::to_string(40 + uMac - kStatus);
    return "192.0.2." + std::to_string(30 + uMac - kApply);
}

// One lab and one simulator serve all tests of the suite, so the log grows from test to test and
// devices keep what was done to them. Tests that share a device, or ask it more than once, compare
// counts from before and after; the others use a device of their own.
class KeeperJobsLab : public nxdevsim::DevSimSuite<KeeperJobsLab> {
protected:
    static void SetUpTestSuite()
    {
        if (!MakeSuiteDir("keeper-jobs-lab"))
            return;
        std::vector<Dev> vDev = Devices();
        // One profile list in MAC order is not needed: each device names its own MAC.
        std::string strProfiles = "[\n";
        std::vector<std::string> vAlias;
        for (size_t i = 0; i < vDev.size(); ++i) {
            std::string strIp = IpOf(vDev[i].uMac);
            // The comma is written before each entry but the first, as JSON allows none after the
            // last.
            strProfiles += (i ? ",\n" : "") + std::string("{\"mac\":\"") + nxdevsim::MacOf(vDev[i].uMac) +
                           "\",\"ip\":\"" + strIp + "\"" + vDev[i].strJson + "}";
            if (i > 0)
                vAlias.push_back(strIp + "/24");
        }
        strProfiles += "\n]\n";
        s_pLab = std::make_unique<nxdevsim::DevSimLab>("192.0.2.1/24", IpOf(vDev[0].uMac) + "/24");
        s_pLab->Lab().AddAddresses(s_pLab->Devices(), "eth0", vAlias);
        nxdevsim::Options tOpt;
        tOpt.vArgs = {"--http"};
        s_pLab->Start(s_strDir, strProfiles, tOpt);
    }
    void SetUp() override
    {
        DevSimSuite::SetUp();
        // Without the lab nothing is set up, and m_ptC stays null; TearDown relies on that.
        if (!Entered())
            return;
        nxkeeper::ShortFigures();
        CServerKeeper::SetDefaultPrompt(&m_prompt);
        const TServerControllerVersion tVer = {2, 0, 0, 2};
        ASSERT_EQ(SchedulerAgent_InitialWithController(&m_ptC, 16, 0, &tVer), S_OK);
    }
    void TearDown() override
    {
        // The keepers were opened on the controller, so they have to go before it is released.
        m_vKeepers.clear();
        if (m_ptC != nullptr) {
            EXPECT_EQ(SchedulerAgent_ReleaseWithController(&m_ptC), S_OK);
        }
        // Prompt and settings are held outside the fixture, and m_prompt dies with it: a pointer
        // left behind would dangle in the next test.
        CServerKeeper::SetDefaultPrompt(nullptr);
        CServerKeeper::SetSettings(nullptr);
        ServerKeeper_SetJobSettings(nullptr);
        DevSimSuite::TearDown();
    }

    // The fixture owns the keeper, so the returned pointer is good until TearDown and must not be
    // deleted by the test. A failed open gives null and stores nothing. Opening the same MAC twice
    // makes two separate keepers.
    CServerKeeper *Open(unsigned uMac)
    {
        CServerKeeper *p = nxkeeper::OpenKeeper(m_ptC, IpOf(uMac), uMac);
        if (p != nullptr)
            m_vKeepers.emplace_back(p);
        return p;
    }
    // The MAC is searched with its quotes, so only a complete value in the log line matches.
    static std::vector<std::string> Events(const char *pszEv, unsigned uMac)
    {
        return s_pLab->Sim().Events(pszEv, "\"" + nxdevsim::LogMacOf(uMac) + "\"");
    }
    // Counts from the start of the suite, not of the test. Requests of earlier tests to the same
    // device are included.
    static std::vector<std::string> Requests(unsigned uMac, const std::string &strPart)
    {
        std::vector<std::string> v;
        for (const std::string &s : Events("http_request", uMac))
            if (s.find(strPart) != std::string::npos)
                v.push_back(s);
        return v;
    }
    static std::string Field(const std::string &strLine, const char *pszKey)
    {
        return nxdevsim::DevSim::Field(strLine, pszKey);
    }

    // There is no wxApp in this program part, so the fixture initialises wxWidgets itself. As the
    // first member it is destroyed last, after the keepers and the prompt.
    wxInitializer m_init;
    nxkeeper::CJobPrompt m_prompt;
    TServerController *m_ptC = nullptr;
    std::vector<std::unique_ptr<CServerKeeper>> m_vKeepers;
};

bool Has(const std::string &s, const std::string &strPart)
{
    return s.find(strPart) != std::string::npos;
}

// The requests a device with a password took (the first try of each gets a 401).
std::vector<std::string> Authorised(const std::vector<std::string> &v)
{
    std::vector<std::string> vOut;
    for (const std::string &s : v)
        if (Has(s, "[\"Authorization\", \"Basic "))
            vOut.push_back(s);
    return vOut;
}

// Runs the complete apply job with an address change, a host name, a password and a date at once,
// and then checks from the device's log that each step came at its time.
TEST_F(KeeperJobsLab, ApplyRestartsTheDeviceAndFindsItAtItsNewAddress)
{
    m_prompt.vPasswords = {"old"};
    CServerKeeper *pKeeper = Open(kApply);
    ASSERT_NE(pKeeper, nullptr);
    // One title means the login was asked for once, while opening. The same count is checked again
    // at the end.
    EXPECT_EQ((int)m_prompt.vTitles.size(), 1);
    EXPECT_EQ(pKeeper->SetResetIP(1), S_OK);
    EXPECT_EQ(pKeeper->SetHostName("moved-cam"), S_OK);
    EXPECT_EQ(pKeeper->SetRootPassword("new-pw"), S_OK);
    EXPECT_EQ(pKeeper->SetDateTime(2, "2026/01/02", "03:04:05"), 0);
    int iStep = 77;
    // The job gets the address of iStep as an integer and writes its result there. 77 is no
    // result, so the 0 below must come from the job.
    EXPECT_EQ(pKeeper->UpdateServerInfo((intptr_t)&iStep), 0);
    EXPECT_EQ(iStep, 0);

    // The changes went in one setparam, with the restart.
    std::vector<std::string> v = Authorised(Requests(kApply, "system_hostname=moved-cam"));
    // Exactly one request carries the host name, and the next two checks find the address change
    // and the restart in that same request. Sent one by one, a restart could cut off the changes
    // after it.
    ASSERT_EQ(v.size(), 1u);
    EXPECT_TRUE(Has(v[0], "network_resetip=1")) << v[0];
    EXPECT_TRUE(Has(v[0], "system_reset=1")) << v[0];
    // Gone, back by DHCP elsewhere, found there by its MAC and reloaded.
    ASSERT_FALSE(Events("restart_up", kApply).empty());
    EXPECT_EQ(Field(Events("restart_up", kApply)[0], "ip"), "192.0.2.130");
    EXPECT_STREQ(pKeeper->GetParams().szIPAddress, "192.0.2.130");
    EXPECT_STREQ(pKeeper->GetParams().szHostName, "moved-cam");
    EXPECT_EQ(pKeeper->GetParams().bResetIP, 1);
    // Date and time, then the root password, both after the restart; the
    // reload logged in with the old password, later logins use the new one.
    std::vector<std::string> vDate =
        Authorised(Requests(kApply, "system_date=2026%2F01%2F02&system_time=03%3A04%3A05"));
    ASSERT_EQ(vDate.size(), 1u);
    std::vector<std::string> vPw = Events("password_changed", kApply);
    ASSERT_EQ(vPw.size(), 1u);
    // Both times come from the simulator's log, so the comparison shows that the password was
    // changed only after the device was back.
    EXPECT_GT(std::stod(Field(vPw[0], "t")), std::stod(Field(Events("restart_up", kApply)[0], "t")));
    EXPECT_STREQ(pKeeper->GetParams().szPassword, "new-pw");
    EXPECT_FALSE(pKeeper->IsRootPasswordChanged());
    // Connects again with the stored password. The prompt count stays at 1, so the keeper took
    // over the new password and did not have to ask.
    EXPECT_EQ(pKeeper->Connect(1), S_OK);
    EXPECT_EQ((int)m_prompt.vTitles.size(), 1);
    // A mobile-capable model without mobile access gets the computer's view.
    EXPECT_EQ(Authorised(Requests(kApply, "video.resolution=640x480&system.viewmode=0")).size(), 1u);
    EXPECT_TRUE(m_prompt.vMessages.empty());
}

TEST_F(KeeperJobsLab, AdHocApplyShowsTheNoticeAndWaitsBeforeDiscovery)
{
    CServerKeeper *pKeeper = Open(kAdHoc);
    ASSERT_NE(pKeeper, nullptr);
    // The mode is set on the keeper directly and then marked as a wireless change; that is enough
    // for the job to show its notice, even though this device reports no wireless.
    pKeeper->m_params.tWireless.iMode = 2;
    pKeeper->SetWirelessSetup(true);
    EXPECT_EQ(pKeeper->SetHostName("adhoc-cam"), S_OK);
    int iStep = 77;
    EXPECT_EQ(pKeeper->UpdateServerInfo((intptr_t)&iStep), 0);
    EXPECT_EQ(iStep, 0);
    ASSERT_EQ(m_prompt.vMessages.size(), 1u);
    EXPECT_EQ(m_prompt.vMessages[0], "Switch Network: You can switch to Ad-Hoc mode now.");
    // No address change was asked for, so the camera comes back where it was.
    EXPECT_STREQ(pKeeper->GetParams().szIPAddress, "192.0.2.33");
    // The load found no wireless; the saved copy keeps what was applied.
    EXPECT_EQ(pKeeper->m_savedParams.tWireless.iMode, 2);
}

TEST_F(KeeperJobsLab, ADeviceThatNeverComesBackEndsTheJobWithTheWaitsCode)
{
    TServerKeeperJobSettings j;
    ServerKeeper_GetJobSettings(&j);
    // Ten passes keep the test short and still reach a second search: with one on the first pass
    // and one on every fifth after it, passes 1 and 6 send, hence the count of at least 2 below.
    j.dwDiscoveryPasses = 10;
    ServerKeeper_SetJobSettings(&j);
    CServerKeeper *pKeeper = Open(kNever);
    ASSERT_NE(pKeeper, nullptr);
    EXPECT_EQ(pKeeper->SetHostName("gone"), S_OK);
    int iStep = 77;
    // The device never restarts fully, so the wait gives up; its -1 is both the return value and
    // the stored step.
    EXPECT_EQ(pKeeper->UpdateServerInfo((intptr_t)&iStep), -1);
    EXPECT_EQ(iStep, -1);
    EXPECT_FALSE(Events("restart_down", kNever).empty());
    // A search went out on the first pass and on every fifth after it.
    EXPECT_GE(s_pLab->Sim().Events("query", nxdevsim::MacOf(kNever)).size(), 2u);
}

// Two reboot waits at once (two setup windows, or an upgrade run) each listen
// on a port of their own and each find their device.
TEST_F(KeeperJobsLab, TwoAppliesAtOnceEachFindTheirDevice)
{
    CServerKeeper *pA = Open(kPairA);
    CServerKeeper *pB = Open(kPairB);
    ASSERT_NE(pA, nullptr);
    ASSERT_NE(pB, nullptr);
    // Each job asks through its own prompt, as each setup window would.
    nxkeeper::CJobPrompt promptA, promptB;
    pA->SetPrompt(&promptA);
    pB->SetPrompt(&promptB);
    EXPECT_EQ(pA->SetResetIP(1), S_OK);
    EXPECT_EQ(pB->SetResetIP(1), S_OK);
    int iStepA = 77, iStepB = 77, iA = 77;
    // One job runs on a thread of its own, the other on the test's thread, so their waits overlap.
    // iA and iStepA belong to the thread until the join and are read only after it.
    std::thread t([&] { iA = pA->UpdateServerInfo((intptr_t)&iStepA); });
    EXPECT_EQ(pB->UpdateServerInfo((intptr_t)&iStepB), 0);
    t.join();
    EXPECT_EQ(iA, 0);
    EXPECT_EQ(iStepA, 0);
    EXPECT_EQ(iStepB, 0);
    EXPECT_STREQ(pA->GetParams().szIPAddress, "192.0.2.135");
    EXPECT_STREQ(pB->GetParams().szIPAddress, "192.0.2.136");
    // Their searches came from two different ports.
    std::vector<std::string> vA = s_pLab->Sim().Events("query", nxdevsim::MacOf(kPairA));
    std::vector<std::string> vB = s_pLab->Sim().Events("query", nxdevsim::MacOf(kPairB));
    ASSERT_FALSE(vA.empty());
    ASSERT_FALSE(vB.empty());
    // Both searches leave from the same PC address, so a different source means a different port.
    EXPECT_NE(Field(vA.back(), "src"), Field(vB.back(), "src"));
    // The two local prompts end with this test, but the keepers live until TearDown and must not
    // keep pointing at them.
    pA->SetPrompt(&m_prompt);
    pB->SetPrompt(&m_prompt);
}

TEST_F(KeeperJobsLab, RestoreFindsTheDeviceAtItsFactoryAddress)
{
    CServerKeeper *pKeeper = Open(kRestore);
    ASSERT_NE(pKeeper, nullptr);
    // The device is first moved away to .132. Only then does finding it at .32 show that the
    // restore looked for it at another address and did not just keep the old one.
    EXPECT_EQ(pKeeper->SetIPAddress("192.0.2.132"), S_OK);  // a fixed address first
    int iStep = 0;
    ASSERT_EQ(pKeeper->UpdateServerInfo((intptr_t)&iStep), 0);
    ASSERT_STREQ(pKeeper->GetParams().szIPAddress, "192.0.2.132");
    EXPECT_EQ(pKeeper->RestoreDefault(0), 0);
    EXPECT_STREQ(pKeeper->GetParams().szIPAddress, "192.0.2.32");
    std::vector<std::string> v = Events("restart_up", kRestore);
    // The first restart belongs to the apply, the second to the restore, so the reason is read
    // from entry 1.
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(Field(v[1], "why"), "restore");
}

TEST_F(KeeperJobsLab, RestoreOfADeviceThatNeverComesBackEndsAfterTheWait)
{
    TServerKeeperJobSettings j;
    ServerKeeper_GetJobSettings(&j);
    j.dwDiscoveryPasses = 10;
    ServerKeeper_SetJobSettings(&j);
    CServerKeeper *pKeeper = Open(kRestoreNever);
    ASSERT_NE(pKeeper, nullptr);
    EXPECT_EQ(pKeeper->RestoreDefault(0), -1);
    // The restore did reach the device, although it never came up again. at() throws on an empty
    // list, which fails the test cleanly where an index would read past the end.
    EXPECT_EQ(Field(Events("restart_trigger", kRestoreNever).at(0), "why"), "restore");
}

TEST_F(KeeperJobsLab, DateAndTimeByEachMode)
{
    CServerKeeper *pKeeper = Open(kStatus);
    ASSERT_NE(pKeeper, nullptr);
    struct Case {
        int iMode;
        // Only a part of the request. For mode 1 the value is the computer's clock and cannot be
        // written down here, so it is checked separately below.
        const char *pszSent;  // null: nothing sent
    } s_at[] = {{0, "system_date=keep&system_time=keep"},
                {1, "system_date="},
                {2, "system_date=2025%2F12%2F31&system_time=23%3A59%3A58"},
                {3, "system_date=auto&system_time=auto"},
                {9, nullptr}};
    for (const Case &c : s_at) {
        SCOPED_TRACE(c.iMode);
        // The log already holds the requests of the earlier cases, so the count is taken first and
        // must grow by one, or by none for the unknown mode 9.
        size_t n = Requests(kStatus, "system_date=").size();
        pKeeper->m_savedParams = pKeeper->m_params;
        // The date step works from the saved copy and not from m_params, so mode, date and time
        // are set there.
        pKeeper->m_savedParams.iTimeMode = c.iMode;
        std::strcpy(pKeeper->m_savedParams.szDate, "2025/12/31");
        std::strcpy(pKeeper->m_savedParams.szTime, "23:59:58");
        EXPECT_EQ(pKeeper->UpdateServerInfo_DateTime(), S_OK);
        std::vector<std::string> v = Requests(kStatus, "system_date=");
        ASSERT_EQ(v.size(), n + (c.pszSent != nullptr ? 1 : 0));
        if (c.pszSent != nullptr) {
            EXPECT_TRUE(Has(v.back(), c.pszSent)) << v.back();
        }
        if (c.iMode == 1) {
            // The computer's clock, kept in the saved copy as it was sent.
            std::string strDate = pKeeper->m_savedParams.szDate;
            // In mode 1 the preset date must have been replaced by the current one, ten characters
            // long as in 2025/12/31.
            EXPECT_NE(strDate, "2025/12/31");
            EXPECT_EQ(strDate.size(), 10u);
            std::string strSent = strDate;
            // Encodes the slashes as the request does: 2026/01/02 becomes 2026%2F01%2F02. The loop
            // ends because the replacement holds no slash itself.
            for (size_t i; (i = strSent.find('/')) != std::string::npos;)
                strSent.replace(i, 1, "%2F");
            EXPECT_TRUE(Has(v.back(), "system_date=" + strSent)) << v.back();
        }
    }
}

TEST_F(KeeperJobsLab, ViewResolutionByModeAndProtocol)
{
    CServerKeeper *pKeeper = Open(kAdHoc);  // has videoin_c0_s1_resolution "640x480"
    CServerKeeper *pPlain = Open(kStatus);  // has none
    ASSERT_NE(pKeeper, nullptr);
    ASSERT_NE(pPlain, nullptr);
    // Mode 0 addresses the first stream, mode 2 the second, and mode 1 sends nothing. With an
    // older protocol the mobile view sets the codec by number and adds the audio type. The device
    // without a sized resolution gets the name QCIF in place of 176x144.
    struct Case {
        bool bSized;
        int iMode;
        int bCurrent;
        bool bMobile;
        const char *pszSent;  // null: nothing
    } s_at[] = {
        {true, 0, 1, true, "videoin_c0_s0_resolution=176x144&videoin_c0_s0_codectype=mpeg4"},
        {true, 0, 0, true, "video.resolution=176x144&video.codectype=0&audio.type=GAMR"},
        {true, 2, 1, true, "videoin_c0_s1_resolution=176x144&videoin_c0_s1_codectype=mpeg4"},
        {false, 2, 1, true, "videoin_c0_s1_resolution=QCIF&videoin_c0_s1_codectype=mpeg4"},
        {true, 2, 0, true, "videoin_c0_s1_resolution=176x144&videoin_c0_s1_codectype=0&audio.type=GAMR"},
        {true, 1, 1, true, nullptr},
        {true, 0, 1, false, "video.resolution=640x480&system.viewmode=0"},
        {true, 2, 1, false, "videoin_c0_s1_resolution=640x480&system.viewmode=0"},
        {true, 1, 1, false, nullptr},
    };
    for (const Case &c : s_at) {
        SCOPED_TRACE(std::to_string(c.iMode) + (c.bCurrent ? " current" : " older") + (c.bMobile ? " mobile" : ""));
        CServerKeeper *p = c.bSized ? pKeeper : pPlain;
        unsigned uMac = c.bSized ? kAdHoc : kStatus;
        p->m_params.iMobileStreamMode = c.iMode;
        // The keeper's protocol flag is switched by hand to reach both forms on one device; it is
        // set back to 1 after each case.
        p->m_bCurrentProtocol = c.bCurrent;
        size_t n = Requests(uMac, "resolution=").size();
        EXPECT_EQ(c.bMobile ? p->aux_SetMobileViewResolution() : p->aux_SetComputerViewResolution(), S_OK);
        std::vector<std::string> v = Requests(uMac, "setparam.cgi?");
        std::vector<std::string> vRes = Requests(uMac, "resolution=");
        // An expected null must leave the number of requests unchanged.
        ASSERT_EQ(vRes.size(), n + (c.pszSent != nullptr ? 1 : 0));
        if (c.pszSent != nullptr) {
            EXPECT_TRUE(Has(vRes.back(), c.pszSent)) << vRes.back();
        }
        p->m_bCurrentProtocol = 1;
    }
    // The mobile-view check: only an RTSP device of a mobile model without brand marks.
    bool b = false;
    EXPECT_EQ(pKeeper->IsMobileViewResolution(&b), S_OK);
    EXPECT_TRUE(b);
    EXPECT_EQ(pPlain->IsMobileViewResolution(&b), S_OK);
    EXPECT_FALSE(b);
    // From here one condition is changed at a time from a state that gave true. The brand mark is
    // put back before the RTSP flag is cleared, so each false has a single cause.
    pKeeper->m_bBrandQS = 1;
    EXPECT_EQ(pKeeper->IsMobileViewResolution(&b), S_OK);
    EXPECT_FALSE(b);
    pKeeper->m_bBrandQS = 0;
    pKeeper->m_params.bRTSPSupported = 0;
    EXPECT_EQ(pKeeper->IsMobileViewResolution(&b), S_OK);
    EXPECT_FALSE(b);
    EXPECT_EQ(pKeeper->IsMobileViewResolution(nullptr), ERR_INVALID_ARG);
}

TEST_F(KeeperJobsLab, StatusQueriesAsATable)
{
    std::vector<StatusRow> v = StatusRows();
    for (unsigned i = 0; i < v.size(); ++i) {
        const StatusRow &r = v[i];
        SCOPED_TRACE(r.pszName);
        CServerKeeper *p = Open(kStatus + i);
        ASSERT_NE(p, nullptr);
        // -7 is no status, so an output that still holds it was not written.
        int iConn = -7, iPPPoE = -7, iDDNS = -7, iUPnP = -7;
        EXPECT_EQ(p->GetNetConnType(&iConn), r.scConn);
        EXPECT_EQ(iConn, r.iConn);
        // The PPPoE query returns S_OK in every row, even when the device has no such CGI; the
        // state is told only by the value, 4 in that case.
        EXPECT_EQ(p->GetPPPoEStatus(&iPPPoE), S_OK);
        EXPECT_EQ(iPPPoE, r.iPPPoE);
        EXPECT_EQ(p->GetDDNSUpdateStatus(&iDDNS), r.scDDNS);
        EXPECT_EQ(iDDNS, r.iDDNS);
        EXPECT_EQ(p->GetUPnPPortForwardingStatus(&iUPnP), r.scUPnP);
        EXPECT_EQ(iUPnP, r.iDDNS);
        EXPECT_EQ(p->GetNetConnType(nullptr), ERR_INVALID_ARG);
    }
    // "03" for ever: the long queries read 1 + 4 times here, the short ones 1 + 3.
    EXPECT_EQ(Requests(kStatus + 2, "pppoe_stat.cgi").size(), 5u);
    EXPECT_EQ(Requests(kStatus + 2, "ddnsupdate_stat.cgi").size(), 4u);
    EXPECT_EQ(Requests(kStatus + 2, "upnppf_stat.cgi").size(), 4u);
}

TEST_F(KeeperJobsLab, PPPoETestAsATable)
{
    std::vector<PPPoERow> v = PPPoERows();
    for (unsigned i = 0; i < v.size(); ++i) {
        const PPPoERow &r = v[i];
        SCOPED_TRACE(r.pszName);
        unsigned uMac = kPPPoE + i;
        CServerKeeper *p = Open(uMac);
        ASSERT_NE(p, nullptr);
        int bPassed = -1;
        // Both values hold characters with a meaning in a query string: sent as they are, the
        // password would end at the ampersand and a second network_type would follow.
        wxString strUser = "isp user", strPassword = "p&network_type=lan";
        EXPECT_EQ(p->TestPPPoEAccount(&strUser, &strPassword, &bPassed), r.sc);
        EXPECT_EQ(bPassed, r.bPassed);
        // The test ran with the given account, which no other parameter could break into.
        std::vector<std::string> vStart = Events("pppoe_test_start", uMac);
        ASSERT_EQ(vStart.size(), 1u);
        EXPECT_EQ(Field(vStart[0], "user"), "isp user");
        EXPECT_EQ(Field(vStart[0], "password"), "p&network_type=lan");
        EXPECT_EQ(Field(vStart[0], "type"), "pppoe");
        std::vector<std::string> vSet = Requests(uMac, "network_pppoe_user=");
        // Two requests carry an account: the first sets the one under test, the second puts the
        // former one back. In the first the space is sent as %20, the ampersand as %26 and the
        // equals sign as %3d.
        ASSERT_EQ(vSet.size(), 2u);
        EXPECT_TRUE(Has(vSet[0], "network_type=pppoe&network_pppoe_user=isp%20user&network_pppoe_pass=p%26network_"
                                 "type%3dlan"))
            << vSet[0];
        // The setup's account is put back whatever the test said.
        EXPECT_TRUE(Has(vSet[1], "network_type=lan&network_pppoe_user=cached&network_pppoe_pass=cached-pw")) << vSet[1];
    }
    // Row 5 is the one that stays pending.
    EXPECT_EQ(Requests(kPPPoE + 5, "pppoe_test_getresult.cgi").size(), 5u);  // 1 + the 4 re-reads
    CServerKeeper *p = m_vKeepers.back().get();
    int b = 0;
    wxString str;
    EXPECT_EQ(p->TestPPPoEAccount(nullptr, &str, &b), ERR_INVALID_ARG);
}

TEST_F(KeeperJobsLab, SiteSurveyPassesTheFixedColumnsWhole)
{
    CServerKeeper *p = Open(kWireless);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->IsWirelessSupported());
    wxString str;
    EXPECT_EQ(p->SiteSurvey(&str), S_OK);
    std::string strAll;
    for (const char *psz : kSurvey)
        strAll += std::string(psz) + "\n";
    // An exact match of the whole text also proves that the row with the undecodable name was
    // dropped and that the others kept their order and spacing.
    EXPECT_EQ(str.ToStdString(), strAll);
    // Where the survey page reads them: mode at 4, length at 39, security and cipher at 63 and 64.
    EXPECT_EQ(strAll.substr(0, 68).substr(63, 2), "22");
    EXPECT_EQ(std::string(kSurvey[4]).substr(39, 2), "99");
    // A hidden network leaves its name columns blank, and with the separating space that makes 33
    // spaces from column 6 on.
    EXPECT_EQ(std::string(kSurvey[2]).substr(6, 33), std::string(33, ' '));
    CServerKeeper *pNone = Open(kWireless + 4);
    ASSERT_NE(pNone, nullptr);
    EXPECT_EQ(pNone->SiteSurvey(&str), ERR_KEEPER_NO_WIRELESS);
    EXPECT_TRUE(Requests(kWireless + 4, "sitesurvey.cgi").empty());
}

TEST_F(KeeperJobsLab, WirelessTestAsATable)
{
    // One row is one call of TestWirelessConnection. uDev picks the device and with it the result
    // script. The lines show how the key is written: five WEP bytes go out in hex, so a, b, 0xe9,
    // c, d become 6162e96364, while seven characters or a WPA2 key are quoted, with quotes, dollar
    // signs and backquotes escaped.
    struct Case {
        const char *pszName;
        unsigned uDev;
        const char *pszSSID;
        int iEncrypt;
        // One row's key is split into two literals, because the c and d after \xe9 would otherwise
        // be read as part of the hex escape.
        const char *pszKey1;
        const char *pszPSK;
        SCODE sc;
        std::vector<std::string> vLines;  // empty: nothing sent
        // 31 is the first read and 30 re-reads, after which the job gives up with -1.
        size_t uReads;                    // result reads
    } s_at[] = {
        {"WPA2 with shell characters",
         0,
         "my \"net\" $1",
         3,
         "",
         "psk`x`",
         S_OK,
         {"EZ_SSID=\"my \\\"net\\\" \\$1\"", "EZ_NetworkType=Infra", "EZ_Channel=6", "EZ_Encrypt=32",
          "EZ_Key=\"psk\\`x\\`\"", "EZ_RemoteIP=192.0.2.1"},
         1},
        {"WEP of five bytes, one above 0x7f",
         0,
         "home",
         1,
         "ab\xe9"
         "cd",
         "",
         S_OK,
         {"EZ_SSID=\"home\"", "EZ_NetworkType=Infra", "EZ_Channel=6", "EZ_Encrypt=32", "EZ_Key=6162e96364",
          "EZ_RemoteIP=192.0.2.1"},
         1},
        {"WEP of seven characters",
         0,
         "home",
         1,
         "abc$def",
         "",
         S_OK,
         {"EZ_SSID=\"home\"", "EZ_NetworkType=Infra", "EZ_Channel=6", "EZ_Encrypt=32", "EZ_Key=\"abc\\$def\"",
          "EZ_RemoteIP=192.0.2.1"},
         1},
        {"a line feed in the SSID", 0, "home\nEZ_Key=x", 0, "", "", ERR_INVALID_ARG, {}, 0},
        {"two pending, then success", 1, "home", 0, "", "", S_OK, {}, 3},
        {"pending for ever", 2, "home", 0, "", "", (SCODE)-1, {}, 31},
        {"empty for ever", 3, "home", 0, "", "", (SCODE)-1, {}, 31},
    };
    for (const Case &c : s_at) {
        SCOPED_TRACE(c.pszName);
        unsigned uMac = kWireless + c.uDev;
        CServerKeeper *p = Open(uMac);
        ASSERT_NE(p, nullptr);
        TWirelessSettings t;
        // Starts from the settings read from the device, so each case changes only the fields it
        // is about.
        ASSERT_EQ(p->GetWirelessSettings(&t), S_OK);
        std::snprintf(t.szSSID, sizeof t.szSSID, "%s", c.pszSSID);
        t.iEncrypt = c.iEncrypt;
        std::snprintf(t.szKey[0], sizeof t.szKey[0], "%s", c.pszKey1);
        std::snprintf(t.szPreSharedKey, sizeof t.szPreSharedKey, "%s", c.pszPSK);
        std::strcpy(t.szTestEncrypt, "32");
        t.wChannel = 6;
        // Several rows use device 0, so tests and reads are counted as differences.
        size_t nTests = Events("wlconn_test", uMac).size();
        size_t nReads = Requests(uMac, "wlconn_test_getresult.cgi").size();
        EXPECT_EQ(p->TestWirelessConnection(&t, "192.0.2.1"), c.sc);
        std::vector<std::string> vTests = Events("wlconn_test", uMac);
        // A line feed in the name would start a new line in the settings sent to the device. Such
        // input is refused, and no test may have been started.
        if (c.sc == ERR_INVALID_ARG) {
            EXPECT_EQ(vTests.size(), nTests);
            continue;
        }
        ASSERT_EQ(vTests.size(), nTests + 1);
        EXPECT_EQ(Field(vTests.back(), "method"), "POST");
        if (!c.vLines.empty()) {
            std::string strWant = "[";
            for (size_t i = 0; i < c.vLines.size(); ++i) {
                std::string s;
                // The log holds the lines as JSON strings, so the expected text needs the same
                // escaping: each quote and backslash gets a backslash in front. EZ_SSID="home" is
                // therefore looked for as EZ_SSID=\"home\", and the entries are joined by comma
                // and space as in the log.
                for (char ch : c.vLines[i]) {
                    if (ch == '"' || ch == '\\')
                        s += '\\';
                    s += ch;
                }
                strWant += (i ? ", \"" : "\"") + s + "\"";
            }
            EXPECT_TRUE(Has(vTests.back(), "\"lines\": " + strWant + "]")) << vTests.back() << "\n" << strWant;
        }
        EXPECT_EQ(Requests(uMac, "wlconn_test_getresult.cgi").size() - nReads, c.uReads);
        if (c.iEncrypt == 1) {
            // The device found shared authentication and key 2.
            EXPECT_EQ(t.iAuthMode, 2);
            // The key number counts from 0, so key 2 is the third one. That is why the tested key
            // is looked for in wireless_key3 below.
            EXPECT_EQ(t.wKeySelect, 2);
            char sz[64] = {};
            // One byte less than the buffer, which was zeroed, so there is room for the end of the
            // string. The size is passed by pointer and is therefore set again before the second
            // call.
            uint32_t u = sizeof sz - 1;
            ASSERT_EQ(ServerManager_GetParameter(p->GetDeviceHandle(), "wireless_authmode", sz, &u), S_OK);
            EXPECT_STREQ(sz, "Shared");
            u = sizeof sz - 1;
            ASSERT_EQ(ServerManager_GetParameter(p->GetDeviceHandle(), "wireless_key3", sz, &u), S_OK);
            EXPECT_STREQ(sz, c.pszKey1);
        }
    }
}

TEST_F(KeeperJobsLab, ChannelRangeAsATable)
{
    struct Case {
        int iFirst, iLast, iRegion;  // iRegion -1: left as loaded
    } s_at[] = {{1, 11, -1}, {1, 13, 1}, {1, 14, 4}, {1, 14, 4}, {1, 14, 4}, {1, 14, 4}};
    for (unsigned i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        CServerKeeper *p = Open(kChannel + i);
        ASSERT_NE(p, nullptr);
        // Taken before the query, as the query itself may change the region.
        int iRegionBefore = p->GetParams().tWireless.iRegion;
        int iFirst = 0, iLast = 0;
        EXPECT_EQ(p->GetWirelessChannelRange(&iFirst, &iLast), S_OK);
        EXPECT_EQ(iFirst, s_at[i].iFirst);
        EXPECT_EQ(iLast, s_at[i].iLast);
        EXPECT_EQ(p->GetParams().tWireless.iRegion, s_at[i].iRegion < 0 ? iRegionBefore : s_at[i].iRegion);
        // The pair is kept: asking again asks the device nothing.
        size_t n = Requests(kChannel + i, "wlan_ch.cgi").size();
        // The second call must give the same range without a new request, so the number of
        // wlan_ch.cgi requests stays at n.
        EXPECT_EQ(p->GetWirelessChannelRange(&iFirst, &iLast), S_OK);
        EXPECT_EQ(iLast, s_at[i].iLast);
        EXPECT_EQ(Requests(kChannel + i, "wlan_ch.cgi").size(), n);
    }
}

}  // namespace
