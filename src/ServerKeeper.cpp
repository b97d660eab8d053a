// The device keeper's life: creation from a connection record, the
// connection loop with its questions, the flags of the pages, destruction.
#include "ServerKeeper.h"

#include <arpa/inet.h>
#include <string.h>
#include <wx/intl.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "DlgAuth.h"
#include "KeeperPrompt.h"
#include "NX2Utility.h"
#include "SimpleDebug.h"
#include "oslayer/OSClock.h"
#include "oslayer/OSUtil.h"

namespace {

const char *const kProbeCgi = "/cgi-bin/sysinfo.cgi";
const uint32_t kProbeLimit = 129;  // attempts, within the probe budget
const uint32_t kReplySize = 1024u * 1024u;
const unsigned kPasswordDialogs = 3;

// Guards g_tSettings and g_bSettingsSet together, so that a reader never sees the flag without its
// values.
std::mutex g_mtxSettings;
TServerKeeperSettings g_tSettings;
bool g_bSettingsSet = false;
std::atomic<IKeeperPrompt *> g_pDefaultPrompt{nullptr};

void Defaults(TServerKeeperSettings *pt)
{
    pt->dwDeviceTimeoutMs = 45000;
    pt->dwProbeAttemptMs = 5000;
    pt->dwProbeBudgetMs = 60000;
    pt->dwProbePauseMs = 1000;
    pt->dwAddressPingMs = 500;
    pt->dwRefetchPauseMs = 1000;
    pt->dwCapabilityReplySize = 1024;
}

}  // namespace

// Hands out a copy made under the lock; a caller works on that snapshot even if the settings
// change meanwhile.
void CServerKeeper::GetSettings(TServerKeeperSettings *ptOut)
{
    if (ptOut == nullptr)
        return;
    std::lock_guard<std::mutex> lock(g_mtxSettings);
    if (g_bSettingsSet)
        *ptOut = g_tSettings;
    else
        Defaults(ptOut);
}

// Null drops the override, and GetSettings goes back to the built-in defaults.
void CServerKeeper::SetSettings(const TServerKeeperSettings *ptIn)
{
    std::lock_guard<std::mutex> lock(g_mtxSettings);
    g_bSettingsSet = ptIn != nullptr;
    if (ptIn != nullptr)
        g_tSettings = *ptIn;
}

// Read once by the constructor, so it affects only keepers created afterwards. The prompt is not
// owned and must outlive the keepers that use it.
void CServerKeeper::SetDefaultPrompt(IKeeperPrompt *pPrompt)
{
    g_pDefaultPrompt = pPrompt;
}

void CServerKeeper::SetPrompt(IKeeperPrompt *pPrompt)
{
    m_pPrompt = pPrompt;
}

// Building from the raw wide characters gives strOut a buffer of its own, even where wxString
// shares one between copies.
void CServerKeeper::CopyString(wxString &strOut, const wxString &str)
{
    strOut = wxString(str.wc_str());
}

// The password is left empty by the clearing: the first attempt goes without one, and a refusal by
// the device brings up the question in Connect. dwIPAddress is in network order, as s_addr
// expects.
CServerKeeper::CServerKeeper(const TServerKeeperConnInfo &tInfo)
{
    std::memset(&m_params, 0, sizeof m_params);
    std::memset(&m_savedParams, 0, sizeof m_savedParams);
    m_params.dwHTTPPort = tInfo.dwHTTPPort;
    struct in_addr tAddr;
    tAddr.s_addr = tInfo.dwIPAddress;
    inet_ntop(AF_INET, &tAddr, m_params.szIPAddress, sizeof m_params.szIPAddress);
    OSString_Copy(m_params.szUserName, tInfo.szUserName, sizeof m_params.szUserName);
    m_hServerController = tInfo.hServerController;
    m_hSchedulerAgent = tInfo.hSchedulerAgent;
    m_pPrompt = g_pDefaultPrompt;
}

// explicit_bzero is used because a plain memset on memory about to be freed may be optimised away,
// leaving the password behind.
void CServerKeeper::Wipe()
{
    explicit_bzero(&m_params, sizeof m_params);
    explicit_bzero(&m_savedParams, sizeof m_savedParams);
    WipeWxString(m_strPassword);
}

CServerKeeper::~CServerKeeper()
{
    if (m_hDevice != nullptr)
        ServerManager_DeleteDevice(&m_hDevice);
    ReleaseDDNSPair();
    Wipe();
}

// Either returns a keeper that is connected and loaded, or null with everything undone; the caller
// owns the result.
CServerKeeper *CServerKeeper::CreateAndConnect(TServerKeeperConnInfo &tInfo)
{
    if (tInfo.pbyMAC == nullptr)
        return nullptr;
    CServerKeeper *p = new (std::nothrow) CServerKeeper(tInfo);
    if (p == nullptr)
        return nullptr;
    // Copied before Connect, whose password question shows the MAC address in its title.
    std::memcpy(p->m_params.abyMAC, tInfo.pbyMAC, sizeof p->m_params.abyMAC);
    SCODE sc = ServerManager_CreateDevice(tInfo.hServerController, &p->m_hDevice);
    if (sc == S_OK) {
        p->m_params.iMobileStreamMode = tInfo.iMobileStreamMode;
        p->m_params.wModelFlags = tInfo.wModelFlags;
        p->m_params.wDeviceFlags = tInfo.wDeviceFlags;
        // With 1 tolerated, the first refused request already asks the person: the count becomes
        // 1, which is not below 1.
        sc = p->Connect(1);
        if (sc == S_OK)
            sc = p->LoadWhileBusy();
    }
    if (sc != S_OK) {
        delete p;  // deletes the device handle too
        return nullptr;
    }
    return p;
}

int CServerKeeper::CreateForDevice(TServerController *hServerController, const TNWKeeperDRMServerInfo *ptDevice,
                                   CServerKeeper **ppKeeper)
{
    if (ppKeeper == nullptr)
        return -1;
    *ppKeeper = nullptr;
    TServerKeeperConnInfo tInfo;
    std::memset(&tInfo, 0, sizeof tInfo);
    if (FillServerKeeperConnInfo(hServerController, ptDevice, &tInfo) != 0)
        return -1;
    *ppKeeper = CreateAndConnect(tInfo);
    return *ppKeeper != nullptr ? 0 : -1;
}

// --- Connection ---

SCODE CServerKeeper::RunWhileBusy(const std::function<SCODE()> &fnStep)
{
    // The blocking request runs on a thread of its own, so the busy notice
    // (and every window under it) keeps painting and can be given up from.
    std::atomic<bool> bDone{false};
    // Plain, not atomic: the thread writes it and it is read only after the join.
    SCODE sc = S_OK;
    std::thread t([&]() {
        sc = fnStep();
        bDone.store(true, std::memory_order_release);
    });
    // Giving up does not end this loop, it only raises m_bGiveUp. The step must notice the flag or
    // finish by itself, because the thread holds references to these locals and has to be joined.
    while (!bDone.load(std::memory_order_acquire)) {
        if (m_pPrompt != nullptr && !m_pPrompt->PulseBusy(wxString()))
            m_bGiveUp.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    t.join();
    return sc;
}

SCODE CServerKeeper::LoadWhileBusy()
{
    // A whole configuration is many requests: on the GUI thread alone every
    // window would stop painting until the slowest reply.
    std::unique_ptr<CDlgPrompt> pOwnPrompt;
    // Without a prompt a temporary one is lent for this call; the pointer is reset to null at the
    // end, before the temporary is destroyed.
    if (m_pPrompt == nullptr) {
        pOwnPrompt.reset(new CDlgPrompt);
        m_pPrompt = pOwnPrompt.get();
    }
    m_bGiveUp.store(false);
    m_pPrompt->BeginBusy(_("Loading information from the device, please wait for a few seconds"));
    SCODE sc = RunWhileBusy([this]() { return LoadInfoFromServer(); });
    // A Cancel pressed during the last wait counts too.
    if (!m_pPrompt->PulseBusy(wxString()))
        m_bGiveUp.store(true);
    m_pPrompt->EndBusy();
    // A cancel wins over the load's own result, even a success, and shows no failure message.
    if (m_bGiveUp.load())
        sc = ERR_KEEPER_CONNECT_ABORTED;
    else if (sc != S_OK)
        // The connection's failures have asked already; this one would end the command without a word.
        m_pPrompt->ShowMessage(_("Loading information from the device failed."), _("Nexaro 2"));
    if (pOwnPrompt)
        m_pPrompt = nullptr;
    return sc;
}

// Repeats a small request until the web server answers, the attempts or the budget run out, or the
// person gives up. If no attempt runs at all, the initial SM_E_CONNECT is returned. uReplySize
// must be at least 1.
SCODE CServerKeeper::Probe(const TDeviceProperty &tProp, char *pszReply, uint32_t uReplySize)
{
    TServerKeeperSettings tSet;
    GetSettings(&tSet);
    // A device whose web server is down costs the budget, not 129 full time-outs.
    TDeviceProperty tProbe = tProp;
    const uint64_t qwEnd = OSClock_GetMs() + tSet.dwProbeBudgetMs;
    SCODE sc = SM_E_CONNECT;
    // By default a silent device gets about 10 attempts: 5000 ms of waiting plus a 1000 ms pause,
    // within a budget of 60000 ms.
    for (uint32_t i = 0; i < kProbeLimit && !m_bGiveUp.load() && OSClock_GetMs() < qwEnd; ++i) {
        uint64_t qwLeft = OSClock_MsUntil(qwEnd);
        // The last attempt is cut to what remains: with 2000 ms left it gets 2000, not 5000. A
        // remainder of 0 becomes 1, so that no zero time-out is passed on.
        int32_t iAttemptMs = (int32_t)(qwLeft < tSet.dwProbeAttemptMs ? qwLeft : tSet.dwProbeAttemptMs);
        tProbe.iTimeout = iAttemptMs > 0 ? iAttemptMs : 1;
        NX_LOG("========== ServerManager_SendHttpCommandReadBlockEx ==========\n");
        // Set anew for each attempt because the call receives its address and may change it.
        uint32_t uSize = uReplySize - 1;
        sc = ServerManager_SendHttpCommandReadBlockEx(m_hServerController, &tProbe, kProbeCgi, 0, pszReply, &uSize,
                                                      tProbe.iTimeout);
        NX_LOG("scRet = [%d]\n", (int)sc);
        // A refused login or an unknown page also proves that the web server is up, which is all
        // the probe wants to know.
        if (sc == S_OK || sc == SM_E_AUTH || sc == SM_E_NOT_FOUND)
            break;
        // Pauses in 10 ms slices, so that a cancel or the end of the budget cuts it short.
        const uint64_t qwPauseEnd = OSClock_GetMs() + tSet.dwProbePauseMs;
        while (!m_bGiveUp.load() && OSClock_GetMs() < qwPauseEnd && OSClock_GetMs() < qwEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return sc;
}

// One probe and, if anything answered, one open. *pbFinal is set when asking the person to retry
// would not help: no memory, or properties that the library refused. The probe's other codes are
// not the verdict; the open's code replaces them.
SCODE CServerKeeper::ConnectAttempt(bool *pbFinal)
{
    *pbFinal = false;
    TServerKeeperSettings tSet;
    GetSettings(&tSet);
    TDeviceProperty tProp;
    std::memset(&tProp, 0, sizeof tProp);
    OSString_Copy(tProp.szHost, m_params.szIPAddress, sizeof tProp.szHost);
    OSString_Copy(tProp.szUser, m_params.szUserName, sizeof tProp.szUser);
    OSString_Copy(tProp.szPassword, m_params.szPassword, sizeof tProp.szPassword);
    tProp.iHttpPort = m_params.dwHTTPPort;
    tProp.iTimeout = (int32_t)tSet.dwDeviceTimeoutMs;
    CharToWxString(m_params.szIPAddress, m_strIPAddress);
    // The old text is wiped before the assignment, which might otherwise release its buffer with
    // the password still in it.
    WipeWxString(m_strPassword);
    CharToWxString(m_params.szPassword, m_strPassword);

    std::unique_ptr<char[]> pReply(new (std::nothrow) char[kReplySize]);
    if (!pReply) {
        explicit_bzero(&tProp, sizeof tProp);
        *pbFinal = true;
        return -1;
    }
    SCODE sc = RunWhileBusy([&]() { return Probe(tProp, pReply.get(), kReplySize); });
    if (sc == SM_E_CONNECT) {
        // Nothing answered within the probe's budget: an open would only wait
        // its own time-outs (minutes) for the same silence.
        NX_LOG("probe unanswered, scRet = [%d]\n", (int)sc);
    } else if (!m_bGiveUp.load()) {
        NX_LOG("========== ServerManager_SetDeviceProperty ==========\n");
        sc = ServerManager_SetDeviceProperty(m_hDevice, &tProp);
        if (sc != S_OK) {
            *pbFinal = true;
        } else {
            NX_LOG("========== ServerManager_OpenDeviceBlock ==========\n");
            sc = RunWhileBusy([this]() {
                return ServerManager_OpenDeviceBlock(m_hDevice, m_params.szModelName, sizeof m_params.szModelName);
            });
        }
    }
    // Holds the password in clear, so it is cleared on this path and on the early return above.
    explicit_bzero(&tProp, sizeof tProp);
    return sc;
}

// Repeats ConnectAttempt until it succeeds, fails for good or the person stops. uTolerated bounds
// the silent retries of SM_E_REQUEST only: with 3, two failures pass unasked and the third brings
// the question.
SCODE CServerKeeper::Connect(unsigned uTolerated)
{
    std::unique_ptr<CDlgPrompt> pOwnPrompt;
    if (m_pPrompt == nullptr) {
        pOwnPrompt.reset(new CDlgPrompt);
        m_pPrompt = pOwnPrompt.get();
    }
    SimpleDebug_SetLogName("ServerKeeper.log");
    NX_LOG("========== Start ==========\n");
    unsigned uDialogs = 0, uFailures = 0;
    SCODE sc;
    for (;;) {
        m_bGiveUp.store(false);
        bool bFinal = false;
        m_pPrompt->BeginBusy(_("Trying to connect to the device..."));
        sc = ConnectAttempt(&bFinal);
        m_pPrompt->EndBusy();
        // Tested before the result, so a cancel counts even if the attempt has just succeeded.
        if (m_bGiveUp.load()) {
            sc = ERR_KEEPER_CONNECT_ABORTED;
            break;
        }
        if (sc == S_OK || bFinal)
            break;
        if (sc == SM_E_AUTH) {
            // The first three refusals each open a dialog; a fourth shows the error and ends the
            // connection.
            if (uDialogs >= kPasswordDialogs) {
                m_pPrompt->ShowAuthenticationError();
                sc = ERR_KEEPER_CONNECT_ABORTED;
                break;
            }
            ++uDialogs;
            wxString strMac;
            GetMacAddressText(&strMac);
            wxString strTitle = wxString::Format("%s %s", _("Connecting to the device"), strMac);
            char szEntered[sizeof m_params.szPassword] = {};
            if (!m_pPrompt->AskPassword(strTitle, szEntered, sizeof szEntered)) {
                explicit_bzero(szEntered, sizeof szEntered);
                sc = ERR_KEEPER_CONNECT_ABORTED;
                break;
            }
            // Guarantees a terminated string whatever the prompt wrote.
            szEntered[sizeof szEntered - 1] = '\0';
            OSString_Copy(m_params.szPassword, szEntered, sizeof m_params.szPassword);
            explicit_bzero(szEntered, sizeof szEntered);
            continue;
        }
        bool bRetry;
        if (sc == SM_E_REQUEST) {
            NX_LOG("Connection failed, scRet = [%d]\n", (int)sc);
            if (++uFailures < uTolerated)
                continue;
            bRetry = m_pPrompt->AskYesNo(_("Connecting to the device failed.\nDo you want to try again?"),
                                         _("Connect failed"));
            if (bRetry)
                uFailures = 0;
        } else if (sc == SM_E_CONNECT) {
            NX_LOG("Connection timeout, scRet = [%d]\n", (int)sc);
            bRetry = m_pPrompt->AskYesNo(_("Connecting to the device timeout.\nDo you want to try again?"),
                                         _("Connect timeout"));
        } else {
            NX_LOG("Connection unKnown error, scRet = [%d]\n", (int)sc);
            bRetry = m_pPrompt->AskYesNo(_("Connecting to the device error.\nDo you want to try again?"),
                                         _("Connect error"));
        }
        // On "no" the code of the last failure is returned, not ERR_KEEPER_CONNECT_ABORTED.
        if (!bRetry)
            break;
        // Reached only after a "yes", which grants three fresh password dialogs; the silent
        // retries skip it.
        uDialogs = 0;
    }
    if (pOwnPrompt)
        m_pPrompt = nullptr;
    return sc;
}

// --- Flags ---

bool CServerKeeper::IsMobileAccessSupported() const
{
    const char *psz = m_params.szModelName;
    // The length test keeps psz[2] inside the text. The name is filled in by the open, so before a
    // connection it is empty and the answer is false.
    bool bMobileModel = (std::strlen(psz) >= 3 && psz[2] == '7') || std::strncmp(psz, "QM", 2) == 0;
    // Either brand flag overrides a matching model name.
    return bMobileModel && !m_bBrandQS && !m_bBrandQZ;
}

SCODE CServerKeeper::GetRTSPAccessName(wxString *pstrOut) const
{
    if (pstrOut == nullptr)
        return ERR_INVALID_ARG;
    wxString str;
    CharToWxString(m_params.szRTSPAccessName, str);
    CopyString(*pstrOut, str);
    return S_OK;
}
