// The request pool against lighttpd (Basic), pyftpdlib and a scripted HTTP peer.
#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>

#include "RequestPoolPriv.h"
#include "ScriptHttp.h"
#include "oslayer/OSFault.h"
#include "TestSupport.h"
#include "TransferPeers.h"
#include "transfer/RequestPool.h"

using namespace nxpeers;

namespace {

// Collects what the pool reports through its two callbacks. These can run on another thread while
// the test waits, so the lists are guarded by the mutex; iDone is atomic and can be polled without
// it.
struct Notes {
    std::mutex m;
    std::vector<uint32_t> vCodes;
    std::vector<std::pair<uint32_t, uint32_t>> vProgress;
    std::atomic<int> iDone{0};
    static void OnNotify(TPoolRequest, uint32_t dwCode, void *pv)
    {
        Notes *n = (Notes *)pv;
        std::lock_guard<std::mutex> g(n->m);
        n->vCodes.push_back(dwCode);
        // 107 and 109 are recorded but not counted as a finished job. The count rises after the
        // code is stored, so a test that sees the new count also finds the code in vCodes.
        if (dwCode != 107 && dwCode != 109)
            n->iDone++;
    }
    static void OnProgress(TPoolRequest, void *pv, uint32_t dwCode, uint32_t dwValue)
    {
        Notes *n = (Notes *)pv;
        std::lock_guard<std::mutex> g(n->m);
        n->vProgress.emplace_back(dwCode, dwValue);
    }
    // iCount is the total since this object was made, not the number of new jobs. A test with
    // several jobs therefore waits for 1, then 2, then 3.
    bool WaitDone(int iCount, int iMs = 10000)
    {
        return nxtest::PollUntil([&] { return iDone >= iCount; }, iMs, 10);
    }
};

// Describes a GET to the local host without callbacks; a test that wants notes adds them
// afterwards. The structure starts zeroed, and snprintf cuts a text that is too long for its field
// instead of writing past it.
TPoolRequestInfo HttpInfo(uint16_t wPort, const std::string &strPath, const std::string &strUser = "",
                          const std::string &strPass = "")
{
    TPoolRequestInfo t = {};
    t.dwKind = REQUESTPOOL_KIND_GET;
    t.dwPort = wPort;
    std::snprintf(t.szHost, sizeof(t.szHost), "127.0.0.1");
    std::snprintf(t.szPath, sizeof(t.szPath), "%s", strPath.c_str());
    std::snprintf(t.szUser, sizeof(t.szUser), "%s", strUser.c_str());
    std::snprintf(t.szPassword, sizeof(t.szPassword), "%s", strPass.c_str());
    return t;
}

// Reads until the reply ends; returns the bytes and the last read code.
std::string ReadAll(TPoolRequest r, uint32_t dwCapacity, uint32_t *pdwLast)
{
    std::string s;
    std::vector<uint8_t> v(dwCapacity);
    // The bound keeps a pool that never reports an end from hanging the test. The largest body
    // here, 500000 bytes read 65536 at a time, needs only a small part of it.
    for (int i = 0; i < 10000; ++i) {
        uint32_t n = 0, code = 0;
        int iRes = RequestPool_ReadData(r, v.data(), dwCapacity, &n, &code);
        // Appending comes before the check of the code, so bytes delivered together with the end
        // are not lost.
        s.append((const char *)v.data(), n);
        *pdwLast = code;
        if (iRes != 0 || code == REQUESTPOOL_READ_COMPLETE || code == REQUESTPOOL_READ_NO_DATA)
            break;
    }
    return s;
}

// Ties the pool to the scope, so that it is also released when an ASSERT leaves the test early.
// The constructor uses EXPECT because the fatal ASSERT macros return from the function and cannot
// be used in a constructor.
struct Pool {
    TRequestPool h = nullptr;
    Pool() { EXPECT_EQ(RequestPool_InitialDefault(&h, 0x02000005u), S_OK); }
    ~Pool() { RequestPool_Release(&h); }
};

// The timings belong to no single pool: the calls take no handle. The old values are therefore put
// back at the end of the scope, or the following tests would run with the short waits.
struct ShortWaits {
    TRequestPoolTimings tOld;
    explicit ShortWaits(uint32_t dwMs)
    {
        RequestPool_GetTimings(&tOld);
        TRequestPoolTimings t = tOld;
        t.dwReadyWaitMs = t.dwRoomWaitMs = t.dwReadWaitMs = dwMs;
        RequestPool_SetTimings(&t);
    }
    ~ShortWaits() { RequestPool_SetTimings(&tOld); }
};

}  // namespace

// Covers the version check, the limit of 32 requests per pool and the reuse of a released slot.
// The setups need no peer: nothing listens for them, and the FTP description even lacks a host.
TEST(RequestPool, VersionSlotsAndRelease)
{
    uint8_t a, b, c, d;
    ASSERT_EQ(RequestPool_GetVersion(&a, &b, &c, &d), 0);
    // The four parts are the bytes of 0x02000005 from the lowest up: 5, 0, 0, 2. The value refused
    // below, 0x02000004, differs only in the lowest one.
    EXPECT_EQ(std::vector<int>({a, b, c, d}), std::vector<int>({5, 0, 0, 2}));
    TRequestPool h = nullptr;
    EXPECT_EQ(RequestPool_InitialDefault(&h, 0x02000004u), REQUESTPOOL_E_VERSION);
    EXPECT_EQ(h, nullptr);
    Pool p;
    std::vector<TPoolRequest> v(32);
    for (auto &r : v)
        ASSERT_EQ(RequestPool_CreateRequest(p.h, &r), 0);
    // Starts as a non-null value so that the check below can tell that a failed create clears the
    // handle.
    TPoolRequest r33 = (TPoolRequest)0x1;
    EXPECT_EQ(RequestPool_CreateRequest(p.h, &r33), -1);
    EXPECT_EQ(r33, nullptr);
    EXPECT_EQ(RequestPool_ReleaseRequest(v[3]), 0);
    EXPECT_EQ(RequestPool_CreateRequest(p.h, &r33), 0);
    // The rest are left registered: the manager's release frees them (the leak checker watches).
    EXPECT_EQ(RequestPool_SetupRequest(v[0], HttpInfo(1, "/")), 0);
    TPoolRequestInfo f = {};
    f.dwKind = REQUESTPOOL_KIND_FTP;
    EXPECT_EQ(RequestPool_SetupRequest(v[1], f), 0);
    EXPECT_EQ(RequestPool_AbortRequest(nullptr), -1);
}

TEST(RequestPool, WildcardAndListingEntries)
{
    // The pattern must cover the whole text, and case counts. A star may stand for nothing, as in
    // "a**" against "a", while a question mark needs exactly one character, so "a?c" does not
    // match "ac".
    struct {
        const char *p, *s;
        int iMatch;
    } const wild[] = {
        {"*.bin", "a.bin", 1}, {"*.bin", "a.bin.old", 0}, {"*", "", 1},      {"a?c", "abc", 1}, {"a?c", "ac", 0},
        {"*a*b", "xxaxxb", 1}, {"*a*b", "xxaxxbx", 0},    {"ABC", "abc", 0}, {"a**", "a", 1},   {"", "x", 0}};
    for (const auto &k : wild)
        EXPECT_EQ(RequestPool_WildcardMatch(k.p, k.s) != 0, k.iMatch != 0) << k.p << " " << k.s;

    // The pattern filters files only: "fw" is returned for "*.bin" because it is a folder. The
    // entries "." and ".." and blank lines are skipped, an empty pattern lets everything through,
    // and the name is the last word of the line, so "x y z" gives "z".
    struct Case {
        const char *pszListing, *pszPattern;
        std::vector<std::pair<std::string, int>> vEntries;
    } const cases[] = {
        {"drwxr-xr-x 2 u g 0 Jan 1 00:00 fw\r\n-rw-r--r-- 1 u g 5 Jan 1 00:00 a.bin\r\n"
         "-rw-r--r-- 1 u g 5 Jan 1 00:00 b.txt\r\n",
         "*.bin",
         {{"fw", 1}, {"a.bin", 0}}},
        {"drwxr-xr-x 2 u g 0 Jan 1 00:00 .\r\ndrwxr-xr-x 2 u g 0 Jan 1 00:00 ..\r\nplain\n\n\nx y z\n",
         "",
         {{"plain", 0}, {"z", 0}}},
        {"01-01-24  10:00AM       <DIR>          Update\r\n01-01-24  10:00AM  12 flash.pkg\r\n",
         "flash.*",
         {{"Update", 1}, {"flash.pkg", 0}}},
        {"", "*", {}},
    };
    Pool p;
    TPoolRequest r = nullptr;
    ASSERT_EQ(RequestPool_CreateRequest(p.h, &r), 0);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.pszListing);
        // The listing is planted straight in the private record, so no server is needed. The
        // record owns the text on the heap: the previous one is freed first, and the new one is a
        // strdup copy rather than the literal. The cursor goes back to 0 so that parsing starts at
        // the new text's first line.
        std::free(r->pszListing);
        r->sizListing = std::strlen(k.pszListing);
        r->pszListing = strdup(k.pszListing);
        r->sizCursor = 0;
        std::snprintf(r->szPattern, sizeof(r->szPattern), "%s", k.pszPattern);
        std::vector<std::pair<std::string, int>> vGot;
        TPoolDirEntry e;
        while (RequestPool_NextEntry(r, &e) == S_OK)
            vGot.emplace_back(e.szName, e.iIsFolder);
        EXPECT_EQ(vGot, k.vEntries);
    }
}

// Takes one request through a success, a refused password, a missing file and another success, so
// state left over from a failure would show in the next case. A last part lets the reader fall
// behind on purpose.
TEST(RequestPool, HttpCodesAndBodiesAgainstLighttpd)
{
    std::string strDir = nxtest::MakeTempDir("poolhttp");
    auto web = StartLighttpdBasic(strDir);
    std::string strBody = Pattern(500000);  // more than the receive buffer holds
    WriteFile(strDir + "/www/secret/big.bin", strBody);
    WriteFile(strDir + "/www/small.txt", std::string(1000, 's'));
    Pool p;
    Notes notes;
    TPoolRequest r = nullptr;
    ASSERT_EQ(RequestPool_CreateRequest(p.h, &r), 0);
    struct Case {
        std::string strPath, strUser, strPass;
        SCODE scOpen;
        uint32_t dwNote;
    } const cases[] = {
        {"/secret/big.bin", "user", "pass word", S_OK, 107},
        {"/secret/big.bin", "user", "nope", REQUESTPOOL_E_AUTH, 109},
        {"/missing.txt", "", "", REQUESTPOOL_E_NOT_FOUND, 108},
        {"/small.txt", "", "", S_OK, 107},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.strPath + " " + k.strPass);
        TPoolRequestInfo t = HttpInfo(web->Port(), k.strPath, k.strUser, k.strPass);
        t.pfNotify = Notes::OnNotify;
        t.pvNotifyContext = &notes;
        ASSERT_EQ(RequestPool_SetupRequest(r, t), 0);
        notes.vCodes.clear();
        EXPECT_EQ(RequestPool_OpenRequest(r, 1), k.scOpen);
        uint32_t dwLast = 0;
        // Reading goes on after a failed open too: it must end with NO_DATA and no bytes, not hand
        // out the server's error page.
        std::string s = ReadAll(r, 65536, &dwLast);
        if (k.scOpen == S_OK) {
            EXPECT_EQ(s, k.strPath == "/small.txt" ? std::string(1000, 's') : strBody);
            EXPECT_EQ(dwLast, (uint32_t)REQUESTPOOL_READ_COMPLETE);
        } else {
            EXPECT_EQ(s, "");
            EXPECT_EQ(dwLast, (uint32_t)REQUESTPOOL_READ_NO_DATA);
        }
        std::lock_guard<std::mutex> g(notes.m);
        ASSERT_FALSE(notes.vCodes.empty());
        // Only the first note is compared, as others may follow it during the same transaction.
        EXPECT_EQ(notes.vCodes.front(), k.dwNote);
    }
    // A reader that does not keep up: the reply fails with a code instead of losing bytes silently.
    {
        // The sleep of 800 ms outlasts the 300 ms that the pool now waits for room, and the body
        // is larger than the buffer, so the pool gives up before the first read.
        ShortWaits w(300);
        ASSERT_EQ(RequestPool_SetupRequest(r, HttpInfo(web->Port(), "/secret/big.bin", "user", "pass word")), 0);
        EXPECT_EQ(RequestPool_OpenRequest(r, 1), S_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        uint32_t dwLast = 0;
        std::string s = ReadAll(r, 65536, &dwLast);
        EXPECT_EQ(dwLast, (uint32_t)REQUESTPOOL_READ_NO_DATA);
        EXPECT_LT(s.size(), strBody.size());
        // What did arrive must be an unbroken beginning of the body; a gap in the middle would
        // fail here even though the length looks plausible.
        EXPECT_EQ(s, strBody.substr(0, s.size()));
    }
    EXPECT_EQ(RequestPool_CloseRequest(r), S_OK);
    EXPECT_EQ(RequestPool_ReleaseRequest(r), 0);
}

// A cancel comes from another thread at any moment, also while the owner
// describes the request anew or it gets its FTP client or HTTP connection.
TEST(RequestPool, AbortFromAnotherThreadWhileTheRequestIsSetUp)
{
    Pool p;
    TPoolRequestInfo tFtp = {};
    tFtp.dwKind = REQUESTPOOL_KIND_FTP;
    // Even rounds describe HTTP first and then FTP, odd rounds the reverse, so both kinds are
    // built and replaced while aborts come in.
    for (int i = 0; i < 100; ++i) {
        TPoolRequest r = nullptr;
        ASSERT_EQ(RequestPool_CreateRequest(p.h, &r), 0);
        std::atomic<bool> bStop{false};
        std::thread aborter([&] {
            while (!bStop.load())
                EXPECT_EQ(RequestPool_AbortRequest(r), 0);
        });
        EXPECT_EQ(RequestPool_SetupRequest(r, (i % 2) ? tFtp : HttpInfo(1, "/")), 0);
        EXPECT_EQ(RequestPool_SetupRequest(r, (i % 2) ? HttpInfo(1, "/") : tFtp), 0);
        // The aborter has to be stopped and joined before the release, since it uses the request
        // without pause.
        bStop = true;
        aborter.join();
        EXPECT_EQ(RequestPool_ReleaseRequest(r), 0);
    }
}

// Looks at two ways a peer can fail to finish: closing without an answer, and sending part of a
// body and then holding the connection. In both the caller must get its result promptly, so the
// elapsed time is checked as well as the codes.
TEST(RequestPool, HttpPeerThatClosesOrStaysSilent)
{
    Pool p;
    TPoolRequest r = nullptr;
    ASSERT_EQ(RequestPool_CreateRequest(p.h, &r), 0);
    ScriptHttp::Reply rClose;  // reads the request, answers nothing, closes
    ScriptHttp closer(rClose);
    ASSERT_EQ(RequestPool_SetupRequest(r, HttpInfo(closer.Port(), "/")), 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(RequestPool_OpenRequest(r, 1), REQUESTPOOL_E_HTTP);
    uint32_t n = 0, code = 0;
    uint8_t buf[16];
    EXPECT_EQ(RequestPool_ReadData(r, buf, sizeof(buf), &n, &code), 0);
    EXPECT_EQ(code, (uint32_t)REQUESTPOOL_READ_NO_DATA);
    // Open and read together stay under two seconds, which shows that the early close itself ended
    // them.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    // The body already there is returned at once, not after a wait.
    ScriptHttp::Reply rPart;
    // The header gives no length, so only the close ends this body. The peer holds the connection
    // for 3000 ms, which leaves the reply unfinished during the checks below.
    rPart.vSegments = {"HTTP/1.0 200 OK\r\n\r\nfirst"};
    rPart.iHoldMs = 3000;
    ScriptHttp part(rPart);
    ASSERT_EQ(RequestPool_SetupRequest(r, HttpInfo(part.Port(), "/")), 0);
    EXPECT_EQ(RequestPool_OpenRequest(r, 1), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(RequestPool_ReadData(r, buf, sizeof(buf), &n, &code), 0);
    EXPECT_EQ(std::string((char *)buf, n), "first");
    // READ_ALL says that everything stored so far was handed out while the reply is still open;
    // COMPLETE would claim its end.
    EXPECT_EQ(code, (uint32_t)REQUESTPOOL_READ_ALL);
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(RequestPool_AbortRequest(r), 0);
    // The peer would stay silent for up to 3000 ms, so returning within 500 ms shows that the
    // abort does not wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_EQ(RequestPool_ReadData(r, buf, sizeof(buf), &n, &code), 0);
    EXPECT_EQ(code, (uint32_t)REQUESTPOOL_READ_NO_DATA);
}

// Fills the pool to its limit and runs all requests together, with one reader thread each. A body
// that reached the wrong request would be noticed by its letter or its length.
TEST(RequestPool, ThirtyTwoRequestsAtOnce)
{
    std::string strDir = nxtest::MakeTempDir("pool32");
    auto web = StartLighttpdBasic(strDir);
    // The letters repeat after 26 files, the lengths do not: files 0 and 26 both hold 'a', but
    // 3000 and 3026 of them.
    for (int i = 0; i < 32; ++i)
        WriteFile(strDir + "/www/p" + std::to_string(i) + ".txt", std::string(3000 + i, (char)('a' + i % 26)));
    Pool p;
    Notes notes;
    std::vector<TPoolRequest> v(32);
    for (int i = 0; i < 32; ++i) {
        ASSERT_EQ(RequestPool_CreateRequest(p.h, &v[i]), 0);
        TPoolRequestInfo t = HttpInfo(web->Port(), "/p" + std::to_string(i) + ".txt");
        t.pfNotify = Notes::OnNotify;
        t.pvNotifyContext = &notes;
        ASSERT_EQ(RequestPool_SetupRequest(v[i], t), 0);
    }
    // Opened without waiting, so that the transactions overlap instead of running one after
    // another.
    for (auto r : v)
        ASSERT_EQ(RequestPool_OpenRequest(r, 0), S_OK);
    std::vector<std::thread> vReaders;
    std::atomic<int> iGood{0};
    // The index is captured by value because the loop variable moves on while the thread runs.
    // With 1024 bytes per read, each body takes at least three reads.
    for (int i = 0; i < 32; ++i)
        vReaders.emplace_back([&, i] {
            uint32_t dwLast = 0;
            if (ReadAll(v[i], 1024, &dwLast) == std::string(3000 + i, (char)('a' + i % 26)) &&
                dwLast == REQUESTPOOL_READ_COMPLETE)
                iGood++;
        });
    for (auto &t : vReaders)
        t.join();
    EXPECT_EQ(iGood, 32);
    // The requests go before the end of the scope, where notes, declared after the pool, is
    // destroyed first; their callbacks point to it.
    for (auto r : v) {
        EXPECT_EQ(RequestPool_CloseRequest(r), S_OK);
        EXPECT_EQ(RequestPool_ReleaseRequest(r), 0);
    }
}

// Runs a whole FTP session on one request. A last argument of 1 makes a call wait and return the
// job's result; with 0 the job's result comes as a note. Only the jobs not waited for are expected
// to raise the count, which is why WaitDone goes from 1 to 5 although more calls are made.
TEST(RequestPool, FtpJobsProgressAndFind)
{
    std::string strDir = nxtest::MakeTempDir("poolftp");
    FtpPeer peer = StartPyftpd(strDir);
    mkdir((peer.strFiles + "/fw").c_str(), 0755);
    WriteFile(peer.strFiles + "/a.bin", "A");
    WriteFile(peer.strFiles + "/b.txt", "B");
    Pool p;
    Notes notes;
    TPoolRequest r = nullptr;
    ASSERT_EQ(RequestPool_CreateRequest(p.h, &r), 0);
    {
        // This request is described but never opened, so its jobs can only fail; the short waits
        // keep that quick.
        ShortWaits w(300);
        TPoolRequestInfo never = {};
        never.dwKind = REQUESTPOOL_KIND_FTP;
        ASSERT_EQ(RequestPool_SetupRequest(r, never), 0);
        EXPECT_EQ(RequestPool_FtpChangeDir(r, "fw", 1), (SCODE)-1);
        EXPECT_EQ(RequestPool_CloseRequest(r), (SCODE)-1);
    }
    TPoolRequestInfo t = {};
    t.dwKind = REQUESTPOOL_KIND_FTP;
    t.dwPort = peer.proc->Port();
    t.dwTimeoutMs = 5000;
    std::snprintf(t.szHost, sizeof(t.szHost), "127.0.0.1");
    std::snprintf(t.szUser, sizeof(t.szUser), "%s", peer.strUser.c_str());
    std::snprintf(t.szPassword, sizeof(t.szPassword), "%s", peer.strPassword.c_str());
    t.pfNotify = Notes::OnNotify;
    t.pvNotifyContext = &notes;
    ASSERT_EQ(RequestPool_SetupRequest(r, t), 0);
    ASSERT_EQ(RequestPool_OpenRequest(r, 0), S_OK);
    ASSERT_TRUE(notes.WaitDone(1));
    EXPECT_EQ(notes.vCodes.back(), (uint32_t)REQUESTPOOL_FTP_CONNECTED);

    TPoolDirEntry e;
    // A set, because the order in which the server lists its files does not matter.
    std::set<std::pair<std::string, int>> sFound;
    // FindFirst already delivers an entry, so it is stored before FindNext is asked for another.
    ASSERT_EQ(RequestPool_FtpFindFirst(r, "*.bin", &e, 1), S_OK);
    do
        sFound.emplace(e.szName, e.iIsFolder);
    while (RequestPool_FtpFindNext(r, &e, 1) == S_OK);
    EXPECT_EQ(sFound, (std::set<std::pair<std::string, int>>{{"fw", 1}, {"a.bin", 0}}));
    EXPECT_EQ(RequestPool_FtpFindNext(r, &e, 1), REQUESTPOOL_E_NO_ENTRY);
    EXPECT_EQ(RequestPool_FtpFindNext(r, &e, 0), (SCODE)-1);

    std::string strLocal = strDir + "/up.bin";
    WriteFile(strLocal, Pattern(100000));
    EXPECT_EQ(RequestPool_FtpPutFileWithProgress(r, strLocal.c_str(), "up.bin", 0, 0, Notes::OnProgress, &notes), S_OK);
    ASSERT_TRUE(notes.WaitDone(2));
    {
        std::lock_guard<std::mutex> g(notes.m);
        EXPECT_EQ(notes.vCodes.back(), (uint32_t)REQUESTPOOL_FTP_PUT_DONE);
        // The first report is 230 with the full size. Then 231 gives the bytes sent after every 8
        // blocks of 1460: 11680, 23360 and so on up to 93440. The next step would be 105120, past
        // the end, so the last report is the full 100000.
        std::vector<std::pair<uint32_t, uint32_t>> vWant = {{230, 100000}};
        for (uint32_t b = 8; b * 1460 < 100000; b += 8)
            vWant.emplace_back(231, b * 1460);
        vWant.emplace_back(231, 100000);
        EXPECT_EQ(notes.vProgress, vWant);
    }
    EXPECT_EQ(ReadFile(peer.strFiles + "/up.bin"), Pattern(100000));
    EXPECT_EQ(RequestPool_FtpPutFileWithProgress(r, (strDir + "/none").c_str(), "x", 0, 1, Notes::OnProgress, &notes),
              REQUESTPOOL_E_LOCAL_FILE);

    EXPECT_EQ(RequestPool_FtpMakeDir(r, "made", 0, 1), S_OK);
    EXPECT_EQ(RequestPool_FtpChangeDir(r, "made", 0), S_OK);
    ASSERT_TRUE(notes.WaitDone(3));
    EXPECT_EQ(notes.vCodes.back(), (uint32_t)REQUESTPOOL_FTP_CWD_DONE);
    EXPECT_EQ(RequestPool_FtpPutFile(r, strLocal.c_str(), "in.bin", 0, 1), S_OK);
    EXPECT_EQ(RequestPool_FtpGetFile(r, (strDir + "/back.bin").c_str(), "in.bin", 0, 1), S_OK);
    EXPECT_EQ(ReadFile(strDir + "/back.bin"), Pattern(100000));
    // The caller's bound reaches the client: a longer file fails and leaves the local one alone.
    EXPECT_EQ(RequestPool_FtpGetFile(r, (strDir + "/back.bin").c_str(), "in.bin", 99999, 1), FTPCLIENT_E_TOO_LARGE);
    EXPECT_EQ(ReadFile(strDir + "/back.bin"), Pattern(100000));
    // S_OK means only that the job was accepted; that the file is missing comes later as the
    // GET_FAILED note.
    EXPECT_EQ(RequestPool_FtpGetFile(r, (strDir + "/no.bin").c_str(), "none.bin", 0, 0), S_OK);
    ASSERT_TRUE(notes.WaitDone(4));
    EXPECT_EQ(notes.vCodes.back(), (uint32_t)REQUESTPOOL_FTP_GET_FAILED);
    // The order matters: a server does not remove a folder that still has files, so in.bin goes
    // first, and the session steps out of "made" before deleting it. The third argument is 0 for a
    // file and 1 for a folder.
    EXPECT_EQ(RequestPool_FtpDelete(r, "in.bin", 0, 1), S_OK);
    EXPECT_EQ(RequestPool_FtpChangeDir(r, "..", 1), S_OK);
    EXPECT_EQ(RequestPool_FtpDelete(r, "made", 1, 0), S_OK);
    ASSERT_TRUE(notes.WaitDone(5));
    EXPECT_EQ(notes.vCodes.back(), (uint32_t)REQUESTPOOL_FTP_DELETE_DONE);
    struct stat st;
    EXPECT_NE(stat((peer.strFiles + "/made").c_str(), &st), 0);
    EXPECT_EQ(RequestPool_CloseRequest(r), S_OK);
    EXPECT_EQ(RequestPool_ReleaseRequest(r), 0);
}

TEST(RequestPool, ChunkRoutinesAndLogLine)
{
    TDataChunk *c = nullptr;
    EXPECT_EQ(RequestPool_AllocChunk(nullptr, 1, 2, 3), -2);
    // Asks for 16 bytes in front of the data, 100 of data and 8 more. The capacity counts from
    // pbyData, so it is 100 + 8 = 108 without the 16 in front. The buffer lies directly behind the
    // structure.
    ASSERT_EQ(RequestPool_AllocChunk(&c, 16, 100, 8), 0);
    EXPECT_EQ(c->pbyData - c->pbyBuffer, 16);
    EXPECT_EQ(c->pbyBuffer, (uint8_t *)(c + 1));
    EXPECT_EQ(c->dwCapacity, 108u);
    // Writes the full capacity, so that a memory checker notices a block that was allocated too
    // small.
    std::memset(c->pbyData, 'x', c->dwCapacity);
    EXPECT_EQ(RequestPool_FreeChunk(&c), 0);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(RequestPool_FreeChunk(&c), -1);
    EXPECT_EQ(RequestPool_InitChunk(nullptr, 0, 0, 0), -2);
    testing::internal::CaptureStdout();
    RequestPool_LogLine("hello");
    std::string s = testing::internal::GetCapturedStdout();
    // The front part takes 19 characters: 8, a space, 6, a dot and 3 more. The 7 of " hello\n"
    // bring it to 26. Only the separators are compared, as the rest changes from run to run.
    ASSERT_EQ(s.size(), 26u);
    EXPECT_EQ(s.substr(8, 1), " ");
    EXPECT_EQ(s.substr(15, 1), ".");
    EXPECT_EQ(s.substr(19), " hello\n");
}

// Every failed allocation or thread start while building a client, a connection, a pool or a
// request ends in a clean code with nothing half-built handed out (the leak checker watches).
TEST(RequestPool, FailedAllocationsAndThreadsEndCleanly)
{
    for (EOSFaultPoint ePoint : {OSFAULT_ALLOC, OSFAULT_THREAD}) {
        int n = 1;
        // Each round lets a later allocation or thread start fail, and the loop leaves at the
        // first n with which everything succeeds, that is, when n lies past the last such call.
        for (; n < 200; ++n) {
            SCOPED_TRACE(std::to_string(ePoint) + " #" + std::to_string(n));
            OSFault_Arm(ePoint, n);
            bool bAllOk = true;
            TFTPClient hFtp = nullptr;
            TFTPClientInfo ci = {};
            ci.dwVersion = FTPCLIENT_VERSION;
            ci.pfEvent = [](void *, uint32_t, void *) {};
            if (FTPClient_Initial(&hFtp, &ci) != S_OK) {
                EXPECT_EQ(hFtp, nullptr);
                bAllOk = false;
            }
            // Called after a failed Initial as well, with the handle still null.
            FTPClient_Release(&hFtp);
            TSimpleHTTP hHttp = nullptr;
            if (SimpleHTTP_Initial(&hHttp, 2) == 0) {
                TSimpleHTTPConn hConn = nullptr;
                if (SimpleHTTP_CreateConnection(hHttp, &hConn) != 0) {
                    EXPECT_EQ(hConn, nullptr);
                    bAllOk = false;
                }
                // The connection is not released separately: it goes with its manager, and the
                // leak checker would show it otherwise.
                SimpleHTTP_Release(&hHttp);
            } else {
                EXPECT_EQ(hHttp, nullptr);
                bAllOk = false;
            }
            TRequestPool hPool = nullptr;
            if (RequestPool_InitialDefault(&hPool, 0x02000005u) == S_OK) {
                TPoolRequest r = nullptr, q = nullptr;
                TPoolRequestInfo f = {};
                f.dwKind = REQUESTPOOL_KIND_FTP;
                if (RequestPool_CreateRequest(hPool, &r) != 0 || RequestPool_SetupRequest(r, f) != 0)
                    bAllOk = false;
                if (RequestPool_CreateRequest(hPool, &q) != 0 || RequestPool_SetupRequest(q, HttpInfo(1, "/")) != 0)
                    bAllOk = false;
                RequestPool_Release(&hPool);
            } else {
                EXPECT_EQ(hPool, nullptr);
                bAllOk = false;
            }
            // Fault points are global, so they are disarmed before the next round or test builds
            // anything.
            OSFault_DisarmAll();
            if (bAllOk)
                break;
        }
        // Below 200 means that the loop ended on a full success and not at its bound; above 1
        // means that at least one failure was really injected.
        EXPECT_LT(n, 200);
        EXPECT_GT(n, 1);
    }
}

// The bypass pattern's prefix ("127.0.0." of "127.0.0.*") with the numbers 1 to 254 sends the
// request past the proxy; without it the request goes to the proxy (nobody on 127.0.0.2:80).
TEST(RequestPool, ProxyBypassPatternAndCopiedTexts)
{
    ScriptHttp::Reply rep;
    rep.vSegments = {"HTTP/1.0 200 OK\r\n\r\ndirect"};
    ScriptHttp peer(rep);
    for (bool bBypass : {true, false}) {
        SCOPED_TRACE(bBypass ? "bypass" : "proxy");
        std::string strProxy = "127.0.0.2", strPattern = "127.0.0.*";
        TRequestPool h = nullptr;
        ASSERT_EQ(RequestPool_Initial(&h, strProxy.c_str(), bBypass ? strPattern.c_str() : nullptr, 0x02000005u), S_OK);
        // Both texts are nine characters long, so assigning nine others overwrites them in place.
        // A pool that had kept the pointers would now read only x's.
        strProxy.assign(9, 'x');  // the pool keeps its own copies
        strPattern.assign(9, 'x');
        TPoolRequest r = nullptr;
        ASSERT_EQ(RequestPool_CreateRequest(h, &r), 0);
        ASSERT_EQ(RequestPool_SetupRequest(r, HttpInfo(peer.Port(), "/x")), 0);
        // One peer serves both rounds, so its requests are counted from here and not from zero.
        size_t nBefore = peer.Requests().size();
        SCODE sc = RequestPool_OpenRequest(r, 1);
        if (bBypass) {
            EXPECT_EQ(sc, S_OK);
            uint32_t dwLast = 0;
            EXPECT_EQ(ReadAll(r, 64, &dwLast), "direct");
            EXPECT_EQ(peer.Requests().size(), nBefore + 1);
        } else {
            EXPECT_NE(sc, S_OK);
            // The failed open alone would not prove the route; the unchanged count shows that the
            // peer was not contacted directly.
            EXPECT_EQ(peer.Requests().size(), nBefore);
        }
        RequestPool_Release(&h);
    }
}

// The reader sees the end before the transaction's last callbacks ran: an open right after it
// must still start its own transaction and get its own body.
TEST(RequestPool, ReopenRightAfterTheEnd)
{
    ScriptHttp::Reply rep;
    rep.vSegments = {"HTTP/1.0 200 OK\r\n\r\n" + std::string(3000, 'r')};
    ScriptHttp peer(rep);
    Pool p;
    TPoolRequest r = nullptr;
    ASSERT_EQ(RequestPool_CreateRequest(p.h, &r), 0);
    ASSERT_EQ(RequestPool_SetupRequest(r, HttpInfo(peer.Port(), "/again")), 0);
    // The request is described once and reopened without a pause, to hit the short time between
    // the reader's end and the last callbacks. Many rounds make that overlap likely.
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(RequestPool_OpenRequest(r, 0), S_OK);
        uint32_t dwLast = 0;
        EXPECT_EQ(ReadAll(r, 1024, &dwLast).size(), 3000u);
        EXPECT_EQ(dwLast, (uint32_t)REQUESTPOOL_READ_COMPLETE);
    }
    // One request per open: a lower number would mean that an open was answered from the
    // transaction before it.
    EXPECT_EQ(peer.Requests().size(), 40u);
}
