// The request pool and the FTP client against the simulator's older-generation personality:
// HTTP/1.0 with Basic, replies ended by closing, 200/401/404/503; FTP NLST and PASV and PORT.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "DevSimLab.h"
#include "LabTest.h"
#include "TestSupport.h"
#include "TransferPeers.h"
#include "transfer/FTPClient.h"
#include "transfer/RequestPool.h"

using namespace nxpeers;

namespace {

// Carries one GET through its whole life on a request that already exists: describe it, open it
// and wait, then read to the end. The result is the code of the open; how the reading went shows
// only in the collected bytes.
SCODE Get(TPoolRequest r, const char *pszHost, const char *pszPath, const char *pszPass, std::string *pstrBody)
{
    TPoolRequestInfo t = {};
    t.dwKind = REQUESTPOOL_KIND_GET;
    std::snprintf(t.szHost, sizeof(t.szHost), "%s", pszHost);
    std::snprintf(t.szPath, sizeof(t.szPath), "%s", pszPath);
    std::snprintf(t.szUser, sizeof(t.szUser), "root");
    std::snprintf(t.szPassword, sizeof(t.szPassword), "%s", pszPass);
    // No row of the case table expects -1, so a failed setup shows up as a mismatch there.
    if (RequestPool_SetupRequest(r, t) != 0)
        return (SCODE)-1;
    SCODE sc = RequestPool_OpenRequest(r, 1);
    uint8_t buf[4096];
    for (;;) {
        uint32_t n = 0, code = 0;
        if (RequestPool_ReadData(r, buf, sizeof(buf), &n, &code) != 0)
            break;
        // The bytes are kept before the code is looked at, so a last read that brings data along
        // with its end code loses none.
        pstrBody->append((const char *)buf, n);
        if (code == REQUESTPOOL_READ_COMPLETE || code == REQUESTPOOL_READ_NO_DATA)
            break;
    }
    return sc;
}

// The test judges the FTP client by return codes and by the files themselves, so the events are
// dropped.
void OnEvent(void *, uint32_t, void *)
{
}

}  // namespace

// One request handle serves all four HTTP cases in turn, while FTP gets a new client for each pair
// of device and data mode. The simulator's event log is searched afterwards for what really went
// over the wire.
TEST(PoolDevSim, OlderPersonalityOverHttpAndFtp)
{
    NX_REQUIRE_LAB();
    std::string strDir = nxtest::MakeTempDir("pooldevsim");
    std::string strFtp = strDir + "/ftp";
    mkdir(strFtp.c_str(), 0755);
    nxdevsim::Options opt;
    opt.vArgs = {"--http", "--ftp-root", strFtp};
    opt.bThrow = true;
    // Three devices share generation and password and differ in one setting each: .10 behaves
    // normally, .11 answers HTTP with 503, and .12 returns an empty list for a missing FTP name.
    nxdevsim::DevSimLab lab(strDir,
                            {{"192.0.2.10", ""},
                             {"192.0.2.11", ",\"http_fault\":\"503\""},
                             {"192.0.2.12", ",\"ftp_nlst_missing\":\"empty\""}},
                            0x150, ",\"generation\":\"older\",\"http_password\":\"pw\"", opt);
    lab.Lab().Enter(lab.Pc());
    TRequestPool hPool = nullptr;
    ASSERT_EQ(RequestPool_InitialDefault(&hPool, 0x02000005u), S_OK);
    TPoolRequest r = nullptr;
    ASSERT_EQ(RequestPool_CreateRequest(hPool, &r), 0);
    // A wrong password and a 503 both come out as REQUESTPOOL_E_AUTH; a missing path has its own
    // code.
    struct {
        const char *pszHost, *pszPath, *pszPass;
        SCODE sc;
        const char *pszBody;
    } const cases[] = {
        {"192.0.2.10", "/cgi-bin/sysinfo.cgi", "pw", S_OK, "Model="},
        {"192.0.2.10", "/cgi-bin/sysinfo.cgi", "bad", REQUESTPOOL_E_AUTH, ""},
        {"192.0.2.10", "/no/such.cgi", "pw", REQUESTPOOL_E_NOT_FOUND, ""},
        {"192.0.2.11", "/cgi-bin/sysinfo.cgi", "pw", REQUESTPOOL_E_AUTH, ""},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(k.pszHost) + k.pszPath + " " + k.pszPass);
        std::string strBody;
        EXPECT_EQ(Get(r, k.pszHost, k.pszPath, k.pszPass, &strBody), k.sc);
        EXPECT_NE(strBody.find(k.pszBody), std::string::npos) << strBody;
    }
    // Replies carried no length: the close ended them; and the requests spoke HTTP/1.0 with Basic.
    auto vReq = lab.Sim().Events("http_request", "sysinfo.cgi");
    // Stops here on an empty list, since the next lines index its first event.
    ASSERT_FALSE(vReq.empty());
    EXPECT_NE(vReq[0].find("HTTP/1.0"), std::string::npos);
    EXPECT_NE(vReq[0].find("Basic cm9vdDpwdw=="), std::string::npos);
    RequestPool_ReleaseRequest(r);

    // FTP in both data modes, against a device refusing NLST of a missing name and one that
    // lists nothing for it.
    std::string strLocal = strDir + "/fw.bin";
    WriteFile(strLocal, Pattern(70001));
    for (const char *pszIp : {"192.0.2.10", "192.0.2.12"}) {
        for (uint32_t dwPassive : {1u, 0u}) {
            SCOPED_TRACE(std::string(pszIp) + (dwPassive ? " PASV" : " PORT"));
            TFTPClient h = nullptr;
            TFTPClientInfo ci = {};
            ci.dwVersion = FTPCLIENT_VERSION;
            ci.pfEvent = OnEvent;
            ci.dwLineEndLF = 1;
            ASSERT_EQ(FTPClient_Initial(&h, &ci), S_OK);
            // The port is handed over in network byte order, hence htons.
            TFTPConnectInfo co = {pszIp, 5000, htons(21), "root", "pw", nullptr};
            ASSERT_EQ(FTPClient_Connect(h, &co), S_OK);
            // Each mode uploads under its own name, upp.bin or upa.bin. With one shared name the
            // PORT round would find the file of the PASV round and its first upload would be
            // refused.
            std::string strName = std::string("up") + (dwPassive ? "p" : "a") + ".bin";
            TFTPTransferInfo t = {strName.c_str(), strLocal.c_str(), "", 0, 1, 2, dwPassive, 0, 0, nullptr, 0};
            EXPECT_EQ(FTPClient_TransferFile(h, &t), S_OK);
            // The same description sent again must be refused, because the first transfer has just
            // stored that name.
            EXPECT_EQ(FTPClient_TransferFile(h, &t), FTPCLIENT_E_EXISTS);
            std::string strBack = strDir + "/back.bin";
            TFTPTransferInfo d = {strName.c_str(), strBack.c_str(), "", 1, 1, 2, dwPassive, 0, 1, nullptr, 0};
            EXPECT_EQ(FTPClient_TransferFile(h, &d), S_OK);
            EXPECT_EQ(ReadFile(strBack), Pattern(70001));
            // Only the name changes. A refused NLST and an empty list are different answers, yet
            // the caller must get the same code for both.
            d.pszName = "missing.bin";
            EXPECT_EQ(FTPClient_TransferFile(h, &d), FTPCLIENT_E_UNAVAILABLE);
            EXPECT_EQ(FTPClient_Quit(h), S_OK);
            FTPClient_Release(&h);
            // The simulator keeps one folder per device address under the FTP root, so the upload
            // is compared byte for byte on the server's side too.
            EXPECT_EQ(ReadFile(strFtp + "/" + pszIp + "/" + strName), Pattern(70001));
        }
    }
    EXPECT_FALSE(lab.Sim().Grep("ftp_command", "PORT 192,0,2,1,").empty());
    EXPECT_FALSE(lab.Sim().Grep("ftp_command", "NLST missing.bin").empty());
    RequestPool_Release(&hPool);
    lab.Lab().Leave();
}
