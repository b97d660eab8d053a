// Buffer growth of the device command operations, and every allocation of a
// whole SMO_OpenDevice conversation failed in turn: each ends with one clean
// result, nothing leaks (LeakSanitizer) and the caller's buffer stays valid.
#include <gtest/gtest.h>

#include <string>

#include "http_test_kit.h"
#include "oslayer/OSFault.h"
#include "servermanager/DeviceOps.h"

using nxhttp::Done;
using nxhttp::ScriptServer;

namespace {

TEST(DevCmdBufferTest, GrowKeepsContentsAndFailsCleanly)
{
    void *pv = nullptr;
    ASSERT_EQ(ServerManager_MallocZero(100, &pv), S_OK);
    uint8_t *pby = (uint8_t *)pv;
    uint32_t dwSize = 100;
    std::memcpy(pby, "keep me", 8);
    ASSERT_EQ(CommonFunc_GrowConfigBuffer(&pby, &dwSize), S_OK);
    EXPECT_EQ(dwSize, 100u + DEVOPS_GROW_STEP);
    EXPECT_STREQ((char *)pby, "keep me");
    EXPECT_EQ(pby[dwSize - 1], 0);  // the new part is zeroed
    uint8_t *pbyBefore = pby;
    OSFault_Arm(OSFAULT_ALLOC, 1);
    EXPECT_EQ(CommonFunc_GrowConfigBuffer(&pby, &dwSize), ERR_OUT_OF_MEMORY);
    OSFault_DisarmAll();
    EXPECT_EQ(pby, pbyBefore);
    EXPECT_EQ(dwSize, 100u + DEVOPS_GROW_STEP);
    uint32_t dwHuge = 0xFFFFFFFFu - 10;
    EXPECT_EQ(CommonFunc_GrowConfigBuffer(&pby, &dwHuge), ERR_INVALID_ARG);
    pv = pby;
    ServerManager_FreeAndNull(&pv);
}

TEST(DevCmdBufferTest, EveryAllocationFailureEndsCleanly)
{
    const std::string strBody(25000, 'z');
    const std::string strReply = "HTTP/1.0 200 OK\r\nContent-Length: 25000\r\n\r\n" + strBody;
    int iOutOfMemory = 0, iSuccess = 0;
    // N = 0 runs without a fault: the conversation itself must succeed.
    for (int iNth = 0; iNth <= 16; ++iNth) {
        SCOPED_TRACE(iNth);
        ScriptServer srv({strReply});
        TSchedulerAgent *hAgent = nullptr;
        ASSERT_EQ(SchedulerAgent_Initial(&hAgent, 1), S_OK);
        THttpReq tReq;
        nxhttp::InitReq(&tReq, "127.0.0.1", srv.Port(), "/cgi-bin/admin/getparam.cgi", "");
        TStateToken tToken;
        nxhttp::InitToken(&tToken, 3000);
        void *pv = nullptr;
        ASSERT_EQ(ServerManager_MallocZero(DEVOPS_GROW_STEP, &pv), S_OK);
        uint8_t *pbyBuf = (uint8_t *)pv;
        uint32_t dwSize = DEVOPS_GROW_STEP;
        TSocketObject *hSock = nullptr;
        THttpReqOut tOut{};
        tOut.phSockTarget = &hSock;
        tOut.ppbyBuffer = &pbyBuf;
        tOut.pdwBufferSize = &dwSize;
        TOpenDevice tOpen = {&tReq, 0, nullptr, 0};
        Done done;
        if (iNth > 0)
            OSFault_Arm(OSFAULT_ALLOC, iNth);
        SCODE sc = SMO_OpenDevice(hAgent, &tToken, Done::Notify, &done, &tOpen, &tOut);
        if (sc == S_OK) {
            ASSERT_TRUE(done.Wait(8000));
            sc = done.sc;
            EXPECT_EQ(done.iCalls, 1);
        } else {
            EXPECT_EQ(done.iCalls, 0);
        }
        OSFault_DisarmAll();
        EXPECT_TRUE(sc == S_OK || sc == ERR_OUT_OF_MEMORY) << std::hex << sc;
        iOutOfMemory += sc == ERR_OUT_OF_MEMORY ? 1 : 0;
        if (iNth == 0) {
            EXPECT_EQ(sc, S_OK);
        }
        if (sc == S_OK) {
            ++iSuccess;
            EXPECT_EQ(done.dwData2, strBody.size());
            EXPECT_EQ(std::string((char *)pbyBuf), strBody);
        }
        EXPECT_EQ(hSock, nullptr);
        SchedulerAgent_Release(&hAgent);
        pv = pbyBuf;
        ServerManager_FreeAndNull(&pv);
    }
    // The contexts, the socket object and the buffer growth fail; later numbers hit nothing.
    EXPECT_GE(iOutOfMemory, 3);
    EXPECT_GE(iSuccess, 2);
}

}  // namespace
