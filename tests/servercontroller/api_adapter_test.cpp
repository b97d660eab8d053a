// Both adapter tables over recording fakes (every public slot: the driver
// slot it reaches and the arguments it passes), the asynchronous wrapper's
// way back to the caller, and the open's probe decisions over fake adapters.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>

#include "ServerManagerPriv.h"

namespace {

std::string g_strLog;
SCODE g_scReturn = S_OK;
const TServerManagerNotify *g_ptWrap = nullptr;
std::map<const void *, std::string> g_mapNames;

template <typename T>
std::string Show(T v)
{
    if constexpr (std::is_same_v<T, const char *>) {
        return v == nullptr ? "null" : v;
    } else if constexpr (std::is_same_v<T, const uint16_t *>) {
        std::ostringstream o;
        o << v[0] << "." << v[1] << "." << v[2] << "." << v[3];
        return o.str();
    } else if constexpr (std::is_same_v<T, const TServerManagerNotify *>) {
        if (v == nullptr)
            return "null";
        if (v->pfNotify == ServerManager_OnAsyncDone) {
            g_ptWrap = v;
            return "wrap";
        }
        return g_mapNames.count(v) ? g_mapNames[v] : "?";
    } else if constexpr (std::is_pointer_v<T>) {
        if (v == nullptr)
            return "null";
        auto it = g_mapNames.find((const void *)v);
        return it == g_mapNames.end() ? "?" : it->second;
    } else {
        return std::to_string(v);
    }
}

template <int N, typename... A>
SCODE Rec(A... a)
{
    std::string s = "A" + std::to_string(N) + "(";
    bool bFirst = true;
    ((s += (bFirst ? "" : ",") + Show(a), bFirst = false), ...);
    g_strLog += s + ")";
    return g_scReturn;
}

TServerControllerOps MakeFakeOps()
{
    TServerControllerOps t;
    t.pfCreateCore = Rec<0>;
    t.pfReleaseCore = Rec<1>;
    t.pfGetCoreVersion = Rec<2>;
    t.pfCreateDevice = Rec<3>;
    t.pfReleaseDevice = Rec<4>;
    t.pfDisconnect = Rec<5>;
    t.pfSetConnectInfo = Rec<6>;
    t.pfSetConnectInfoEx = Rec<7>;
    t.pfGetModelName = Rec<8>;
    t.pfGetModelNameByFirmware = Rec<9>;
    t.pfLoadRemoteConfig = Rec<10>;
    t.pfUpdateRemoteConfig = Rec<11>;
    t.pfCameraControl = Rec<12>;
    t.pfClickToMove = Rec<13>;
    t.pfUartWrite = Rec<14>;
    t.pfUartRead = Rec<15>;
    t.pfGetDIStatus = Rec<16>;
    t.pfGetDOStatus = Rec<17>;
    t.pfSetDOStatus = Rec<18>;
    t.pfSendHttpCommand = Rec<19>;
    t.pfSendHttpCommandRead = Rec<20>;
    t.pfReadHttpData = Rec<21>;
    t.pfGetMotionWindow = Rec<22>;
    t.pfSetMotionWindow = Rec<23>;
    t.pfGetPrivacyMask = Rec<24>;
    t.pfSetPrivacyMask = Rec<25>;
    t.pfOpenAsync = Rec<26>;
    t.pfLoadRemoteConfigAsync = Rec<27>;
    t.pfUpdateRemoteConfigAsync = Rec<28>;
    t.pfCameraControlAsync = Rec<29>;
    t.pfClickToMoveAsync = Rec<30>;
    t.pfUartWriteAsync = Rec<31>;
    t.pfUartReadAsync = Rec<32>;
    t.pfGetDIStatusAsync = Rec<33>;
    t.pfGetDOStatusAsync = Rec<34>;
    t.pfSetDOStatusAsync = Rec<35>;
    t.pfSendHttpCommandAsync = Rec<36>;
    t.pfReadHttpDataAsync = Rec<37>;
    t.pfGetMotionWindowAsync = Rec<38>;
    t.pfSetMotionWindowAsync = Rec<39>;
    t.pfGetPrivacyMaskAsync = Rec<40>;
    t.pfSetPrivacyMaskAsync = Rec<41>;
    t.pfCloseHttpRequest = Rec<42>;
    t.pfCancelHttpRequest = Rec<43>;
    t.pfSetParameterPrefix = Rec<44>;
    t.pfGetParameter = Rec<45>;
    t.pfSetParameter = Rec<46>;
    t.pfListParameterNames = Rec<47>;
    t.pfSendHttpCommandReadEx = Rec<48>;
    t.pfSendHttpsCommand = Rec<49>;
    t.pfSendHttpsCommandRead = Rec<50>;
    t.pfSendHttpsCommandAsync = Rec<51>;
    return t;
}

struct Seen {
    std::atomic<int> iCalls{0};
    void *pvDevice = nullptr;
    void *pvContext = nullptr;
    SCODE sc = 0;
    uintptr_t u1 = 0;
    static void On(TServerManagerNotifyInfo *p)
    {
        Seen *s = (Seen *)p->pvContext;
        s->pvDevice = p->hDevice;
        s->pvContext = p->pvContext;
        s->sc = p->scResult;
        s->u1 = p->uData1;
        s->iCalls++;
    }
};

// A container and a handle built by hand around a fake driver table.
class ApiAdapterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_tFake = MakeFakeOps();
        m_c.dwMagic = SM_CONTROLLER_MAGIC;
        m_c.dwSlotCount = 16;
        m_c.hAgent = (TSchedulerAgent *)&m_iAgent;
        m_c.ptSCOps = &m_tFake;
        m_c.ptSCCore = (TServerControllerCore *)&m_iCore;
        m_pd = (TServerManagerDevice *)std::calloc(1, sizeof(TServerManagerDevice));
        m_pd->dwMagic = SM_DEVICE_MAGIC;
        m_pd->ptController = &m_c;
        m_pd->pvCtx = &m_iCtx;
        m_pd->bOpened = 1;
        ServerManager_FillServerControllerAdapter(&m_tCur);
        ServerManager_FillDeviceCGIAdapter(&m_tOld);
        m_tNotify = {Seen::On, &m_tSeen};
        g_mapNames = {{&m_iAgent, "agent"},   {m_c.ptSCCore, "core"},   {&m_c.ptSCCore, "&core"},
                      {&m_iCtx, "ctx"},       {&m_pd->pvCtx, "&ctx"},   {&m_pd->tProp, "prop"},
                      {m_szBuf, "buf"},       {&m_dwSize, "size"},      {m_abyData, "data"},
                      {m_aiStates, "states"}, {&m_dwCount, "count"},    {&m_tMd, "md"},
                      {&m_tPm, "pm"},         {&m_ptReq, "&req"},       {m_ptReqIn, "req"},
                      {&m_tProp2, "prop2"},   {&m_tNotify, "notify"}};
    }
    void TearDown() override { std::free(m_pd); }

    int m_iAgent = 0, m_iCore = 0, m_iCtx = 0;
    TServerControllerOps m_tFake;
    TServerController m_c = {};
    TServerManagerDevice *m_pd = nullptr;
    TServerManagerOps m_tCur = {}, m_tOld = {};
    TServerManagerNotify m_tNotify = {};
    Seen m_tSeen;
    char m_szBuf[64] = {};
    uint32_t m_dwSize = 64, m_dwCount = 4;
    uint8_t m_abyData[8] = {1, 2, 3};
    int32_t m_aiStates[8] = {};
    TMDInfo m_tMd = {};
    TPMInfo m_tPm = {};
    TServerControllerRequest *m_ptReq = nullptr;
    int m_iReq = 0;
    TServerControllerRequest *m_ptReqIn = (TServerControllerRequest *)&m_iReq;
    TDeviceProperty m_tProp2 = {};
};

TEST_F(ApiAdapterTest, EveryPublicSlotReachesItsDriverSlot)
{
    TServerController *c = &m_c;
    TServerManagerDevice *d = m_pd;
    const TServerManagerNotify *n = &m_tNotify;
    char *b = m_szBuf;
    uint32_t *sz = &m_dwSize;
    const uint8_t *data = m_abyData;
    int32_t *st = m_aiStates;
    TServerControllerRequest *r = m_ptReqIn;
    TServerControllerRequest **pr = &m_ptReq;
    struct Row {
        int iSlot;
        std::function<SCODE(TServerManagerOps &)> fn;
        const char *pszCurrent;  // null: not supported by the current adapter
        SCODE scOlder;           // what the older adapter answers in this build
    };
    const Row k[] = {
        {0, [&](TServerManagerOps &a) { return a.pfInitial(c); }, "A0(&core,agent,16,0,1.4.0.1)", S_OK},
        {1, [&](TServerManagerOps &a) { return a.pfRelease(c); }, "A1(&core)", S_OK},
        {2, [&](TServerManagerOps &a) { return a.pfCreateDevice(c, d); }, "A3(core,&ctx)", ERR_NOT_SUPPORTED},
        {3, [&](TServerManagerOps &a) { return a.pfReleaseDevice(d); }, "A4(&ctx)", S_OK},
        {4, [&](TServerManagerOps &a) { return a.pfConnect(d, n); }, "A6(ctx,prop)", ERR_NOT_SUPPORTED},
        {5, [&](TServerManagerOps &a) { return a.pfSetConnectInfoEx(d, 9, "q"); }, "A7(ctx,prop,q)",
         ERR_NOT_SUPPORTED},
        {6, [&](TServerManagerOps &a) { return a.pfConnectEx(d); }, nullptr, ERR_NOT_SUPPORTED},
        {7, [&](TServerManagerOps &a) { return a.pfDisconnect(d, 1); }, "A5(ctx,1)", ERR_NOT_SUPPORTED},
        {8, [&](TServerManagerOps &a) { return a.pfGetModelName(d, b, 32); }, "A8(ctx,buf,32)", ERR_NOT_SUPPORTED},
        {9, [&](TServerManagerOps &a) { return a.pfGetModelNameByFirmware(d, b, 32); }, "A9(ctx,buf,32)",
         ERR_NOT_SUPPORTED},
        {10, [&](TServerManagerOps &a) { return a.pfLoadRemoteConfig(d); }, "A10(ctx)", ERR_NOT_SUPPORTED},
        {11, [&](TServerManagerOps &a) { return a.pfUpdateRemoteConfig(d); }, "A11(ctx)", ERR_NOT_SUPPORTED},
        {12, [&](TServerManagerOps &a) { return a.pfCameraControl(d, 3, 7, "txt", 1); }, "A12(ctx,0,3,7,txt,1)",
         ERR_NOT_SUPPORTED},
        {13, [&](TServerManagerOps &a) { return a.pfClickToMove(d, 0, 2, 10, 20, 30, 40, 1); },
         "A13(ctx,1,2,10,20,30,40,1)", ERR_NOT_SUPPORTED},
        {14, [&](TServerManagerOps &a) { return a.pfUartWrite(d, 1, data, 5, 1); }, "A14(ctx,1,data,5,1)",
         ERR_NOT_SUPPORTED},
        {15, [&](TServerManagerOps &a) { return a.pfUartRead(d, 2, b, sz, 1, 100); }, "A15(ctx,2,buf,size,1,100)",
         ERR_NOT_SUPPORTED},
        {16, [&](TServerManagerOps &a) { return a.pfUartWriteRead(d, 1, data, 5, b, sz, 1, 100); },
         "A14(ctx,1,data,5,0)A15(ctx,1,buf,size,1,100)", ERR_NOT_SUPPORTED},
        {17, [&](TServerManagerOps &a) { return a.pfGetDIStatus(d, st, &m_dwCount); }, "A16(ctx,states,count)",
         ERR_NOT_SUPPORTED},
        {18, [&](TServerManagerOps &a) { return a.pfGetDOStatus(d, st, &m_dwCount); }, "A17(ctx,states,count)",
         ERR_NOT_SUPPORTED},
        {19, [&](TServerManagerOps &a) { return a.pfSetDOStatus(d, st, 3, 1); }, "A18(ctx,states,3,1)",
         ERR_NOT_SUPPORTED},
        {20, [&](TServerManagerOps &a) { return a.pfSendHttpCommand(d, "/u", 1); }, "A19(ctx,/u,1)",
         ERR_NOT_SUPPORTED},
        {21, [&](TServerManagerOps &a) { return a.pfSendHttpCommandRead(d, "/u", 0, b, sz, pr); },
         "A20(ctx,/u,0,buf,size,&req)", ERR_NOT_SUPPORTED},
        {22, [&](TServerManagerOps &a) { return a.pfGetMotionWindow(d, 1, &m_tMd); }, "A22(ctx,1,md)",
         ERR_NOT_SUPPORTED},
        {23, [&](TServerManagerOps &a) { return a.pfSetMotionWindow(d, 1, &m_tMd, 1); }, "A23(ctx,1,md,1)",
         ERR_NOT_SUPPORTED},
        {24, [&](TServerManagerOps &a) { return a.pfGetPrivacyMask(d, 2, &m_tPm); }, "A24(ctx,2,pm)",
         ERR_NOT_SUPPORTED},
        {25, [&](TServerManagerOps &a) { return a.pfSetPrivacyMask(d, 2, &m_tPm, 0); }, "A25(ctx,2,pm,0)",
         ERR_NOT_SUPPORTED},
        {26, [&](TServerManagerOps &a) { return a.pfOpenAsync(d, n); }, "A26(ctx,wrap)", ERR_NOT_SUPPORTED},
        {27, [&](TServerManagerOps &a) { return a.pfLoadRemoteConfigAsync(d, n); }, "A27(ctx,wrap)",
         ERR_NOT_SUPPORTED},
        {28, [&](TServerManagerOps &a) { return a.pfUpdateRemoteConfigAsync(d, n); }, "A28(ctx,wrap)",
         ERR_NOT_SUPPORTED},
        // The public flag word never reaches the driver's request-handle cell.
        {29, [&](TServerManagerOps &a) { return a.pfCameraControlAsync(d, 3, 7, "txt", n, 1); },
         "A29(ctx,0,3,7,txt,wrap,null)", ERR_NOT_SUPPORTED},
        {30, [&](TServerManagerOps &a) { return a.pfClickToMoveAsync(d, 0, 2, 10, 20, 30, 40, n, 1); },
         "A30(ctx,1,2,10,20,30,40,wrap,null)", ERR_NOT_SUPPORTED},
        {31, [&](TServerManagerOps &a) { return a.pfUartWriteAsync(d, 1, data, 5, n, 1); },
         "A31(ctx,1,data,5,wrap,null)", ERR_NOT_SUPPORTED},
        {32, [&](TServerManagerOps &a) { return a.pfUartReadAsync(d, 1, 64, 1, 100, n, 1); },
         "A32(ctx,1,64,1,100,wrap,null)", ERR_NOT_SUPPORTED},
        {33, [&](TServerManagerOps &a) { return a.pfUartWriteReadAsync(d, 1, data, 0, 64, 1, 100, n, 1); }, nullptr,
         ERR_NOT_SUPPORTED},
        {34, [&](TServerManagerOps &a) { return a.pfGetDIStatusAsync(d, n, 1); }, "A33(ctx,wrap,null)",
         ERR_NOT_SUPPORTED},
        {35, [&](TServerManagerOps &a) { return a.pfGetDOStatusAsync(d, n, 1); }, "A34(ctx,wrap,null)",
         ERR_NOT_SUPPORTED},
        {36, [&](TServerManagerOps &a) { return a.pfSetDOStatusAsync(d, st, 3, n, 1); },
         "A35(ctx,states,3,wrap,null)", ERR_NOT_SUPPORTED},
        {37, [&](TServerManagerOps &a) { return a.pfSendHttpCommandAsync(d, "/u", 1, n, pr); },
         "A36(ctx,/u,1,wrap,&req)", ERR_NOT_SUPPORTED},
        {38, [&](TServerManagerOps &a) { return a.pfSendHttpCommandReadAsync(d, "/u", 1, b, sz, n); }, nullptr,
         ERR_NOT_SUPPORTED},
        {39, [&](TServerManagerOps &a) { return a.pfGetMotionWindowAsync(d, 1, n, 1); }, "A38(ctx,1,wrap,null)",
         ERR_NOT_SUPPORTED},
        {40, [&](TServerManagerOps &a) { return a.pfSetMotionWindowAsync(d, 1, &m_tMd, n, 1); },
         "A39(ctx,1,md,wrap,null)", ERR_NOT_SUPPORTED},
        {41, [&](TServerManagerOps &a) { return a.pfGetPrivacyMaskAsync(d, 2, n, 1); }, "A40(ctx,2,wrap,null)",
         ERR_NOT_SUPPORTED},
        {42, [&](TServerManagerOps &a) { return a.pfSetPrivacyMaskAsync(d, 2, &m_tPm, n, 1); },
         "A41(ctx,2,pm,wrap,null)", ERR_NOT_SUPPORTED},
        {43, [&](TServerManagerOps &a) { return a.pfSetParameterPrefix(d, "pre"); }, "A44(ctx,pre)",
         ERR_NOT_SUPPORTED},
        {44, [&](TServerManagerOps &a) { return a.pfGetParameter(d, "n", b, sz); }, "A45(ctx,n,buf,size)",
         ERR_NOT_SUPPORTED},
        {45, [&](TServerManagerOps &a) { return a.pfSetParameter(d, "n", "v", 1); }, "A46(ctx,n,v,1)",
         ERR_NOT_SUPPORTED},
        {46, [&](TServerManagerOps &a) { return a.pfListParameterNames(d, "pre", b, sz); }, "A47(ctx,pre,buf,size)",
         ERR_NOT_SUPPORTED},
        {47, [&](TServerManagerOps &a) { return a.pfReadHttpData(d, r, b, sz); }, "A21(req,buf,size)",
         ERR_NOT_SUPPORTED},
        {48, [&](TServerManagerOps &a) { return a.pfReadHttpDataAsync(d, r, b, sz, n); }, "A37(req,buf,size,wrap)",
         ERR_NOT_SUPPORTED},
        {49, [&](TServerManagerOps &a) { return a.pfCloseHttpRequest(d, r); }, "A42(req)", S_OK},
        {50, [&](TServerManagerOps &a) { return a.pfCancelHttpRequest(d, r); }, "A43(req)", ERR_NOT_SUPPORTED},
        {51, [&](TServerManagerOps &a) { return a.pfSendHttpCommandReadEx(c, &m_tProp2, "/u", 0, b, sz, 45000); },
         "A48(agent,prop2,/u,0,buf,size,45000)", S_OK},
        {52, [&](TServerManagerOps &a) { return a.pfSendHttpsCommand(d, "/u", 1); }, "A49(ctx,/u,1)",
         ERR_NOT_SUPPORTED},
        {53, [&](TServerManagerOps &a) { return a.pfSendHttpsCommandRead(d, "/u", 0, b, sz, pr); },
         "A50(ctx,/u,0,buf,size,&req)", ERR_NOT_SUPPORTED},
        {54, [&](TServerManagerOps &a) { return a.pfSendHttpsCommandAsync(d, "/u", 1, n, pr); },
         "A51(ctx,/u,1,wrap,&req)", ERR_NOT_SUPPORTED},
    };
    ASSERT_EQ(sizeof(k) / sizeof(k[0]), SM_OPS_SLOT_COUNT);
    for (const Row &row : k) {
        SCOPED_TRACE("slot " + std::to_string(row.iSlot));
        g_strLog.clear();
        g_ptWrap = nullptr;
        g_scReturn = S_OK;
        SCODE sc = row.fn(m_tCur);
        EXPECT_EQ(g_strLog, row.pszCurrent ? row.pszCurrent : "");
        EXPECT_EQ(sc, row.pszCurrent ? S_OK : ERR_NOT_SUPPORTED);
        if (g_ptWrap != nullptr) {
            // The driver's completion reaches the caller with the public handle.
            int iBefore = m_tSeen.iCalls;
            TServerManagerNotifyInfo tInfo = {&m_iCtx, g_ptWrap->pvContext, 0x80070042u, 77, 0};
            g_ptWrap->pfNotify(&tInfo);
            EXPECT_EQ(m_tSeen.iCalls, iBefore + 1);
            EXPECT_EQ(m_tSeen.pvDevice, (void *)d);
            EXPECT_EQ(m_tSeen.pvContext, (void *)&m_tSeen);
            EXPECT_EQ(m_tSeen.sc, 0x80070042u);
            EXPECT_EQ(m_tSeen.u1, 77u);
            // A start the driver refuses returns its code and keeps no wrapper.
            g_scReturn = 0x80080001u;
            g_strLog.clear();
            EXPECT_EQ(row.fn(m_tCur), 0x80080001u);
        }
        g_strLog.clear();
        EXPECT_EQ(row.fn(m_tOld), row.scOlder);
        EXPECT_EQ(g_strLog, "");
    }
}

TEST(ApiOlderSide, StatesValuesAndEventRouter)
{
    int32_t aiRaw[4];
    const int32_t aiOut[] = {2, 1, 0, 7, 1};
    EXPECT_EQ(ServerManager_StatesToDeviceCGI(aiOut, 5, aiRaw), 4u);
    EXPECT_EQ(aiRaw[0], 300);
    EXPECT_EQ(aiRaw[1], 301);
    EXPECT_EQ(aiRaw[2], 0);
    EXPECT_EQ(aiRaw[3], 0);

    // A count of 8 converts four; an unknown raw value is no state on every path.
    const int32_t aiIn[4] = {301, 0, 300, 5};
    int32_t aiStates[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    uint32_t dwCount = 8;
    ServerManager_StatesFromDeviceCGI(aiIn, aiStates, &dwCount);
    EXPECT_EQ(dwCount, 2u);
    EXPECT_EQ(aiStates[0], 1);
    EXPECT_EQ(aiStates[2], 2);
    EXPECT_EQ(aiStates[3], 0);
    EXPECT_EQ(aiStates[4], 9);
    dwCount = 0;
    ServerManager_StatesFromDeviceCGI(aiIn, aiStates, &dwCount);
    EXPECT_EQ(dwCount, 0u);

    char sz[8];
    uint32_t dwLen = sizeof(sz);
    EXPECT_EQ(ServerManager_DeviceCGIValue(72, "YES", sz, &dwLen), S_OK);
    EXPECT_STREQ(sz, "3600");
    EXPECT_EQ(dwLen, 4u);
    dwLen = sizeof(sz);
    EXPECT_EQ(ServerManager_DeviceCGIValue(72, "No", sz, &dwLen), S_OK);
    EXPECT_STREQ(sz, "0");
    dwLen = sizeof(sz);
    EXPECT_EQ(ServerManager_DeviceCGIValue(1, "YES", sz, &dwLen), S_OK);
    EXPECT_STREQ(sz, "YES");
    dwLen = 4;
    EXPECT_EQ(ServerManager_DeviceCGIValue(1, "a-long-name", sz, &dwLen), SC_E_CUT);
    EXPECT_STREQ(sz, "a-l");
    EXPECT_EQ(dwLen, 11u);

    TServerManagerDevice *d = (TServerManagerDevice *)std::calloc(1, sizeof(TServerManagerDevice));
    d->dwMagic = SM_DEVICE_MAGIC;
    struct Got {
        int n = 0;
        TServerManagerNotifyInfo t = {};
        int32_t aiStates[4] = {};
        static void On(TServerManagerNotifyInfo *p)
        {
            Got *g = (Got *)p->pvContext;
            g->n++;
            g->t = *p;
            if (p->uData1 == 4 && p->uData2 != 0)
                std::memcpy(g->aiStates, (const void *)p->uData2, sizeof(g->aiStates));
        }
    } g;
    TServerManagerNotify tN = {Got::On, &g};
    d->aptNotify[3] = &tN;  // 103
    const int32_t aiEvent[4] = {300, 301, 0, 9};
    ServerManager_OnDeviceCGIEvent(0, d, 103, S_OK, (uintptr_t)aiEvent);
    EXPECT_EQ(g.n, 1);
    EXPECT_EQ(g.t.hDevice, (void *)d);
    EXPECT_EQ(g.aiStates[0], 2);
    EXPECT_EQ(g.aiStates[1], 1);
    EXPECT_EQ(g.aiStates[3], 0);
    ServerManager_OnDeviceCGIEvent(0, d, 103, 0x80060301u, (uintptr_t)aiEvent);
    EXPECT_EQ(g.t.scResult, SM_E_AUTH);
    EXPECT_EQ(g.aiStates[0], 0);

    d->aptNotify[5] = &tN;  // 105: the reply buffer goes to the caller, then away
    d->pszTempReply = (char *)std::calloc(16, 1);
    std::strcpy(d->pszTempReply, "abc");
    ServerManager_OnDeviceCGIEvent(0, d, 105, S_OK, 3);
    EXPECT_EQ(g.n, 3);
    EXPECT_EQ(g.t.uData2, 3u);
    EXPECT_EQ(d->pszTempReply, nullptr);
    d->aptNotify[10] = &tN;  // 110 is never routed
    ServerManager_OnDeviceCGIEvent(0, d, 110, S_OK, 0);
    ServerManager_OnDeviceCGIEvent(0, d, 611, S_OK, 0);
    EXPECT_EQ(g.n, 3);
    std::free(d);
}

// --- Probe decisions over fake adapters ---

struct Script {
    SCODE scCreate = S_OK;
    SCODE scLogin = S_OK;   // older: slot 4
    SCODE scModel = S_OK;   // slot 8
    const char *pszModel = "";
    bool bCapability = false;  // slot 21/53 answer non-empty
};
Script g_tCur, g_tOld;
std::string g_strProbes;
const TServerManagerOps *g_ptCurOps = nullptr;

const Script &Of(TServerManagerDevice *d) { return d->ptAdapter == g_ptCurOps ? g_tCur : g_tOld; }
char Tag(TServerManagerDevice *d) { return d->ptAdapter == g_ptCurOps ? 'C' : 'O'; }

SCODE FakeCreate(TServerController *, TServerManagerDevice *d)
{
    g_strProbes += Tag(d);
    if (Of(d).scCreate == S_OK)
        d->pvCtx = (void *)&g_tCur;
    return Of(d).scCreate;
}
SCODE FakeRelease(TServerManagerDevice *d)
{
    d->pvCtx = nullptr;
    g_strProbes += "r";
    return S_OK;
}
SCODE FakeSetEx(TServerManagerDevice *, int32_t, const char *) { return S_OK; }
SCODE FakeModel(TServerManagerDevice *d, char *psz, uint32_t n)
{
    std::snprintf(psz, n, "%s", Of(d).pszModel);
    return Of(d).scModel;
}
SCODE FakeRead(TServerManagerDevice *d, const char *, int32_t, char *psz, uint32_t *pn, TServerControllerRequest **)
{
    if (!Of(d).bCapability)
        return 0x80070083u;
    std::snprintf(psz, *pn, "capability_api_httpversion='1'");
    return S_OK;
}

// Asynchronous starts complete at once, as a driver may.
SCODE FakeLogin(TServerManagerDevice *d, const TServerManagerNotify *n)
{
    if (n == nullptr)
        return Of(d).scLogin;
    TServerManagerNotifyInfo t = {d, n->pvContext, Of(d).scLogin, 0, 0};
    n->pfNotify(&t);
    return S_OK;
}
SCODE FakeOpenAsync(TServerManagerDevice *d, const TServerManagerNotify *n)
{
    TServerManagerNotifyInfo t = {d, n->pvContext, Of(d).scModel, (uintptr_t)Of(d).pszModel, 0};
    n->pfNotify(&t);
    return S_OK;
}
SCODE FakeGetParameter(TServerManagerDevice *d, const char *, char *psz, uint32_t *pn)
{
    if (!Of(d).bCapability)
        return 0x80080012u;
    std::snprintf(psz, *pn, "1");
    return S_OK;
}

TServerManagerOps FakeAdapter()
{
    TServerManagerOps t = {};
    t.pfCreateDevice = FakeCreate;
    t.pfReleaseDevice = FakeRelease;
    t.pfConnect = FakeLogin;
    t.pfOpenAsync = FakeOpenAsync;
    t.pfGetParameter = FakeGetParameter;
    t.pfSetConnectInfoEx = FakeSetEx;
    t.pfGetModelName = FakeModel;
    t.pfSendHttpCommandRead = FakeRead;
    t.pfSendHttpsCommandRead = FakeRead;
    return t;
}

TEST(ApiProbeTest, DecisionTable)
{
    const SCODE kNotMine = 0x80070083u;  // the current driver's model read: 404
    const struct {
        int bOlderFirst, bSsl;
        Script cur, old;
        SCODE sc;
        int32_t iGen;
        const char *pszProbes;
    } k[] = {
        {0, 0, {S_OK, S_OK, S_OK, "CAM1000", true}, {}, S_OK, 0, "C"},
        {0, 0, {S_OK, S_OK, kNotMine, "", false}, {S_OK, S_OK, S_OK, "QS2100", false}, S_OK, 4, "CrO"},
        {0, 0, {S_OK, S_OK, 0x80070042u, "", false}, {}, SM_E_CONNECT, -9, "Cr"},
        {0, 0, {S_OK, S_OK, 0x80070082u, "", false}, {S_OK, 0x80060308u}, SM_E_AUTH, -9, "CrOr"},
        {0, 0, {S_OK, S_OK, 0x80070082u, "", false}, {S_OK, 0x80040205u}, SM_E_CONNECT, -9, "CrOr"},
        {0, 0, {S_OK, S_OK, S_OK, "CAM1000", false}, {S_OK, S_OK, S_OK, "QS5100", false}, S_OK, -1, "CrO"},
        {0, 0, {S_OK, S_OK, kNotMine}, {S_OK, S_OK, 0x80060999u, "", false}, 0x80060999u, -9, "CrOr"},
        {0, 0, {S_OK, S_OK, kNotMine}, {S_OK, S_OK, S_OK, "QS2100", true}, SM_E_NOT_THIS_DRIVER, -9, "CrOr"},
        {0, 0, {ERR_OUT_OF_MEMORY}, {S_OK, S_OK, S_OK, "QS3100", false}, S_OK, 3, "CO"},
        {0, 1, {S_OK, S_OK, kNotMine}, {S_OK, S_OK, S_OK, "QS2100", false}, SM_E_NOT_THIS_DRIVER, -9, "Cr"},
        {0, 1, {S_OK, S_OK, S_OK, "CAM1000", true}, {}, S_OK, 0, "C"},
        {1, 1, {S_OK, S_OK, 0x80070082u}, {S_OK, S_OK, S_OK, "QS2100", false}, SM_E_AUTH, -9, "Cr"},
        {1, 0, {}, {S_OK, S_OK, S_OK, "QS7100", false}, S_OK, 1, "O"},
        {1, 0, {}, {S_OK, 0x80040205u}, SM_E_CONNECT, -9, "Or"},
        {1, 0, {S_OK, S_OK, S_OK, "CAM1000", true}, {S_OK, S_OK, S_OK, "QS2100", true}, S_OK, 0, "OrC"},
        {1, 0, {S_OK, S_OK, kNotMine}, {S_OK, 0x80060301u}, SM_E_AUTH, -9, "OrCr"},
        {1, 0, {S_OK, S_OK, 0x80070073u}, {S_OK, 0x80060301u}, SM_E_CONNECT, -9, "OrCr"},
        {1, 0, {S_OK, S_OK, S_OK, "CAM1000", true}, {ERR_NOT_SUPPORTED}, S_OK, 0, "OC"},
    };
    // Static: the fakes find the table through a global for the whole test.
    static TServerManagerOps tCur, tOld;
    tCur = FakeAdapter();
    tOld = FakeAdapter();
    g_ptCurOps = &tCur;
    TServerController c = {};
    c.dwMagic = SM_CONTROLLER_MAGIC;
    c.ptSCAdapter = &tCur;
    c.ptDCAdapter = &tOld;
    int i = 0;
    for (const auto &r : k) {
        SCOPED_TRACE("row " + std::to_string(i++));
        TServerManagerDevice *d = (TServerManagerDevice *)std::calloc(1, sizeof(TServerManagerDevice));
        d->dwMagic = SM_DEVICE_MAGIC;
        d->ptController = &c;
        d->iGeneration = -9;
        d->tProp.bOlderDriverFirst = r.bOlderFirst;
        d->tProp.bUseSSL = r.bSsl;
        g_tCur = r.cur;
        g_tOld = r.old;
        g_strProbes.clear();
        char szModel[64];
        std::memset(szModel, 'z', sizeof(szModel));
        EXPECT_EQ(ServerManager_OpenDeviceBlock(d, szModel, sizeof(szModel)), r.sc);
        EXPECT_EQ(g_strProbes, r.pszProbes);
        EXPECT_EQ(d->iGeneration, r.iGen);
        EXPECT_EQ(d->bOpened, r.sc == S_OK ? 1 : 0);
        EXPECT_EQ(d->pvCtx != nullptr, r.sc == S_OK);
        if (r.sc == SM_E_NOT_THIS_DRIVER) {
            EXPECT_EQ(szModel[0], '\0');
        }
        std::free(d);
    }

    // Opening an opened handle again gives back the first driver device first.
    TServerManagerDevice *d = (TServerManagerDevice *)std::calloc(1, sizeof(TServerManagerDevice));
    d->dwMagic = SM_DEVICE_MAGIC;
    d->ptController = &c;
    g_tCur = {S_OK, S_OK, S_OK, "CAM1000", true};
    char szModel[64];
    ASSERT_EQ(ServerManager_OpenDeviceBlock(d, szModel, sizeof(szModel)), S_OK);
    g_strProbes.clear();
    ASSERT_EQ(ServerManager_OpenDeviceBlock(d, szModel, sizeof(szModel)), S_OK);
    EXPECT_EQ(g_strProbes, "rC");
    std::free(d);

    // Neither adapter: the missing one's code.
    c.ptSCAdapter = nullptr;
    d = (TServerManagerDevice *)std::calloc(1, sizeof(TServerManagerDevice));
    d->dwMagic = SM_DEVICE_MAGIC;
    d->ptController = &c;
    d->tProp.bUseSSL = 1;
    EXPECT_EQ(ServerManager_OpenDeviceBlock(d, szModel, sizeof(szModel)), SM_E_NO_CURRENT_ADAPTER);
    std::free(d);
}

}  // namespace

namespace {

struct AsyncSeen {
    std::atomic<int> n{0};
    SCODE sc = 0;
    std::string strModel;
    static void On(TServerManagerNotifyInfo *p)
    {
        AsyncSeen *a = (AsyncSeen *)p->pvContext;
        a->sc = p->scResult;
        a->strModel = p->uData1 ? (const char *)p->uData1 : "";
        a->n++;
    }
};

TEST(ApiProbeTest, AsynchronousOpenOrders)
{
    const SCODE kNotMine = 0x80070083u;
    const struct {
        int bOlderFirst;
        Script cur, old;
        SCODE sc;
        int32_t iGen;
        const char *pszProbes;
    } k[] = {
        {0, {S_OK, S_OK, S_OK, "CAM1000", true}, {}, S_OK, 0, "C"},
        {0, {S_OK, S_OK, kNotMine, "", false}, {S_OK, S_OK, S_OK, "QS2100", false}, S_OK, 4, "CrO"},
        {0, {S_OK, S_OK, 0x80070042u, "", false}, {}, SM_E_CONNECT, -9, "Cr"},
        {1, {}, {S_OK, S_OK, S_OK, "QS3100", false}, S_OK, 3, "O"},
        {1, {}, {S_OK, 0x80040205u}, SM_E_CONNECT, -9, "Or"},
        {1, {S_OK, S_OK, S_OK, "CAM1000", true}, {S_OK, S_OK, S_OK, "QS2100", true}, S_OK, 0, "OrC"},
        {1, {S_OK, S_OK, S_OK, "CAM1000", true}, {ERR_NOT_SUPPORTED}, S_OK, 0, "OC"},
    };
    // Static: the fakes find the table through a global for the whole test.
    static TServerManagerOps tCur, tOld;
    tCur = FakeAdapter();
    tOld = FakeAdapter();
    g_ptCurOps = &tCur;
    TServerController c = {};
    c.dwMagic = SM_CONTROLLER_MAGIC;
    c.ptSCAdapter = &tCur;
    c.ptDCAdapter = &tOld;
    int i = 0;
    for (const auto &r : k) {
        SCOPED_TRACE("row " + std::to_string(i++));
        TServerManagerDevice *d = (TServerManagerDevice *)std::calloc(1, sizeof(TServerManagerDevice));
        d->dwMagic = SM_DEVICE_MAGIC;
        d->ptController = &c;
        d->iGeneration = -9;
        d->tProp.bOlderDriverFirst = r.bOlderFirst;
        g_tCur = r.cur;
        g_tOld = r.old;
        g_strProbes.clear();
        AsyncSeen a;
        const TServerManagerNotify tN = {AsyncSeen::On, &a};
        ASSERT_EQ(ServerManager_OpenDevice(d, &tN), S_OK);
        for (int w = 0; w < 2000 && a.n.load() == 0; ++w)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(a.n.load(), 1);
        EXPECT_EQ(a.sc, r.sc);
        EXPECT_EQ(g_strProbes, r.pszProbes);
        EXPECT_EQ(d->iGeneration, r.iGen);
        EXPECT_EQ(d->bOpened, r.sc == S_OK ? 1 : 0);
        std::free(d);
    }
}

}  // namespace
