// The older-generation driver's core without a device: versions, the context
// pool, options, the common checks, digital-input replies and the path list
// of a tree removal.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "DeviceCGIPriv.h"
#include "devicecgi/DeviceCGI.h"

namespace {

// Checks the driver's state rules and its path list through exact result codes. The first three
// tests open a driver, take contexts from it and release it at the end, which also gives back
// contexts still held. Connect calls decide which later calls a context accepts, so their order
// within a test matters. The path-list tests need no driver: they build a bare slot, set its list
// head to null and watch the ring that the insert and pop calls keep there.
TEST(DeviceCGICore, VersionsAndCounts)
{
    TDeviceCGIDriver h = nullptr;
    // The version word holds one part per byte. 0x13000206 is accepted, while a change in the
    // second byte, a change in the third or a lower last byte is a mismatch.
    EXPECT_EQ(DeviceCGI_Initial(&h, 16, 0, 0x13000206u), S_OK);
    EXPECT_EQ(DeviceCGI_Release(&h), S_OK);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(DeviceCGI_Initial(&h, 16, 0, 0x13000306u), ERR_VERSION_MISMATCH);
    EXPECT_EQ(DeviceCGI_Initial(&h, 16, 0, 0x13010206u), ERR_VERSION_MISMATCH);
    EXPECT_EQ(DeviceCGI_Initial(&h, 16, 0, 0x13000205u), ERR_VERSION_MISMATCH);
    EXPECT_EQ(DeviceCGI_Initial(&h, 0, 0, DEVICECGI_VERSION), ERR_INVALID_ARG);
    EXPECT_EQ(DeviceCGI_Initial(&h, -3, 0, DEVICECGI_VERSION), ERR_INVALID_ARG);
    EXPECT_EQ(DeviceCGI_Initial(nullptr, 1, 0, DEVICECGI_VERSION), ERR_INVALID_ARG);
    // The successful release above set the handle to null, and the failed calls since then left it
    // unusable, so a second release reports an invalid handle instead of success.
    EXPECT_EQ(DeviceCGI_Release(&h), ERR_INVALID_HANDLE);
    EXPECT_EQ(DeviceCGI_CheckVersion(0x13000206u), S_OK);
    uint8_t a[4];
    EXPECT_EQ(DeviceCGI_GetVersion(&a[0], &a[1], &a[2], &a[3]), S_OK);
    // The parts come out lowest byte first: 0x13000206 gives 6, 2, 0 and then 0x13, which is 19.
    EXPECT_EQ(std::vector<int>(a, a + 4), (std::vector<int>{6, 2, 0, 19}));

    ASSERT_EQ(DeviceCGI_InitialDefault(&h, DEVICECGI_VERSION), S_OK);
    // The default driver holds 16 contexts, so the array has one place more for the request that
    // must fail. After ac[3] is released the next create returns that same pointer, so a caller
    // must drop a context pointer once it has released it.
    TDeviceCGIContext *ac[17] = {};
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(DeviceCGI_CreateDevice(h, &ac[i]), S_OK);
    EXPECT_EQ(DeviceCGI_CreateDevice(h, &ac[16]), DEVICECGI_E_NO_CONTEXT);
    EXPECT_EQ(DeviceCGI_ReleaseDevice(ac[3]), S_OK);
    EXPECT_EQ(DeviceCGI_ReleaseDevice(ac[3]), ERR_INVALID_ARG);
    EXPECT_EQ(DeviceCGI_CreateDevice(h, &ac[16]), S_OK);
    EXPECT_EQ(ac[16], ac[3]);
    EXPECT_EQ(DeviceCGI_ReleaseDevice(nullptr), ERR_INVALID_HANDLE);
    // Release with devices still held frees them too.
    EXPECT_EQ(DeviceCGI_Release(&h), S_OK);
}

TEST(DeviceCGICore, OptionsModesAndChecks)
{
    TDeviceCGIDriver h = nullptr;
    ASSERT_EQ(DeviceCGI_Initial(&h, 2, 0, DEVICECGI_VERSION), S_OK);
    TDeviceCGIContext *c = nullptr;
    ASSERT_EQ(DeviceCGI_CreateDevice(h, &c), S_OK);
    TDeviceCGIConnectInfo t = {"192.0.2.9", "root", "", "IP3120", 0, 21, 0, nullptr, nullptr, 7};
    // The last member of the record, 7 here, comes back as the result. The zeros given for the
    // HTTP port and the timeout are replaced by 80 and 60000 ms, as the checks further down show.
    EXPECT_EQ(DeviceCGI_SetConnectInfoRecord(c, &t), 7);
    EXPECT_EQ(DeviceCGI_SetOption(c, DCGI_OPTION_WHOLE_IMAGE, 1), ERR_INVALID_ARG);  // series '3'
    // The longest accepted wait is 120. The skip option takes 1 but refuses 0, so it cannot be
    // switched off again through this call.
    EXPECT_EQ(DeviceCGI_SetOption(c, DCGI_OPTION_RESTART_WAIT, 120), S_OK);
    EXPECT_EQ(DeviceCGI_SetOption(c, DCGI_OPTION_RESTART_WAIT, 121), ERR_INVALID_ARG);
    EXPECT_EQ(DeviceCGI_SetOption(c, DCGI_OPTION_SKIP_RESTART_WAIT, 0), ERR_INVALID_ARG);
    EXPECT_EQ(DeviceCGI_SetOption(c, DCGI_OPTION_SKIP_RESTART_WAIT, 1), S_OK);
    EXPECT_EQ(DeviceCGI_SetOption(c, 3, 1), ERR_INVALID_ARG);
    // Changing the record alone does nothing to the context. It has to be set again before the
    // whole-image option is judged by the new model, whose series digit is 7.
    t.pszModel = "IP7120";
    DeviceCGI_SetConnectInfoRecord(c, &t);
    EXPECT_EQ(DeviceCGI_SetOption(c, DCGI_OPTION_WHOLE_IMAGE, 1), S_OK);
    EXPECT_EQ(c->iHttpPort, 80);
    EXPECT_EQ(c->iTimeoutMs, 60000);

    // Nothing fetched: no file to read or write, and nothing is made up.
    char sz[260];
    EXPECT_EQ(DeviceCGI_GetConfigValue(c, sz, "SYSTEM", "host name", -1), DEVICECGI_E_FILE);
    EXPECT_EQ(DeviceCGI_SetConfigValue(c, "x", "SYSTEM", "host name", -1), DEVICECGI_E_FILE);
    EXPECT_EQ(DeviceCGI_UpdateRemoteConfig(c, 0), DEVICECGI_E_FILE);

    // This connect call needs a model name and refuses an empty one. After it succeeds, setting
    // options and asking for the firmware version report a mode error, although the option calls
    // worked after the record was set above.
    EXPECT_EQ(DeviceCGI_ConnectEx(c, "h", "u", "p", "", 80, 21, 0, nullptr, nullptr, 0), ERR_INVALID_ARG);
    EXPECT_EQ(DeviceCGI_ConnectEx(c, "h", "u", "p", "PT3120", 80, 21, 0, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(DeviceCGI_GetCapability(c)->iDICount, 2);
    EXPECT_EQ(DeviceCGI_SetOption(c, DCGI_OPTION_RESTART_WAIT, 1), DEVICECGI_E_MODE);
    EXPECT_EQ(DeviceCGI_GetFirmwareVersion(c, sz), DEVICECGI_E_MODE);
    EXPECT_EQ(DeviceCGI_ConnectEx(c, "h", "u", "p", "IP3120ABCDEFG", 80, 21, 0, nullptr, nullptr, 0), S_OK);
    EXPECT_STREQ(DeviceCGI_GetModelName(c), "IP3120ABCDEFG");  // a row knows it as it is
    EXPECT_EQ(DeviceCGI_ConnectEx(c, "h", "u", "p", "NXPT3120X-ABCDEFG", 80, 21, 0, nullptr, nullptr, 0), S_OK);
    EXPECT_STREQ(DeviceCGI_GetModelName(c), "PT3120-ABCD");  // normalised through the alias row
    // 300 characters are more than the host field takes, and the call refuses the name rather than
    // cutting it.
    std::string strLong(300, 'h');
    EXPECT_EQ(DeviceCGI_SetConnectInfo(c, strLong.c_str(), "u", "p", nullptr, 80, 21, 0, nullptr, nullptr, 0),
              ERR_INVALID_ARG);

    int32_t bBlocking = -1;
    void *pvSlot = nullptr;
    EXPECT_EQ(DeviceCGI_CheckContext(nullptr, nullptr, 0, &bBlocking, 1, nullptr, 0), ERR_INVALID_HANDLE);
    EXPECT_EQ(DeviceCGI_CheckContext(c, nullptr, 1, &bBlocking, 9999, nullptr, 0), S_OK);
    EXPECT_EQ(bBlocking, 1);  // no callback: blocking
    // Ten ordinary slots; the eleventh request finds none.
    std::vector<void *> vSlots;
    // These ten slots are taken with a last argument of 0. The call with 1 still succeeds once
    // they are gone, because it draws on one further slot kept apart from them, and a second such
    // call then fails.
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(DeviceCGI_CheckContext(c, nullptr, 0, nullptr, 9999, &pvSlot, 0), S_OK);
        vSlots.push_back(pvSlot);
    }
    EXPECT_EQ(DeviceCGI_CheckContext(c, nullptr, 0, nullptr, 9999, &pvSlot, 0), DEVICECGI_E_NO_SLOT);
    EXPECT_EQ(DeviceCGI_CheckContext(c, nullptr, 0, nullptr, 9999, &pvSlot, 1), S_OK);
    EXPECT_EQ(DeviceCGI_CheckContext(c, nullptr, 0, nullptr, 9999, &pvSlot, 1), DEVICECGI_E_NO_SLOT);
    DeviceCGI_ReleaseSlot((TDeviceCGISlot *)pvSlot);
    // The slots go back before the driver that owns the context is released.
    for (void *pv : vSlots)
        DeviceCGI_ReleaseSlot((TDeviceCGISlot *)pv);
    EXPECT_EQ(DeviceCGI_Release(&h), S_OK);
}

TEST(DeviceCGICore, DigitalInputReplies)
{
    TDeviceCGIDriver h = nullptr;
    ASSERT_EQ(DeviceCGI_Initial(&h, 1, 0, DEVICECGI_VERSION), S_OK);
    TDeviceCGIContext *c = nullptr;
    ASSERT_EQ(DeviceCGI_CreateDevice(h, &c), S_OK);
    // In the expected values 300 stands for high and 301 for low. Letter case and the order of the
    // inputs in the reply do not matter, and an input that the reply leaves out counts as low.
    // PT3120 reads DI1 and DI2, while IP3120 has one input and knows the form without a number, so
    // "DI2=H" leaves it low.
    struct {
        const char *pszModel, *pszReply;
        SCODE sc;
        int32_t ai[4];
    } aCases[] = {
        {"PT3120", "DI1=h DI2=L", S_OK, {300, 301, 301, 301}},    {"PT3120", "di2=H", S_OK, {301, 300, 301, 301}},
        {"IP3120", "DI=H", S_OK, {300, 301, 301, 301}},           {"IP3120", "DI2=H", S_OK, {301, 301, 301, 301}},
        {"VS3111", "DI4=H\r\nDI3=H", S_OK, {301, 301, 300, 300}},
    };
    for (const auto &k : aCases) {
        SCOPED_TRACE(std::string(k.pszModel) + " " + k.pszReply);
        DeviceCGI_ConnectEx(c, "h", "u", "p", k.pszModel, 80, 21, 0, nullptr, nullptr, 0);
        // The array starts at zero, which is neither state, so the comparison also proves that all
        // four outputs are written.
        int32_t ai[4] = {};
        EXPECT_EQ(DeviceCGI_GetDIStates(c, k.pszReply, &ai[0], &ai[1], &ai[2], &ai[3]), k.sc);
        EXPECT_EQ(std::vector<int32_t>(ai, ai + 4), std::vector<int32_t>(k.ai, k.ai + 4));
    }
    c->tCap.iDICount = 3;  // a count the replies have no form for
    int32_t ai[4] = {};
    EXPECT_EQ(DeviceCGI_GetDIStates(c, "DI1=H", &ai[0], &ai[1], &ai[2], &ai[3]), DEVICECGI_E_FIRMWARE);
    // The outputs are set to low even when the call fails, so the "DI1=H" in the reply does not
    // show through.
    EXPECT_EQ(ai[0], DCGI_DI_LOW);
    EXPECT_EQ(DeviceCGI_Release(&h), S_OK);
}

TEST(DeviceCGICore, PathListPutsFilesFirstAndChildrenBeforeParents)
{
    // The number in each pair is 1 for a folder and 0 for a file. Names sort upwards within a
    // kind, except that a path which begins with another goes before it. That test looks at
    // characters, not at whole folder names, so "/www/ab" comes before "/www/a" although neither
    // holds the other.
    struct {
        std::vector<std::pair<int, std::string>> vInsert;
        std::vector<std::string> vWant;
    } aCases[] = {
        {{{1, "/www"}, {1, "/www/a"}, {0, "/www/a/b.txt"}}, {"/www/a/b.txt", "/www/a", "/www"}},
        {{{0, "/b"}, {0, "/a"}, {1, "/d"}}, {"/a", "/b", "/d"}},
        {{{1, "/www/a"}, {1, "/www/ab"}}, {"/www/ab", "/www/a"}},
        {{{1, "/x"}, {0, "/z"}, {1, "/a"}, {0, "/y"}}, {"/y", "/z", "/a", "/x"}},
    };
    TDeviceCGISlot s;
    s.ptPaths = nullptr;
    for (const auto &k : aCases) {
        for (const auto &e : k.vInsert)
            ASSERT_EQ(DeviceCGI_InsertPathEntry(e.first, e.second.c_str(), &s), 0);
        std::vector<std::string> v;
        // Popping the last entry sets the head to null, which ends this loop and leaves the slot
        // empty for the next case. A pop from the empty list then returns -1.
        while (s.ptPaths != nullptr) {
            v.push_back(s.ptPaths->szPath);
            DeviceCGI_PopPathEntry(&s);
        }
        EXPECT_EQ(v, k.vWant);
    }
    EXPECT_EQ(DeviceCGI_PopPathEntry(&s), -1);
}

// A folder listing of tens of thousands of names, in the order a server lists them or any
// other: each insertion must not walk the list (quadratic: 20,000 names took seconds), and
// the order still puts files first and every entry before the folders that hold it.
TEST(DeviceCGICore, PathListTakesABigListingQuicklyAndInOrder)
{
    const int kNames = 20000;
    for (int iOrder = 0; iOrder < 3; ++iOrder) {
        SCOPED_TRACE(iOrder);
        TDeviceCGISlot s;
        s.ptPaths = nullptr;
        ASSERT_EQ(DeviceCGI_InsertPathEntry(1, "/www", &s), 0);
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kNames; ++i) {
            // The three orders count up, count down and jump about. 7919 shares no factor with
            // 20000, so the third order still gives each number once: i = 1 gives 7919 and i = 3
            // gives 3757.
            int k = iOrder == 0 ? i : iOrder == 1 ? kNames - 1 - i : (int)((i * 7919L) % kNames);
            std::string strPath = "/www/n" + std::to_string(k);
            ASSERT_EQ(DeviceCGI_InsertPathEntry(k % 3 == 0, strPath.c_str(), &s), 0);
        }
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count(),
                  2000);
        std::vector<std::pair<int, std::string>> v;
        // The list is a ring, so its end is the entry that points back to the head, not a null
        // pointer. The size limit stops the walk if the ring is broken, and the count check below
        // then fails.
        for (TDeviceCGIPathEntry *e = s.ptPaths; v.size() <= (size_t)kNames + 1; e = e->ptNext) {
            v.push_back({e->bDirectory, e->szPath});
            if (e->ptNext == s.ptPaths)
                break;
        }
        ASSERT_EQ(v.size(), (size_t)kNames + 1);
        EXPECT_EQ(v.back().second, "/www");
        for (size_t i = 1; i < v.size(); ++i) {
            ASSERT_LE(v[i - 1].first, v[i].first) << v[i].second;
            const std::string &a = v[i - 1].second, &b = v[i].second;
            bool bAncestorLast = a.compare(0, b.size(), b) == 0;  // b holds a: b after a
            // A neighbouring pair is wrong if the later path begins with the earlier one, or if
            // the names run backwards without that excuse. "/www/n10" before "/www/n1" is right,
            // as the first begins with the second, while "/www/n2" before "/www/n1" is wrong.
            bool bWrong = b.compare(0, a.size(), a) == 0 || (!bAncestorLast && b < a);
            if (v[i - 1].first == v[i].first) {
                ASSERT_FALSE(bWrong) << a << " before " << b;
            }
        }
        DeviceCGI_ClearPathList(&s);
        EXPECT_EQ(s.ptPaths, nullptr);
    }
}

TEST(DeviceCGICore, PathListRefusesAPathItWouldCut)
{
    TDeviceCGISlot s;
    s.ptPaths = nullptr;
    // One slash and 258 letters make 259 characters, the longest path accepted. One more is
    // refused with an error code, and the list stays as it was.
    std::string strFits = "/" + std::string(258, 'a');
    std::string strLong = strFits + "b";
    EXPECT_EQ(DeviceCGI_InsertPathEntry(0, strFits.c_str(), &s), 0);
    EXPECT_EQ((SCODE)DeviceCGI_InsertPathEntry(0, strLong.c_str(), &s), DEVICECGI_E_PATH_LONG);
    ASSERT_NE(s.ptPaths, nullptr);
    EXPECT_EQ(s.ptPaths->ptNext, s.ptPaths);  // only the one that fits
    EXPECT_EQ(s.ptPaths->szPath, strFits);
    DeviceCGI_ClearPathList(&s);
}

}  // namespace
