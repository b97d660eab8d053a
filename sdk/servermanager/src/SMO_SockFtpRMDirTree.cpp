// SMO_SockFtpRMDirTree: removes a remote folder with everything in it. A
// stack of entries drives it: CWD into a folder and LIST it, push what it
// holds, then work on the top entry: CWD ".." when it lies above the current
// depth, DELE a file or a link (the link, never its target), enter a folder
// not yet listed, RMD a folder emptied. Names come from the listing's fields,
// so a name with blanks is one name. The first failure ends it; nothing is
// undone. Does not block: 0 = started.
#include <cstring>

#include "SMOFtpPriv.h"

typedef struct TFtpTreeEntry {
    uint32_t dwIsFolder;
    char szName[SMO_FTP_TEXT_SIZE];
    uint32_t dwToEnter;
    uint32_t dwDepth;
} TFtpTreeEntry;

struct TFtpTreeCtx {
    TSockFtpCmd tCmd;
    TSchedulerAgent *ptAgent;
    TStateToken *ptToken;
    PFSMONotify pfNotify;
    void *pvContext;
    uint32_t dwCount;
    uint32_t dwDepth;
    int bPop;  // the step running pops the top entry when it succeeds
    TFtpTreeEntry atStack[SMO_FTP_TREE_ENTRIES];
    TSockFtpCmd tStepCmd;
    char szStepOut[SMO_FTP_TEXT_SIZE];
    char achList[SMO_FTP_BUFFER_SIZE];
    TSockFtpState1Internal tState1;
    TSockFtpState2Internal tState2;
};

static void SMO_SockFtpRMDirTree_Finish(TFtpTreeCtx *ptCtx, SCODE sc, uint32_t dwCode)
{
    TSMONotifyInfo tInfo = {ptCtx->ptToken, ptCtx->pvContext, dwCode, 0, sc};
    PFSMONotify pfNotify = ptCtx->pfNotify;
    void *pvCtx = ptCtx;
    pfNotify(&tInfo);
    ServerManager_FreeAndNull(&pvCtx);
}

static int SMO_SockFtpRMDirTree_StepDone(TSMONotifyInfo *ptInfo);
static int SMO_SockFtpRMDirTree_Entered(TSMONotifyInfo *ptInfo);

static SCODE SMO_SockFtpRMDirTree_Command(TFtpTreeCtx *ptCtx, int32_t iCode, const char *pszArg, PFSMONotify pfNext)
{
    ptCtx->tStepCmd.iCode = iCode;
    std::snprintf(ptCtx->tStepCmd.szText, sizeof(ptCtx->tStepCmd.szText), "%s", pszArg);
    return SMO_SockFtpState1Ex(ptCtx->ptAgent, ptCtx->ptToken, pfNext, ptCtx, &ptCtx->tStepCmd, &ptCtx->tState1,
                               ptCtx->szStepOut);
}

// The next step for the top of the stack, or success when it is empty.
static void SMO_SockFtpRMDirTree_Next(TFtpTreeCtx *ptCtx)
{
    if (ptCtx->dwCount == 0) {
        SMO_SockFtpRMDirTree_Finish(ptCtx, S_OK, 0);
        return;
    }
    TFtpTreeEntry *ptTop = &ptCtx->atStack[ptCtx->dwCount - 1];
    SCODE sc;
    ptCtx->bPop = 0;
    if (ptTop->dwDepth < ptCtx->dwDepth) {
        ptCtx->dwDepth -= 1;
        sc = SMO_SockFtpRMDirTree_Command(ptCtx, SMO_FTP_CMD_CWD, "..", SMO_SockFtpRMDirTree_StepDone);
    } else if (!ptTop->dwIsFolder) {
        ptCtx->bPop = 1;
        sc = SMO_SockFtpRMDirTree_Command(ptCtx, SMO_FTP_CMD_DELE, ptTop->szName, SMO_SockFtpRMDirTree_StepDone);
    } else if (ptTop->dwToEnter) {
        ptTop->dwToEnter = 0;
        ptCtx->dwDepth += 1;
        sc = SMO_SockFtpRMDirTree_Command(ptCtx, SMO_FTP_CMD_CWD, ptTop->szName, SMO_SockFtpRMDirTree_Entered);
    } else {
        ptCtx->bPop = 1;
        sc = SMO_SockFtpRMDirTree_Command(ptCtx, SMO_FTP_CMD_RMD, ptTop->szName, SMO_SockFtpRMDirTree_StepDone);
    }
    if (sc != S_OK)
        SMO_SockFtpRMDirTree_Finish(ptCtx, sc, 0);
}

static int SMO_SockFtpRMDirTree_StepDone(TSMONotifyInfo *ptInfo)
{
    TFtpTreeCtx *ptCtx = (TFtpTreeCtx *)ptInfo->pvContext;
    if (ptInfo->scResult != S_OK) {
        SMO_SockFtpRMDirTree_Finish(ptCtx, ptInfo->scResult, ptInfo->dwData1);
        return 0;
    }
    if (ptCtx->bPop)
        ptCtx->dwCount -= 1;
    SMO_SockFtpRMDirTree_Next(ptCtx);
    return 0;
}

// Pushes the listing's entries: all of them or, when one line cannot be
// read or the stack cannot hold them, none.
SCODE SMO_SockFtp_ParseListLine(TFtpTreeCtx *ptCtx)
{
    uint32_t dwLen = (uint32_t)strnlen(ptCtx->achList, sizeof(ptCtx->achList));
    uint32_t dwNew = 0;
    for (int iPass = 0; iPass < 2; ++iPass) {
        uint32_t dwPos = 0;
        for (;;) {
            TFtpListEntry tEntry;
            SCODE sc = FtpList_Next(ptCtx->achList, dwLen, &dwPos, &tEntry);
            if (sc == FTPLIST_S_END)
                break;
            if (sc == FTPLIST_S_SKIP)
                continue;
            if (sc != S_OK)
                return sc;
            if (iPass == 0) {
                dwNew += 1;
                continue;
            }
            TFtpTreeEntry *ptNew = &ptCtx->atStack[ptCtx->dwCount++];
            ptNew->dwIsFolder = tEntry.dwKind == FTPLIST_KIND_DIR;
            ptNew->dwToEnter = ptNew->dwIsFolder;
            ptNew->dwDepth = ptCtx->dwDepth;
            std::snprintf(ptNew->szName, sizeof(ptNew->szName), "%s", tEntry.szName);
        }
        if (iPass == 0 && dwNew > SMO_FTP_TREE_ENTRIES - ptCtx->dwCount)
            return SMO_FTP_E_TREE_TOO_BIG;
    }
    return S_OK;
}

static int SMO_SockFtpRMDirTree_Listed(TSMONotifyInfo *ptInfo)
{
    TFtpTreeCtx *ptCtx = (TFtpTreeCtx *)ptInfo->pvContext;
    SCODE sc = ptInfo->scResult;
    if (sc == S_OK)
        sc = SMO_SockFtp_ParseListLine(ptCtx);
    if (sc != S_OK)
        SMO_SockFtpRMDirTree_Finish(ptCtx, sc, ptInfo->scResult != S_OK ? ptInfo->dwData1 : 0);
    else
        SMO_SockFtpRMDirTree_Next(ptCtx);
    return 0;
}

static int SMO_SockFtpRMDirTree_Entered(TSMONotifyInfo *ptInfo)
{
    TFtpTreeCtx *ptCtx = (TFtpTreeCtx *)ptInfo->pvContext;
    SCODE sc = ptInfo->scResult;
    if (sc == S_OK) {
        ptCtx->tStepCmd.iCode = SMO_FTP_LIST;
        ptCtx->tStepCmd.szText[0] = '\0';
        ptCtx->tStepCmd.szRemoteName[0] = '\0';
        ptCtx->tStepCmd.dwOutSize = sizeof(ptCtx->achList);
        sc = SMO_SockFtpState2Ex(ptCtx->ptAgent, ptCtx->ptToken, SMO_SockFtpRMDirTree_Listed, ptCtx, &ptCtx->tStepCmd,
                                 &ptCtx->tState2, ptCtx->achList);
        ptCtx->tStepCmd.dwOutSize = sizeof(ptCtx->szStepOut);
    }
    if (sc != S_OK)
        SMO_SockFtpRMDirTree_Finish(ptCtx, sc, ptInfo->dwData1);
    return 0;
}

SCODE SMO_SockFtpRMDirTree(TSchedulerAgent *hScheAgent, TStateToken *ptToken, PFSMONotify pfNotify, void *pvContext,
                           const TSockFtpCmd *ptSockFtpCmd)
{
    SDK_ASSERT(ptToken);
    SDK_ASSERT(ptSockFtpCmd);
    SDK_ASSERT(pfNotify);
    SDK_ASSERT(hScheAgent);
    const char *pszName = ptSockFtpCmd->szText;
    size_t sizName = strnlen(pszName, sizeof(ptSockFtpCmd->szText));
    // One name of the current folder: the climb back out counts one level.
    if (sizName == 0 || sizName == sizeof(ptSockFtpCmd->szText) || std::memchr(pszName, '/', sizName) != nullptr ||
        std::strcmp(pszName, ".") == 0 || std::strcmp(pszName, "..") == 0 ||
        SMO_SockFtp_HasLineBreak(pszName, sizName) || ptSockFtpCmd->phSockControl == nullptr ||
        *ptSockFtpCmd->phSockControl == nullptr)
        return SMO_FTP_E_INVALID_ARG;
    void *pvCtx = nullptr;
    SCODE sc = ServerManager_MallocZero(sizeof(TFtpTreeCtx), &pvCtx);
    if (sc != S_OK)
        return sc;
    TFtpTreeCtx *ptCtx = (TFtpTreeCtx *)pvCtx;
    ptCtx->tCmd = *ptSockFtpCmd;
    ptCtx->ptAgent = hScheAgent;
    ptCtx->ptToken = ptToken;
    ptCtx->pfNotify = pfNotify;
    ptCtx->pvContext = pvContext;
    ptCtx->tStepCmd.dwPassive = ptSockFtpCmd->dwPassive;
    ptCtx->tStepCmd.phSockControl = ptSockFtpCmd->phSockControl;
    ptCtx->tStepCmd.dwOutSize = sizeof(ptCtx->szStepOut);
    TFtpTreeEntry *ptRoot = &ptCtx->atStack[0];
    ptRoot->dwIsFolder = 1;
    ptRoot->dwToEnter = 0;
    ptRoot->dwDepth = 0;
    std::memcpy(ptRoot->szName, pszName, sizName);
    ptRoot->szName[sizName] = '\0';
    ptCtx->dwCount = 1;
    ptCtx->dwDepth = 1;
    sc = SMO_SockFtpRMDirTree_Command(ptCtx, SMO_FTP_CMD_CWD, ptRoot->szName, SMO_SockFtpRMDirTree_Entered);
    if (sc != S_OK)
        ServerManager_FreeAndNull(&pvCtx);
    return sc;
}
