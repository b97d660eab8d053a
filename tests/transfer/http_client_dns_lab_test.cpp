// Host names reach the HTTP client's own DNS client and the resolver file it is pointed at, never
// the system's resolver or /etc/hosts:
//
//   pc 192.0.2.1 --- lan --- dns 192.0.2.53 (dnsmasq: cam.lab.example is 192.0.2.10)
//                        \-- cam 192.0.2.10 (python3 http.server on port 80)
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "LabTest.h"
#include "TestSupport.h"
#include "oslayer/NetUtility.h"
#include "oslayer/OSClock.h"
#include "transfer/HTTPClient.h"

namespace {

// Builds a three-host network, starts a name server and a web server in it, and points the
// resolver at a file naming only that name server. The client then runs as pc: one name has to
// resolve and deliver the served file, and two others have to fail in the lookup. The same Fill
// prepares each request, and the resolver path is reset at the end.
TEST(HttpClientDnsLab, NamesResolveThroughTheConfiguredServerOnly)
{
    NX_REQUIRE_LAB();
    nxlab::Lab lab;
    nxlab::Host &lan = lab.AddSegment("lan");
    nxlab::Host &pc = lab.AddHost("pc");
    nxlab::Host &dns = lab.AddHost("dns");
    nxlab::Host &cam = lab.AddHost("cam");
    lab.Connect(pc, lan, "192.0.2.1/24");
    lab.Connect(dns, lan, "192.0.2.53/24");
    lab.Connect(cam, lan, "192.0.2.10/24");
    std::string strDir = nxtest::MakeTempDir("http-dns-lab");
    // http.server without its CGI option serves this as a plain file, so the body equals these 14
    // bytes.
    std::ofstream(strDir + "/sysinfo.cgi") << "Model=LabCam\r\n";
    std::ofstream(strDir + "/resolv.conf") << "# lab\nnameserver 192.0.2.53\n";
    // With --local, dnsmasq answers for lab.example itself, so an unknown name there is refused
    // instead of being forwarded.
    lab.SpawnNameServer(dns, "192.0.2.53", {"--local=/lab.example/", "--host-record=cam.lab.example,192.0.2.10"},
                        strDir + "/dnsmasq.log");
    lab.Spawn(cam, {"/usr/bin/python3", "-m", "http.server", "80", "--bind", "192.0.2.10", "--directory", strDir},
              strDir + "/http.log");
    NetUtility_SetResolvConfPath((strDir + "/resolv.conf").c_str());
    lab.Enter(pc);

    THTTPClient h = nullptr;
    ASSERT_EQ(HTTPClient_Initial(&h, HTTPCLIENT_VERSION), S_OK);
    uint8_t aby[256];
    auto Fill = [&](THTTPClientInfo *pt, const char *pszHost) {
        std::memset(pt, 0, sizeof(*pt));
        std::snprintf(pt->tServer.szHost, sizeof(pt->tServer.szHost), "%s", pszHost);
        // All ones goes in with the host name; the field is expected to read 0 after the request.
        pt->tServer.dwAddr = 0xFFFFFFFFu;
        pt->tServer.dwPort = 80;
        std::snprintf(pt->szURL, sizeof(pt->szURL), "/sysinfo.cgi");
        pt->dwTotalTimeout = 3000000;
        pt->pbyRecvBuf = aby;
        pt->dwRecvBufSize = sizeof(aby);
    };
    // The two peers take a moment to listen.
    THTTPClientInfo t;
    SCODE sc = 0;
    nxtest::PollUntil(
        [&] {
            // Refilled on each try, because a request writes to the structure: dwRecvBufSize goes
            // in as the buffer's capacity and comes back as the body's length.
            Fill(&t, "cam.lab.example");
            sc = HTTPClient_Get(h, &t);
            return sc == HTTPCLIENT_S_LENGTH_DONE;
        },
        10000, 100);
    EXPECT_EQ(sc, HTTPCLIENT_S_LENGTH_DONE);
    EXPECT_EQ(std::string((char *)aby, t.dwRecvBufSize), "Model=LabCam\r\n");
    EXPECT_EQ(t.tServer.dwAddr, 0u);
    char szValue[64];
    uint32_t dwLen = sizeof(szValue);
    ASSERT_EQ(HTTPClient_GetHeaderValue(&t, "Server", szValue, &dwLen), 0);
    // Only the first 14 characters are compared, since Python appends its own version to the
    // header.
    EXPECT_EQ(std::string(szValue).substr(0, 14), "SimpleHTTP/0.6");

    // "localhost" is in /etc/hosts, not in the lab's name server.
    for (const char *psz : {"localhost", "nobody.lab.example"}) {
        SCOPED_TRACE(psz);
        Fill(&t, psz);
        EXPECT_EQ(HTTPClient_Get(h, &t), HTTPCLIENT_E_RESOLVE);
    }
    HTTPClient_Release(&h);
    lab.Leave();
    NetUtility_SetResolvConfPath(nullptr);
}

}  // namespace
