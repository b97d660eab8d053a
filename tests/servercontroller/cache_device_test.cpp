// The driver's parameter calls on a device object: checks and their order,
// prefix join, get/set/list through the cache, and concurrent readers while a
// writer grows the text (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CommonFunc.h"
#include "servercontroller/ServerController.h"
#include "ServerControllerDevInfo.h"

namespace {

// Gives each test its own core and device and needs no network: Load() plants the parameter text
// straight in the device record. The tests then use the public calls and look into the record for
// the edited text, the change list and the buffer size.
class CacheDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        const uint16_t awVersion[4] = {1, 4, 0, 1};
        ASSERT_EQ(S_OK, ServerController_CreateCore(&m_ptCore, nullptr, 4, 0, awVersion));
        ASSERT_EQ(S_OK, ServerController_CreateDevice(m_ptCore, &m_ptDevice));
        // The internal record behind the public handle, good only as long as the device is.
        m_ptDev = ServerController_DevRec(m_ptDevice);
    }
    void TearDown() override
    {
        // The handle is still null when SetUp() stopped before creating the device. The device is
        // released before the core it was created from.
        if (m_ptDevice) {
            EXPECT_EQ(S_OK, ServerController_ReleaseDevice(&m_ptDevice));
        }
        EXPECT_EQ(S_OK, ServerController_ReleaseCore(&m_ptCore));
    }
    // What an open leaves: the text loaded, the format chosen, connected.
    void Load(const std::string &strText)
    {
        // Strictly less, so at least one zero follows the text; Text() depends on it to find the
        // end.
        ASSERT_LT(strText.size(), m_ptDev->dwParamTextSize);
        // Clears the whole buffer, since a test may load a shorter text over a longer one and the
        // old tail would otherwise remain.
        std::memset(m_ptDev->pbyParamText, 0, m_ptDev->dwParamTextSize);
        std::memcpy(m_ptDev->pbyParamText, strText.data(), strText.size());
        // Has to follow the copy, because the format is chosen from the text itself.
        ServerController_ChooseFormat(m_ptDev);
        m_ptDev->bConnected = 1;
    }
    // Returns the value only on S_OK. After a cut the string is empty, and the caller has to look
    // at the code.
    std::string Get(const char *pszName, SCODE *psc, uint32_t dwCap = 64)
    {
        std::vector<char> v(dwCap);
        uint32_t dwSize = dwCap;
        *psc = ServerController_GetParameter(m_ptDevice, pszName, v.data(), &dwSize);
        return *psc == S_OK ? std::string(v.data()) : std::string();
    }
    std::string Text() const { return std::string((const char *)m_ptDev->pbyParamText); }

    TServerControllerCore *m_ptCore = nullptr;
    TServerControllerDevInfo *m_ptDevice = nullptr;
    TServerControllerDevRec *m_ptDev = nullptr;
};

}  // namespace

TEST_F(CacheDevice, ChecksInOrder)
{
    char sz[16];
    uint32_t dwSize = sizeof(sz);
    uint32_t dwZero = 0;
    TServerControllerDevInfo tBad = {};
    // Two faults at once, a null name and a bad handle: the argument error wins. With a proper
    // name the same zeroed object gives the handle error, and a real device that is not open gives
    // the connection error.
    EXPECT_EQ(ERR_INVALID_ARG, ServerController_GetParameter(&tBad, nullptr, sz, &dwSize));
    EXPECT_EQ(ERR_INVALID_ARG, ServerController_GetParameter(m_ptDevice, "a", sz, &dwZero));
    EXPECT_EQ(ERR_INVALID_HANDLE, ServerController_GetParameter(&tBad, "a", sz, &dwSize));
    EXPECT_EQ(SC_E_NOT_CONNECTED, ServerController_GetParameter(m_ptDevice, "a", sz, &dwSize));
    EXPECT_EQ(SC_E_NOT_CONNECTED, ServerController_SetParameter(m_ptDevice, "a", "1", 0));
    EXPECT_EQ(SC_E_NOT_CONNECTED, ServerController_ListParameterNames(m_ptDevice, "a", sz, &dwSize));
    Load("system_hostname='cam'\r\n");
    EXPECT_EQ(SC_E_BAD_NAME, ServerController_GetParameter(m_ptDevice, "system_", sz, &dwSize));
    EXPECT_EQ(SC_E_BAD_NAME, ServerController_SetParameter(m_ptDevice, ".a", "1", 0));
    // One character over the limit of 127.
    std::string strLong(128, 'n');
    EXPECT_EQ(SC_E_NAME_TOO_LONG, ServerController_GetParameter(m_ptDevice, strLong.c_str(), sz, &dwSize));
    EXPECT_EQ(SC_E_BAD_NAME, ServerController_SetParameterPrefix(m_ptDevice, "system_"));
    EXPECT_EQ(ERR_INVALID_ARG, ServerController_SetParameterPrefix(m_ptDevice, nullptr));
    // The joined name counts: prefix, separator and name at most 127.
    ASSERT_EQ(S_OK, ServerController_SetParameterPrefix(m_ptDevice, std::string(63, 'p').c_str()));
    // 63 + 1 + 64 makes 128, one too many. The next call joins to 63 + 1 + 63 = 127, passes the
    // name check and gets as far as the look-up.
    EXPECT_EQ(SC_E_NAME_TOO_LONG, ServerController_GetParameter(m_ptDevice, std::string(64, 'n').c_str(), sz, &dwSize));
    dwSize = sizeof(sz);
    EXPECT_EQ(SC_E_PARAM_NOT_FOUND,
              ServerController_GetParameter(m_ptDevice, std::string(63, 'n').c_str(), sz, &dwSize));
}

TEST_F(CacheDevice, PrefixJoinsWithTheFormatsSeparator)
{
    // The quoted text makes the join system_hostname, the spaced one system.hostname.
    struct Case {
        const char *pszText;
        const char *pszValue;
    } const kCases[] = {{"system_hostname='quoted'\r\n", "quoted"}, {"system.hostname = spaced\r\n", "spaced"}};
    for (const Case &c : kCases) {
        Load(c.pszText);
        ASSERT_EQ(S_OK, ServerController_SetParameterPrefix(m_ptDevice, "system"));
        SCODE sc;
        EXPECT_EQ(c.pszValue, Get("hostname", &sc));
        EXPECT_EQ(S_OK, sc);
        // An empty prefix removes the earlier one, and the bare name then matches no whole key.
        ASSERT_EQ(S_OK, ServerController_SetParameterPrefix(m_ptDevice, ""));
        Get("hostname", &sc);
        EXPECT_EQ(SC_E_PARAM_NOT_FOUND, sc);
    }
}

TEST_F(CacheDevice, SetEditsTextAndChangeListTogether)
{
    Load("system_hostname='cam'\r\nnetwork_ipaddress='192.0.2.10'\r\n");
    ASSERT_EQ(S_OK, ServerController_SetParameter(m_ptDevice, "system_hostname", "my cam&x", 1));
    SCODE sc;
    EXPECT_EQ("my cam&x", Get("system_hostname", &sc));
    // The text keeps the value raw, while the list holds it URL-encoded with an & after each pair.
    EXPECT_STREQ("system_hostname=my%20cam%26x&", m_ptDev->szChangeList);
    // A new name goes in front of the first line of its family, here the network lines.
    ASSERT_EQ(S_OK, ServerController_SetParameter(m_ptDevice, "network_dns1", "198.51.100.1", 0));
    EXPECT_EQ("system_hostname='my cam&x'\r\nnetwork_dns1='198.51.100.1'\r\nnetwork_ipaddress='192.0.2.10'\r\n",
              Text());

    // Refusals change neither the text nor the list.
    std::string strBefore = Text();
    // Taken before four refusals: a missing name that had to exist, 90 spaces that encode to 270
    // characters, a value that would forge a second line, and a name that would smuggle a second
    // pair into the list.
    std::string strList = m_ptDev->szChangeList;
    EXPECT_EQ(SC_E_PARAM_NOT_FOUND, ServerController_SetParameter(m_ptDevice, "network_dns2", "x", 1));
    EXPECT_EQ(SC_E_CUT, ServerController_SetParameter(m_ptDevice, "system_hostname", std::string(90, ' ').c_str(), 0));
    EXPECT_EQ(ERR_INVALID_ARG, ServerController_SetParameter(m_ptDevice, "system_hostname", "a'\r\nb='c", 0));
    EXPECT_EQ(SC_E_BAD_NAME,
              ServerController_SetParameter(m_ptDevice, "system_hostname=x&security_user_i0_pass", "y", 0));
    EXPECT_EQ(strBefore, Text());
    EXPECT_EQ(strList, m_ptDev->szChangeList);

    char sz[32];
    uint32_t dwSize = sizeof(sz);
    EXPECT_EQ(S_OK, ServerController_ListParameterNames(m_ptDevice, "network", sz, &dwSize));
    // dns1 and ipaddress with their zeros make 5 + 10 = 15 bytes. The explicit length is needed
    // because of the zero in the middle.
    EXPECT_EQ(std::string("dns1\0ipaddress\0", 15), std::string(sz, dwSize));
}

TEST_F(CacheDevice, ReadersNeverSeeATextBeingReallocated)
{
    Load("system_hostname='cam'\r\n");
    std::atomic<bool> bStop{false};
    std::atomic<int> iBad{0};
    std::vector<std::thread> vReaders;
    for (int t = 0; t < 3; ++t) {
        vReaders.emplace_back([&] {
            while (!bStop.load()) {
                char sz[16];
                uint32_t dwSize = sizeof(sz);
                // The writer never touches this value, so any other answer means that a reader saw
                // the text in mid-change. Failures are counted in an atomic and checked after the
                // joins.
                if (ServerController_GetParameter(m_ptDevice, "system_hostname", sz, &dwSize) != S_OK ||
                    std::strcmp(sz, "cam") != 0)
                    ++iBad;
            }
        });
    }
    // Each new line makes the text grow past its buffer now and then.
    for (int i = 0; i < 1500; ++i) {
        // A new name each time, so each set adds a line of about 50 bytes instead of replacing
        // one.
        std::string strName = "zz_n" + std::to_string(i);
        ASSERT_EQ(S_OK, ServerController_SetParameter(m_ptDevice, strName.c_str(), std::string(40, 'v').c_str(), 0));
        // The list has a fixed size and a set that no longer fits is refused, so it is emptied
        // every 50 edits.
        if (i % 50 == 0)
            m_ptDev->szChangeList[0] = '\0';  // stands in for a commit
    }
    // The readers loop until this is set, so it must come before the joins.
    bStop = true;
    for (std::thread &t : vReaders)
        t.join();
    EXPECT_EQ(0, iBad.load());
    // The 1500 lines come to about 78000 bytes, past three steps of 20480, which shows that the
    // buffer did grow while the readers ran.
    EXPECT_GT(m_ptDev->dwParamTextSize, 20480u * 3);
}
