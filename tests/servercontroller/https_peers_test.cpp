// The driver's HTTPS path against real servers on loopback: lighttpd with
// mod_openssl and mod_auth (Digest and Basic checked by a real
// implementation, credentials only after the challenge) and openssl
// s_server -WWW, whose HTTP/1.0 replies carry no Content-Length.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "TestSupport.h"
#include "TlsPeers.h"
#include "oslayer/MD5.h"
#include "servercontroller/ServerController.h"
#include "servercontroller/ServerControllerDevInfo.h"
#include "servermanager/SchedulerAgent.h"

namespace {

const uint16_t kVersion[4] = {1, 4, 0, 1};

std::string Body(size_t sizLen)
{
    std::string str;
    for (size_t i = 0; str.size() < sizLen; ++i)
        str += "p" + std::to_string(i) + "='v" + std::to_string(i) + "'\r\n";
    str.resize(sizLen);
    return str;
}

class HttpsPeersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_strDir = nxtest::MakeTempDir("driver-https-peers");
        for (const char *psz : {"/www", "/www/cgi-bin", "/www/cgi-bin/admin", "/www/basic"})
            mkdir((m_strDir + psz).c_str(), 0755);
        m_strBody = Body(30000);
        std::ofstream(m_strDir + "/www/cgi-bin/admin/getparam.cgi") << m_strBody;
        std::ofstream(m_strDir + "/www/basic/getparam.cgi") << m_strBody;
        m_tCert = nxtls::MakeCert(m_strDir, "peer", "Nexaro Peer");
        ASSERT_EQ(SchedulerAgent_Initial(&m_hAgent, 1), S_OK);
        ASSERT_EQ(ServerController_CreateCore(&m_ptCore, m_hAgent, 4, 0, kVersion), S_OK);
    }
    void TearDown() override
    {
        if (m_ptCore != nullptr) {
            EXPECT_EQ(ServerController_ReleaseCore(&m_ptCore), S_OK);
        }
        if (m_hAgent != nullptr)
            SchedulerAgent_Release(&m_hAgent);
    }

    // lighttpd over TLS asking Digest for /cgi-bin/ and Basic for /basic/.
    nxtls::Process *StartLighttpd()
    {
        char szHA1[MD5_HEX_SIZE];
        DigestMD5_CalcListHex(szHA1, "root:cam:s3cret", (const char *)nullptr);
        std::ofstream(m_strDir + "/htdigest") << "root:cam:" << szHA1 << "\n";
        uint16_t wPort = nxtls::FreePort();
        std::string strConf = m_strDir + "/lighttpd.conf";
        std::ofstream f(strConf);
        f << "server.modules = ( \"mod_openssl\", \"mod_auth\", \"mod_authn_file\", \"mod_accesslog\" )\n"
          << "server.document-root = \"" << m_strDir << "/www\"\n"
          << "server.bind = \"127.0.0.1\"\nserver.port = " << wPort << "\n"
          << "server.errorlog = \"" << m_strDir << "/lighttpd.err\"\n"
          << "ssl.engine = \"enable\"\nssl.pemfile = \"" << m_tCert.strCert << "\"\nssl.privkey = \""
          << m_tCert.strKey << "\"\n"
          << "auth.backend = \"htdigest\"\nauth.backend.htdigest.userfile = \"" << m_strDir << "/htdigest\"\n"
          << "auth.require = ( \"/basic/\" => ( \"method\" => \"basic\", \"realm\" => \"cam\", "
             "\"require\" => \"valid-user\" ),\n"
          << "  \"/cgi-bin/\" => ( \"method\" => \"digest\", \"realm\" => \"cam\", \"require\" => \"valid-user\" ) )\n"
          << "accesslog.filename = \"" << m_strDir << "/access.log\"\n";
        f.close();
        return new nxtls::Process({"lighttpd", "-D", "-f", strConf}, m_strDir, m_strDir + "/lighttpd.log", wPort);
    }

    TServerControllerDevInfo *Device(uint16_t wPort, const char *pszPassword)
    {
        TServerControllerDevInfo *ptDev = nullptr;
        EXPECT_EQ(ServerController_CreateDevice(m_ptCore, &ptDev), S_OK);
        TDeviceProperty tProp = {};
        std::strcpy(tProp.szHost, "127.0.0.1");
        std::strcpy(tProp.szUser, "root");
        std::strcpy(tProp.szPassword, pszPassword);
        tProp.iHttpPort = wPort;
        tProp.iTimeout = 5000;
        tProp.bUseSSL = 1;
        tProp.iSSLMode = 2;  // pinned on first use: the peer's certificate is self-signed
        EXPECT_EQ(ServerController_SetConnectInfo(ptDev, &tProp), S_OK);
        // These peers serve files, not the capability CGI: skip the open.
        ServerController_DevRec(ptDev)->bConnected = 1;
        ServerController_ChooseFormat(ServerController_DevRec(ptDev));
        return ptDev;
    }

    std::string m_strDir;
    std::string m_strBody;
    nxtls::Cert m_tCert;
    TSchedulerAgent *m_hAgent = nullptr;
    TServerControllerCore *m_ptCore = nullptr;
};

TEST_F(HttpsPeersTest, LighttpdChecksDigestAndBasicAnswers)
{
    std::unique_ptr<nxtls::Process> pSrv;
    try {
        pSrv.reset(StartLighttpd());
    } catch (const std::exception &e) {
        NX_SKIP_OR_FAIL() << "lighttpd with mod_openssl did not start: " << e.what() << "; see " << m_strDir;
    }
    TServerControllerDevInfo *ptDev = Device(pSrv->Port(), "s3cret");
    ASSERT_EQ(ServerController_LoadRemoteConfig(ptDev), S_OK);
    EXPECT_EQ(std::string((const char *)ServerController_DevRec(ptDev)->pbyParamText), m_strBody);

    std::string strBuf(40000, '\0');
    uint32_t dwSize = (uint32_t)strBuf.size();
    // Digest with a query in the request-target: the uri must repeat it.
    ASSERT_EQ(ServerController_SendHttpsCommandRead(ptDev, "/cgi-bin/admin/getparam.cgi?system_hostname", 0,
                                                    &strBuf[0], &dwSize, nullptr),
              S_OK);
    EXPECT_EQ(strBuf.substr(0, dwSize), m_strBody);
    dwSize = (uint32_t)strBuf.size();
    ASSERT_EQ(ServerController_SendHttpsCommandRead(ptDev, "/basic/getparam.cgi", 0, &strBuf[0], &dwSize, nullptr),
              S_OK);
    EXPECT_EQ(dwSize, m_strBody.size());

    TServerControllerDevInfo *ptWrong = Device(pSrv->Port(), "wrong");
    dwSize = (uint32_t)strBuf.size();
    EXPECT_EQ(ServerController_SendHttpsCommandRead(ptWrong, "/cgi-bin/admin/getparam.cgi", 0, &strBuf[0], &dwSize,
                                                    nullptr),
              SMOHTTP_E_AUTH);
    // Each request went out without credentials first and was challenged.
    pSrv.reset();  // flushes the access log
    std::ifstream f(m_strDir + "/access.log");
    std::string strLog((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t siz401 = 0, siz200 = 0;
    for (size_t pos = 0; (pos = strLog.find("\" 401 ", pos)) != std::string::npos; ++pos)
        ++siz401;
    for (size_t pos = 0; (pos = strLog.find("\" 200 ", pos)) != std::string::npos; ++pos)
        ++siz200;
    EXPECT_EQ(siz200, 3u) << strLog;
    EXPECT_EQ(siz401, 5u) << strLog;  // one per answered request, two for the wrong password
}

TEST_F(HttpsPeersTest, SServerRepliesWithoutLengthAreReadToTheEnd)
{
    std::unique_ptr<nxtls::Process> pSrv;
    try {
        pSrv.reset(nxtls::StartSServer(m_strDir + "/www", m_tCert, true));
    } catch (const std::exception &e) {
        NX_SKIP_OR_FAIL() << "openssl s_server did not start: " << e.what();
    }
    TServerControllerDevInfo *ptDev = Device(pSrv->Port(), "");
    ASSERT_EQ(ServerController_LoadRemoteConfig(ptDev), S_OK);
    EXPECT_EQ(std::string((const char *)ServerController_DevRec(ptDev)->pbyParamText), m_strBody);
    // The length is known only at the end; a buffer too small learns it.
    std::string strBuf(1024, '\0');
    uint32_t dwSize = (uint32_t)strBuf.size();
    EXPECT_EQ(ServerController_SendHttpsCommandRead(ptDev, "/cgi-bin/admin/getparam.cgi", 0, &strBuf[0], &dwSize,
                                                    nullptr),
              SC_E_HTTPS_TOO_LARGE);
    EXPECT_EQ(dwSize, m_strBody.size());
}

}  // namespace
