// A live miniupnpd in a lab router: its documents parse and read as the
// control point needs. With NX_XML_CAPTURE_TO set, the bodies are also
// written there (how tests/xml/upnp was captured).
#include "LabTest.h"
#include "TestSupport.h"
#include "XmlUpnpChecks.h"

#include <cstdlib>
#include <fstream>

namespace {

// File names looked up in the capture directory and reused unchanged for the copies, so each must
// match a name that the capture script writes.
const char *const s_apszFiles[] = {"rootDesc.xml",
                                   "WANIPCn.xml",
                                   "GetExternalIPAddress.xml",
                                   "AddPortMapping-fault.xml",
                                   "AddPortMapping.xml",
                                   "GetGenericPortMappingEntry.xml"};

TEST(XmlUpnpLab, MiniupnpdDocumentsReadAsTheControlPointNeeds)
{
    NX_REQUIRE_LAB();
    nxlab::Lab lab;
    nxlab::Host &lan = lab.AddSegment("lan");
    nxlab::Host &wan = lab.AddSegment("wan");
    nxlab::Host &router = lab.AddHost("router");
    nxlab::Host &pc = lab.AddHost("pc");
    // The order of these two calls matters: the configuration below names eth0 as the listening
    // side and eth1 as the external one.
    lab.Connect(router, lan, "192.0.2.1/24");    // eth0
    lab.Connect(router, wan, "203.0.113.1/24");  // eth1
    lab.Connect(pc, lan, "192.0.2.10/24");
    lab.EnableForwarding(router);

    const std::string strDir = nxtest::MakeTempDir("upnplab");
    {
        // The inner scope closes the stream, so the whole configuration is on disk before the
        // daemon starts and reads it.
        std::ofstream f(strDir + "/miniupnpd.conf");
        f << "ext_ifname=eth1\nlistening_ip=eth0\nhttp_port=5000\nenable_upnp=yes\nenable_natpmp=no\n"
             "secure_mode=yes\nsystem_uptime=no\nnotify_interval=600\nclean_ruleset_interval=0\n"
             "uuid=3f1c0e2a-5b7d-4c8e-9a10-2b3c4d5e6f70\nserial=NX0001\nmodel_number=1\n"
             "friendly_name=Lab Gateway\nlease_file="
          << strDir
          << "/leases\n"
             "allow 1024-65535 192.0.2.0/24 1-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n";
    }
    // With -d the daemon stays in the foreground and logs in detail; the checks on refused actions
    // below search that log.
    lab.Spawn(router, {"/usr/sbin/miniupnpd", "-f", strDir + "/miniupnpd.conf", "-d", "-P", strDir + "/pid"},
              strDir + "/miniupnpd.log");
    std::string strOut;
    int iRes =
        lab.Exec(pc,
                 {"/usr/bin/python3", nxtest::SourcePath("tests/xml/capture_upnp.py"), "--host", "192.0.2.1", "--port",
                  "5000", "--client", "192.0.2.10", "--other", "192.0.2.99", "--out", strDir + "/capture"},
                 &strOut);
    // Stops here on failure, since the later steps need the captured files.
    ASSERT_EQ(iRes, 0) << strOut << nxxml::ReadFile(strDir + "/miniupnpd.log");
    // The gateway's own log says why each action was refused.
    const std::string strLog = nxxml::ReadFile(strDir + "/miniupnpd.log");
    EXPECT_NE(strLog.find("Returning UPnPError 718"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("Returning UPnPError 713"), std::string::npos) << strLog;

    // Runs the same checks as the test on the stored documents, so both sets meet the same
    // expectations.
    nxxml::CheckCaptures(strDir + "/capture/");

    const char *pszTo = std::getenv("NX_XML_CAPTURE_TO");
    if (pszTo != nullptr && pszTo[0] != '\0')
        for (const char *psz : s_apszFiles) {
            // Binary mode keeps the bytes as captured. The stream replaces an existing file but
            // does not create the directory, which must already exist.
            std::ofstream f(std::string(pszTo) + "/" + psz, std::ios::binary);
            f << nxxml::ReadFile(strDir + "/capture/" + psz);
        }
}

}  // namespace
