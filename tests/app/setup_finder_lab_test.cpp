// The free-address finder on lab LANs whose other hosts answer ARP: used
// addresses are passed over, the computer's own and the router's are never
// handed out, small masks, and the rule that keeps the device's address.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <set>

#include "CNetworkKeeper.h"
#include "Lab.h"
#include "LabTest.h"
#include "NX2DlgSetup.h"
#include "main_support.h"
#include "setup_support.h"

namespace {

struct FinderRow {
    const char *pszName;
    const char *pszPcCidr;
    const char *pszMask;
    const char *pszRouter;
    std::vector<std::string> vOthers;  // further hosts' addresses (CIDR)
    const char *pszDeviceIP;
    int iResult;
    std::set<std::string> setExpected;  // empty: any free address of the range below
    const char *pszRangePrefix;
};

std::vector<FinderRow> Rows()
{
    return {
        {"/29 passes the router and the used",
         "198.51.100.3/29",
         "255.255.255.248",
         "198.51.100.1",
         {"198.51.100.1/29", "198.51.100.2/29", "198.51.100.4/29"},
         "",
         0,
         {"198.51.100.5"},
         nullptr},
        {"/30 with the computer and the router",
         "203.0.113.2/30",
         "255.255.255.252",
         "203.0.113.1",
         {"203.0.113.1/30"},
         "",
         -1,
         {""},
         nullptr},
        {"/30 without a router", "203.0.113.2/30", "255.255.255.252", "0.0.0.0", {}, "", 0, {"203.0.113.1"}, nullptr},
        {"/32", "203.0.113.9/32", "255.255.255.255", "0.0.0.0", {}, "", -1, {""}, nullptr},
        {"/24 random",
         "192.0.2.10/24",
         "255.255.255.0",
         "192.0.2.1",
         {"192.0.2.1/24", "192.0.2.11/24", "192.0.2.12/24"},
         "",
         0,
         {},
         "192.0.2."},
        // The computer's address counts as public here: the device's own in the subnet is kept.
        {"public: the device's own kept",
         "192.0.2.10/24",
         "255.255.255.0",
         "192.0.2.1",
         {"192.0.2.77/24"},
         "192.0.2.77",
         0,
         {"192.0.2.77"},
         nullptr},
        {"public: the router is not kept",
         "192.0.2.10/24",
         "255.255.255.0",
         "192.0.2.1",
         {"192.0.2.1/24"},
         "192.0.2.1",
         0,
         {},
         "192.0.2."},
        {"public: another subnet is not kept",
         "192.0.2.10/24",
         "255.255.255.0",
         "192.0.2.1",
         {},
         "203.0.113.5",
         0,
         {},
         "192.0.2."},
        {"public: not an address", "192.0.2.10/24", "255.255.255.0", "192.0.2.1", {}, "192.0.2.x", 0, {}, "192.0.2."},
        // Only a link-local address: no public one, so nothing is kept; a
        // /16 varies the last octet only.
        {"private: the device's own not kept",
         "169.254.7.3/16",
         "255.255.0.0",
         "0.0.0.0",
         {"169.254.7.77/16"},
         "169.254.7.77",
         0,
         {},
         "169.254.0."},
    };
}

TEST(SetupFinderLab, FreeAddressTable)
{
    NX_REQUIRE_LAB();
    for (const FinderRow &r : Rows()) {
        SCOPED_TRACE(r.pszName);
        nxlab::Lab lab;
        nxlab::Host &lan = lab.AddSegment("lan");
        nxlab::Host &pc = lab.AddHost("computer");
        lab.Connect(pc, lan, r.pszPcCidr);
        // An adapter counts as public only with a gateway.
        if (std::string(r.pszRouter) != "0.0.0.0")
            lab.SetDefaultRoute(pc, r.pszRouter);
        if (!r.vOthers.empty()) {
            nxlab::Host &other = lab.AddHost("others");
            lab.Connect(other, lan, r.vOthers[0]);
            std::vector<std::string> vMore(r.vOthers.begin() + 1, r.vOthers.end());
            if (!vMore.empty())
                lab.AddAddresses(other, "eth0", vMore);
        }
        std::string strPcIP = std::string(r.pszPcCidr).substr(0, std::string(r.pszPcCidr).find('/'));
        TNWKeeperAdapterInfo tAdapter = nxsetup::Adapter(strPcIP.c_str(), r.pszMask, r.pszRouter);
        nxtest::InLab in(lab, pc);
        CNetworkKeeper keeper(false);
        for (int iRun = 0; iRun < (r.pszRangePrefix != nullptr ? 3 : 1); ++iRun) {
            int bFound = 7;
            wxString strIP = "left";
            EXPECT_EQ(FindAvailableIP(&keeper, tAdapter, r.pszDeviceIP, &bFound, &strIP), r.iResult);
            EXPECT_EQ(bFound, r.iResult == 0 ? 1 : 0);
            std::string s = strIP.ToStdString();
            if (!r.setExpected.empty()) {
                EXPECT_EQ(r.setExpected.count(s), 1u) << s;
                continue;
            }
            EXPECT_EQ(s.rfind(r.pszRangePrefix, 0), 0u) << s;
            EXPECT_NE(s, strPcIP);
            EXPECT_NE(s, r.pszRouter);
            for (const std::string &strUsed : r.vOthers)
                EXPECT_NE(s, strUsed.substr(0, strUsed.find('/')));
            std::string strLast = s.substr(std::strlen(r.pszRangePrefix));
            int iLast = std::atoi(strLast.c_str());
            EXPECT_TRUE(iLast >= 1 && iLast <= 254 && strLast.find('.') == std::string::npos) << s;
        }
    }
}

}  // namespace
