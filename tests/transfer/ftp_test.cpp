// The blocking FTP client against pyftpdlib, vsftpd and a scripted stub, all on loopback.
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <dirent.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>

#include "FTPClientPriv.h"
#include "TestSupport.h"
#include "TransferPeers.h"
#include "transfer/FTPClient.h"

using namespace nxpeers;

namespace {

// Drives the blocking FTP client through its public calls and checks the result codes, the bytes
// on both sides and the commands the peer saw. A Client owns one handle, and OnEvent gathers that
// handle's events in its Events, where a test finds the listing and the progress after a transfer.
// Tests with the scripted stub choose the replies in JSON and read stub.log back; the FtpServers
// tests run one body against both pyftpdlib and vsftpd. A test that needs a peer starts it before
// its Client, so the client is released while the peer still runs.
struct Events {
    std::mutex m;
    std::string strListing;
    uint64_t qwProgress = 0;
    int iReleased = 0;
};

// What pvData holds depends on the event: a text for a listing, but for progress the byte count
// itself, stored in the pointer's value. Progress adds up, so a test sets qwProgress to 0 before
// the transfer it wants to count. The listing is copied, so it can be read after the call, and a
// later listing replaces it.
void OnEvent(void *pv, uint32_t dwEvent, void *pvData)
{
    Events *e = (Events *)pv;
    std::lock_guard<std::mutex> g(e->m);
    if (dwEvent == FTPCLIENT_EV_LISTING)
        e->strListing = (const char *)pvData;
    else if (dwEvent == FTPCLIENT_EV_PROGRESS)
        e->qwProgress += (uintptr_t)pvData;
    else if (dwEvent == FTPCLIENT_EV_RELEASED)
        e->iReleased++;
}

// The client keeps the address of ev as its event context, so ev has to outlive the handle. It
// does, because the destructor's body releases the handle before any member is destroyed.
struct Client {
    Events ev;
    TFTPClient h = nullptr;
    Client()
    {
        TFTPClientInfo ci = {};
        ci.dwVersion = FTPCLIENT_VERSION;
        ci.pvContext = &ev;
        ci.pfEvent = OnEvent;
        ci.dwLineEndLF = 1;
        // gtest's ASSERT macros cannot be used in a constructor, so a failure here is recorded and
        // the test carries on.
        EXPECT_EQ(FTPClient_Initial(&h, &ci), S_OK);
    }
    ~Client() { FTPClient_Release(&h); }
    // Takes the port in host order and converts it, since the record wants network order. An empty
    // user is passed as null, which asks for an anonymous log-in.
    SCODE Connect(uint16_t wPort, const std::string &strUser, const std::string &strPass, uint32_t dwTimeout = 5000,
                  const char *pszAccount = nullptr)
    {
        TFTPConnectInfo ci = {};
        ci.pszHost = "127.0.0.1";
        ci.dwTimeoutMs = dwTimeout;
        ci.wPort = htons(wPort);
        ci.pszUser = strUser.empty() ? nullptr : strUser.c_str();
        ci.pszPassword = strPass.c_str();
        ci.pszAccount = pszAccount;
        return FTPClient_Connect(h, &ci);
    }
    // Direction 0 uploads strLocal and 1 downloads into it; dwPassive 1 uses PASV and 0 uses PORT.
    // With dwReplace 0 an upload leaves an existing remote file alone. dwMaxBytes bounds a
    // download, and its default of 0 sets no bound. Storage is fixed to a local file, so memory
    // uploads need a record of their own.
    SCODE Transfer(const std::string &strName, const std::string &strLocal, uint32_t dwDir, uint32_t dwPassive,
                   const std::string &strFolder = "", uint32_t dwReplace = 1, uint32_t dwMaxBytes = 0)
    {
        TFTPTransferInfo t = {};
        t.pszName = strName.c_str();
        t.pszLocalPath = strLocal.c_str();
        t.pszFolder = strFolder.c_str();
        t.dwDirection = dwDir;
        t.dwStorage = 1;
        t.dwType = 2;
        t.dwPassive = dwPassive;
        t.dwReplace = dwReplace;
        t.dwMaxBytes = dwMaxBytes;
        return FTPClient_Transfer(t);
    }
    // Adds the handle to a record the test filled itself, for fields that Transfer does not offer.
    SCODE FTPClient_Transfer(const TFTPTransferInfo &t) { return ::FTPClient_TransferFile(h, &t); }
};

// Names of a folder's entries that end in ".part" (a download's unfinished file).
std::vector<std::string> PartFiles(const std::string &strDir)
{
    std::vector<std::string> v;
    DIR *d = opendir(strDir.c_str());
    while (struct dirent *e = d != nullptr ? readdir(d) : nullptr) {
        std::string s = e->d_name;
        // The length test comes first, as the compare needs five characters to look at; it also
        // leaves out a file named just ".part". A folder that cannot be opened gives an empty
        // list.
        if (s.size() > 5 && s.compare(s.size() - 5, 5, ".part") == 0)
            v.push_back(s);
    }
    if (d != nullptr)
        closedir(d);
    return v;
}

// The count includes the "." and ".." entries and the descriptor opendir itself uses. These are
// the same in each call, so only the difference between two counts means something.
int OpenFds()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (readdir(d) != nullptr)
        n++;
    closedir(d);
    return n;
}

}  // namespace

TEST(FtpClient, InitialChecksItsRecordAndLeavesNothingHalfBuilt)
{
    Events ev;
    // A value that is neither null nor a real handle, so the check below shows that a failed call
    // clears it.
    TFTPClient h = (TFTPClient)0x1;
    TFTPClientInfo ci = {};
    ci.dwVersion = FTPCLIENT_VERSION;
    // The version is right, but no event function or context is set yet.
    EXPECT_EQ(FTPClient_Initial(&h, &ci), FTPCLIENT_E_INVALID_ARG);
    EXPECT_EQ(h, nullptr);
    ci.pfEvent = OnEvent;
    ci.pvContext = &ev;
    // dwFlags picks the values that are checked: 1 the buffer size, 2 the stack size, 4 the
    // priority. With flags 0 the zeros in the other columns therefore pass. Priority 231 is
    // accepted, while 232 and 0 are refused.
    struct {
        uint32_t dwVersion, dwFlags, dwBuf, dwStack, dwPrio;
        SCODE sc;
    } const cases[] = {
        {0x01000400u, 0, 0, 0, 0, FTPCLIENT_E_VERSION},
        {0x01000301u, 0, 0, 0, 0, FTPCLIENT_E_VERSION},
        {0x7F000000u, 0, 0, 0, 0, S_OK},
        {FTPCLIENT_VERSION, 1, 0, 0, 0, FTPCLIENT_E_BUFSIZE},
        {FTPCLIENT_VERSION, 2, 10, 0, 0, FTPCLIENT_E_STACKSIZE},
        {FTPCLIENT_VERSION, 4, 0, 0, 232, FTPCLIENT_E_PRIORITY},
        {FTPCLIENT_VERSION, 4, 0, 0, 0, FTPCLIENT_E_PRIORITY},
        {FTPCLIENT_VERSION, 7, 4096, 100, 231, S_OK},
    };
    for (const auto &k : cases) {
        ci.dwVersion = k.dwVersion;
        ci.dwFlags = k.dwFlags;
        ci.dwBufferSize = k.dwBuf;
        ci.dwStackSize = k.dwStack;
        ci.dwPriority = k.dwPrio;
        EXPECT_EQ(FTPClient_Initial(&h, &ci), k.sc) << std::hex << k.dwVersion << " " << k.dwFlags;
        EXPECT_EQ(h != nullptr, k.sc == S_OK);
        // This also runs after a failed Initial, so releasing a null handle has to be harmless and
        // leave it null.
        FTPClient_Release(&h);
        EXPECT_EQ(h, nullptr);
    }
    EXPECT_EQ(FTPClient_GetVersion(), 0x01000300u);
}

TEST(FtpClient, RefusesBadArgumentsAndWrongStatesBeforeSending)
{
    Client c;
    // No connection exists yet. Quit answers with a success-type code, since there is nothing left
    // to end, while the other two calls report errors.
    EXPECT_EQ(FTPClient_ChangeDir(c.h, "x"), FTPCLIENT_E_NOT_CONNECTED);
    EXPECT_EQ(FTPClient_Quit(c.h), FTPCLIENT_S_NOT_CONNECTED);
    EXPECT_EQ(FTPClient_AbortTransfer(c.h), FTPCLIENT_E_NO_TRANSFER);
    TFTPConnectInfo ci = {};
    ci.pszHost = "";
    EXPECT_EQ(FTPClient_Connect(c.h, &ci), FTPCLIENT_E_INVALID_ARG);
    // 64 characters are one of the lengths refused as too long for a user name; the loopback host
    // is valid, so the name alone causes the error.
    std::string strLong(64, 'u');
    ci.pszHost = "127.0.0.1";
    ci.pszUser = strLong.c_str();
    EXPECT_EQ(FTPClient_Connect(c.h, &ci), FTPCLIENT_E_INVALID_ARG);
    // Sent as it stands, the CR LF would end the USER line and make the rest a second command.
    ci.pszUser = "root\r\nDELE x";
    EXPECT_EQ(FTPClient_Connect(c.h, &ci), FTPCLIENT_E_INVALID_ARG);
    ci.pszUser = nullptr;
    // The .invalid top-level domain is reserved and never resolves, so the call fails at the name
    // look-up.
    ci.pszHost = "no.such.host.invalid";
    EXPECT_EQ(FTPClient_Connect(c.h, &ci), FTPCLIENT_E_RESOLVE);
    ci.pszHost = "127.0.0.1";
    // FreePort gives a port without a listener, so loopback refuses the connection and the 2000 ms
    // limit should not come into play.
    ci.wPort = htons(nxtls::FreePort());
    ci.dwTimeoutMs = 2000;
    EXPECT_EQ(FTPClient_Connect(c.h, &ci), FTPCLIENT_E_CONNECT);  // refused: no stale result
}

// A PASV answer is six plain numbers; a PWD answer's folder is a whole quoted text.
TEST(FtpClient, PasvAndPwdRepliesAreReadWholeOrNotAtAll)
{
    // The port is the fifth number times 256 plus the sixth: 4,1 gives 4 * 256 + 1 = 1025. Both
    // have to fit in a byte; without that check 4,10001 would pass as 11025 and 4,-1 as 1023. A
    // seventh number and port 0 are refused too.
    struct {
        const char *pszReply;
        int iRc;
        uint16_t wPort;
    } aPasv[] = {
        {"227 Entering Passive Mode (127,0,0,1,4,1)\r\n", 0, 1025},
        {"227 =127,0,0,1,4,1\r\n", 0, 1025},
        {"227 Entering Passive Mode 127,0,0,1,4,1.\r\n", 0, 1025},
        {"227 Entering Passive Mode (-1,0,0,1,4,1)\r\n", -1, 0},
        {"227 Entering Passive Mode (127,0,0,1,4,-1)\r\n", -1, 0},
        {"227 Entering Passive Mode (127,0,0,1,4,1-1)\r\n", -1, 0},
        {"227 Entering Passive Mode (127,0,0,1,4,10001)\r\n", -1, 0},
        {"227 Entering Passive Mode (127,0,0,1,4,1,7)\r\n", -1, 0},
        {"227 Entering Passive Mode (127,0,0,1,256,1)\r\n", -1, 0},
        {"227 Entering Passive Mode (127,0,0,1,0,0)\r\n", -1, 0},
    };
    for (const auto &k : aPasv) {
        // Starts at 0 for each row, so the failing rows also show that no half-read port is handed
        // out.
        uint16_t wPort = 0;
        EXPECT_EQ(FTPReply_ParsePasv(k.pszReply, &wPort), k.iRc) << k.pszReply;
        EXPECT_EQ(wPort, k.wPort) << k.pszReply;
    }
    // A doubled quote inside the text stands for one quote, so the second row yields /a"b. An
    // empty folder is a valid answer; as a failure leaves an empty text too, only the return code
    // tells them apart.
    struct {
        const char *pszReply;
        int iRc;
        const char *pszFolder;
    } aPwd[] = {
        {"257 \"/cam/fw\" is current\r\n", 0, "/cam/fw"},
        {"257 \"/a\"\"b\" is current\r\n", 0, "/a\"b"},
        {"257 \"\" is current\r\n", 0, ""},
        {"257 \"/cam\r\n", -1, ""},
        {"257 no folder here\r\n", -1, ""},
    };
    for (const auto &k : aPwd) {
        // The old text must be gone even when the reply cannot be read.
        char sz[32] = "stale";
        EXPECT_EQ(FTPReply_QuotedFolder(k.pszReply, sz, sizeof(sz)), k.iRc) << k.pszReply;
        EXPECT_STREQ(sz, k.pszFolder) << k.pszReply;
    }
}

// A reply sequence of the stub -> the log-in's result, the state it leaves, and the commands seen.
TEST(FtpClient, LoginReplyTable)
{
    // Makes a reply line of more than 300 characters for the over-long row, which has to end the
    // session instead of being cut and accepted.
    std::string strLong(300, 'x');
    // A list of replies is sent in order, so the first row has the client wait through a 120 for
    // the real greeting. Commands under "silent" get no answer, and "close" names the command
    // after which the connection ends.
    struct Case {
        const char *pszName;
        std::string strScript;
        SCODE scExpect;
        bool bLoggedIn;
        const char *pszSeen;  // a command line the stub must have received, or ""
    } const cases[] = {
        {"120 then 220", R"({"greeting": ["120 soon\r\n", {"sleep": 50}, "220 hi\r\n"],
           "replies": {"USER": "331 pw\r\n", "PASS": "230 in\r\n"}})",
         S_OK, true, "PASS secret"},
        {"331 then 332 asks ACCT", R"({"greeting": "220 hi\r\n",
           "replies": {"USER": "331 pw\r\n", "PASS": "332 acct\r\n", "ACCT": "230 in\r\n"}})",
         S_OK, true, "ACCT acc1"},
        {"multi-line greeting", R"({"greeting": "220-one\r\n220-two\r\nthree\r\n220 done\r\n",
           "replies": {"USER": "230 in\r\n"}})",
         S_OK, true, ""},
        {"202 to USER", R"({"greeting": "220 hi\r\n", "replies": {"USER": "202 no need\r\n"}})",
         FTPCLIENT_E_NOT_IMPLEMENTED, false, ""},
        {"530 to PASS", R"({"greeting": "220 hi\r\n", "replies": {"USER": "331 pw\r\n", "PASS": "530 no\r\n"}})",
         FTPCLIENT_E_NOT_LOGGED_IN, false, ""},
        {"500 to USER", R"({"greeting": "220 hi\r\n", "replies": {"USER": "500 what\r\n"}})", FTPCLIENT_E_REFUSED,
         false, ""},
        {"garbage to PASS never logs in", R"({"greeting": "220 hi\r\n",
           "replies": {"USER": "331 pw\r\n", "PASS": "welcome friend\r\n"}})",
         FTPCLIENT_E_SERVICE_CLOSED, false, ""},
        {"bad fourth character", R"({"greeting": "220 hi\r\n", "replies": {"USER": "331 pw\r\n", "PASS": "230x\r\n"}})",
         FTPCLIENT_E_SERVICE_CLOSED, false, ""},
        {"over-long line", R"({"greeting": "220 hi\r\n", "replies": {"USER": "331 )" + strLong + R"(\r\n"}})",
         FTPCLIENT_E_SERVICE_CLOSED, false, ""},
        {"421 greeting", R"({"greeting": "421 busy\r\n"})", FTPCLIENT_E_SERVICE_CLOSED, false, ""},
        {"close after USER", R"({"greeting": "220 hi\r\n", "close": ["USER"]})", FTPCLIENT_E_CONNECTION, false, ""},
        {"silence", R"({"greeting": "220 hi\r\n", "silent": ["USER"]})", FTPCLIENT_E_TIMEOUT, false, ""},
    };
    // Each row gets its own folder, stub and client, so neither log lines nor connection state
    // carry over.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.pszName);
        std::string strDir = nxtest::MakeTempDir("ftpstub");
        auto stub = StartFtpStub(strDir, k.strScript);
        Client c;
        TFTPConnectInfo ci = {};
        ci.pszHost = "127.0.0.1";
        // Short, because the silent row has to wait this time out in full.
        ci.dwTimeoutMs = 600;
        ci.wPort = htons(stub->Port());
        ci.pszUser = "tester";
        ci.pszPassword = "secret";
        ci.pszAccount = "acc1";
        EXPECT_EQ(FTPClient_Connect(c.h, &ci), k.scExpect);
        char sz[64];
        // A clear refusal (202, 530 or 500) leaves the connection up, so GetCurrentDir gets past
        // its connection check. An unreadable reply, a 421, a lost connection or a time-out leaves
        // the client disconnected. The scripts have no PWD answer, so only the NOT_CONNECTED code
        // is compared.
        EXPECT_EQ(FTPClient_GetCurrentDir(c.h, sz, sizeof(sz)) != FTPCLIENT_E_NOT_CONNECTED,
                  k.bLoggedIn || k.scExpect == FTPCLIENT_E_NOT_IMPLEMENTED || k.scExpect == FTPCLIENT_E_NOT_LOGGED_IN ||
                      k.scExpect == FTPCLIENT_E_REFUSED);
        if (k.pszSeen[0] != '\0') {
            EXPECT_NE(ReadFile(strDir + "/stub.log").find(k.pszSeen), std::string::npos);
        }
    }
}

TEST(FtpClient, CommandRepliesAndTheirPaths)
{
    std::string strDir = nxtest::MakeTempDir("ftpcmd");
    // The PWD answer has several lines. "257-" opens it and names a wrong folder; only the last
    // line, "257 " with a blank, may supply the result.
    auto stub = StartFtpStub(strDir, R"({"greeting": "220 hi\r\n", "replies": {"USER": "230 in\r\n",
        "PWD": "257-first \"/wrong\"\r\n more\r\n257 \"/cam/fw\" is current\r\n",
        "CWD": "250 ok\r\n", "RMD": "550 busy\r\n", "DELE": "450 later\r\n", "MKD": "553 bad name\r\n",
        "RNFR": "350 go on\r\n", "RNTO": "250 done\r\n", "QUIT": "221 bye\r\n"}})");
    Client c;
    ASSERT_EQ(c.Connect(stub->Port(), "tester", "x"), S_OK);
    // Room for four characters and the terminator, so /cam/fw comes back as /cam and the call
    // still succeeds.
    char sz[5];
    EXPECT_EQ(FTPClient_GetCurrentDir(c.h, sz, sizeof(sz)), S_OK);
    EXPECT_STREQ(sz, "/cam");  // cut to the capacity
    char szWide[64];
    EXPECT_EQ(FTPClient_GetCurrentDir(c.h, szWide, sizeof(szWide)), S_OK);
    EXPECT_STREQ(szWide, "/cam/fw");
    // A path of 64 characters and one with a line break are refused by the client itself, before
    // the stub sees a command.
    EXPECT_EQ(FTPClient_ChangeDir(c.h, std::string(64, 'p').c_str()), FTPCLIENT_E_INVALID_ARG);
    EXPECT_EQ(FTPClient_ChangeDir(c.h, "a\r\nDELE b"), FTPCLIENT_E_INVALID_ARG);
    // The stub answers each RMD with 550, so the three results look alike; the log below shows
    // which commands each path led to.
    EXPECT_EQ(FTPClient_RemoveDir(c.h, "/"), FTPCLIENT_E_UNAVAILABLE);
    EXPECT_EQ(FTPClient_RemoveDir(c.h, "rel/dir"), FTPCLIENT_E_UNAVAILABLE);
    EXPECT_EQ(FTPClient_RemoveDir(c.h, "/abs/dir"), FTPCLIENT_E_UNAVAILABLE);
    EXPECT_EQ(FTPClient_DeleteFile(c.h, "f"), FTPCLIENT_E_TRANSIENT);
    EXPECT_EQ(FTPClient_MakeDir(c.h, "f"), FTPCLIENT_E_UNAVAILABLE);  // 553 outside a rename
    // The folder is entered first with CWD, and both names are then sent relative to it.
    EXPECT_EQ(FTPClient_Rename(c.h, "/cam", "old", "new"), S_OK);
    EXPECT_EQ(FTPClient_Quit(c.h), S_OK);
    std::string strLog = ReadFile(strDir + "/stub.log");
    // The relative path is removed where it stands; only the absolute one steps out first.
    EXPECT_NE(strLog.find("RMD /\nRMD rel/dir\nCWD ..\nRMD /abs/dir\n"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("CWD /cam\nRNFR old\nRNTO new\n"), std::string::npos) << strLog;
}

TEST(FtpClient, SecondCallWhileOneWaitsIsBusy)
{
    std::string strDir = nxtest::MakeTempDir("ftpbusy");
    auto stub = StartFtpStub(strDir, R"({"greeting": "220 hi\r\n", "replies": {"USER": "230 in\r\n",
        "CWD": [{"sleep": 400}, "250 ok\r\n"]}})");
    Client c;
    ASSERT_EQ(c.Connect(stub->Port(), "u", "p"), S_OK);
    // The stub delays its answer to CWD, which keeps this call waiting while the main thread tries
    // others. The 100 ms pause lets it get started.
    std::thread t([&] { EXPECT_EQ(FTPClient_ChangeDir(c.h, "slow"), S_OK); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(FTPClient_MakeDir(c.h, "x"), FTPCLIENT_E_BUSY);
    // A waiting CWD is not a transfer, so there is nothing to abort. Once the client is idle but
    // connected, the same call returns a success-type code instead.
    EXPECT_EQ(FTPClient_AbortTransfer(c.h), FTPCLIENT_E_NO_TRANSFER);
    t.join();
    EXPECT_EQ(FTPClient_AbortTransfer(c.h), FTPCLIENT_S_NOTHING_TO_ABORT);
}

// Logging in again on a connected client: its own state checks, the texts'
// limits, the new user's exchange; the worker's priority set by record.
TEST(FtpClient, LoginAgainAndPriority)
{
    std::string strDir = nxtest::MakeTempDir("ftprelogin");
    auto stub = StartFtpStub(strDir, R"({"greeting": "220 hi\r\n", "replies": {"USER": "331 pw\r\n",
        "PASS": "230 in\r\n", "CWD": [{"sleep": 400}, "250 ok\r\n"]}})");
    Client c;
    TFTPConnectInfo ci = {};
    ci.pszUser = "second";
    ci.pszPassword = "pw2";
    ci.dwTimeoutMs = 3000;
    // Login needs an existing connection and does not open one itself.
    EXPECT_EQ(FTPClient_Login(c.h, &ci), FTPCLIENT_E_NOT_CONNECTED);
    ASSERT_EQ(c.Connect(stub->Port(), "first", "pw1"), S_OK);
    // Host and port are not read: the client stays on its connection.
    ci.pszHost = "192.0.2.99";
    ASSERT_EQ(FTPClient_Login(c.h, &ci), S_OK);
    std::string strLong(64, 'u');
    ci.pszUser = strLong.c_str();
    // Refused without sending anything: the log checked below goes straight from the second user
    // to the anonymous one.
    EXPECT_EQ(FTPClient_Login(c.h, &ci), FTPCLIENT_E_INVALID_ARG);
    // A null user logs in as "anonymous", while the password is still taken from the record, hence
    // PASS pw2 a second time.
    ci.pszUser = nullptr;
    ASSERT_EQ(FTPClient_Login(c.h, &ci), S_OK);
    std::string strLog = ReadFile(strDir + "/stub.log");
    EXPECT_NE(strLog.find("USER first\nPASS pw1\nUSER second\nPASS pw2\nUSER anonymous\nPASS pw2\n"), std::string::npos)
        << strLog;

    std::thread t([&] { EXPECT_EQ(FTPClient_ChangeDir(c.h, "slow"), S_OK); });
    // Waits for the command to reach the stub, which proves that the other thread's call is under
    // way. The Login that follows then meets a busy client.
    EXPECT_TRUE(
        nxtest::PollUntil([&] { return ReadFile(strDir + "/stub.log").find("CWD slow") != std::string::npos; }));
    ci.pszUser = "third";
    EXPECT_EQ(FTPClient_Login(c.h, &ci), FTPCLIENT_E_BUSY);
    t.join();
    // The refused Login must not have put a USER line between the waiting command and its reply.
    EXPECT_EQ(ReadFile(strDir + "/stub.log").find("USER third"), std::string::npos);

    // The priority is read from the client's own thread handle, through the private header. With
    // flags 0 the new value is ignored; with flag 1 it is applied.
    const uint32_t dwBefore = OSThread_GetPriority(c.h->hThread);
    TFTPClientPriority tPrio = {0, dwBefore + 7};
    EXPECT_EQ(FTPClient_SetPriority(c.h, &tPrio), S_OK);
    EXPECT_EQ(OSThread_GetPriority(c.h->hThread), dwBefore);
    tPrio.dwFlags = 1;
    EXPECT_EQ(FTPClient_SetPriority(c.h, &tPrio), S_OK);
    EXPECT_EQ(OSThread_GetPriority(c.h->hThread), dwBefore + 7);
    EXPECT_EQ(FTPClient_SetPriority(c.h, nullptr), FTPCLIENT_E_INVALID_ARG);
}

TEST(FtpClient, QuitToASilentServerEndsInTimeWithNoDescriptorLeft)
{
    std::string strDir = nxtest::MakeTempDir("ftpquit");
    auto stub = StartFtpStub(strDir, R"({"greeting": "220 hi\r\n", "replies": {"USER": "230 in\r\n"},
        "silent": ["QUIT"]})");
    // Taken after the stub has started, so descriptors held for the stub are in both counts and
    // only the client's can make a difference.
    int iFds = OpenFds();
    {
        Client c;
        // The 500 ms limit also bounds the wait for the answer to QUIT, which never comes. Quit
        // still succeeds and leaves the client disconnected; 1500 ms leaves room for a slow
        // machine.
        ASSERT_EQ(c.Connect(stub->Port(), "u", "p", 500), S_OK);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(FTPClient_Quit(c.h), S_OK);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
        EXPECT_EQ(FTPClient_ChangeDir(c.h, "x"), FTPCLIENT_E_NOT_CONNECTED);
    }
    // Counted after the inner block, when the Client's destructor has released the handle.
    EXPECT_EQ(OpenFds(), iFds);
}

TEST(FtpClient, CommandAfterADataTimeOutGetsItsOwnReply)
{
    std::string strDir = nxtest::MakeTempDir("ftpdto");
    // PASV names a host that is not there: the client must use the control connection's peer.
    auto stub = StartFtpStub(strDir, R"({"greeting": "220 hi\r\n", "replies": {"USER": "230 in\r\n",
        "TYPE": "200 type\r\n", "PASV": "227 Entering Passive Mode (203,0,113,99,{port})\r\n",
        "NLST": ["150 list\r\n", {"data": "a.bin\r\n"}, "226 listed\r\n"],
        "RETR": ["150 go\r\n", {"hold": 1}, {"sleep": 1100}, "226 late\r\n"],
        "NOOP": "200 noop\r\n", "CWD": "550 no such folder\r\n"}})");
    Client c;
    // The 800 ms limit runs out before the script's delayed 226, so that reply arrives when the
    // transfer has already timed out.
    ASSERT_EQ(c.Connect(stub->Port(), "u", "p", 800), S_OK);
    std::string strLocal = strDir + "/a.bin";
    EXPECT_EQ(c.Transfer("a.bin", strLocal, 1, 1), FTPCLIENT_E_DATA_TIMEOUT);
    // Without the resynchronisation the late 226 would answer this CWD as success.
    EXPECT_EQ(FTPClient_ChangeDir(c.h, "gone"), FTPCLIENT_E_UNAVAILABLE);
    // Asked twice, because replies that lag one command behind could show up only at the second.
    EXPECT_EQ(FTPClient_ChangeDir(c.h, "gone"), FTPCLIENT_E_UNAVAILABLE);
}

TEST(FtpClient, ActivePortsAreConsecutiveInTheirRange)
{
    std::string strDir = nxtest::MakeTempDir("ftpport");
    auto stub = StartFtpStub(strDir, R"({"greeting": "220 hi\r\n", "replies": {"USER": "230 in\r\n",
        "TYPE": "200 type\r\n", "PORT": "500 no active mode here\r\n"}})");
    Client c;
    ASSERT_EQ(c.Connect(stub->Port(), "u", "p"), S_OK);
    std::string strLocal = strDir + "/x";
    // PORT is refused with 500, so each call ends there, yet every try still has to choose and
    // announce a port.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(c.Transfer("x", strLocal, 1, 0), FTPCLIENT_E_DATA_MODE);
    std::string strLog = ReadFile(strDir + "/stub.log");
    std::vector<int> vPorts;
    for (size_t at = strLog.find("PORT "); at != std::string::npos; at = strLog.find("PORT ", at + 1)) {
        int a, b, c1, d, hi, lo;
        // The last two numbers are the port's high and low byte: 181,234 stands for 181 * 256 +
        // 234 = 46570, the lowest port allowed.
        ASSERT_EQ(sscanf(strLog.c_str() + at, "PORT %d,%d,%d,%d,%d,%d", &a, &b, &c1, &d, &hi, &lo), 6);
        EXPECT_EQ(a, 127);
        vPorts.push_back(hi * 256 + lo);
    }
    ASSERT_EQ(vPorts.size(), 3u);
    for (size_t i = 0; i < vPorts.size(); ++i) {
        EXPECT_GE(vPorts[i], 46570);
        EXPECT_LE(vPorts[i], 47580);
        // After 47580 the range starts again, so the rising order is not expected across that
        // step.
        if (i > 0 && vPorts[i - 1] != 47580) {
            EXPECT_GE(vPorts[i], vPorts[i - 1] + 1);  // a taken port is stepped over
        }
    }
}

// Byte-exact round trips in both data modes against both real servers.
class FtpServers : public ::testing::TestWithParam<const char *> {
protected:
    FtpPeer Start(const std::string &strDir)
    {
        // The parameter is a char pointer, so it is made a std::string to compare the text and not
        // the address.
        return std::string(GetParam()) == "vsftpd" ? StartVsftpd(strDir) : StartPyftpd(strDir);
    }
    // Logged in and standing in the peer's folder for our files.
    static SCODE LogIn(Client &c, const FtpPeer &peer)
    {
        // The folder change runs only after a good log-in, so the caller gets the first error.
        SCODE sc = c.Connect(peer.proc->Port(), peer.strUser, peer.strPassword);
        if (sc == S_OK && !peer.strDir.empty())
            sc = FTPClient_ChangeDir(c.h, peer.strDir.c_str());
        return sc;
    }
};

TEST_P(FtpServers, RoundTripsInPassiveAndActiveMode)
{
    std::string strDir = nxtest::MakeTempDir("ftprt");
    FtpPeer peer = Start(strDir);
    Client c;
    ASSERT_EQ(LogIn(c, peer), S_OK);
    for (uint32_t dwPassive : {1u, 0u}) {
        // Covers an empty file, 1460 bytes, exactly twice that, and a length that is a multiple of
        // neither.
        for (size_t n : {0, 1460, 2920, 100001}) {
            SCOPED_TRACE(std::to_string(n) + (dwPassive ? " PASV" : " PORT"));
            // Size and mode are part of the name, so a file left by the PASV round cannot make the
            // PORT round pass.
            std::string strName = "f" + std::to_string(n) + "_" + std::to_string(dwPassive) + ".bin";
            std::string strData = Pattern(n);
            WriteFile(strDir + "/up.bin", strData);
            // Events add to the total, so it is cleared before the upload and must then equal n
            // exactly.
            c.ev.qwProgress = 0;
            ASSERT_EQ(c.Transfer(strName, strDir + "/up.bin", 0, dwPassive), S_OK);
            EXPECT_EQ(c.ev.qwProgress, n);
            // The peer's folder is on the same machine, so the stored bytes are read directly.
            // ReadFile also gives an empty text for a missing file; for n = 0 it is the download
            // below that shows the file was made.
            EXPECT_EQ(ReadFile(peer.strFiles + "/" + strName), strData);
            ASSERT_EQ(c.Transfer(strName, strDir + "/down.bin", 1, dwPassive), S_OK);
            EXPECT_EQ(ReadFile(strDir + "/down.bin"), strData);
        }
    }
    EXPECT_EQ(FTPClient_Quit(c.h), S_OK);
}

TEST_P(FtpServers, NamesFoldersListingsAndLocalFailures)
{
    std::string strDir = nxtest::MakeTempDir("ftpnames");
    FtpPeer peer = Start(strDir);
    // A decoy whose name begins with the one asked for below; a prefix match would take it for
    // a.bin.
    WriteFile(peer.strFiles + "/a.bin.old", "old");
    WriteFile(peer.strFiles + "/keep.bin", "remote");
    mkdir((peer.strFiles + "/ab").c_str(), 0777);
    // Needed because mkdir's mode is cut by the umask, and vsftpd's anonymous user has to create
    // folders in here.
    chmod((peer.strFiles + "/ab").c_str(), 0777);
    Client c;
    ASSERT_EQ(c.Connect(peer.proc->Port(), peer.strUser, peer.strPassword), S_OK);
    std::string strBase = peer.strDir.empty() ? "" : peer.strDir + "/";
    if (!peer.strDir.empty()) {
        ASSERT_EQ(FTPClient_ChangeDir(c.h, peer.strDir.c_str()), S_OK);
    }
    std::string strLocal = strDir + "/local.bin";
    // Whole-name match: "a.bin" is not "a.bin.old"; and a missing file is reported as such.
    EXPECT_EQ(c.Transfer("a.bin", strLocal, 1, 1), FTPCLIENT_E_UNAVAILABLE);
    EXPECT_EQ(c.Transfer("missing.bin", strLocal, 1, 1), FTPCLIENT_E_UNAVAILABLE);
    // Replace 0 keeps what is there.
    WriteFile(strLocal, "local");
    // The remote content is read back as well, since an error code alone would not prove that the
    // file was left untouched.
    EXPECT_EQ(c.Transfer("keep.bin", strLocal, 0, 1, "", 0), FTPCLIENT_E_EXISTS);
    EXPECT_EQ(ReadFile(peer.strFiles + "/keep.bin"), "remote");
    EXPECT_EQ(c.Transfer("new.bin", strLocal, 0, 1, "", 0), S_OK);
    // A listing of the folder comes as event 3.
    EXPECT_EQ(c.Transfer("", "", 1, 1), S_OK);
    EXPECT_NE(c.ev.strListing.find("keep.bin"), std::string::npos);
    EXPECT_NE(c.ev.strListing.find("a.bin.old"), std::string::npos);
    // The walk makes cd and ef under the existing ab and leaves the caller's text alone.
    std::string strFolder = "ab/cd/ef/";
    // Fields not set here stay zero, so the direction is 0, an upload.
    TFTPTransferInfo t = {};
    t.pszName = "deep.bin";
    t.pszLocalPath = strLocal.c_str();
    t.pszFolder = strFolder.c_str();
    t.dwStorage = 1;
    t.dwPassive = 1;
    t.dwReplace = 1;
    EXPECT_EQ(c.FTPClient_Transfer(t), S_OK);
    EXPECT_EQ(strFolder, "ab/cd/ef/");
    EXPECT_EQ(ReadFile(peer.strFiles + "/ab/cd/ef/deep.bin"), "local");
    char szPwd[128];
    // The session stays in the folder the transfer walked to. The calls after this one, which name
    // no folder, rely on that.
    ASSERT_EQ(FTPClient_GetCurrentDir(c.h, szPwd, sizeof(szPwd)), S_OK);
    EXPECT_NE(std::string(szPwd).find("/ab/cd/ef"), std::string::npos) << szPwd;
    // An upload from memory.
    std::string strMem = Pattern(5000);
    t.pszName = "mem.bin";
    // An empty folder means no walk, so mem.bin lands beside deep.bin.
    t.pszFolder = "";
    // Storage 0 takes the bytes from pvData and dwLength and not from the local path. strMem has
    // to stay alive until the blocking call returns.
    t.dwStorage = 0;
    t.pvData = strMem.data();
    t.dwLength = (uint32_t)strMem.size();
    EXPECT_EQ(c.FTPClient_Transfer(t), S_OK);
    EXPECT_EQ(ReadFile(peer.strFiles + "/ab/cd/ef/mem.bin"), strMem);
    // A full disk fails the download instead of reporting a truncated file as done.
    EXPECT_EQ(c.Transfer("mem.bin", "/dev/full", 1, 1), FTPCLIENT_E_TRANSFER);
    // Differs from the full disk above: here the local file cannot even be created.
    EXPECT_EQ(c.Transfer("mem.bin", strDir + "/no/such/dir/x", 1, 1), FTPCLIENT_E_LOCAL_FILE);
    // Nowhere to put a download.
    EXPECT_EQ(c.Transfer("mem.bin", "", 1, 1), FTPCLIENT_E_INVALID_ARG);
    // A null folder renames in the folder the session stands in, without a CWD before it.
    EXPECT_EQ(FTPClient_Rename(c.h, nullptr, "mem.bin", "mem2.bin"), S_OK);
    EXPECT_EQ(FTPClient_DeleteFile(c.h, "mem2.bin"), S_OK);
    // Deleting the same name again fails, which shows that the first delete really removed it.
    EXPECT_EQ(FTPClient_DeleteFile(c.h, "mem2.bin"), FTPCLIENT_E_UNAVAILABLE);
    EXPECT_EQ(FTPClient_MakeDir(c.h, "sub"), S_OK);
    EXPECT_EQ(FTPClient_RemoveDir(c.h, "sub"), S_OK);
    struct stat st;
    // Looks at the peer's disk, so the removal does not rest on the reply alone.
    EXPECT_NE(stat((peer.strFiles + "/ab/cd/ef/sub").c_str(), &st), 0);
}

// A relative folder names the same folder on every call (the first transfer's CWD once made
// the second one create pub/pub); a download that fails leaves the local file as it was.
TEST_P(FtpServers, RelativeFoldersStayPutAndAFailedDownloadKeepsTheLocalFile)
{
    std::string strDir = nxtest::MakeTempDir("ftprel");
    FtpPeer peer = Start(strDir);
    Client c;
    ASSERT_EQ(LogIn(c, peer), S_OK);
    std::string strUp = strDir + "/up.bin", strPrecious = strDir + "/precious";
    WriteFile(strUp, "payload");
    // The first round has to create the folder. The second must find that same one, although the
    // session already stands in it, and "pub/" has to mean the same as "pub".
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(c.Transfer("f.bin", strUp, 0, 1, "pub"), S_OK);
        ASSERT_EQ(c.Transfer("f.bin", strDir + "/back.bin", 1, 1, "pub/"), S_OK);
    }
    EXPECT_EQ(ReadFile(peer.strFiles + "/pub/f.bin"), "payload");
    EXPECT_EQ(ReadFile(strDir + "/back.bin"), "payload");
    struct stat st;
    EXPECT_NE(stat((peer.strFiles + "/pub/pub").c_str(), &st), 0);

    WriteFile(strPrecious, "precious");
    // A mode that a newly made file would hardly get by default, so the check after the successful
    // download shows that replacing the file keeps its permissions.
    chmod(strPrecious.c_str(), 0640);
    EXPECT_EQ(c.Transfer("missing.bin", strPrecious, 1, 1, "pub"), FTPCLIENT_E_UNAVAILABLE);
    EXPECT_EQ(ReadFile(strPrecious), "precious");
    // "payload" has 7 bytes. A bound of 3 fails and keeps the old content, while a bound of 7
    // still passes, so the limit itself is allowed.
    EXPECT_EQ(c.Transfer("f.bin", strPrecious, 1, 1, "pub", 1, 3), FTPCLIENT_E_TOO_LARGE);
    EXPECT_EQ(ReadFile(strPrecious), "precious");
    EXPECT_EQ(c.Transfer("f.bin", strPrecious, 1, 1, "pub", 1, 7), S_OK);  // exactly the bound
    EXPECT_EQ(ReadFile(strPrecious), "payload");
    ASSERT_EQ(stat(strPrecious.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Neither the failed downloads nor the finished one may leave an unfinished file beside the
    // target.
    EXPECT_EQ(PartFiles(strDir), std::vector<std::string>());
    EXPECT_EQ(FTPClient_DeleteFile(c.h, "f.bin"), S_OK);  // the session stands in pub
}

INSTANTIATE_TEST_SUITE_P(Peers, FtpServers, ::testing::Values("pyftpdlib", "vsftpd"));

// What a real server never sends: a PWD answer without its closing quote, a PASV answer with a
// negative number, an endless download.
TEST(FtpClient, HostileRepliesFailInsteadOfPassing)
{
    std::string strDir = nxtest::MakeTempDir("ftphostile");
    auto stub = StartFtpStub(strDir, R"({"greeting": "220 hi\r\n", "replies": {"USER": "230 in\r\n",
        "PWD": "257 \"/cam\r\n", "TYPE": "200 type\r\n", "CWD": "250 ok\r\n",
        "PASV": "227 Entering Passive Mode (-1,0,0,1,{port})\r\n"}})");
    Client c;
    ASSERT_EQ(c.Connect(stub->Port(), "u", "p"), S_OK);
    char sz[64] = "stale";
    // The opening quote is there but the closing one is not, so the folder is refused and the
    // buffer emptied.
    EXPECT_EQ(FTPClient_GetCurrentDir(c.h, sz, sizeof(sz)), FTPCLIENT_E_REPLY);
    EXPECT_STREQ(sz, "");
    std::string strLocal = strDir + "/local.bin";
    EXPECT_EQ(c.Transfer("a.bin", strLocal, 1, 1), FTPCLIENT_E_PASV_REPLY);
    // A relative folder is resolved against the PWD answer, which cannot be read here, so the call
    // stops with that error before any data connection.
    EXPECT_EQ(c.Transfer("a.bin", strLocal, 1, 1, "rel"), FTPCLIENT_E_REPLY);  // no base to start from

    std::string strDir2 = nxtest::MakeTempDir("ftpendless");
    // A second stub, because the first one's PASV answer stops a download before it starts.
    auto endless = StartFtpStub(strDir2, R"({"greeting": "220 hi\r\n", "replies": {"USER": "230 in\r\n",
        "TYPE": "200 type\r\n", "CWD": "250 ok\r\n", "PASV": "227 Entering Passive Mode (127,0,0,1,{port})\r\n",
        "NLST": ["150 list\r\n", {"data": "a.bin\r\n"}, "226 listed\r\n"],
        "RETR": ["150 go\r\n", {"endless": 1}, "426 cut\r\n"], "ABOR": "226 aborted\r\n",
        "NOOP": "200 noop\r\n"}})");
    Client e;
    ASSERT_EQ(e.Connect(endless->Port(), "u", "p"), S_OK);
    WriteFile(strLocal, "precious");
    auto t0 = std::chrono::steady_clock::now();
    // The bound is 1 << 20, or 1048576 bytes. The peer never ends the data by itself, so the
    // client has to stop on its own count and abort.
    EXPECT_EQ(e.Transfer("a.bin", strLocal, 1, 1, "", 1, 1 << 20), FTPCLIENT_E_TOO_LARGE);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_EQ(ReadFile(strLocal), "precious");
    EXPECT_EQ(PartFiles(strDir), std::vector<std::string>());
    EXPECT_EQ(FTPClient_ChangeDir(e.h, "next"), S_OK);  // the next reply is its own
}

TEST(FtpClient, AbortDuringADownloadEndsTheCall)
{
    std::string strDir = nxtest::MakeTempDir("ftpabor");
    std::string strRoot = strDir + "/root";
    mkdir(strRoot.c_str(), 0755);
    // 4 << 20 is 4194304 bytes, 16 times the value given as --read-limit below. The test counts on
    // the download still running when the abort comes.
    WriteFile(strRoot + "/big.bin", std::string(4 << 20, 'z'));
    uint16_t wPort = nxtls::FreePort();
    // Started directly, because StartPyftpd has no way to pass the read limit.
    nxtls::Process proc({"/usr/bin/python3", nxtest::SourcePath("tests/transfer/ftp_peers.py"), "pyftpd", "--root",
                         strRoot, "--port", std::to_string(wPort), "--read-limit", "262144"},
                        strDir, strDir + "/pyftpd.log", wPort);
    Client c;
    ASSERT_EQ(c.Connect(wPort, "tester", "secret"), S_OK);
    std::string strLocal = strDir + "/big.bin";
    // The main thread is blocked in Transfer, so the abort has to come from another one. It waits
    // until the unfinished file holds some bytes, so that it hits the data phase and not the
    // commands before it.
    std::thread t([&] {
        // The download goes to a file of its own beside the target until it is whole.
        nxtest::PollUntil(
            [&] {
                struct stat st;
                std::vector<std::string> v = PartFiles(strDir);
                return !v.empty() && stat((strDir + "/" + v[0]).c_str(), &st) == 0 && st.st_size > 0;
            },
            5000);
        EXPECT_EQ(FTPClient_AbortTransfer(c.h), S_OK);
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(c.Transfer("big.bin", strLocal, 1, 1), FTPCLIENT_S_ABORTED);
    // Joined before the checks, so the abort call has returned and no other thread uses the client
    // any more.
    t.join();
    struct stat st;
    EXPECT_NE(stat(strLocal.c_str(), &st), 0);  // nothing half-made is left
    EXPECT_EQ(PartFiles(strDir), std::vector<std::string>());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    // The client is ready for the next command, whose reply is its own.
    EXPECT_EQ(FTPClient_ChangeDir(c.h, "nowhere"), FTPCLIENT_E_UNAVAILABLE);
    char sz[64];
    EXPECT_EQ(FTPClient_GetCurrentDir(c.h, sz, sizeof(sz)), S_OK);
    // The failed change to "nowhere" and the abort leave the session in the folder it started in.
    EXPECT_STREQ(sz, "/");
}

TEST(FtpClient, FolderWalkMakesWhatIsMissingInOrder)
{
    std::string strDir = nxtest::MakeTempDir("ftpwalk");
    // The stub answers by whole command line here, so only /ab exists at first. The client tries
    // the full path, shortens it until a CWD succeeds, then makes and enters each missing part in
    // turn.
    auto stub = StartFtpStub(strDir, R"({"greeting": "220 hi\r\n", "replies": {"USER": "230 in\r\n",
        "PWD": "257 \"/\" is the start\r\n",
        "CWD /ab/cd/ef": "550 no\r\n", "CWD /ab/cd": "550 no\r\n", "CWD /ab": "250 ok\r\n",
        "MKD cd": "257 \"cd\" made\r\n", "CWD cd": "250 ok\r\n", "MKD ef": "257 \"ef\" made\r\n",
        "CWD ef": "250 ok\r\n", "TYPE": "200 type\r\n", "PASV": "227 Entering Passive Mode (127,0,0,1,{port})\r\n",
        "NLST": ["150 list\r\n", {"data": ""}, "226 listed\r\n"],
        "STOR": ["150 go\r\n", {"drain": 1}, "226 stored\r\n"]}})");
    Client c;
    ASSERT_EQ(c.Connect(stub->Port(), "u", "p"), S_OK);
    std::string strMem = "memory bytes";
    // An upload of the 12 bytes in strMem, with no local path. The record is filled by position,
    // so the values must keep the order of its fields.
    TFTPTransferInfo t = {"x.bin", "", "ab/cd/ef", 0, 0, 2, 1, (uint32_t)strMem.size(), 1, strMem.data(), 0};
    EXPECT_EQ(FTPClient_TransferFile(c.h, &t), S_OK);
    // The same file again with "/" as the folder; the expected log goes from the first STOR
    // straight to the next TYPE A.
    t.pszFolder = "/";
    EXPECT_EQ(FTPClient_TransferFile(c.h, &t), S_OK);
    std::string strLog = ReadFile(strDir + "/stub.log");
    // The relative folder starts where the session stood: "/" here.
    EXPECT_NE(strLog.find(
                  "PWD\nCWD /ab/cd/ef\nCWD /ab/cd\nCWD /ab\nMKD cd\nCWD cd\nMKD ef\nCWD ef\nTYPE A\nPASV\nNLST x.bin\n"
                  "TYPE I\nPASV\nSTOR x.bin\nTYPE A\nPASV\nNLST x.bin\n"),
              std::string::npos)
        << strLog;
}
