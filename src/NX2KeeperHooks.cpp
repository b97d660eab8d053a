// The main window's device commands over the device keeper: how a keeper is
// made for a listed device, released, and how it restores its defaults.
#include "NX2App.h"
#include "NX2DlgMain.h"
#include "NX2Utility.h"
#include "ServerKeeper.h"

void NX2_InstallKeeperHooks()
{
    TNX2MainCommandHooks &t = NX2_MainCommandHooks();
    // Connects and loads: what the setup and the access information read.
    t.CreateForDevice = [](CNX2App *pApp, const TNWKeeperDRMServerInfo &tRecord) -> CServerKeeper * {
        CServerKeeper *pKeeper = nullptr;
        if (pApp == nullptr || CServerKeeper::CreateForDevice(pApp->m_hServerController, &tRecord, &pKeeper) != 0) {
            return nullptr;
        }
        return pKeeper;
    };
    t.CreateAndConnect = [](CNX2App *pApp, const TNWKeeperDRMServerInfo &tRecord) -> CServerKeeper * {
        TServerKeeperConnInfo tInfo;
        if (pApp == nullptr || FillServerKeeperConnInfo(pApp->m_hServerController, &tRecord, &tInfo) != 0) {
            return nullptr;
        }
        return CServerKeeper::CreateAndConnect(tInfo);
    };
    t.DeleteKeeper = [](CServerKeeper *pKeeper) { delete pKeeper; };
    t.RestoreDefault = [](CServerKeeper *pKeeper) -> int {
        return pKeeper != nullptr ? pKeeper->RestoreDefault(0) : -1;
    };
}
