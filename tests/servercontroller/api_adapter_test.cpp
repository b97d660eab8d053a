// Both adapter tables over recording fakes (every public slot: the driver
// slot it reaches and the arguments it passes), the asynchronous wrapper's
// way back to the caller, and the open's probe decisions over fake adapters.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>

#include "ServerManagerPriv.h"
#include "TestSupport.h"

namespace {

// Checks how public calls turn into driver calls, using fakes that write down what reaches them.
// In the adapter tests Rec appends its slot number and arguments to g_strLog, and the table rows
// compare that text. The probe tests replace the adapters themselves: two Script records say how
// the current and the older side answer, and g_strProbes collects the order in which devices are
// created and released. These globals outlive a test, so the logs have to be cleared and the
// return code put back to S_OK before the next check relies on them.
std::string g_strLog;
// The code that Rec returns. A test that sets a failure here has to set S_OK again, or the
// recorders go on failing in later tests.
SCODE g_scReturn = S_OK;
// The completion record an adapter gave the driver in place of the caller's own, caught by Show.
// If it is still null after a call, the call passed no wrapper.
const TServerManagerNotify *g_ptWrap = nullptr;
// Names for the addresses the tests hand out, so that expected text can say "buf" or "ctx". SetUp
// replaces the whole map, because most addresses belong to the current fixture object.
std::map<const void *, std::string> g_mapNames;
std::string g_strReply;  // what the older fake's send-and-read answers

// Turns one argument into text, with the branch chosen at compile time because v[0] or v->pfNotify
// would not compile for other types. The exact pointer types stand before the general pointer
// branch. A const char * is therefore shown as its text, while a plain char * is looked up by
// address and shown as a name such as "buf".
template <typename T> std::string Show(T v)
{
    if constexpr (std::is_same_v<T, const char *>) {
        return v == nullptr ? "null" : v;
    } else if constexpr (std::is_same_v<T, const uint16_t *>) {
        std::ostringstream o;
        // Reads four parts without a null check, so a version pointer must refer to at least four
        // numbers.
        o << v[0] << "." << v[1] << "." << v[2] << "." << v[3];
        return o.str();
    } else if constexpr (std::is_same_v<T, const TServerManagerNotify *>) {
        if (v == nullptr)
            return "null";
        // A wrapper is allocated by the adapter and its address can't be known beforehand, so it
        // is recognised by its callback. Keeping the pointer lets the test play the driver's
        // completion later.
        if (v->pfNotify == ServerManager_OnAsyncDone) {
            g_ptWrap = v;
            return "wrap";
        }
        // The count comes first because operator[] would add an empty name for an unknown address.
        return g_mapNames.count(v) ? g_mapNames[v] : "?";
    } else if constexpr (std::is_same_v<T, PFDeviceCGINotify>) {
        return v == ServerManager_OnDeviceCGIEvent ? "event" : "?";
    } else if constexpr (std::is_same_v<T, TDeviceCGIContext **>) {
        // Shows whether a cell was passed, not which one.
        return v == nullptr ? "null" : "cell";
    } else if constexpr (std::is_pointer_v<T>) {
        if (v == nullptr)
            return "null";
        auto it = g_mapNames.find((const void *)v);
        // An unknown pointer becomes "?" and not its address, so the log stays the same from run
        // to run and a wrong pointer fails the comparison.
        return it == g_mapNames.end() ? "?" : it->second;
    } else {
        return std::to_string(v);
    }
}

// Stands in for a driver slot of any signature. Assigning Rec<N> to a function pointer lets the
// compiler deduce the argument types from that slot, so no signature is written out. N is the slot
// number in the log and P tells the tables apart, 'A' for the current driver and 'B' for the older
// one.
template <int N, char P = 'A', typename... A> SCODE Rec(A... a)
{
    std::string s = P + std::to_string(N) + "(";
    // The comma fold below runs from left to right. The first argument clears this flag and the
    // later ones then get a comma in front.
    bool bFirst = true;
    ((s += (bFirst ? "" : ",") + Show(a), bFirst = false), ...);
    // Appends and doesn't overwrite, so two driver calls made by one public call appear one after
    // the other, as in "A14(...)A15(...)".
    g_strLog += s + ")";
    return g_scReturn;
}

// Builds the current driver's table with one recorder per slot. The numbers given here are those
// the expected texts use, so renumbering a slot means changing the rows too. The table isn't
// cleared first, so a slot added to it needs a recorder here as well.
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

// The older driver's table: every slot records; the ones that hand data back
// give fixed values, so the adapter's conversions show.
TDeviceCGIOps MakeFakeOlderOps()
{
    TDeviceCGIOps t;
    t.pfInitialDefault = Rec<0, 'B'>;
    t.pfInitial = Rec<1, 'B'>;
    t.pfRelease = Rec<2, 'B'>;
    t.pfCreateDevice = [](TDeviceCGIDriver h, TDeviceCGIContext **pp) {
        *pp = (TDeviceCGIContext *)0x5a;
        return Rec<3, 'B'>(h, pp);
    };
    t.pfCreateDeviceEx = Rec<4, 'B'>;
    t.pfReleaseDevice = Rec<5, 'B'>;
    t.pfConnect = Rec<6, 'B'>;
    t.pfConnectEx = Rec<7, 'B'>;
    t.pfGetFirmwareVersion = [](TDeviceCGIContext *c, char *psz) {
        // The firmware text lets the tests trace the model name: the adapter passes it on to slot
        // 9, where it shows up in the log. The output buffer is logged as a fixed word because it
        // may be the adapter's own.
        std::strcpy(psz, "IP3121-V2.01");
        return Rec<8, 'B'>(c, (const char *)"buf256");
    };
    t.pfCheckFirmwareVersion = Rec<9, 'B'>;
    t.pfLoadRemoteConfig = Rec<10, 'B'>;
    t.pfUpdateRemoteConfig = Rec<11, 'B'>;
    t.pfGetConfigValue = Rec<12, 'B'>;
    t.pfSetConfigValue = Rec<13, 'B'>;
    t.pfMapParameterId = Rec<14, 'B'>;
    t.pfGetParameterById = [](TDeviceCGIContext *c, char *psz, uint32_t id, int32_t i) {
        // The text is written before the call is recorded. The log leaves the buffer out and keeps
        // the parameter's id and the last argument.
        std::strcpy(psz, "YES");
        return Rec<15, 'B'>(c, id, i);
    };
    t.pfSetParameterById = Rec<16, 'B'>;
    t.pfCameraControl = Rec<17, 'B'>;
    t.pfClickToMove = Rec<18, 'B'>;
    t.pfGetDIStatus = [](TDeviceCGIContext *c, int32_t *p1, int32_t *p2, int32_t *p3, int32_t *p4, int32_t f) {
        *p1 = DCGI_DI_HIGH;
        *p2 = DCGI_DI_LOW;
        *p3 = 0;
        *p4 = DCGI_DI_LOW;
        return Rec<19, 'B'>(c, f);
    };
    t.pfSetDOStatusEx = Rec<20, 'B'>;
    t.pfUartWrite = Rec<21, 'B'>;
    t.pfUartRead = [](TDeviceCGIContext *c, int32_t p, char *psz, int32_t n, int32_t fl, int32_t w, int32_t a) {
        // Fills the reply within the given size, whoever owns the buffer. An asynchronous read
        // gets a buffer held by the adapter, so the log shows the size but not the address.
        std::snprintf(psz, (size_t)n, "rx");
        return Rec<22, 'B'>(c, p, n, fl, w, a);
    };
    t.pfUartWriteRead = [](TDeviceCGIContext *c, int32_t p, const char *pszData, char *psz, int32_t n, int32_t fl,
                           int32_t w, int32_t a) {
        // The data to send is logged as text, which shows "abc" whatever length the public caller
        // gave.
        std::snprintf(psz, (size_t)n, "rx");
        return Rec<23, 'B'>(c, p, pszData, n, fl, w, a);
    };
    t.pfGetVersion = Rec<24, 'B'>;
    t.pfSendHttpCommand = Rec<25, 'B'>;
    t.pfSendHttpCommandRead = [](TDeviceCGIContext *c, const char *u, char *b, int32_t *n, int32_t p, int32_t a) {
        // Answers with g_strReply cut to the size in *n. The buffer is then logged by name: "buf"
        // when the caller's own was passed through, "?" when the adapter used one of its own.
        std::snprintf(b, (size_t)*n, "%s", g_strReply.c_str());
        return Rec<26, 'B'>(c, u, b, n, p, a);
    };
    t.pfDisconnect = Rec<27, 'B'>;
    t.pfSetConnectInfo = Rec<28, 'B'>;
    t.pfSetSystemInfo = Rec<29, 'B'>;
    t.pfGetFirmwareFileInfo = Rec<30, 'B'>;
    t.pfUpgradeFirmware = Rec<31, 'B'>;
    t.pfCancelUpgrade = Rec<32, 'B'>;
    t.pfGetMotionWindow = [](TDeviceCGIContext *c, TDeviceCGIMotionWindow *pt, int32_t *pn, int32_t w, int32_t a) {
        // Two windows are filled in, so the adapter has a count smaller than its table to handle.
        std::strcpy(pt[0].szName, "door");
        pt[0].iLeft = 5;
        pt[0].iObjectSize = 30;
        pt[0].bEnabled = 1;
        std::strcpy(pt[1].szName, "gate");
        *pn = 2;
        return Rec<33, 'B'>(c, w, a);
    };
    t.pfSetMotionWindow = [](TDeviceCGIContext *c, const TDeviceCGIMotionWindow *pt, int32_t w, int32_t a) {
        // Logs the names of windows 0 and 2, which shows that entries past the first are passed on
        // as well.
        return Rec<34, 'B'>(c, (const char *)pt[0].szName, pt[0].iSensitivity, (const char *)pt[2].szName, w, a);
    };
    t.pfSetOption = Rec<35, 'B'>;
    t.pfSetDOStatus = [](TDeviceCGIContext *c, const int32_t *pi, int32_t n, int32_t a) {
        // The states are joined with slashes because commas already separate arguments: 2, 1, 0
        // from the caller shows as "300/301/0".
        std::string s;
        for (int32_t i = 0; i < n; ++i)
            s += (i ? "/" : "") + std::to_string(pi[i]);
        return Rec<36, 'B'>(c, s.c_str(), n, a);
    };
    return t;
}

// What the caller's completion saw last. On finds its record through pvContext, so the notify
// record must carry the address of the Seen it reports to.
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
        // The count goes up last, so a reader that sees it change finds the other fields already
        // stored.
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
        // The addresses of plain ints serve as opaque handles. The recorders look at the address
        // and not at what lies behind it.
        m_c.hAgent = (TSchedulerAgent *)&m_iAgent;
        m_c.ptSCOps = &m_tFake;
        m_c.ptSCCore = (TServerControllerCore *)&m_iCore;
        // The handle is allocated here and not by the library, so TearDown frees it directly.
        // Zeroed memory leaves the notify slots and the pending reply buffer null.
        m_pd = (TServerManagerDevice *)std::calloc(1, sizeof(TServerManagerDevice));
        m_pd->dwMagic = SM_DEVICE_MAGIC;
        m_pd->ptController = &m_c;
        m_pd->pvCtx = &m_iCtx;
        m_pd->bOpened = 1;
        ServerManager_FillServerControllerAdapter(&m_tCur);
        m_tOldFake = MakeFakeOlderOps();
        m_c.ptDCOps = &m_tOldFake;
        m_c.hDCPool = (TDeviceCGIDriver)&m_iPool;
        std::strcpy(m_pd->tProp.szHost, "h");
        std::strcpy(m_pd->tProp.szUser, "u");
        std::strcpy(m_pd->tProp.szPassword, "p");
        m_pd->tProp.iHttpPort = 8080;
        m_pd->tProp.iTimeout = 5000;
        // This name marks window 2, which the older get leaves alone because it reports two
        // windows. The older set then logs it as "c".
        std::strcpy(m_tMd.atWindow[2].szName, "c");
        ServerManager_FillDeviceCGIAdapter(&m_tOld);
        m_tNotify = {Seen::On, &m_tSeen};
        // Filled after the pointers are set, because entries such as "core" and "pool" take the
        // value held now. The address of a cell and its content get separate names, "&core" and
        // "core", which shows whether an adapter passed the one or the other.
        g_mapNames = {{&m_iAgent, "agent"},   {m_c.ptSCCore, "core"},  {&m_c.ptSCCore, "&core"}, {&m_iCtx, "ctx"},
                      {&m_pd->pvCtx, "&ctx"}, {&m_pd->tProp, "prop"},  {m_szBuf, "buf"},         {&m_dwSize, "size"},
                      {m_abyData, "data"},    {m_aiStates, "states"},  {&m_dwCount, "count"},    {&m_tMd, "md"},
                      {&m_tPm, "pm"},         {&m_ptReq, "&req"},      {m_ptReqIn, "req"},       {&m_tProp2, "prop2"},
                      {&m_tNotify, "notify"}, {&m_c.hDCPool, "&pool"}, {m_c.hDCPool, "pool"},    {m_pd, "dev"}};
    }
    void TearDown() override { std::free(m_pd); }
    // Puts back what a call may have changed through its pointers: the sizes, the states and the
    // text buffer. It leaves m_tMd alone, and the motion window rows rely on that.
    void ResetArgs()
    {
        m_dwSize = 64;
        m_dwCount = 4;
        const int32_t ai[8] = {2, 1, 0, 1};
        std::memcpy(m_aiStates, ai, sizeof(ai));
        std::memset(m_szBuf, 0, sizeof(m_szBuf));
    }

    // These ints are never given a meaning of their own. They exist to have distinct addresses.
    int m_iAgent = 0, m_iCore = 0, m_iCtx = 0;
    int m_iPool = 0;
    TServerControllerOps m_tFake;
    TDeviceCGIOps m_tOldFake;
    TServerController m_c = {};
    TServerManagerDevice *m_pd = nullptr;
    TServerManagerOps m_tCur = {}, m_tOld = {};
    TServerManagerNotify m_tNotify = {};
    Seen m_tSeen;
    char m_szBuf[64] = {};
    uint32_t m_dwSize = 64, m_dwCount = 4;
    uint8_t m_abyData[8] = {'a', 'b', 'c'};
    int32_t m_aiStates[8] = {};
    TMDInfo m_tMd = {};
    TPMInfo m_tPm = {};
    TServerControllerRequest *m_ptReq = nullptr;
    int m_iReq = 0;
    // A request handle passed in, while m_ptReq is the cell through which one would be handed
    // back.
    TServerControllerRequest *m_ptReqIn = (TServerControllerRequest *)&m_iReq;
    TDeviceProperty m_tProp2 = {};
};

// Calls each public slot through the current adapter and then through the older one, and compares
// the driver calls that come out. Where a call takes a completion, the test also plays the
// driver's part and checks that the caller's record is reached.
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
        // In the two expected texts, null and an empty string mean different things. Null wants
        // ERR_NOT_SUPPORTED, while "" wants S_OK without a driver call, as with slot 49 on the
        // older side.
        int iSlot;
        std::function<SCODE(TServerManagerOps &)> fn;
        const char *pszCurrent;  // null: not supported by the current adapter
        const char *pszOlder;    // null: not supported by the older adapter
        int iEvent = 0;          // the older event its notify record is stored for
    };
    // Slot 12 is a good row to read first: the public arguments 3 and 7 reach the current driver
    // unchanged behind an added 0, and the older one as 2 and 207. Slot 16 has no single
    // counterpart in the current driver and becomes a write followed by a read. The order of the
    // rows matters for slots 22 and 23: the older get puts "door" into m_tMd, and the set that
    // follows logs it.
    const Row k[] = {
        {0, [&](TServerManagerOps &a) { return a.pfInitial(c); }, "A0(&core,agent,16,0,1.4.0.1)",
         "B1(&pool,16,0,318767622)"},
        {1, [&](TServerManagerOps &a) { return a.pfRelease(c); }, "A1(&core)", "B2(&pool)"},
        {2, [&](TServerManagerOps &a) { return a.pfCreateDevice(c, d); }, "A3(core,&ctx)", "B3(pool,cell)"},
        {3, [&](TServerManagerOps &a) { return a.pfReleaseDevice(d); }, "A4(&ctx)", "B5(ctx)"},
        {4, [&](TServerManagerOps &a) { return a.pfConnect(d, n); }, "A6(ctx,prop)",
         "B6(ctx,h,u,p,null,8080,0,5000,event,dev,1,1)", 100},
        {5, [&](TServerManagerOps &a) { return a.pfSetConnectInfoEx(d, 9, "q"); }, "A7(ctx,prop,q)", nullptr},
        {6, [&](TServerManagerOps &a) { return a.pfConnectEx(d); }, nullptr,
         "B7(ctx,h,u,p,null,8080,0,5000,event,dev,1)"},
        {7, [&](TServerManagerOps &a) { return a.pfDisconnect(d, 1); }, "A5(ctx,1)", "B27(ctx)"},
        {8, [&](TServerManagerOps &a) { return a.pfGetModelName(d, b, 32); }, "A8(ctx,buf,32)",
         "B8(ctx,buf256)B9(ctx,IP3121-V2.01)"},
        {9, [&](TServerManagerOps &a) { return a.pfGetModelNameByFirmware(d, b, 32); }, "A9(ctx,buf,32)", nullptr},
        {10, [&](TServerManagerOps &a) { return a.pfLoadRemoteConfig(d); }, "A10(ctx)", "B10(ctx,0)"},
        {11, [&](TServerManagerOps &a) { return a.pfUpdateRemoteConfig(d); }, "A11(ctx)", "B11(ctx,0)"},
        {12, [&](TServerManagerOps &a) { return a.pfCameraControl(d, 3, 7, "txt", 1); }, "A12(ctx,0,3,7,txt,1)",
         "B17(ctx,2,207,txt,0)"},
        {13, [&](TServerManagerOps &a) { return a.pfClickToMove(d, 0, 2, 10, 20, 30, 40, 1); },
         "A13(ctx,1,2,10,20,30,40,1)", "B18(ctx,0,10,20,0)"},
        {14, [&](TServerManagerOps &a) { return a.pfUartWrite(d, 1, data, 5, 1); }, "A14(ctx,1,data,5,1)",
         "B21(ctx,1,abc,0)"},
        {15, [&](TServerManagerOps &a) { return a.pfUartRead(d, 2, b, sz, 1, 100); }, "A15(ctx,2,buf,size,1,100)",
         "B22(ctx,2,64,1,100,0)"},
        {16, [&](TServerManagerOps &a) { return a.pfUartWriteRead(d, 1, data, 5, b, sz, 1, 100); },
         "A14(ctx,1,data,5,0)A15(ctx,1,buf,size,1,100)", "B23(ctx,1,abc,64,1,100,0)"},
        {17, [&](TServerManagerOps &a) { return a.pfGetDIStatus(d, st, &m_dwCount); }, "A16(ctx,states,count)",
         "B19(ctx,0)"},
        {18, [&](TServerManagerOps &a) { return a.pfGetDOStatus(d, st, &m_dwCount); }, "A17(ctx,states,count)",
         nullptr},
        {19, [&](TServerManagerOps &a) { return a.pfSetDOStatus(d, st, 3, 1); }, "A18(ctx,states,3,1)",
         "B36(ctx,300/301/0,3,0)"},
        {20, [&](TServerManagerOps &a) { return a.pfSendHttpCommand(d, "/u", 1); }, "A19(ctx,/u,1)", "B25(ctx,/u,1,0)"},
        {21, [&](TServerManagerOps &a) { return a.pfSendHttpCommandRead(d, "/u", 0, b, sz, pr); },
         "A20(ctx,/u,0,buf,size,&req)", "B26(ctx,/u,buf,size,0,0)"},
        {22, [&](TServerManagerOps &a) { return a.pfGetMotionWindow(d, 1, &m_tMd); }, "A22(ctx,1,md)", "B33(ctx,1,0)"},
        {23, [&](TServerManagerOps &a) { return a.pfSetMotionWindow(d, 1, &m_tMd, 1); }, "A23(ctx,1,md,1)",
         "B34(ctx,door,0,c,1,0)"},
        {24, [&](TServerManagerOps &a) { return a.pfGetPrivacyMask(d, 2, &m_tPm); }, "A24(ctx,2,pm)", nullptr},
        {25, [&](TServerManagerOps &a) { return a.pfSetPrivacyMask(d, 2, &m_tPm, 0); }, "A25(ctx,2,pm,0)", nullptr},
        {26, [&](TServerManagerOps &a) { return a.pfOpenAsync(d, n); }, "A26(ctx,wrap)", nullptr},
        {27, [&](TServerManagerOps &a) { return a.pfLoadRemoteConfigAsync(d, n); }, "A27(ctx,wrap)", "B10(ctx,1)", 101},
        {28, [&](TServerManagerOps &a) { return a.pfUpdateRemoteConfigAsync(d, n); }, "A28(ctx,wrap)", "B11(ctx,1)",
         102},
        // The public flag word never reaches the driver's request-handle cell.
        {29, [&](TServerManagerOps &a) { return a.pfCameraControlAsync(d, 3, 7, "txt", n, 1); },
         "A29(ctx,0,3,7,txt,wrap,null)", "B17(ctx,2,207,txt,1)", 107},
        {30, [&](TServerManagerOps &a) { return a.pfClickToMoveAsync(d, 0, 2, 10, 20, 30, 40, n, 1); },
         "A30(ctx,1,2,10,20,30,40,wrap,null)", "B18(ctx,0,10,20,1)", 108},
        {31, [&](TServerManagerOps &a) { return a.pfUartWriteAsync(d, 1, data, 5, n, 1); },
         "A31(ctx,1,data,5,wrap,null)", "B21(ctx,1,abc,1)", 106},
        {32, [&](TServerManagerOps &a) { return a.pfUartReadAsync(d, 1, 64, 1, 100, n, 1); },
         "A32(ctx,1,64,1,100,wrap,null)", "B22(ctx,1,64,1,100,1)", 105},
        {33, [&](TServerManagerOps &a) { return a.pfUartWriteReadAsync(d, 1, data, 9, 64, 1, 100, n, 1); }, nullptr,
         "B23(ctx,1,abc,64,1,100,1)", 112},
        {34, [&](TServerManagerOps &a) { return a.pfGetDIStatusAsync(d, n, 1); }, "A33(ctx,wrap,null)", "B19(ctx,1)",
         103},
        {35, [&](TServerManagerOps &a) { return a.pfGetDOStatusAsync(d, n, 1); }, "A34(ctx,wrap,null)", nullptr},
        {36, [&](TServerManagerOps &a) { return a.pfSetDOStatusAsync(d, st, 3, n, 1); }, "A35(ctx,states,3,wrap,null)",
         "B36(ctx,300/301/0,3,1)", 104},
        {37, [&](TServerManagerOps &a) { return a.pfSendHttpCommandAsync(d, "/u", 1, n, pr); },
         "A36(ctx,/u,1,wrap,&req)", "B25(ctx,/u,1,1)", 109},
        {38, [&](TServerManagerOps &a) { return a.pfSendHttpCommandReadAsync(d, "/u", 1, b, sz, n); }, nullptr,
         "B26(ctx,/u,buf,size,1,1)", 109},
        {39, [&](TServerManagerOps &a) { return a.pfGetMotionWindowAsync(d, 1, n, 1); }, "A38(ctx,1,wrap,null)",
         nullptr},
        {40, [&](TServerManagerOps &a) { return a.pfSetMotionWindowAsync(d, 1, &m_tMd, n, 1); },
         "A39(ctx,1,md,wrap,null)", nullptr},
        {41, [&](TServerManagerOps &a) { return a.pfGetPrivacyMaskAsync(d, 2, n, 1); }, "A40(ctx,2,wrap,null)",
         nullptr},
        {42, [&](TServerManagerOps &a) { return a.pfSetPrivacyMaskAsync(d, 2, &m_tPm, n, 1); },
         "A41(ctx,2,pm,wrap,null)", nullptr},
        {43, [&](TServerManagerOps &a) { return a.pfSetParameterPrefix(d, "pre"); }, "A44(ctx,pre)", nullptr},
        {44, [&](TServerManagerOps &a) { return a.pfGetParameter(d, "system_updateinterval", b, sz); },
         "A45(ctx,system_updateinterval,buf,size)", "B15(ctx,72,0)"},
        {45, [&](TServerManagerOps &a) { return a.pfSetParameter(d, "system_updateinterval", "v", 1); },
         "A46(ctx,system_updateinterval,v,1)", "B16(ctx,v,72,0)"},
        {46, [&](TServerManagerOps &a) { return a.pfListParameterNames(d, "pre", b, sz); }, "A47(ctx,pre,buf,size)",
         nullptr},
        {47, [&](TServerManagerOps &a) { return a.pfReadHttpData(d, r, b, sz); }, "A21(req,buf,size)", nullptr},
        {48, [&](TServerManagerOps &a) { return a.pfReadHttpDataAsync(d, r, b, sz, n); }, "A37(req,buf,size,wrap)",
         nullptr},
        {49, [&](TServerManagerOps &a) { return a.pfCloseHttpRequest(d, r); }, "A42(req)", ""},
        {50, [&](TServerManagerOps &a) { return a.pfCancelHttpRequest(d, r); }, "A43(req)", nullptr},
        {51, [&](TServerManagerOps &a) { return a.pfSendHttpCommandReadEx(c, &m_tProp2, "/u", 0, b, sz, 45000); },
         "A48(agent,prop2,/u,0,buf,size,45000)", ""},
        {52, [&](TServerManagerOps &a) { return a.pfSendHttpsCommand(d, "/u", 1); }, "A49(ctx,/u,1)", nullptr},
        {53, [&](TServerManagerOps &a) { return a.pfSendHttpsCommandRead(d, "/u", 0, b, sz, pr); },
         "A50(ctx,/u,0,buf,size,&req)", nullptr},
        {54, [&](TServerManagerOps &a) { return a.pfSendHttpsCommandAsync(d, "/u", 1, n, pr); },
         "A51(ctx,/u,1,wrap,&req)", nullptr},
    };
    // Ties the table to the public one, so a new slot fails here until it has a row.
    ASSERT_EQ(sizeof(k) / sizeof(k[0]), SM_OPS_SLOT_COUNT);
    for (const Row &row : k) {
        SCOPED_TRACE("slot " + std::to_string(row.iSlot));
        // Clears what the row before left behind. A stale g_ptWrap would make a call without a
        // completion look as if it had one.
        g_strLog.clear();
        g_ptWrap = nullptr;
        g_scReturn = S_OK;
        SCODE sc = row.fn(m_tCur);
        // For a slot that isn't supported the log must also be empty, so the refusal comes without
        // touching the driver.
        EXPECT_EQ(g_strLog, row.pszCurrent ? row.pszCurrent : "");
        EXPECT_EQ(sc, row.pszCurrent ? S_OK : ERR_NOT_SUPPORTED);
        if (g_ptWrap != nullptr) {
            // The driver's completion reaches the caller with the public handle.
            int iBefore = m_tSeen.iCalls;
            // The record as the driver would fill it, with its own context as the device and the
            // wrapper as the context. The code 0x80070042 and the value 77 must come through
            // unchanged, while the handle and the context are exchanged for the caller's.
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
            // The same row again, now with recorders that refuse. The caller must get the driver's
            // code as it is.
            EXPECT_EQ(row.fn(m_tCur), 0x80080001u);
        }
        // The older adapter reads the values behind the pointers, so it starts from known sizes
        // and states whatever the first run did to them.
        ResetArgs();
        g_strLog.clear();
        g_scReturn = S_OK;
        // The older calls run on a handle of generation 3. It goes back to 0 afterwards, so that
        // the next row's current call starts as this one did.
        m_pd->iGeneration = 3;
        sc = row.fn(m_tOld);
        m_pd->iGeneration = 0;
        // The older create and release change the handle's context, for example to 0x5a, and the
        // next rows expect to log "ctx" again.
        m_pd->pvCtx = &m_iCtx;
        EXPECT_EQ(g_strLog, row.pszOlder ? row.pszOlder : "");
        EXPECT_EQ(sc, row.pszOlder ? S_OK : ERR_NOT_SUPPORTED);
        if (row.iEvent != 0) {
            // The driver's event for the call reaches the caller's record.
            ASSERT_EQ(m_pd->aptNotify[row.iEvent - SM_EVENT_BASE], &m_tNotify);
            int iBefore = m_tSeen.iCalls;
            // A refused log-in, reported as the event's sub-code, must reach the caller as
            // SM_E_AUTH.
            ServerManager_OnDeviceCGIEvent((TDeviceCGIContext *)&m_iCtx, m_pd, (uint32_t)row.iEvent, DCGI_SUB_REFUSED,
                                           nullptr);
            EXPECT_EQ(m_tSeen.iCalls, iBefore + 1);
            EXPECT_EQ(m_tSeen.pvDevice, (void *)d);
            EXPECT_EQ(m_tSeen.sc, SM_E_AUTH);
            // The reply buffer of a serial read is gone once its event has come. Slot 32 has to
            // give it back before slot 33 can start, since one read may be pending at a time.
            EXPECT_EQ(m_pd->pszTempReply, nullptr);
            // Slots 37 and 38 share event 109. Clearing the entry makes the second of them show
            // that it stores the record itself.
            m_pd->aptNotify[row.iEvent - SM_EVENT_BASE] = nullptr;
        }
    }
}

// What the older adapter converts on the way to the driver and back.
TEST_F(ApiAdapterTest, OlderAdapterConvertsValuesStatesWindowsAndNames)
{
    // Calls the older adapter's slots one by one and looks at the converted results and not at the
    // log. The driver's fixed answers come from MakeFakeOlderOps.
    TServerManagerDevice *d = m_pd;
    d->iGeneration = 3;
    uint32_t dwLen = sizeof(m_szBuf);
    EXPECT_EQ(m_tOld.pfGetParameter(d, "system_updateinterval", m_szBuf, &dwLen), S_OK);
    // The driver answered "YES". For this parameter the adapter turns that into "3600", and the
    // length comes back as 4 without the terminator.
    EXPECT_STREQ(m_szBuf, "3600");
    EXPECT_EQ(dwLen, 4u);
    dwLen = 3;  // the value never exceeds the caller's buffer
    // Room for 3 bytes takes two characters and the terminator, and the code tells the caller that
    // the value was cut.
    EXPECT_EQ(m_tOld.pfGetParameter(d, "system_updateinterval", m_szBuf, &dwLen), SC_E_CUT);
    EXPECT_STREQ(m_szBuf, "36");
    g_strLog.clear();
    EXPECT_EQ(m_tOld.pfGetParameter(d, "no_such_name_at_all", m_szBuf, &dwLen), SM_E_UNKNOWN_NAME);
    // The name is looked up before the driver is asked, so an unknown one makes no call.
    EXPECT_EQ(g_strLog, "");

    int32_t aiStates[8] = {};
    uint32_t dwCount = 8;  // four converted, the count says how many are set
    EXPECT_EQ(m_tOld.pfGetDIStatus(d, aiStates, &dwCount), S_OK);
    // The count is the number of states that are set and not the number of entries written. Here
    // the third entry is 0, yet the fourth still holds a state.
    EXPECT_EQ(dwCount, 3u);
    EXPECT_EQ(aiStates[0], 2);
    EXPECT_EQ(aiStates[1], 1);
    EXPECT_EQ(aiStates[2], 0);
    EXPECT_EQ(aiStates[3], 1);

    EXPECT_EQ(m_tOld.pfGetModelName(d, m_szBuf, 6), S_OK);
    // A size of 6 keeps five characters of "IP3121-V2.01" and the terminator.
    EXPECT_STREQ(m_szBuf, "IP312");

    TMDInfo tMd = {};
    EXPECT_EQ(m_tOld.pfGetMotionWindow(d, 0, &tMd), S_OK);
    EXPECT_STREQ(tMd.atWindow[0].szName, "door");
    EXPECT_EQ(tMd.atWindow[0].iLeft, 5);
    // The two structures name this field differently, iObjectSize in the driver and iObjSize in
    // the public one. The enable flag differs in the same way.
    EXPECT_EQ(tMd.atWindow[0].iObjSize, 30);
    EXPECT_EQ(tMd.atWindow[0].iEnable, 1);
    EXPECT_STREQ(tMd.atWindow[1].szName, "gate");

    // One serial read at a time; a refused start gives its buffer back.
    const TServerManagerNotify *n = &m_tNotify;
    EXPECT_EQ(m_tOld.pfUartReadAsync(d, 1, 32, 0, 100, n, 0), S_OK);
    // The started read keeps its reply buffer in the handle until event 105 arrives.
    char *pszHeld = d->pszTempReply;
    ASSERT_NE(pszHeld, nullptr);
    g_strLog.clear();
    // While that buffer is held, another read or write-and-read is turned away before the driver
    // is called. The buffer must stay the same one, since the pending read still writes to it.
    EXPECT_EQ(m_tOld.pfUartReadAsync(d, 1, 32, 0, 100, n, 0), (SCODE)0xFFFFFFFFu);
    EXPECT_EQ(m_tOld.pfUartWriteReadAsync(d, 1, m_abyData, 0, 32, 0, 100, n, 0), (SCODE)0xFFFFFFFFu);
    EXPECT_EQ(g_strLog, "");
    EXPECT_EQ(d->pszTempReply, pszHeld);
    // Plays the driver's part: the reply is written into the held buffer and the event then gives
    // its length, 2. The device handle alone routes the event, as the driver context is null here.
    std::strcpy(d->pszTempReply, "rx");
    ServerManager_OnDeviceCGIEvent(nullptr, d, 105, DCGI_SUB_OK, (void *)2);
    EXPECT_EQ(m_tSeen.sc, S_OK);
    EXPECT_EQ(d->pszTempReply, nullptr);
    g_scReturn = 0x80060303u;
    EXPECT_EQ(m_tOld.pfUartReadAsync(d, 1, 32, 0, 100, n, 0), 0x80060303u);
    // The start failed, so no event will come to give the buffer back. If it stayed, the next read
    // would be turned away.
    EXPECT_EQ(d->pszTempReply, nullptr);
    // The recorders share this code with the tests that follow.
    g_scReturn = S_OK;
}

TEST(ApiOlderSide, StatesValuesAndEventRouter)
{
    int32_t aiRaw[4];
    // Five states go in but the driver has four outputs, so the last one is dropped. The unknown 7
    // turns into 0, the raw value for no state.
    const int32_t aiOut[] = {2, 1, 0, 7, 1};
    EXPECT_EQ(ServerManager_StatesToDeviceCGI(aiOut, 5, aiRaw), 4u);
    EXPECT_EQ(aiRaw[0], 300);
    EXPECT_EQ(aiRaw[1], 301);
    EXPECT_EQ(aiRaw[2], 0);
    EXPECT_EQ(aiRaw[3], 0);

    // A count of 8 converts four; an unknown raw value is no state on every path.
    const int32_t aiIn[4] = {301, 0, 300, 5};
    // The nines show which entries are written. Entry 4 still holds one afterwards, although the
    // count allowed eight.
    int32_t aiStates[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    uint32_t dwCount = 8;
    ServerManager_StatesFromDeviceCGI(aiIn, aiStates, &dwCount);
    // Two of the four raw values are known, 301 and 300, and the count reports those.
    EXPECT_EQ(dwCount, 2u);
    EXPECT_EQ(aiStates[0], 1);
    EXPECT_EQ(aiStates[2], 2);
    EXPECT_EQ(aiStates[3], 0);
    EXPECT_EQ(aiStates[4], 9);
    // With no room given, nothing may be counted either.
    dwCount = 0;
    ServerManager_StatesFromDeviceCGI(aiIn, aiStates, &dwCount);
    EXPECT_EQ(dwCount, 0u);

    char sz[8];
    uint32_t dwLen = sizeof(sz);
    EXPECT_EQ(ServerManager_DeviceCGIValue(72, "YES", sz, &dwLen), S_OK);
    EXPECT_STREQ(sz, "3600");
    EXPECT_EQ(dwLen, 4u);
    // The length goes in as the room and comes out as the length of the value, so it has to be set
    // again before the next call.
    dwLen = sizeof(sz);
    EXPECT_EQ(ServerManager_DeviceCGIValue(72, "No", sz, &dwLen), S_OK);
    EXPECT_STREQ(sz, "0");
    dwLen = sizeof(sz);
    // Parameter 72 turns yes and no into "3600" and "0". The same "YES" under id 1 passes as it
    // is.
    EXPECT_EQ(ServerManager_DeviceCGIValue(1, "YES", sz, &dwLen), S_OK);
    EXPECT_STREQ(sz, "YES");
    dwLen = 4;
    EXPECT_EQ(ServerManager_DeviceCGIValue(1, "a-long-name", sz, &dwLen), SC_E_CUT);
    EXPECT_STREQ(sz, "a-l");
    // After a cut the length is that of the whole value, 11, and not of the three characters
    // stored, so the caller can see how much room was needed.
    EXPECT_EQ(dwLen, 11u);

    TServerManagerDevice *d = (TServerManagerDevice *)std::calloc(1, sizeof(TServerManagerDevice));
    d->dwMagic = SM_DEVICE_MAGIC;
    // Keeps a copy of the last completion and counts them. The count runs on through the test, so
    // the later checks rely on the number of events before them.
    struct Got {
        int n = 0;
        TServerManagerNotifyInfo t = {};
        int32_t aiStates[4] = {};
        static void On(TServerManagerNotifyInfo *p)
        {
            Got *g = (Got *)p->pvContext;
            g->n++;
            g->t = *p;
            // The states are copied during the callback, because the pointer need not stay good
            // after it. A value of 4 in uData1 marks a states event. Event 105 puts a length into
            // uData2, which must not be followed as a pointer.
            if (p->uData1 == 4 && p->uData2 != 0)
                std::memcpy(g->aiStates, (const void *)p->uData2, sizeof(g->aiStates));
        }
    } g;
    TServerManagerNotify tN = {Got::On, &g};
    d->aptNotify[3] = &tN;  // 103
    // The raw value 9 is no known state and should arrive as 0.
    const int32_t aiEvent[4] = {300, 301, 0, 9};
    ServerManager_OnDeviceCGIEvent(nullptr, d, 103, DCGI_SUB_OK, (void *)aiEvent);
    EXPECT_EQ(g.n, 1);
    EXPECT_EQ(g.t.hDevice, (void *)d);
    EXPECT_EQ(g.aiStates[0], 2);
    EXPECT_EQ(g.aiStates[1], 1);
    EXPECT_EQ(g.aiStates[3], 0);
    ServerManager_OnDeviceCGIEvent(nullptr, d, 103, DCGI_SUB_REFUSED, (void *)aiEvent);
    EXPECT_EQ(g.t.scResult, SM_E_AUTH);
    // This entry held 2 from the event before. Reading 0 now shows that a refused event delivers
    // four cleared states and not the driver's data.
    EXPECT_EQ(g.aiStates[0], 0);
    // A failed upload and a sub-code the table does not know are failures.
    ServerManager_OnDeviceCGIEvent(nullptr, d, 103, DCGI_SUB_PUT_FAILED, nullptr);
    EXPECT_EQ(g.t.scResult, SM_E_CONFIG_TRANSFER);
    ServerManager_OnDeviceCGIEvent(nullptr, d, 103, 299, nullptr);
    EXPECT_EQ(g.t.scResult, SM_E_REQUEST);

    d->aptNotify[5] = &tN;  // 105: the reply buffer goes to the caller, then away
    // The router takes this buffer over, so the test doesn't free it.
    d->pszTempReply = (char *)std::calloc(16, 1);
    std::strcpy(d->pszTempReply, "abc");
    ServerManager_OnDeviceCGIEvent(nullptr, d, 105, DCGI_SUB_OK, (void *)3);
    // Four states events came before this one: one that succeeded and three that failed.
    EXPECT_EQ(g.n, 5);
    EXPECT_EQ(g.t.uData2, 3u);
    EXPECT_EQ(d->pszTempReply, nullptr);
    d->aptNotify[10] = &tN;  // 110 is never routed
    ServerManager_OnDeviceCGIEvent(nullptr, d, 110, DCGI_SUB_OK, nullptr);
    // An event number far outside the table must be dropped before it is used as an index.
    ServerManager_OnDeviceCGIEvent(nullptr, d, 611, DCGI_SUB_OK, nullptr);
    EXPECT_EQ(g.n, 5);
    std::free(d);
}

// The wide older probe asks the driver itself, with the POST flag, and
// widens the name; a device that answers is not an older one.
TEST_F(ApiAdapterTest, WideOlderProbe)
{
    // The probe works through the older adapter's real slots, with the recording driver table
    // below them.
    m_c.ptDCAdapter = &m_tOld;
    g_mapNames[(const void *)0x5a] = "new";
    for (bool bAnswers : {false, true}) {
        SCOPED_TRACE(bAnswers ? "answers" : "silent");
        // Starts without a driver device, so the probe has to create one and the log shows 0x5a as
        // "new".
        m_pd->pvCtx = nullptr;
        g_strReply = bAnswers ? "capability_api_httpversion='1'" : "";
        g_strLog.clear();
        // The first character is preset so that the answering case shows the name being cleared.
        wchar_t awsz[8] = {L'x'};
        SCODE sc = ServerManager_ProbeDeviceCGIW(m_pd, awsz, 8);
        // The order expected is create, log in, read the firmware version, look up the model and
        // then ask for the capability. The log-in's last argument is 0 here and 1 in the
        // asynchronous slot 4. Both "?" marks are the probe's own buffer and size.
        std::string strWant = "B3(pool,cell)B6(new,h,u,p,null,8080,0,5000,event,dev,1,0)B8(new,buf256)"
                              "B9(new,IP3121-V2.01)B26(new,/cgi-bin/admin/getparam.cgi?capability,?,?,1,0)";
        // A device that answers the capability request isn't kept: its driver device is released
        // and the context goes back to null.
        EXPECT_EQ(g_strLog, strWant + (bAnswers ? "B5(new)" : ""));
        EXPECT_EQ(sc, bAnswers ? SM_E_NOT_THIS_DRIVER : S_OK);
        // Eight wide characters hold seven of the name and the terminating zero.
        EXPECT_EQ(std::wstring(awsz), bAnswers ? L"" : L"IP3121-");
        EXPECT_EQ(m_pd->pvCtx, bAnswers ? nullptr : (void *)0x5a);
    }
    g_strReply.clear();
    m_pd->pvCtx = &m_iCtx;
}

// --- Probe decisions over fake adapters ---

struct Script {
    // A Script left at its defaults succeeds in each step but gives no model name. Rows can
    // therefore stop early in their braces: {ERR_OUT_OF_MEMORY} sets the create code alone.
    SCODE scCreate = S_OK;
    SCODE scLogin = S_OK;  // older: slot 4
    SCODE scModel = S_OK;  // slot 8
    const char *pszModel = "";
    bool bCapability = false;  // slot 21/53 answer non-empty
};
// The answers of the current and the older side, copied from the row before an open runs.
Script g_tCur, g_tOld;
// One letter per step: C or O when a device is created on the current or the older side, r when
// one is released, and p or g when the older driver is asked directly with or without the POST
// flag.
std::string g_strProbes;
// Tells the two sides apart, since both use the same fake functions. It has to be set before an
// open, or current calls would be answered from the older script.
const TServerManagerOps *g_ptCurOps = nullptr;

// The side follows from the adapter the handle points to at the time of the call, so the code
// under test must set ptAdapter before it uses a slot.
const Script &Of(TServerManagerDevice *d)
{
    return d->ptAdapter == g_ptCurOps ? g_tCur : g_tOld;
}
char Tag(TServerManagerDevice *d)
{
    return d->ptAdapter == g_ptCurOps ? 'C' : 'O';
}

// The letter is added before the result is known. A create that fails shows as a letter without an
// r after it, as in "CO", because there is nothing to release.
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
    // The letter is the same for both sides, and the create before it tells which device went
    // away.
    g_strProbes += "r";
    return S_OK;
}
SCODE FakeSetEx(TServerManagerDevice *, int32_t, const char *)
{
    return S_OK;
}
// Writes the name even when the code is a failure, so a caller that forgets to clear its buffer
// would hand out a name that doesn't count.
SCODE FakeModel(TServerManagerDevice *d, char *psz, uint32_t n)
{
    std::snprintf(psz, n, "%s", Of(d).pszModel);
    return Of(d).scModel;
}
// Answers the capability request over plain HTTP and over HTTPS alike.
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
    // Without a completion record this is the blocking log-in and returns the scripted code
    // itself.
    if (n == nullptr)
        return Of(d).scLogin;
    TServerManagerNotifyInfo t = {d, n->pvContext, Of(d).scLogin, 0, 0};
    // The completion runs before the start returns, so the code under test must have its state
    // ready before it makes this call. The scripted code travels in the record, and the start
    // itself reports S_OK.
    n->pfNotify(&t);
    return S_OK;
}
SCODE FakeOpenAsync(TServerManagerDevice *d, const TServerManagerNotify *n)
{
    // The current side's open gives the model name as a pointer in uData1, with scModel as the
    // result.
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

// The log-in used by the older by-firmware open, which takes no completion record.
SCODE FakeLoginEx(TServerManagerDevice *d)
{
    return Of(d).scLogin;
}
// The older driver's own send-and-read, which the wide probes ask directly.
SCODE FakeDriverRead(TDeviceCGIContext *, const char *, char *psz, int32_t *pn, int32_t bPost, int32_t)
{
    // The letter records the method flag, so the wide rows also check that the request went out
    // with it set.
    g_strProbes += bPost ? "p" : "g";
    if (!g_tOld.bCapability)
        return 0x80060303u;
    std::snprintf(psz, (size_t)*pn, "capability_api_httpversion='1'");
    return S_OK;
}

TServerManagerOps FakeAdapter()
{
    // Slots that aren't set stay null, so a probe that used another one would crash here and not
    // pass unnoticed.
    TServerManagerOps t = {};
    t.pfConnectEx = FakeLoginEx;
    t.pfGetModelNameByFirmware = FakeModel;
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

// Opens a fresh handle per row with the blocking call and checks the result from several sides:
// the code, the order of probes, the generation and what is left in the handle.
TEST(ApiProbeTest, DecisionTable)
{
    const SCODE kNotMine = 0x80070083u;  // the current driver's model read: 404
    // In the second row the current side is created, its model read gives the 404 code, it is
    // released and the older side answers "QS2100", which is generation 4 and probes "CrO". In the
    // third, 0x80070042 means the device wasn't reached, so the older side isn't tried. Over SSL
    // the older side isn't tried in either order. A row with "OrC" shows the older driver
    // succeeding but the capability answer sending the open on to the current one.
    const struct {
        int bOlderFirst, bSsl;
        Script cur, old;
        SCODE sc;
        // The handle starts with -9, so that value in a row means the open left the generation
        // alone.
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
    // Set before the first open, because the fakes compare a handle's adapter with this address.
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
        // The fill makes sure that the empty name checked below was written by the open and wasn't
        // there before.
        std::memset(szModel, 'z', sizeof(szModel));
        EXPECT_EQ(ServerManager_OpenDeviceBlock(d, szModel, sizeof(szModel)), r.sc);
        EXPECT_EQ(g_strProbes, r.pszProbes);
        EXPECT_EQ(d->iGeneration, r.iGen);
        EXPECT_EQ(d->bOpened, r.sc == S_OK ? 1 : 0);
        // A failed open must not leave a driver device behind, and a successful one must keep it.
        EXPECT_EQ(d->pvCtx != nullptr, r.sc == S_OK);
        if (r.sc == SM_E_NOT_THIS_DRIVER) {
            EXPECT_EQ(szModel[0], '\0');
        }
        // The context points to a global, so freeing the handle is enough.
        std::free(d);
    }

    // Opening an opened handle again gives back the first driver device first.
    TServerManagerDevice *d = (TServerManagerDevice *)std::calloc(1, sizeof(TServerManagerDevice));
    d->dwMagic = SM_DEVICE_MAGIC;
    d->ptController = &c;
    // The same script serves both opens. The log is cleared between them, so "rC" belongs to the
    // second alone.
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
    // SSL rules the older side out, so the null current adapter decides the code although
    // ptDCAdapter is still set.
    d->tProp.bUseSSL = 1;
    EXPECT_EQ(ServerManager_OpenDeviceBlock(d, szModel, sizeof(szModel)), SM_E_NO_CURRENT_ADAPTER);
    std::free(d);
}

// The wide opens: the same two orders, but the second probe runs whatever
// the first one's code (no early stop when unreachable), the current
// driver's name goes through a 32-byte buffer and both are widened.
TEST(ApiProbeTest, WideOpens)
{
    const SCODE kNotMine = 0x80070083u;
    // The second row shows the difference from the narrow open: after 0x80070042 the narrow one
    // stops with "Cr", while this one goes on to the older side and gives "CrOp". In "CrOpr" the
    // older side's capability answer makes the open release it again, and the code of the first
    // probe, SM_E_AUTH, is returned.
    const struct {
        int bOlderFirst, bSsl, bByFirmware;
        Script cur, old;
        SCODE sc;
        int32_t iGen;
        const char *pszProbes;
        const wchar_t *pwszModel;
    } k[] = {
        {0, 0, 0, {S_OK, S_OK, S_OK, "CAM1000-VVTK", true}, {}, S_OK, 0, "C", L"CAM1000-VVTK"},
        {0, 0, 0, {S_OK, S_OK, 0x80070042u}, {S_OK, S_OK, S_OK, "QS2100", false}, S_OK, 4, "CrOp", L"QS2100"},
        // Over SSL the older driver, which would send the password in clear, is never tried.
        {0, 1, 0, {S_OK, S_OK, kNotMine}, {S_OK, S_OK, S_OK, "QS2100", false}, SM_E_NOT_THIS_DRIVER, -9, "Cr", L""},
        {0, 0, 0, {S_OK, S_OK, 0x80070082u}, {S_OK, S_OK, S_OK, "QS2100", true}, SM_E_AUTH, -9, "CrOpr", L""},
        {0, 0, 0, {S_OK, S_OK, kNotMine}, {S_OK, 0x80060999u}, 0x80060999u, -9, "CrOr", L""},
        {0,
         0,
         0,
         {S_OK, S_OK, S_OK, "QS5100", false},
         {S_OK, S_OK, S_OK, "QS5100", false},
         S_OK,
         -1,
         "CrOp",
         L"QS5100"},
        {1, 0, 0, {}, {S_OK, S_OK, S_OK, "QS7100", false}, S_OK, 1, "Op", L"QS7100"},
        {1, 0, 0, {S_OK, S_OK, S_OK, "CAM1000", true}, {S_OK, 0x80040205u}, S_OK, 0, "OrC", L"CAM1000"},
        {1, 1, 0, {S_OK, S_OK, S_OK, "CAM1000", true}, {S_OK, S_OK, S_OK, "QS7100", false}, S_OK, 0, "C", L"CAM1000"},
        {1, 0, 0, {S_OK, S_OK, kNotMine}, {S_OK, 0x80060301u}, SM_E_AUTH, -9, "OrCr", L""},
        // By firmware: the log-in variant, and the current name from the firmware version.
        {0, 0, 1, {S_OK, S_OK, 0x80060308u}, {S_OK, S_OK, S_OK, "QS3100", false}, S_OK, 3, "CrOp", L"QS3100"},
        {1, 0, 1, {S_OK, S_OK, S_OK, "CAM1000", false}, {S_OK, 0x80040205u}, S_OK, 0, "OrC", L"CAM1000"},
    };
    static TServerManagerOps tCur, tOld;
    // The wide probe of the older side asks the driver table directly, so the controller needs one
    // here. Its read slot is the only one filled.
    static TDeviceCGIOps tDriver;
    tCur = FakeAdapter();
    tOld = FakeAdapter();
    tDriver = {};
    tDriver.pfSendHttpCommandRead = FakeDriverRead;
    g_ptCurOps = &tCur;
    TServerController c = {};
    c.dwMagic = SM_CONTROLLER_MAGIC;
    c.ptSCAdapter = &tCur;
    c.ptDCAdapter = &tOld;
    c.ptDCOps = &tDriver;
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
        wchar_t awsz[64];
        std::wmemset(awsz, L'z', 64);
        // Ends the filled buffer, so that building a string from it stays inside even if the open
        // wrote nothing.
        awsz[63] = L'\0';
        // Both calls share the table. The flag picks the variant that logs in through slot 6 and
        // takes the current name from the firmware version.
        SCODE sc = r.bByFirmware ? ServerManager_OpenDeviceByFirmwareBlockW(d, awsz, 64)
                                 : ServerManager_OpenDeviceBlockW(d, awsz, 64);
        EXPECT_EQ(sc, r.sc);
        EXPECT_EQ(g_strProbes, r.pszProbes);
        EXPECT_EQ(d->iGeneration, r.iGen);
        EXPECT_EQ(d->bOpened, r.sc == S_OK ? 1 : 0);
        // The name is compared after success only, so the empty names in the failing rows aren't
        // checked.
        if (r.sc == S_OK) {
            EXPECT_EQ(std::wstring(awsz), r.pwszModel);
        }
        std::free(d);
    }

    // The caller's size bounds the widened name, its zero included.
    TServerManagerDevice *d = (TServerManagerDevice *)std::calloc(1, sizeof(TServerManagerDevice));
    d->dwMagic = SM_DEVICE_MAGIC;
    d->ptController = &c;
    g_tCur = {S_OK, S_OK, S_OK, "CAM1000", true};
    wchar_t awsz[8] = {L'z', L'z', L'z', L'z', L'z', L'z', L'z', L'z'};
    ASSERT_EQ(ServerManager_OpenDeviceBlockW(d, awsz, 4), S_OK);
    // A size of 4 gives three characters and the zero, and the mark behind them must survive.
    EXPECT_EQ(std::wstring(awsz), L"CAM");
    EXPECT_EQ(awsz[4], L'z');
    EXPECT_EQ(ServerManager_OpenDeviceBlockW(d, nullptr, 4), ERR_INVALID_ARG);
    std::free(d);
}

}  // namespace

namespace {

// The caller's side of an asynchronous open. The name is copied during the callback because uData1
// is a pointer that need not outlast it, and a null pointer becomes an empty string.
struct AsyncSeen {
    std::atomic<int> n{0};
    SCODE sc = 0;
    std::string strModel;
    static void On(TServerManagerNotifyInfo *p)
    {
        AsyncSeen *a = (AsyncSeen *)p->pvContext;
        a->sc = p->scResult;
        a->strModel = p->uData1 ? (const char *)p->uData1 : "";
        // Counted last, so the waiting test finds the code and the name in place once it sees the
        // count.
        a->n++;
    }
};

// Checks that the asynchronous open tries the two sides in the same order as the blocking one. The
// fakes complete inside the start call, so one probe's completion can lead straight into the next
// probe.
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
        // S_OK here says that the open was started. The rows that fail expect it as well and get
        // their code through the completion.
        ASSERT_EQ(ServerManager_OpenDevice(d, &tN), S_OK);
        // The record and the handle are local to this round, so the test has to see the completion
        // before they go away.
        nxtest::PollUntil([&] { return a.n.load() != 0; }, 2000, 1);
        // A second completion for one open would be an error too, so the count must be exactly 1.
        ASSERT_EQ(a.n.load(), 1);
        EXPECT_EQ(a.sc, r.sc);
        EXPECT_EQ(g_strProbes, r.pszProbes);
        EXPECT_EQ(d->iGeneration, r.iGen);
        EXPECT_EQ(d->bOpened, r.sc == S_OK ? 1 : 0);
        std::free(d);
    }
}

}  // namespace
