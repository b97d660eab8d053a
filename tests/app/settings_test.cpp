// The settings file: each outside service and wait figure reaches the module
// that uses it; a bad line names itself and changes nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "DDNSGetterSetter.h"
#include "NX2Settings.h"
#include "ServerKeeper.h"
#include "ServerKeeperJobs.h"
#include "ServerKeeperUpgrade.h"
#include "TestSupport.h"
#include "ddnsclient/DDNSClient.h"
#include "oslayer/NetUtility.h"

namespace {

// The settings under test are held by the modules for the whole process, not by an object of the
// test. This fixture puts them back, so that the tests can run in any order.
class Settings : public ::testing::Test {
protected:
    // Runs after a failed ASSERT too. A test that sets a value in a further module needs a
    // matching reset here, or the value carries over into later tests.
    void TearDown() override
    {
        CServerKeeper::SetSettings(nullptr);
        ServerKeeper_SetJobSettings(nullptr);
        ServerKeeper_SetUpgradeSettings(nullptr);
        DDNSClient_SetServices(nullptr);
        DDNSFamily_SetKestro8DomainSuffix(nullptr);
        NetUtility_SetResolvConfPath(nullptr);
        NetUtility_SetTestSites(nullptr, nullptr, nullptr);
    }
};

TEST_F(Settings, EachKeyReachesItsModule)
{
    std::vector<std::string> v;
    // The return value counts the settings applied: ten here, as the comment line is not counted.
    // The text also varies the layout, with leading blanks, no blanks around "=", and a comment
    // after a value.
    EXPECT_EQ(10, NX2_ApplySettingsText("# the lab\n"
                                        "resolver = /tmp/lab/resolv.conf\n"
                                        "  ddns.kestro8.host=kestro8.svc.example  # the maker's service\n"
                                        "ddns.check_dyndns.host = checkip.svc.example\n"
                                        "ddns.check_dyndns.alt_port = 8245\n"
                                        "kestro8_domain_suffix = cams.example\n"
                                        "kestro8_identity = ABCDEFG\n"
                                        "job.dwPingSilenceMs = 3000\n"
                                        "keeper.dwProbePauseMs = 100\n"
                                        "upgrade.dwSearchWaitMs = 500\n"
                                        "upgrade.dwRebootWaitS = 20\n",
                                        &v));
    // v[0] is read only if the check fails, which means that v has an entry.
    EXPECT_TRUE(v.empty()) << v[0];
    char sz[1024];
    NetUtility_GetResolvConfPath(sz, sizeof sz);
    EXPECT_STREQ("/tmp/lab/resolv.conf", sz);
    TDDNSClientServices tSvc;
    DDNSClient_GetServices(&tSvc);
    // The service name in the key and the slot in the table differ: ddns.kestro8 fills
    // DDNSSVC_QRLN.
    EXPECT_STREQ("kestro8.svc.example", tSvc.atService[DDNSSVC_QRLN].szHost);
    EXPECT_STREQ("checkip.svc.example", tSvc.atService[DDNSSVC_CHECK_DYNDNS].szHost);
    EXPECT_EQ(8245, tSvc.atService[DDNSSVC_CHECK_DYNDNS].wAltPort);
    EXPECT_STREQ("ABCDEFG", tSvc.szQRLNIdentity);
    EXPECT_EQ("cams.example", DDNSFamily_GetKestro8DomainSuffix());
    TServerKeeperJobSettings tJobs;
    ServerKeeper_GetJobSettings(&tJobs);
    EXPECT_EQ(3000u, tJobs.dwPingSilenceMs);
    EXPECT_EQ(240u, tJobs.dwDiscoveryPasses) << "what the file does not name keeps its default";
    TServerKeeperSettings tKeeper;
    CServerKeeper::GetSettings(&tKeeper);
    EXPECT_EQ(100u, tKeeper.dwProbePauseMs);
    TServerKeeperUpgradeSettings tUpg;
    ServerKeeper_GetUpgradeSettings(&tUpg);
    EXPECT_EQ(500u, tUpg.tTiming.dwSearchWaitMs);
    // One key prefix serves two levels: dwSearchWaitMs lies in the nested tTiming, dwRebootWaitS
    // directly in the settings.
    EXPECT_EQ(20u, tUpg.dwRebootWaitS);
}

TEST_F(Settings, ABadLineNamesItselfAndChangesNothing)
{
    // pszWhy is a part of the expected message, not all of it. Several rows sit just past a limit:
    // 121 where 120 is allowed, port 65536 where 65535 is the highest, four test sites where three
    // may be given.
    struct {
        const char *pszLine;
        const char *pszWhy;
    } aCases[] = {
        {"job.dwPingSilenceMs = -1", "not a number"},
        {"job.dwPingSilenceMs = 99999999999", "not a number"},
        {"job.dwPingSilenceMs = 12ms", "not a number"},
        {"upgrade.dwRebootWaitS = 121", "at most 120"},
        {"job.nothing = 1", "unknown setting"},
        {"ddns.nowhere.host = a.example", "unknown service"},
        {"ddns.kestro8.host = a.example; rm -rf /", "not a host name"},
        {"ddns.kestro8.host = aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.example",
         "not a host name"},
        {"ddns.kestro8.port = 65536", "not a port"},
        {"resolver = relative/resolv.conf", "absolute path"},
        {"test_sites = a.example,b.example,c.example,d.example", "one to three"},
        {"kestro8_identity = abcdefg", "seven capital"},
        {"just words", "no \"=\""},
    };
    TDDNSClientServices tBefore, tAfter;
    DDNSClient_GetServices(&tBefore);
    TServerKeeperJobSettings tJobs;
    for (const auto &c : aCases) {
        std::vector<std::string> v;
        EXPECT_EQ(0, NX2_ApplySettingsText(std::string("\n") + c.pszLine + "\n", &v)) << c.pszLine;
        ASSERT_EQ(1u, v.size()) << c.pszLine;
        EXPECT_EQ(0u, v[0].find("line 2: ")) << v[0];
        EXPECT_NE(std::string::npos, v[0].find(c.pszWhy)) << v[0];
    }
    DDNSClient_GetServices(&tAfter);
    // Compares the whole structure, so a change to any service would show, not just to the one a
    // row names.
    EXPECT_EQ(0, std::memcmp(&tBefore, &tAfter, sizeof tBefore));
    ServerKeeper_GetJobSettings(&tJobs);
    // The default, untouched by the three rows that tried to set this key.
    EXPECT_EQ(40000u, tJobs.dwPingSilenceMs);
}

TEST_F(Settings, AMissingFileKeepsTheDefaultsAnUnreadableOneSaysSo)
{
    std::string strDir = nxtest::MakeTempDir("settings");
    std::vector<std::string> v;
    EXPECT_EQ(0, NX2_LoadSettingsFile(strDir + "/none.conf", &v));
    EXPECT_TRUE(v.empty());
    // A path that exists but cannot be read as a file is an error, whereas a missing file is not.
    EXPECT_EQ(-1, NX2_LoadSettingsFile(strDir, &v)) << "a folder is no settings file";
    std::ofstream(strDir + "/nexaro2.conf") << "job.dwPassMs = 50\n";
    // Drops whatever the failed call may have added to the list.
    v.clear();
    // Success is 0 here even though a setting was applied. NX2_ApplySettingsText would return the
    // count, 1.
    EXPECT_EQ(0, NX2_LoadSettingsFile(strDir + "/nexaro2.conf", &v));
    TServerKeeperJobSettings tJobs;
    ServerKeeper_GetJobSettings(&tJobs);
    EXPECT_EQ(50u, tJobs.dwPassMs);
}

}  // namespace
