// The upgrade facade: one handle per device, its state token, the device's
// facts and the options, and the translation of the operations' progress
// records into calls of the application's callback. Upgrade_GetDeviceInfo
// and Upgrade_Start block their caller for the whole operation.
#include <cstdio>
#include <cstring>
#include <new>

#include "servermanager/SMO_Connection.h"
#include "servermanager/Upgrade.h"

// Keeps everything one upgrade handle needs and fills the records that the two blocking operations
// take. The order is Upgrade_Initial, then Upgrade_GetDeviceInfo, which stores host, log-in and
// the facts read back, then Upgrade_Start, which reuses them; options and timing count if set
// before Upgrade_Start. Both operations get Upgrade_OnNotify with the handle as context, and it
// passes their progress on to the application. No lock is taken here, so calls that change one
// handle must not overlap.
struct TUpgradeContext {
    // 1 when the memory came from the caller, 0 when it was allocated here; Upgrade_Release frees
    // only in the second case.
    int32_t iOwnBuffer;
    TDeviceInfo tDevice;
    TDeviceInfoOut tFacts;
    TSchedulerAgent *hScheAgent;
    TStateToken tToken;
    PFUpgradeNotify pfNotify;
    void *pvContext;
    int32_t iSkipRestore;
    int32_t iWholeImage;
    int32_t iNoWait;
    int32_t iRebootWaitS;
    // tTiming counts only while this is non-zero.
    int32_t bHasTiming;
    TUpgradeTiming tTiming;
};

// A text of the caller's record: terminated within its field and short enough for ours.
static int Upgrade_TextFits(const char *psz, size_t dwField, size_t dwOurs)
{
    // The search is bounded by the field, so a field filled to the end without a NUL is refused,
    // not overread. The strict comparison leaves room for the NUL: 31 characters fit a field of
    // 32, 32 do not.
    const void *pvEnd = std::memchr(psz, '\0', dwField);
    return pvEnd != nullptr && (size_t)((const char *)pvEnd - psz) < dwOurs;
}

int Upgrade_OnNotify(TSMONotifyInfo *ptInfo)
{
    TUpgradeContext *ptCtx = (TUpgradeContext *)ptInfo->pvContext;
    if (ptCtx != nullptr && ptCtx->pfNotify != nullptr)
        ptCtx->pfNotify(ptCtx, ptCtx->pvContext, (uint32_t)ptInfo->scResult, ptInfo->dwData1, ptInfo->dwData2);
    return 0;
}

uint32_t Upgrade_GetContextSize(const TUpgradeOption *ptOption)
{
    uint32_t dwShift = ptOption ? ptOption->dwAlignShift : 0u;
    // The cap keeps the shift below within the width of the type and the alignment at 65536 or
    // less.
    if (dwShift > 16)
        dwShift = 16;
    uint32_t dwAlign = 1u << dwShift;
    // Rounds up to a multiple of the alignment: a size of 1000 with shift 4 gives (1000 + 15) / 16
    // * 16 = 1008.
    return (uint32_t)((sizeof(TUpgradeContext) + dwAlign - 1) / dwAlign * dwAlign);
}

SCODE Upgrade_Initial(HUpgrade *phUpgrade, const TUpgradeOption *ptOption)
{
    SCODE sc = S_OK;
    void *pv = nullptr;
    if (phUpgrade == nullptr || ptOption == nullptr || ptOption->pfNotify == nullptr || ptOption->hScheAgent == nullptr)
        return ERR_INVALID_ARG;
    if (ptOption->dwVersion != UPGRADE_OPTION_VERSION)
        return ERR_VERSION_MISMATCH;
    if (ptOption->pvBuffer != nullptr) {
        // Constructing the context at a misaligned address would be undefined behaviour. Only the
        // alignment is checked, so the caller must provide at least the size that
        // Upgrade_GetContextSize returns.
        if (((uintptr_t)ptOption->pvBuffer % alignof(TUpgradeContext)) != 0)
            return ERR_INVALID_ARG;
        pv = ptOption->pvBuffer;
    } else {
        sc = ServerManager_MallocZero(sizeof(TUpgradeContext), &pv);
        if (sc != S_OK)
            return ERR_OUT_OF_MEMORY;
    }
    // A caller's buffer may hold old data. From zero, all options start off, no timing is set and
    // the device facts are empty.
    std::memset(pv, 0, sizeof(TUpgradeContext));
    TUpgradeContext *ptCtx = new (pv) TUpgradeContext();
    ptCtx->iOwnBuffer = ptOption->pvBuffer != nullptr ? 1 : 0;
    ptCtx->hScheAgent = ptOption->hScheAgent;
    ptCtx->tToken.dwIdleTimeout = ptOption->dwTimeoutMs;
    // The token's keys are addresses inside this context, so a context must never be moved or
    // copied to another place.
    ptCtx->tToken.pvKey = &ptCtx->tToken;
    ptCtx->tToken.pvKey2 = ptCtx;
    ptCtx->pfNotify = ptOption->pfNotify;
    ptCtx->pvContext = ptOption->pvContext;
    StateToken_UpdateTime(&ptCtx->tToken);
    *phUpgrade = ptCtx;
    return sc;
}

SCODE Upgrade_Release(HUpgrade *phUpgrade)
{
    if (phUpgrade == nullptr || *phUpgrade == nullptr)
        return S_OK;
    // A context in the caller's buffer is left as it is, and the handle is not set to null; that
    // memory stays the caller's to clear and reuse.
    if ((*phUpgrade)->iOwnBuffer)
        return S_OK;
    void *pv = *phUpgrade;
    // The full size is passed because the context holds the device password. Afterwards the handle
    // is null, so a second release does nothing.
    ServerManager_WipeAndFree(&pv, sizeof(TUpgradeContext));
    *phUpgrade = nullptr;
    return S_OK;
}

SCODE Upgrade_SetOption(HUpgrade hUpgrade, uint32_t dwOption, uint32_t dwValue)
{
    SCODE sc = S_OK;
    if (hUpgrade == nullptr)
        return ERR_INVALID_ARG;
    switch (dwOption) {
    case 0: hUpgrade->iSkipRestore = dwValue != 0; break;
    case 1:
        // A wait above the maximum is refused and the earlier value stays in force.
        if (dwValue > UPGRADE_MAX_REBOOT_WAIT_S)
            sc = ERR_INVALID_ARG;
        else
            hUpgrade->iRebootWaitS = (int32_t)dwValue;
        break;
    case 2: hUpgrade->iWholeImage = dwValue != 0; break;
    case 3: hUpgrade->iNoWait = dwValue != 0; break;
    default: sc = ERR_INVALID_ARG; break;
    }
    return sc;
}

SCODE Upgrade_SetTiming(HUpgrade hUpgrade, const TUpgradeTiming *ptTiming)
{
    if (hUpgrade == nullptr)
        return ERR_INVALID_ARG;
    // A null timing only clears the flag; the stored values remain but are ignored. Otherwise the
    // record is copied, so the caller need not keep it.
    hUpgrade->bHasTiming = ptTiming != nullptr;
    if (ptTiming != nullptr)
        hUpgrade->tTiming = *ptTiming;
    return S_OK;
}

SCODE Upgrade_GetDeviceInfo(HUpgrade hUpgrade, const TUpgradeDevice *ptDevice)
{
    if (hUpgrade == nullptr || ptDevice == nullptr)
        return ERR_INVALID_ARG;
    // A text that our record would cut is refused, never sent shortened.
    if (!Upgrade_TextFits(ptDevice->szHost, sizeof(ptDevice->szHost), sizeof(hUpgrade->tDevice.szHost)) ||
        !Upgrade_TextFits(ptDevice->szUser, sizeof(ptDevice->szUser), sizeof(hUpgrade->tDevice.szUser)) ||
        !Upgrade_TextFits(ptDevice->szPassword, sizeof(ptDevice->szPassword), sizeof(hUpgrade->tDevice.szPassword)))
        return ERR_INVALID_ARG;
    // All three texts were checked before this first copy, so a refused record leaves the stored
    // device unchanged. The extra byte is the NUL.
    std::memcpy(hUpgrade->tDevice.szHost, ptDevice->szHost, std::strlen(ptDevice->szHost) + 1);
    std::memcpy(hUpgrade->tDevice.szUser, ptDevice->szUser, std::strlen(ptDevice->szUser) + 1);
    std::memcpy(hUpgrade->tDevice.szPassword, ptDevice->szPassword, std::strlen(ptDevice->szPassword) + 1);
    hUpgrade->tDevice.dwHttpPort = ptDevice->dwHttpPort;
    StateToken_UpdateTime(&hUpgrade->tToken);
    return SMO_GetDeviceInfo(hUpgrade->hScheAgent, &hUpgrade->tToken, Upgrade_OnNotify, hUpgrade, &hUpgrade->tDevice,
                             &hUpgrade->tFacts);
}

SCODE Upgrade_Start(HUpgrade hUpgrade, const TUpgradeFirmware *ptFirmware)
{
    if (hUpgrade == nullptr || ptFirmware == nullptr)
        return ERR_INVALID_ARG;
    if (!Upgrade_TextFits(ptFirmware->szFirmwarePath, sizeof(ptFirmware->szFirmwarePath), UPGRADE_PATH_SIZE) ||
        !Upgrade_TextFits(ptFirmware->szMAC, sizeof(ptFirmware->szMAC), UPGRADE_MAC_SIZE))
        return ERR_INVALID_ARG;
    TUpgradeInfo tInfo;
    std::memset(&tInfo, 0, sizeof(tInfo));
    // These facts come from the last Upgrade_GetDeviceInfo on this handle; without one, the
    // version is empty and the FTP port is 0.
    std::snprintf(tInfo.szVersion, sizeof(tInfo.szVersion), "%s", hUpgrade->tFacts.szVersion);
    tInfo.iAddressKept = hUpgrade->tFacts.iAddressKept;
    tInfo.iFtpPort = hUpgrade->tFacts.iFtpPort;
    std::snprintf(tInfo.szFirmwarePath, sizeof(tInfo.szFirmwarePath), "%s", ptFirmware->szFirmwarePath);
    tInfo.iSkipRestore = hUpgrade->iSkipRestore;
    tInfo.iWholeImage = hUpgrade->iWholeImage;
    tInfo.iNoWait = hUpgrade->iNoWait;
    tInfo.iRebootWaitS = hUpgrade->iRebootWaitS;
    std::snprintf(tInfo.szMAC, sizeof(tInfo.szMAC), "%s", ptFirmware->szMAC);
    // Points into the handle, which must therefore not be released while the upgrade runs.
    tInfo.ptTiming = hUpgrade->bHasTiming ? &hUpgrade->tTiming : nullptr;
    StateToken_UpdateTime(&hUpgrade->tToken);
    return SMO_Upgrade(hUpgrade->hScheAgent, &hUpgrade->tToken, Upgrade_OnNotify, hUpgrade, &hUpgrade->tDevice, &tInfo);
}

SCODE Upgrade_CheckFirmwareFile(const char *pszPath, TFirmwareFileInfo *ptInfo)
{
    if (pszPath == nullptr || ptInfo == nullptr)
        return ERR_INVALID_ARG;
    return FirmwareFile_ReadInfo(pszPath, ptInfo);
}
