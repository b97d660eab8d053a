// Digital I/O, windows and camera commands of the driver against the device
// simulator in a lab: what the calls return and what the device received.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DevSimLab.h"
#include "LabTest.h"
#include "TestSupport.h"
#include "CommonFunc.h"
#include "servercontroller/ServerController.h"
#include "servercontroller/ServerController_DIDO.h"
#include "servermanager/HttpReq.h"
#include "servermanager/SchedulerAgent.h"

namespace {

// Each address is used twice, as a camera's entry in SetUp and as the host given to Open, so both
// must come from the same constant.
const char kCam[] = "192.0.2.10";
const char kLongCam[] = "192.0.2.11";  // its DI/DO replies do not fit 1024 bytes
const char kTlsCam[] = "192.0.2.12";   // HTTPS on 443

// SetUp builds in layers: simulator, lab PC, scheduler agent, core, device. TearDown undoes them
// in reverse. It also runs after a SetUp that stopped halfway, which is why it tests what exists
// before releasing it.
class DidoDevsim : public ::testing::Test {
protected:
    void SetUp() override
    {
        NX_REQUIRE_LAB();
        m_strDir = nxtest::MakeTempDir("dido_devsim");
        nxdevsim::Options tOpt;
        tOpt.vArgs = {"--http"};
        tOpt.iReadyWaitMs = 5000;
        // The second text of each entry is raw JSON added to that camera's settings, hence the
        // leading comma. The tests rely on these values: "10" must come back as high then low, and
        // 640x480 must turn up in the click command.
        m_pLab.reset(new nxdevsim::DevSimLab(
            m_strDir,
            {{kCam, ",\"firmware\":\"QX1234-ZZ-0100a\","
                    "\"params\":{\"sim_di_states\":\"10\",\"videoin_c0_s0_resolution\":\"640x480\"}"},
             {kLongCam, ",\"params\":{\"sim_dido_fault\":\"long\"}"},
             {kTlsCam, ",\"https_port\":443,\"params\":{\"sim_di_states\":\"01\"}"}},
            1, "", tOpt));
        ASSERT_TRUE(m_pLab->Sim().Ready()) << "simulator did not start; see " << m_strDir;
        m_pLab->Lab().Enter(m_pLab->Pc());
        // Set only once the lab PC has been entered, so that TearDown does not call Leave after a
        // simulator that never became ready.
        m_bEntered = true;
        ASSERT_EQ(S_OK, SchedulerAgent_Initial(&m_hAgent, 1));
        const uint16_t awVersion[4] = {1, 4, 0, 1};
        // The core receives the agent's handle, so the agent is created first and released last.
        ASSERT_EQ(S_OK, ServerController_CreateCore(&m_ptCore, m_hAgent, 4, 0, awVersion));
        // Open may return null without ending SetUp, so tests that use m_ptDevice assert it first.
        m_ptDevice = Open(kCam);
    }
    void TearDown() override
    {
        // Devices go before the core they were created from. The loop variable is a copy, so
        // m_vDevices and m_ptDevice keep their old values and must not be used afterwards.
        for (TServerControllerDevInfo *pt : m_vDevices)
            EXPECT_EQ(S_OK, ServerController_ReleaseDevice(&pt));
        if (m_ptCore) {
            EXPECT_EQ(S_OK, ServerController_ReleaseCore(&m_ptCore));
        }
        if (m_hAgent)
            SchedulerAgent_Release(&m_hAgent);
        if (m_bEntered)
            m_pLab->Lab().Leave();
        m_pLab.reset();
    }
    // Returns a device that is ready for requests, or null if it could not be created. It uses
    // EXPECT because ASSERT needs a function returning void, so a failed later step is reported
    // but the device is still returned.
    TServerControllerDevInfo *Open(const char *pszHost, bool bTls = false)
    {
        TServerControllerDevInfo *pt = nullptr;
        EXPECT_EQ(S_OK, ServerController_CreateDevice(m_ptCore, &pt));
        if (pt == nullptr)
            return nullptr;
        // Recorded before the connection steps, so TearDown releases the device even when one of
        // them fails.
        m_vDevices.push_back(pt);
        TDeviceProperty tProp = {};
        std::snprintf(tProp.szHost, sizeof(tProp.szHost), "%s", pszHost);
        std::snprintf(tProp.szUser, sizeof(tProp.szUser), "root");
        // The port and bUseSSL both follow bTls and have to agree: 443 with TLS, 80 without.
        tProp.iHttpPort = bTls ? 443 : 80;
        tProp.bUseSSL = bTls;
        tProp.iSSLMode = 1;
        tProp.iTimeout = 3000;
        EXPECT_EQ(S_OK, ServerController_SetConnectInfoEx(pt, &tProp, "system_info_firmwareversion&capability_ndi"));
        char szModel[32] = "";
        EXPECT_EQ(S_OK, ServerController_GetModelName(pt, szModel, sizeof(szModel)));
        // ClickToMove later takes the video resolution from the device's parameters, so the
        // configuration is loaded as part of opening.
        EXPECT_EQ(S_OK, ServerController_LoadRemoteConfig(pt));
        return pt;
    }
    // Log lines holding every given text.
    std::vector<std::string> Events(const std::string &strA, const std::string &strB = "") const
    {
        return m_pLab->Sim().Grep(strA, strB);
    }

    std::string m_strDir;
    std::unique_ptr<nxdevsim::DevSimLab> m_pLab;
    bool m_bEntered = false;
    TSchedulerAgent *m_hAgent = nullptr;
    TServerControllerCore *m_ptCore = nullptr;
    TServerControllerDevInfo *m_ptDevice = nullptr;
    std::vector<TServerControllerDevInfo *> m_vDevices;
};

// One asynchronous callback, waited for.
struct Waiter {
    // Guards the fields below, which the callback writes and the test reads after Wait.
    std::mutex m;
    std::condition_variable cv;
    bool bDone = false;
    SCODE sc = 0;
    uintptr_t uData1 = 0;
    std::vector<int32_t> vStates;
    TMDInfo tMD = {};
    // The driver hands the Waiter back in pvContext. The results are copied out before bDone is
    // set, so the test never reads the callback's own memory.
    static void OnStates(TServerManagerNotifyInfo *pt)
    {
        Waiter *pw = (Waiter *)pt->pvContext;
        std::lock_guard<std::mutex> l(pw->m);
        pw->sc = pt->scResult;
        pw->uData1 = pt->uData1;
        // uData2 is read only on success, and then always for SC_DIDO_ASYNC_STATES entries,
        // however many inputs uData1 reports. After a failure vStates stays empty.
        if (pt->scResult == S_OK)
            pw->vStates.assign((const int32_t *)pt->uData2, (const int32_t *)pt->uData2 + SC_DIDO_ASYNC_STATES);
        pw->bDone = true;
        pw->cv.notify_all();
    }
    // Here uData1 is a pointer to the window data, not a count as in OnStates.
    static void OnMotion(TServerManagerNotifyInfo *pt)
    {
        Waiter *pw = (Waiter *)pt->pvContext;
        std::lock_guard<std::mutex> l(pw->m);
        pw->sc = pt->scResult;
        if (pt->scResult == S_OK)
            pw->tMD = *(const TMDInfo *)pt->uData1;
        pw->bDone = true;
        // Notifying with the lock held matters because the Waiter lives on the test's stack: Wait
        // cannot return on bDone, and let it be destroyed, until the callback gives up the lock.
        pw->cv.notify_all();
    }
    bool Wait()
    {
        std::unique_lock<std::mutex> l(m);
        // The predicate covers a callback that ran before Wait was called. With no callback, the
        // result is false after ten seconds instead of a hang.
        return cv.wait_for(l, std::chrono::seconds(10), [this] { return bDone; });
    }
};

}  // namespace

TEST_F(DidoDevsim, DigitalInputsAndOutputs)
{
    ASSERT_NE(nullptr, m_ptDevice);
    // Filled with 9, which is no state, so the zeros expected below prove that the call clears
    // entries the device did not report.
    int32_t aiStates[4] = {9, 9, 9, 9};
    uint32_t dwCount = 4;
    ASSERT_EQ(S_OK, ServerController_GetDIStatus(m_ptDevice, aiStates, &dwCount));
    // The count goes in as the array's capacity and comes out as the number of inputs found, so it
    // is set again before later calls.
    EXPECT_EQ(2u, dwCount);
    EXPECT_EQ((std::vector<int32_t>{SC_DIDO_HIGH, SC_DIDO_LOW, 0, 0}), std::vector<int32_t>(aiStates, aiStates + 4));

    const int32_t aiSet[] = {SC_DIDO_HIGH};
    // Both values of the last argument must lead to the same output state and to a request that
    // reaches the device.
    for (int32_t bRead : {0, 1}) {
        ASSERT_EQ(S_OK, ServerController_SetDOStatus(m_ptDevice, aiSet, 1, bRead));
        dwCount = 4;
        ASSERT_EQ(S_OK, ServerController_GetDOStatus(m_ptDevice, aiStates, &dwCount));
        EXPECT_EQ(1u, dwCount);
        EXPECT_EQ(SC_DIDO_HIGH, aiStates[0]);
    }
    // One request for each pass of the loop.
    EXPECT_EQ(2u, Events("\"setdo\"", "\"states\": \"1\"").size());

    Waiter w;
    TServerManagerNotify tNotify = {Waiter::OnStates, &w};
    // Starts as a non-null pointer, so the null check after the call proves that the driver wrote
    // to it.
    TServerControllerRequest *ptHandle = (TServerControllerRequest *)&w;
    ASSERT_EQ(S_OK, ServerController_GetDIStatusAsync(m_ptDevice, &tNotify, &ptHandle));
    EXPECT_EQ(nullptr, ptHandle);
    ASSERT_TRUE(w.Wait());
    EXPECT_EQ(S_OK, w.sc);
    EXPECT_EQ(2u, w.uData1);
    EXPECT_EQ(SC_DIDO_HIGH, w.vStates[0]);
    EXPECT_EQ(SC_DIDO_LOW, w.vStates[1]);

    // A reply larger than the blocking buffer fails on the plain path too.
    TServerControllerDevInfo *ptLong = Open(kLongCam);
    ASSERT_NE(nullptr, ptLong);
    dwCount = 4;
    EXPECT_EQ(SC_E_HTTPS_TOO_LARGE, ServerController_GetDIStatus(ptLong, aiStates, &dwCount));
}

TEST_F(DidoDevsim, WindowsRoundTripWithEncodedNames)
{
    ASSERT_NE(nullptr, m_ptDevice);
    TMDInfo tMD = {};
    // A name that would add a pair of its own if it went in raw.
    std::snprintf(tMD.atWindow[0].szName, SC_WINDOW_NAME_SIZE, "a&system_x=1");
    tMD.atWindow[0].iEnable = 1;
    tMD.atWindow[0].iLeft = 11;
    tMD.atWindow[0].iHeight = 44;
    tMD.atWindow[0].iSensitivity = 70;
    // After formatting, the name holds a space, a percent sign, a plus and a question mark,
    // characters that a URL changes or splits on unless they are encoded.
    std::snprintf(tMD.atWindow[2].szName, SC_WINDOW_NAME_SIZE, "back door %%+?");
    tMD.atWindow[2].iObjSize = 5;
    ASSERT_EQ(S_OK, ServerController_SetMotionWindow(m_ptDevice, 0, &tMD, 1));
    TMDInfo tBack;
    std::memset(&tBack, 0, sizeof(tBack));
    ASSERT_EQ(S_OK, ServerController_GetMotionWindow(m_ptDevice, 0, &tBack));
    for (int i : {0, 2}) {
        EXPECT_STREQ(tMD.atWindow[i].szName, tBack.atWindow[i].szName);
        // Compares iLeft and the six 32-bit fields after it as one block of 28 bytes. Changing the
        // order or type of those members changes what is checked.
        EXPECT_EQ(0, std::memcmp(&tMD.atWindow[i].iLeft, &tBack.atWindow[i].iLeft, sizeof(int32_t) * 7));
    }
    EXPECT_STREQ("", tBack.atWindow[1].szName);
    // Reloaded so that the lookup below sees what the device holds after the write, not the
    // configuration read in Open.
    ASSERT_EQ(S_OK, ServerController_LoadRemoteConfig(m_ptDevice));
    char sz[16];
    uint32_t dwSize = sizeof(sz);
    // Finding no such parameter shows that the ampersand in the name stayed part of the name.
    EXPECT_EQ(SC_E_PARAM_NOT_FOUND, ServerController_GetParameter(m_ptDevice, "system_x", sz, &dwSize));

    Waiter w;
    TServerManagerNotify tNotify = {Waiter::OnMotion, &w};
    // A null handle pointer is accepted when the caller does not want the request handle.
    ASSERT_EQ(S_OK, ServerController_GetMotionWindowAsync(m_ptDevice, 0, &tNotify, nullptr));
    ASSERT_TRUE(w.Wait());
    EXPECT_EQ(S_OK, w.sc);
    EXPECT_STREQ(tMD.atWindow[0].szName, w.tMD.atWindow[0].szName);
    EXPECT_EQ(70, w.tMD.atWindow[0].iSensitivity);

    TPMInfo tPM = {};
    std::snprintf(tPM.atWindow[4].szName, SC_WINDOW_NAME_SIZE, "mask 4");
    tPM.atWindow[4].iWidth = 320;
    ASSERT_EQ(S_OK, ServerController_SetPrivacyMask(m_ptDevice, 0, &tPM, 0));
    TPMInfo tPMBack = {};
    ASSERT_EQ(S_OK, ServerController_GetPrivacyMask(m_ptDevice, 0, &tPMBack));
    EXPECT_STREQ("mask 4", tPMBack.atWindow[4].szName);
    EXPECT_EQ(320, tPMBack.atWindow[4].iWidth);
    EXPECT_EQ(ERR_INVALID_ARG, ServerController_GetMotionWindow(m_ptDevice, 5, &tBack));
}

TEST_F(DidoDevsim, CameraCommandsReachTheDeviceAsGiven)
{
    ASSERT_NE(nullptr, m_ptDevice);
    EXPECT_EQ(S_OK, ServerController_CameraControl(m_ptDevice, 1, 1, 1, nullptr, 0));
    EXPECT_EQ(S_OK, ServerController_CameraControl(m_ptDevice, 1, 1, 11, "gate & yard", 1));
    // Depends on the preset stored by the call above. A name that was never stored gives the
    // device's own not-found answer, as the next call shows.
    EXPECT_EQ(S_OK, ServerController_CameraControl(m_ptDevice, 1, 1, 13, "gate & yard", 0));
    EXPECT_EQ(SMOHTTP_E_NOT_FOUND, ServerController_CameraControl(m_ptDevice, 1, 1, 13, "nothing", 0));
    // An empty preset name and channel 5 are refused inside the driver, so neither adds to the
    // request counts below.
    EXPECT_EQ(ERR_INVALID_ARG, ServerController_CameraControl(m_ptDevice, 1, 1, 13, "", 0));
    EXPECT_EQ(ERR_INVALID_ARG, ServerController_CameraControl(m_ptDevice, 5, 1, 1, nullptr, 0));
    EXPECT_EQ(1u, Events("\"camctrl\"", "[\"move\", \"up\"]").size());
    EXPECT_EQ(1u, Events("\"camctrl\"", "[\"addpos\", \"gate & yard\"]").size());
    // The four are the move, the added preset and two recalls. The recall of "nothing" counts too,
    // since the device received it before refusing. The click comes later and is not included.
    EXPECT_EQ(4u, Events("\"camctrl\"", "\"method\": \"GET\"").size());

    EXPECT_EQ(S_OK, ServerController_ClickToMove(m_ptDevice, 1, 1, 10, 20, 320, 240, 0));
    // The resolution is not an argument of the call. It comes from the videoin_c0_s0_resolution
    // value given in SetUp, so channel 1 maps to input 0.
    EXPECT_EQ(1u, Events("\"camctrl\"", "[\"resolution\", \"640x480\"]").size());
    // Channel 2 would need the resolution of the next input, which SetUp does not define.
    EXPECT_EQ(SC_E_PARAM_NOT_FOUND, ServerController_ClickToMove(m_ptDevice, 2, 1, 10, 20, 320, 240, 0));
}

TEST_F(DidoDevsim, SameCallsOverHttps)
{
    TServerControllerDevInfo *ptTls = Open(kTlsCam, true);
    ASSERT_NE(nullptr, ptTls);
    int32_t aiStates[4] = {};
    uint32_t dwCount = 4;
    ASSERT_EQ(S_OK, ServerController_GetDIStatus(ptTls, aiStates, &dwCount));
    EXPECT_EQ(2u, dwCount);
    // This camera's states are the reverse of kCam's, so a reply taken from the wrong device would
    // fail here.
    EXPECT_EQ(SC_DIDO_LOW, aiStates[0]);
    EXPECT_EQ(SC_DIDO_HIGH, aiStates[1]);
    const int32_t aiSet[] = {SC_DIDO_HIGH};
    ASSERT_EQ(S_OK, ServerController_SetDOStatus(ptTls, aiSet, 1, 1));
    // The second text is a hardware address, which ties the event to one camera and not just to
    // the command.
    EXPECT_EQ(1u, Events("\"setdo\"", "00:02:D1:00:00:03").size());

    TMDInfo tMD = {};
    std::snprintf(tMD.atWindow[1].szName, SC_WINDOW_NAME_SIZE, "tls & win");
    tMD.atWindow[1].iTop = 33;
    ASSERT_EQ(S_OK, ServerController_SetMotionWindow(ptTls, 0, &tMD, 0));
    Waiter w;
    TServerManagerNotify tNotify = {Waiter::OnMotion, &w};
    ASSERT_EQ(S_OK, ServerController_GetMotionWindowAsync(ptTls, 0, &tNotify, nullptr));
    ASSERT_TRUE(w.Wait());
    EXPECT_EQ(S_OK, w.sc);
    EXPECT_STREQ("tls & win", w.tMD.atWindow[1].szName);
    EXPECT_EQ(33, w.tMD.atWindow[1].iTop);
    EXPECT_EQ(S_OK, ServerController_CameraControl(ptTls, 1, 1, 11, "p1", 0));
    // Over HTTPS the camera command arrives as a POST, where the plain connection used GET.
    EXPECT_EQ(1u, Events("\"camctrl\"", "\"method\": \"POST\"").size());
}
