// The FTP operations against a real FTP server (pyftpdlib, driven by the
// device simulator) in a lab: greeting and log-in, single commands, PASV and
// PORT transfers with progress, servers that misbehave on request, folder
// tree removal, and arguments that would smuggle a second command.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DevSimSuite.h"
#include "LabTest.h"
#include "TestSupport.h"
#include "loopback_kit.h"
#include "oslayer/SocketOper.h"
#include "servermanager/SMO_Ftp.h"

namespace {

// One simulated device per behaviour, each at its own address.
struct Dev {
    // Also names the device's folder under the FTP root, see Tree().
    const char *pszIp;
    // Compared as plain text by Events(), so case and separators must match the log exactly.
    const char *pszMac;   // as the event log writes it
    // A value that isn't empty starts with a comma, as it continues a JSON object that already has
    // keys.
    const char *pszJson;  // extra profile keys
};
const Dev kPlain = {"192.0.2.10", "00:02:D1:00:00:10", ""};
const Dev kLate = {"192.0.2.11", "00:02:D1:00:00:11", ",\"ftp_fault\":\"greeting_120\""};
const Dev kGone = {"192.0.2.12", "00:02:D1:00:00:12", ",\"ftp_fault\":\"greeting_421\""};
const Dev kRefuse = {"192.0.2.13", "00:02:D1:00:00:13", ",\"ftp_fault\":\"refuse_login\""};
const Dev kAcct = {"192.0.2.14", "00:02:D1:00:00:14", ",\"ftp_account\":\"acct1\""};
const Dev kElsewhere = {"192.0.2.15", "00:02:D1:00:00:15", ",\"ftp_fault\":\"pasv_elsewhere\""};
const Dev kJoined = {"192.0.2.16", "00:02:D1:00:00:16", ",\"ftp_fault\":\"joined_replies\""};
const Dev kCut = {"192.0.2.17", "00:02:D1:00:00:17", ",\"ftp_fault\":\"close_mid_transfer\""};
const Dev kDrop = {"192.0.2.18", "00:02:D1:00:00:18", ",\"ftp_fault\":\"drop_mid_transfer\""};
const Dev kFull = {"192.0.2.19", "00:02:D1:00:00:19", ",\"ftp_fault\":\"fail_stor\""};
// The order matters: the last MAC byte counts up from 10 to 19 (hex) in step with this list,
// beginning at the 0x10 that SetUpTestSuite hands to the lab. A new device belongs at the end,
// with the next byte.
const Dev *const kAll[] = {&kPlain, &kLate, &kGone, &kRefuse, &kAcct, &kElsewhere, &kJoined, &kCut, &kDrop, &kFull};

using nxkit::Done;

// Progress reports of a transfer: (data 1, result).
struct Progress {
    // Reports arrive on another thread while the test thread is blocked in Wait(), so v is filled
    // under the lock.
    std::mutex m;
    std::vector<std::pair<uint32_t, SCODE>> v;
    static int Notify(TSMONotifyInfo *ptInfo)
    {
        Progress *p = static_cast<Progress *>(ptInfo->pvContext);
        std::lock_guard<std::mutex> lock(p->m);
        // A progress report carries no token; that is what tells it from the completion of the
        // operation.
        EXPECT_EQ(ptInfo->ptToken, nullptr);
        p->v.emplace_back(ptInfo->dwData1, ptInfo->scResult);
        return 0;
    }
};

// A file that can't be opened gives an empty string, the same as an empty file. Comparing two
// files therefore proves something only if one of them is known to have content.
std::string ReadFile(const std::string &strPath)
{
    std::ifstream f(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Replaces an existing file. The stream closes when the function returns, so the data is on disk
// before the test's next FTP command.
void WriteFile(const std::string &strPath, const std::string &strData)
{
    std::ofstream f(strPath, std::ios::binary);
    f << strData;
}

bool Exists(const std::string &strPath)
{
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link whose target is gone still counts as
    // existing.
    return lstat(strPath.c_str(), &st) == 0;
}

// Letters that reveal lost, repeated or swapped pieces. Steps of 7 run through the alphabet, and i
// / 251 shifts it by one more letter after each 251 bytes: index 0 is 'a', 1 is 'h', and 251 gives
// (1757 + 1) % 26 = 16, 'q'. Bytes 6000 apart differ by 7 or 8 letters, so two swapped 6000-byte
// blocks can't compare equal.
std::string Pattern(size_t siz)
{
    std::string str(siz, '\0');
    for (size_t i = 0; i < siz; ++i)
        str[i] = (char)('a' + (i * 7 + i / 251) % 26);
    return str;
}

// The simulator, its folder trees and its event log are shared by the whole suite; the scheduler
// agent, the control connection and the log mark belong to one test. The helpers start an
// asynchronous SMO operation and block until its completion, so a test body reads as a plain
// sequence of FTP steps.
class FtpLabTest : public nxdevsim::DevSimSuite<FtpLabTest> {
protected:
    static void SetUpTestSuite()
    {
        if (!MakeSuiteDir("ftp-lab"))
            return;
        // Must be set before the options are built: the server gets it as its FTP root, and Tree()
        // uses it to look at the same files from outside.
        s_strRoot = s_strDir + "/trees";
        mkdir(s_strRoot.c_str(), 0755);
        std::vector<nxdevsim::Device> vDevices;
        for (const Dev *ptDev : kAll)
            vDevices.push_back({ptDev->pszIp, ptDev->pszJson});
        nxdevsim::Options tOpt;
        tOpt.vArgs = {"--ftp-root", s_strRoot};
        tOpt.iReadyWaitMs = 5000;
        s_pLab = std::make_unique<nxdevsim::DevSimLab>(s_strDir, vDevices, 0x10, ",\"http_password\":\"pw\"", tOpt);
    }
    // When the lab was not entered this returns early with m_hAgent still null, which is why
    // TearDown checks its handles.
    void SetUp() override
    {
        DevSimSuite::SetUp();
        if (!Entered())
            return;
        ASSERT_EQ(SchedulerAgent_Initial(&m_hAgent, 1), S_OK);
        m_strLocal = nxtest::MakeTempDir("ftp-local");
        // The log already holds the events of earlier tests; Events() begins reading here.
        m_dwLogMark = (uint32_t)Lines().size();
    }
    // Closes what a test left open, also after a failed ASSERT. The control connection goes first,
    // while the agent it was opened with still exists, and the base class comes last.
    void TearDown() override
    {
        if (m_hCtl != nullptr)
            SocketObject_Close(&m_hCtl);
        if (m_hAgent != nullptr)
            SchedulerAgent_Release(&m_hAgent);
        DevSimSuite::TearDown();
    }

    static std::vector<std::string> Lines() { return s_pLab->Sim().Lines(); }
    // The "line" of the device's events of one kind since the test began.
    std::vector<std::string> Events(const Dev &dev, const char *pszEv) const
    {
        std::vector<std::string> vOut;
        std::vector<std::string> v = Lines();
        // Starts at the mark, so a test can move m_dwLogMark forward to forget what it has already
        // checked.
        for (size_t i = m_dwLogMark; i < v.size(); ++i) {
            const std::string &s = v[i];
            // The log lines are searched as text, not parsed: the blank after each colon is part
            // of the match.
            if (s.find(std::string("\"dev\": \"") + dev.pszMac + "\"") == std::string::npos ||
                s.find(std::string("\"ev\": \"") + pszEv + "\"") == std::string::npos)
                continue;
            size_t pos = s.find("\"line\": \"");
            if (pos != std::string::npos) {
                // Skips the 9 characters of the key and the opening quote. The value ends at the
                // quote, comma, blank and quote that open the next key, so a line holding CWD F
                // followed by another key yields "CWD F". JSON escapes are left as they stand.
                pos += 9;
                vOut.push_back(s.substr(pos, s.find("\", \"", pos) - pos));
            }
        }
        return vOut;
    }
    // Commands of the device that touch the tree, in order.
    std::vector<std::string> TreeCommands(const Dev &dev) const
    {
        // Keeps the commands that begin with one of four verbs. TYPE, PASV and the like drop out,
        // so an expected sequence doesn't depend on how the data connection for LIST is set up.
        std::vector<std::string> v;
        for (const std::string &s : Events(dev, "ftp_command"))
            if (s.rfind("CWD", 0) == 0 || s.rfind("LIST", 0) == 0 || s.rfind("DELE", 0) == 0 || s.rfind("RMD", 0) == 0)
                v.push_back(s);
        return v;
    }
    static std::string Tree(const Dev &dev) { return s_strRoot + "/" + dev.pszIp; }

    void Token()
    {
        // The token holds its own address, so it has to stay where it is: a copy would still point
        // at the original. It is a member rather than a local because the operation goes on using
        // it after the start call has returned.
        m_tToken = TStateToken{3000, 3000, &m_tToken, nullptr};
        StateToken_UpdateTime(&m_tToken);
    }

    // For operations whose start returned S_OK. A start that is refused gets no Wait(), and
    // m_dwData1 then keeps the value of the operation before it.
    SCODE Wait(Done &done)
    {
        EXPECT_TRUE(done.Wait(10000));
        m_dwData1 = done.dwData1;
        return done.sc;
    }

    // Logs in and leaves the control connection in m_hCtl. The default password is the one
    // SetUpTestSuite gives the devices. Returns the start's own error if it was refused, otherwise
    // the result of the completion.
    SCODE Connect(const Dev &dev, const char *pszUser = "root", const char *pszPassword = "pw",
                  const char *pszAccount = "")
    {
        TSockFtpConn tConn{};
        std::snprintf(tConn.szHost, sizeof(tConn.szHost), "%s", dev.pszIp);
        tConn.dwPort = 21;
        std::snprintf(tConn.szUser, sizeof(tConn.szUser), "%s", pszUser);
        std::snprintf(tConn.szPassword, sizeof(tConn.szPassword), "%s", pszPassword);
        std::snprintf(tConn.szAccount, sizeof(tConn.szAccount), "%s", pszAccount);
        // The operation stores the new connection through this pointer, straight into the fixture,
        // where the later commands and TearDown find it.
        TSockFtpConnOut tOut{&m_hCtl};
        Token();
        Done done;
        SCODE sc = SMO_SockFtpConn(m_hAgent, &m_tToken, Done::Notify, &done, &tConn, &tOut);
        return sc != S_OK ? sc : Wait(done);
    }

    // Common part of the command block. strText is the command's argument, the local path of a
    // transfer or the folder to remove, depending on the operation. Connect() must have succeeded
    // before, as the block refers to m_hCtl.
    TSockFtpCmd Cmd(int32_t iCode, const std::string &strText, uint32_t dwPassive = 1)
    {
        TSockFtpCmd t{};
        t.dwPassive = dwPassive;
        std::snprintf(t.szText, sizeof(t.szText), "%s", strText.c_str());
        t.iCode = iCode;
        t.phSockControl = &m_hCtl;
        return t;
    }

    SCODE State1(int32_t iCode, const std::string &strText, std::string *pstrOut = nullptr)
    {
        TSockFtpCmd t = Cmd(iCode, strText);
        // Preset with a terminated string, so *pstrOut gets valid text even when the command is
        // refused before anything is written.
        char szOut[SMO_FTP_TEXT_SIZE] = "unchanged";
        Token();
        Done done;
        SCODE sc = SMO_SockFtpState1(m_hAgent, &m_tToken, Done::Notify, &done, &t, szOut);
        if (sc == S_OK)
            sc = Wait(done);
        if (pstrOut != nullptr)
            *pstrOut = szOut;
        return sc;
    }

    // A transfer; the output text of dwOutSize bytes comes back in *pstrOut.
    SCODE State2(int32_t iKind, const std::string &strLocal, const std::string &strRemote, uint32_t dwPassive,
                 std::string *pstrOut = nullptr, uint32_t dwOutSize = 0)
    {
        TSockFtpCmd t = Cmd(iKind, strLocal, dwPassive);
        std::snprintf(t.szRemoteName, sizeof(t.szRemoteName), "%s", strRemote.c_str());
        t.dwOutSize = dwOutSize;
        // A size of 0 stands for the ordinary reply text. The fill of 'u' has no terminator on
        // purpose: output that was never written or never terminated comes back at full length,
        // which the size check in TreeRemovalBounds would notice.
        std::vector<char> vOut(dwOutSize != 0 ? dwOutSize : SMO_FTP_TEXT_SIZE, 'u');
        Token();
        Done done;
        SCODE sc = SMO_SockFtpState2(m_hAgent, &m_tToken, Done::Notify, &done, &t, vOut.data());
        if (sc == S_OK)
            sc = Wait(done);
        // strnlen stops at the end of the buffer should the terminator be absent.
        if (pstrOut != nullptr)
            *pstrOut = std::string(vOut.data(), strnlen(vOut.data(), vOut.size()));
        return sc;
    }

    // Removes a folder of the server's current directory with everything in it. There is no output
    // text; the outcome is the returned code.
    SCODE RmTree(const std::string &strName)
    {
        TSockFtpCmd t = Cmd(0, strName);
        Token();
        Done done;
        SCODE sc = SMO_SockFtpRMDirTree(m_hAgent, &m_tToken, Done::Notify, &done, &t);
        return sc != S_OK ? sc : Wait(done);
    }

    static std::string s_strRoot;

    TSchedulerAgent *m_hAgent = nullptr;
    // Filled by Connect() and null again after a refused log-in. One connection at a time: close
    // it before connecting anew.
    TSocketObject *m_hCtl = nullptr;
    TStateToken m_tToken{};
    // Reply code of the last operation that completed, such as 226 or 550; 0 when no final reply
    // could be read.
    uint32_t m_dwData1 = 0;
    // Index into Lines() from which Events() reads.
    uint32_t m_dwLogMark = 0;
    std::string m_strLocal;
};

std::string FtpLabTest::s_strRoot;

TEST_F(FtpLabTest, GreetingAndLoginTable)
{
    struct Case {
        const char *pszName;
        const Dev *ptDev;
        const char *pszUser, *pszPassword, *pszAccount;
        SCODE sc;
        uint32_t dwCode;
        // As the server logs them: the password is masked there, so a wrong one looks the same as
        // the right one.
        std::vector<std::string> vCommands;
    };
    const std::vector<Case> vCases = {
        {"331 then 230", &kPlain, "root", "pw", "", S_OK, 230, {"USER root", "PASS ***"}},
        {"120 then 220", &kLate, "root", "pw", "", S_OK, 230, {"USER root", "PASS ***"}},
        {"332 account", &kAcct, "root", "pw", "acct1", S_OK, 230, {"USER root", "PASS ***", "ACCT acct1"}},
        {"332 wrong account",
         &kAcct,
         "root",
         "pw",
         "nope",
         SMO_FTP_E_LOGIN,
         530,
         {"USER root", "PASS ***", "ACCT nope"}},
        {"530 refused", &kRefuse, "root", "pw", "", SMO_FTP_E_LOGIN, 530, {"USER root", "PASS ***"}},
        {"530 wrong password", &kPlain, "root", "bad", "", SMO_FTP_E_LOGIN, 530, {"USER root", "PASS ***"}},
        {"anonymous", &kPlain, "", "", "", SMO_FTP_E_LOGIN, 530, {"USER anonymous", "PASS ***"}},
        {"421 greeting", &kGone, "root", "pw", "", SMO_FTP_E_GREETING, 421, {}},
    };
    for (const Case &c : vCases) {
        SCOPED_TRACE(c.pszName);
        // Several cases use the same device. Without a new mark the commands of the earlier
        // log-ins would be counted again.
        m_dwLogMark = (uint32_t)Lines().size();
        EXPECT_EQ(Connect(*c.ptDev, c.pszUser, c.pszPassword, c.pszAccount), c.sc);
        EXPECT_EQ(m_dwData1, c.dwCode);
        EXPECT_EQ(m_hCtl != nullptr, c.sc == S_OK);  // a refusal closes and clears
        std::vector<std::string> vSeen;
        // The event log can lag behind the replies, so it is polled. The lambda keeps its last
        // reading in vSeen, and the comparison after it prints that reading if the poll gave up.
        nxtest::PollUntil([&] { return (vSeen = Events(*c.ptDev, "ftp_command")) == c.vCommands; });
        EXPECT_EQ(vSeen, c.vCommands);
        if (m_hCtl != nullptr)
            SocketObject_Close(&m_hCtl);
    }
    // The log-in waited for the 220 behind the 120.
    m_dwLogMark = 0;
    std::vector<std::string> v = Lines();
    size_t posReady = std::string::npos, posUser = std::string::npos;
    // Finds the first 220 line and the first USER line of the late device in the whole log; later
    // ones don't overwrite the positions.
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i].find(kLate.pszMac) == std::string::npos)
            continue;
        if (posReady == std::string::npos && v[i].find("\"line\": \"220 ") != std::string::npos)
            posReady = i;
        if (posUser == std::string::npos && v[i].find("\"line\": \"USER") != std::string::npos)
            posUser = i;
    }
    ASSERT_NE(posUser, std::string::npos);
    // A 220 that was never seen leaves posReady at npos, the largest value, so this fails in that
    // case too.
    EXPECT_LT(posReady, posUser);
}

TEST_F(FtpLabTest, SingleCommands)
{
    ASSERT_EQ(Connect(kPlain), S_OK);
    std::string strOut;
    EXPECT_EQ(State1(SMO_FTP_CMD_PWD, "", &strOut), S_OK);
    // PWD hands back the bare path, whereas PASV below hands back the complete reply line.
    EXPECT_EQ(strOut, "/");
    EXPECT_EQ(State1(SMO_FTP_CMD_MKD, "new dir"), S_OK);
    EXPECT_EQ(State1(SMO_FTP_CMD_CWD, "new dir"), S_OK);
    EXPECT_EQ(State1(SMO_FTP_CMD_PWD, "", &strOut), S_OK);
    EXPECT_EQ(strOut, "/new dir");
    EXPECT_EQ(State1(SMO_FTP_CMD_CWD, ".."), S_OK);
    EXPECT_EQ(State1(SMO_FTP_CMD_RMD, "new dir"), S_OK);
    EXPECT_FALSE(Exists(Tree(kPlain) + "/new dir"));
    EXPECT_EQ(State1(SMO_FTP_CMD_PASV, "", &strOut), S_OK);
    EXPECT_EQ(strOut.rfind("227 ", 0), 0u) << strOut;
    // The refusal is reported as an error of the command, with the server's code beside it, and
    // the connection stays usable.
    EXPECT_EQ(State1(SMO_FTP_CMD_DELE, "missing.txt"), SMO_FTP_E_COMMAND);
    EXPECT_EQ(m_dwData1, 550u);
    EXPECT_EQ(State1(SMO_FTP_CMD_NOOP, ""), S_OK);  // still in step after a refusal
    EXPECT_EQ(State1(42, ""), SMO_FTP_E_INVALID_ARG);
    EXPECT_NE(m_hCtl, nullptr);
}

TEST_F(FtpLabTest, TransfersInBothModes)
{
    // Two full blocks of 6000 bytes and a last one of a single byte, so a lost remainder shows.
    const std::string strData = Pattern(12001);
    ASSERT_EQ(mkdir((m_strLocal + "/sub").c_str(), 0755), 0);
    const std::string strUp = m_strLocal + "/sub/blob.bin";
    WriteFile(strUp, strData);
    ASSERT_EQ(Connect(kPlain), S_OK);
    // 1 asks for PASV, 0 for PORT; both rounds must behave alike.
    for (uint32_t dwPassive : {1u, 0u}) {
        SCOPED_TRACE(dwPassive ? "PASV" : "PORT");
        m_dwLogMark = (uint32_t)Lines().size();
        // Otherwise the PORT round could pass on the file that the PASV round uploaded.
        std::remove((Tree(kPlain) + "/blob.bin").c_str());
        // Upload: the remote name is the last path component.
        std::string strOut;
        ASSERT_EQ(State2(SMO_FTP_STOR, strUp, "", dwPassive, &strOut), S_OK);
        EXPECT_EQ(m_dwData1, 226u);
        EXPECT_EQ(strOut.rfind("226 ", 0), 0u) << strOut;
        EXPECT_TRUE(ReadFile(Tree(kPlain) + "/blob.bin") == strData);
        std::vector<std::string> vCmds = Events(kPlain, "ftp_command");
        ASSERT_GE(vCmds.size(), 3u);
        EXPECT_EQ(vCmds[0], "TYPE I");
        // The verb alone is compared, as PORT is followed by an address and port that change from
        // run to run.
        EXPECT_EQ(vCmds[1].substr(0, 4), dwPassive ? "PASV" : "PORT");
        EXPECT_EQ(vCmds[2], "STOR blob.bin");

        // Download under another local name; the remote name is its own field.
        const std::string strGot = m_strLocal + "/got.bin";
        EXPECT_EQ(State2(SMO_FTP_RETR, strGot, "blob.bin", dwPassive, &strOut), S_OK);
        EXPECT_TRUE(ReadFile(strGot) == strData);
        EXPECT_EQ(strOut.rfind("226 ", 0), 0u) << strOut;
        const std::string strIni = m_strLocal + "/device-config.tmp";
        EXPECT_EQ(State2(SMO_FTP_RETR, strIni, "config.ini", dwPassive), S_OK);
        EXPECT_EQ(ReadFile(strIni), ReadFile(Tree(kPlain) + "/config.ini"));
        // Two unreadable files would both read as "" and compare equal above; a piece of the known
        // content rules that out.
        EXPECT_NE(ReadFile(strIni).find("<firmwareversion>"), std::string::npos);

        // A missing remote file: refused, and no local file is left.
        const std::string strNone = m_strLocal + "/none.bin";
        EXPECT_EQ(State2(SMO_FTP_RETR, strNone, "missing.bin", dwPassive), SMO_FTP_E_TRANSFER);
        EXPECT_EQ(m_dwData1, 550u);
        EXPECT_FALSE(Exists(strNone));

        EXPECT_EQ(State2(SMO_FTP_LIST, "", "", dwPassive, &strOut, SMO_FTP_BUFFER_SIZE), S_OK);
        // The leading blank and the line end pin the match to a complete name at the end of a
        // listing line.
        EXPECT_NE(strOut.find(" blob.bin\r\n"), std::string::npos) << strOut;
        EXPECT_NE(strOut.find(" config.ini\r\n"), std::string::npos) << strOut;
    }
}

TEST_F(FtpLabTest, UploadReportsEveryBlockThenTheFinalReply)
{
    const std::string strUp = m_strLocal + "/progress.bin";
    WriteFile(strUp, Pattern(12001));
    ASSERT_EQ(Connect(kPlain), S_OK);
    // Both callbacks get the caller's context: the completion is the one with the token.
    struct Both {
        Progress p;
        Done d;
        // One function serves as both callbacks and sorts the calls by their token: null goes to
        // the progress list, anything else to the completion.
        static int Notify(TSMONotifyInfo *ptInfo)
        {
            Both *b = static_cast<Both *>(ptInfo->pvContext);
            // Works on a copy, because the context has to be replaced by the inner object that the
            // chosen handler casts to.
            TSMONotifyInfo t = *ptInfo;
            t.pvContext = ptInfo->ptToken == nullptr ? (void *)&b->p : (void *)&b->d;
            return ptInfo->ptToken == nullptr ? Progress::Notify(&t) : Done::Notify(&t);
        }
    } both;
    TSockFtpCmd t = Cmd(SMO_FTP_STOR, strUp);
    t.pfProgress = Both::Notify;
    char szOut[SMO_FTP_TEXT_SIZE];
    Token();
    ASSERT_EQ(SMO_SockFtpState2(m_hAgent, &m_tToken, Both::Notify, &both, &t, szOut), S_OK);
    ASSERT_EQ(Wait(both.d), S_OK);
    Progress &progress = both.p;
    // 6000 + 6000 + 1 = 12001 bytes, then the final reply as a last report with S_OK. The list is
    // read as soon as the completion is in, so that last report has to come before it.
    const std::vector<std::pair<uint32_t, SCODE>> vWant = {
        {6000, SMO_FTP_PROGRESS_BLOCK}, {6000, SMO_FTP_PROGRESS_BLOCK}, {1, SMO_FTP_PROGRESS_BLOCK}, {226, S_OK}};
    EXPECT_EQ(progress.v, vWant);
    EXPECT_EQ(std::string(szOut).rfind("226 ", 0), 0u) << szOut;
}

// The data connection must go to the host of the control connection, whatever address the 227
// reply names; the download succeeds only that way.
TEST_F(FtpLabTest, PassiveAddressOfTheReplyIsNotTrusted)
{
    WriteFile(Tree(kElsewhere) + "/fw.bin", Pattern(7000));
    ASSERT_EQ(Connect(kElsewhere), S_OK);
    const std::string strGot = m_strLocal + "/fw.bin";
    EXPECT_EQ(State2(SMO_FTP_RETR, strGot, "fw.bin", 1), S_OK);
    EXPECT_TRUE(ReadFile(strGot) == Pattern(7000));
    // The server did name a host that is not there.
    bool bNamed = false;
    // Guards the premise: had the simulator named its real address, the download above would prove
    // nothing.
    for (const std::string &s : Events(kElsewhere, "ftp_reply"))
        bNamed = bNamed || (s.rfind("227 ", 0) == 0 && s.find("(203,0,113,99,") != std::string::npos);
    EXPECT_TRUE(bNamed);
}

TEST_F(FtpLabTest, FinalReplyWithThePreliminaryDoesNotCutTheData)
{
    // More than three blocks of 6000 bytes, so data is still due when the early final reply has
    // been read.
    const std::string strData = Pattern(20000);
    WriteFile(Tree(kJoined) + "/big.bin", strData);
    ASSERT_EQ(Connect(kJoined), S_OK);
    const std::string strGot = m_strLocal + "/big.bin";
    EXPECT_EQ(State2(SMO_FTP_RETR, strGot, "big.bin", 1), S_OK);
    // Compared first because it prints both sizes; the content check only says true or false.
    EXPECT_EQ(ReadFile(strGot).size(), strData.size());
    EXPECT_TRUE(ReadFile(strGot) == strData);
    EXPECT_EQ(State1(SMO_FTP_CMD_NOOP, ""), S_OK);  // the control connection is still in step
}

TEST_F(FtpLabTest, BrokenTransfersAreFailures)
{
    struct Case {
        const char *pszName;
        const Dev *ptDev;
        int32_t iKind;
        // More than one code where the connection itself is lost: the break may show up as an end
        // of data or as an I/O error.
        std::vector<SCODE> vAllowed;
        uint32_t dwCode;
    };
    const std::vector<Case> vCases = {
        {"RETR cut, 426", &kCut, SMO_FTP_RETR, {SMO_FTP_E_TRANSFER}, 426},
        {"STOR cut, 426", &kCut, SMO_FTP_STOR, {SMO_FTP_E_TRANSFER}, 426},
        {"STOR refused", &kFull, SMO_FTP_STOR, {SMO_FTP_E_TRANSFER}, 552},
        // The control connection goes too: no final reply can be read.
        {"RETR dropped", &kDrop, SMO_FTP_RETR, {SCHED_E_END_OF_DATA, SOCKOPER_E_IO}, 0},
        {"STOR dropped", &kDrop, SMO_FTP_STOR, {SCHED_E_END_OF_DATA, SOCKOPER_E_IO}, 0},
    };
    const std::string strUp = m_strLocal + "/up.bin";
    WriteFile(strUp, Pattern(12001));
    for (const Case &c : vCases) {
        SCOPED_TRACE(c.pszName);
        // Written anew for each case, since the cases run on different devices with a tree of
        // their own.
        WriteFile(Tree(*c.ptDev) + "/down.bin", Pattern(12001));
        ASSERT_EQ(Connect(*c.ptDev), S_OK);
        // A download goes to a path that doesn't exist yet, so the check below can tell whether a
        // partial file stayed. An upload reads the file prepared above.
        const std::string strLocal = c.iKind == SMO_FTP_RETR ? m_strLocal + "/down.bin" : strUp;
        SCODE sc = State2(c.iKind, strLocal, c.iKind == SMO_FTP_RETR ? "down.bin" : "up.bin", 1);
        EXPECT_NE(std::find(c.vAllowed.begin(), c.vAllowed.end(), sc), c.vAllowed.end()) << std::hex << sc;
        EXPECT_EQ(m_dwData1, c.dwCode);
        if (c.iKind == SMO_FTP_RETR) {
            EXPECT_FALSE(Exists(strLocal));  // no half file left behind
        }
        // The next case connects to another device through the same handle.
        SocketObject_Close(&m_hCtl);
    }
}

TEST_F(FtpLabTest, TreeRemovalOrder)
{
    const std::string strT = Tree(kPlain);
    ASSERT_EQ(mkdir((strT + "/F").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((strT + "/F/S").c_str(), 0755), 0);
    WriteFile(strT + "/F/S/g", "g");
    ASSERT_EQ(mkdir((strT + "/E").c_str(), 0755), 0);
    ASSERT_EQ(Connect(kPlain), S_OK);
    EXPECT_EQ(RmTree("F"), S_OK);
    EXPECT_EQ(RmTree("E"), S_OK);
    // Depth first: F is entered and listed, S is entered and listed, g is deleted, and each folder
    // is left with CWD .. before its RMD, as it is removed by name from its parent. Each run ends
    // in the directory where it began, so "CWD E" works right after "RMD F".
    const std::vector<std::string> vWant = {"CWD F",  "LIST",  "CWD S", "LIST", "DELE g", "CWD ..", "RMD S",
                                            "CWD ..", "RMD F", "CWD E", "LIST", "CWD ..", "RMD E"};
    EXPECT_EQ(TreeCommands(kPlain), vWant);
    EXPECT_FALSE(Exists(strT + "/F"));
    EXPECT_FALSE(Exists(strT + "/E"));
}

TEST_F(FtpLabTest, TreeRemovalTouchesOnlyTheTreeItself)
{
    const std::string strT = Tree(kPlain);
    WriteFile(strT + "/keep.txt", "keep");
    // If "b c" were cut to its last word, the removal would be aiming at a name that also exists
    // out here.
    WriteFile(strT + "/c", "named like a folder's last word");
    ASSERT_EQ(mkdir((strT + "/M").c_str(), 0755), 0);
    // Blanks in names: the listing line must give the name in full, or the DELE misses, the folder
    // isn't empty and its RMD fails.
    WriteFile(strT + "/M/a b.txt", "x");
    WriteFile(strT + "/M/txt", "x");
    // The link has to be deleted itself, without its target. The target lies outside M and its
    // name must not turn up in any command, which the loop at the end checks.
    ASSERT_EQ(symlink("../keep.txt", (strT + "/M/link").c_str()), 0);
    ASSERT_EQ(mkdir((strT + "/M/b c").c_str(), 0755), 0);
    WriteFile(strT + "/M/b c/x y", "x");
    ASSERT_EQ(Connect(kPlain), S_OK);
    EXPECT_EQ(RmTree("M"), S_OK);
    EXPECT_FALSE(Exists(strT + "/M"));
    EXPECT_EQ(ReadFile(strT + "/keep.txt"), "keep");
    EXPECT_TRUE(Exists(strT + "/c"));
    for (const std::string &s : TreeCommands(kPlain))
        EXPECT_EQ(s.find("keep.txt"), std::string::npos) << s;
}

TEST_F(FtpLabTest, TreeRemovalBounds)
{
    const std::string strT = Tree(kPlain);
    // Too many entries at once for the stack: three levels of 90.
    std::string strDir = strT + "/deep";
    // Creates deep, deep/zz and deep/zz/zz with 90 files in each. The entries of the outer folders
    // are still waiting while the inner ones are listed, so they add up.
    for (int iLevel = 0; iLevel < 3; ++iLevel) {
        ASSERT_EQ(mkdir(strDir.c_str(), 0755), 0);
        for (int i = 0; i < 90; ++i)
            WriteFile(strDir + "/f" + std::to_string(i), "");
        strDir += "/zz";  // sorted last: entered before the files go
    }
    // A listing longer than the listing text: nothing of it is removed.
    ASSERT_EQ(mkdir((strT + "/wide").c_str(), 0755), 0);
    // The names alone come to 3940 bytes, before LIST adds mode, size and date to each line.
    for (int i = 0; i < 150; ++i)
        WriteFile(strT + "/wide/a-rather-long-file-name-" + std::to_string(i), "");
    ASSERT_EQ(Connect(kPlain), S_OK);
    EXPECT_EQ(RmTree("deep"), SMO_FTP_E_TREE_TOO_BIG);
    EXPECT_TRUE(Exists(strT + "/deep/zz/zz"));
    // The aborted removal may have stopped inside the tree, and the next folder name is relative
    // to the root.
    EXPECT_EQ(State1(SMO_FTP_CMD_CWD, "/"), S_OK);
    EXPECT_EQ(RmTree("wide"), SMO_FTP_E_LIST_TOO_LONG);
    EXPECT_TRUE(Exists(strT + "/wide/a-rather-long-file-name-0"));
    // First and last file both remain: a listing that was cut short is not acted on even for the
    // part that did arrive.
    EXPECT_TRUE(Exists(strT + "/wide/a-rather-long-file-name-149"));
    EXPECT_EQ(State1(SMO_FTP_CMD_NOOP, ""), S_OK);
    // A listing text too small for a plain listing.
    EXPECT_EQ(State1(SMO_FTP_CMD_CWD, "/"), S_OK);
    std::string strOut;
    EXPECT_EQ(State2(SMO_FTP_LIST, "", "", 1, &strOut, 64), SMO_FTP_E_LIST_TOO_LONG);
    // The text must still be terminated within its 64 bytes; an untouched buffer would measure
    // exactly 64.
    EXPECT_LT(strOut.size(), 64u);
}

TEST_F(FtpLabTest, LineBreaksAndUnsafeNamesAreRefusedBeforeAnythingIsSent)
{
    // The file that the smuggled DELE commands name. It has to be there at the end.
    WriteFile(Tree(kPlain) + "/keep.txt", "keep");
    TSockFtpConn tConn{};
    std::snprintf(tConn.szHost, sizeof(tConn.szHost), "%s", kPlain.pszIp);
    tConn.dwPort = 21;
    std::snprintf(tConn.szUser, sizeof(tConn.szUser), "root\r\nDELE keep.txt");
    TSockFtpConnOut tOut{&m_hCtl};
    Token();
    Done doneConn;
    // Called directly rather than through Connect(), so the code checked is that of the start
    // itself and nothing is waited for.
    EXPECT_EQ(SMO_SockFtpConn(m_hAgent, &m_tToken, Done::Notify, &doneConn, &tConn, &tOut), SMO_FTP_E_INVALID_ARG);

    ASSERT_EQ(Connect(kPlain), S_OK);
    // Set after the log-in, so USER and PASS don't count as sent by the refused calls.
    m_dwLogMark = (uint32_t)Lines().size();
    // CR LF, a lone LF and a lone CR are tried in turn, across the command argument, the remote
    // name and the LIST argument.
    EXPECT_EQ(State1(SMO_FTP_CMD_CWD, "x\r\nDELE keep.txt"), SMO_FTP_E_INVALID_ARG);
    EXPECT_EQ(State1(SMO_FTP_CMD_MKD, "x\nDELE keep.txt"), SMO_FTP_E_INVALID_ARG);
    EXPECT_EQ(State2(SMO_FTP_RETR, m_strLocal + "/x", "a\rDELE keep.txt", 1), SMO_FTP_E_INVALID_ARG);
    EXPECT_EQ(State2(SMO_FTP_LIST, "x\nDELE keep.txt", "", 1), SMO_FTP_E_INVALID_ARG);
    EXPECT_EQ(State2(SMO_FTP_RETR, "", "", 1), SMO_FTP_E_INVALID_ARG);
    // The missing local file is noticed before the server hears of the transfer: no TYPE or PASV
    // may appear in the log below.
    EXPECT_EQ(State2(SMO_FTP_STOR, m_strLocal + "/does-not-exist", "", 1), SMO_FTP_E_LOCAL_FILE);
    // The name must be a single path component. Removal leaves a folder with one CWD .., which
    // would not lead back to the start after entering "a/b", "." or "..".
    for (const char *psz : {"x\r\nDELE keep.txt", "", ".", "..", "a/b"})
        EXPECT_EQ(RmTree(psz), SMO_FTP_E_INVALID_ARG) << psz;
    // Marks the end in the log: whatever an earlier call had sent on this connection would stand
    // before this NOOP.
    EXPECT_EQ(State1(SMO_FTP_CMD_NOOP, ""), S_OK);
    std::vector<std::string> vSeen;
    nxtest::PollUntil([&] { return (vSeen = Events(kPlain, "ftp_command")) == std::vector<std::string>{"NOOP"}; });
    EXPECT_EQ(vSeen, std::vector<std::string>{"NOOP"});
    EXPECT_EQ(ReadFile(Tree(kPlain) + "/keep.txt"), "keep");
}

}  // namespace
