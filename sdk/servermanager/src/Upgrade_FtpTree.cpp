// The upload of the temporary tree to the device's FTP server, folder by
// folder, the removal of the old top-level entries, and the small
// "config.ini" that tells an older device to keep its network settings.
// Runs on the upgrade thread; each FTP step blocks until its callback.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "SMO_UpgradePriv.h"

// Empties the device's file system and fills it again over one FTP session. Upgrade_OnRemoteEntry
// and Upgrade_OnPutFile each handle one entry, and their return value says whether to go on. They
// share TUpgradeWork: scStep keeps the step's result, and dwRemoteDepth counts the folders entered
// below the starting one. An upload relies on getting a folder before its contents: it makes and
// enters the folder, and Upgrade_ClimbRemoteDirs goes back up when a later entry lies higher.
static const char s_szBackupIni[] = "[SYSTEM]\n<reset system>\nNO\n\n[NETWORK]\n<install enabled>\nNO\n";
// Differs from the text above only in the spelling "No".
static const char s_szBackupIniPT[] = "[SYSTEM]\n<reset system>\nNo\n\n[NETWORK]\n<install enabled>\nNo\n";

static const char *Upgrade_BaseName(const char *pszPath)
{
    const char *p = std::strrchr(pszPath, '/');
    return p ? p + 1 : pszPath;
}

int Upgrade_OnRemoteEntry(void *pvWork, const char *pszRoot, const char *pszRelative, int bIsFile)
{
    (void)pszRoot;
    TUpgradeWork *ptWork = (TUpgradeWork *)pvWork;
    SCODE sc = S_OK;
    if (bIsFile && std::strcmp(pszRelative, "flash.bin") == 0)
        return 1;  // the device keeps its flash image until the new one replaces it
    if (bIsFile) {
        sc = Upgrade_FtpCommand(ptWork, SMO_FTP_CMD_DELE, pszRelative);
    } else {
        TSockFtpCmd *ptCmd = &ptWork->tCmd;
        std::memset(ptCmd, 0, sizeof(*ptCmd));
        ptCmd->dwPassive = 1;
        std::snprintf(ptCmd->szText, sizeof(ptCmd->szText), "%s", pszRelative);
        ptCmd->phSockControl = &ptWork->hFtp;
        ptCmd->dwOutSize = sizeof(ptWork->szFtpOut);
        StateToken_UpdateTime(ptWork->ptToken);
        sc = SMO_SockFtpRMDirTree(ptWork->ptAgent, ptWork->ptToken, Upgrade_OnFtpDone, ptWork, ptCmd);
        // Waits only when the request was accepted; otherwise no callback would come to end the
        // wait.
        if (sc == S_OK)
            Upgrade_WaitStep(ptWork);
    }
    // A result already set by the step is more exact than the general code, so it is not
    // overwritten.
    if (sc != S_OK && ptWork->scStep == S_OK)
        ptWork->scStep = UPGRADE_E_STEP;
    // A failure is kept in the step result; the other top-level entries are still removed.
    return ptWork->scStep != S_OK ? (int)UPGRADE_E_STEP : 1;
}

SCODE Upgrade_ClimbRemoteDirs(TUpgradeWork *ptWork, const char *pszRelative)
{
    SCODE sc = S_OK;
    uint32_t dwLevel = 0;
    // Counts separators from the second character: "a/b/c.txt" lies at level 2. The test of the
    // first character keeps an empty text from being read past its NUL.
    for (size_t i = 1; pszRelative[0] != '\0' && pszRelative[i] != '\0'; ++i)
        if (pszRelative[i] == '/' || pszRelative[i] == '\\')
            ++dwLevel;
    // After entering "a/b/c" the depth is 3; the next entry "a/d.txt" is at level 1, so two ".."
    // steps follow. The depth drops only after a step succeeds, so it keeps matching the session.
    while (sc == S_OK && ptWork->dwRemoteDepth > dwLevel) {
        sc = Upgrade_FtpCommand(ptWork, SMO_FTP_CMD_CWD, "..");
        if (sc == S_OK)
            ptWork->dwRemoteDepth--;
    }
    if (sc != S_OK) {
        ptWork->scStep = UPGRADE_E_CLIMB;
        sc = UPGRADE_E_STEP;
    }
    return sc;
}

int Upgrade_OnPutFile(void *pvWork, const char *pszRoot, const char *pszRelative, int bIsFile)
{
    TUpgradeWork *ptWork = (TUpgradeWork *)pvWork;
    SCODE sc = S_OK;
    char szLocal[UPGRADE_PATH_SIZE];
    while (*pszRelative == '/' || *pszRelative == '\\')
        ++pszRelative;
    if (Upgrade_ClimbRemoteDirs(ptWork, pszRelative) != S_OK) {
        sc = UPGRADE_E_CLIMB;
    } else if (bIsFile) {
        // A path that would be cut is refused, since it could name another file. The remote side
        // gets the base name alone, because the session already stands in the right folder.
        int n = std::snprintf(szLocal, sizeof(szLocal), "%s/%s", pszRoot, pszRelative);
        sc = (n < 0 || n >= (int)sizeof(szLocal))
                 ? UPGRADE_E_FILE_OPEN
                 : Upgrade_FtpStore(ptWork, szLocal, Upgrade_BaseName(pszRelative), Upgrade_OnTransferProgress);
    } else {
        const char *pszName = Upgrade_BaseName(pszRelative);
        // The new folder is entered at once, and the depth grows only when both commands succeed.
        if (Upgrade_FtpCommand(ptWork, SMO_FTP_CMD_MKD, pszName) != S_OK)
            sc = UPGRADE_E_MKD;
        else if (Upgrade_FtpCommand(ptWork, SMO_FTP_CMD_CWD, pszName) != S_OK)
            sc = UPGRADE_E_CWD;
        else
            ptWork->dwRemoteDepth++;
    }
    if (sc != S_OK) {
        ptWork->scStep = sc;
        // Reported once: the walk stops here.
        Upgrade_Report(ptWork, UPG_UPLOAD_FAILED, sc, 0);
        return 0;
    }
    return 1;
}

SCODE Upgrade_PutConfigIni(TUpgradeWork *ptWork)
{
    SCODE sc = S_OK;
    char szLocal[UPGRADE_PATH_SIZE];
    // Versions that begin with "PT" get the "No" spelling, all others "NO".
    int bPT = std::strncmp(ptWork->tInfo.szVersion, "PT", 2) == 0;
    const char *pszText = bPT ? s_szBackupIniPT : s_szBackupIni;
    int iLen = std::snprintf(szLocal, sizeof(szLocal), "%s/config.ini", ptWork->szTempDir);
    FILE *pf = iLen < 0 || (size_t)iLen >= sizeof(szLocal) ? nullptr : std::fopen(szLocal, "wb");
    if (pf == nullptr) {
        sc = UPGRADE_E_STEP;
    } else {
        size_t n = std::strlen(pszText);
        if (std::fwrite(pszText, 1, n, pf) != n)
            sc = UPGRADE_E_STEP;
        // Text still in the buffer is written at fclose, so a failure here means the file may be
        // incomplete and must not be sent.
        if (std::fclose(pf) != 0)
            sc = UPGRADE_E_STEP;
    }
    if (sc == S_OK) {
        // Clears the result of an earlier step so that it is not taken for this one's.
        ptWork->scStep = S_OK;
        sc = Upgrade_FtpStore(ptWork, szLocal, "config.ini", nullptr);
    }
    // Removed after success and failure alike, so the file does not stay in the temporary folder.
    unlink(szLocal);
    return sc;
}
