// The device's side of an older upgrade over FTP: removing a remote folder
// tree (files first, every entry before its folder), clearing the remote
// counterparts of the local top level (the flash image stays), and uploading
// the local tree entry by entry. Every FTP step blocks on the upgrading thread.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "DeviceCGIPriv.h"

static bool Cancelled(const TDeviceCGIContext *c)
{
    return c->bCancel.load() != 0 && c->bCancellable != 0;
}

// A listed name as one entry of the folder: its last part; "" for none of ours.
static std::string EntryName(const char *pszListed)
{
    std::string s = pszListed;
    size_t sizSlash = s.find_last_of('/');
    if (sizSlash != std::string::npos)
        s = s.substr(sizSlash + 1);  // "/www", "../x" or "a/b" would name something outside the folder
    return s == "." || s == ".." ? std::string() : s;
}

SCODE DeviceCGI_FtpRemoveTree(TDeviceCGIContext *c, TDeviceCGISlot *s, const char *pszRoot)
{
    DeviceCGI_ClearPathList(s);
    int iRoot = DeviceCGI_InsertPathEntry(1, pszRoot, s);
    if (iRoot != 0)
        return (SCODE)iRoot;
    SCODE sc = S_OK;
    while (s->ptPaths != nullptr && sc == S_OK) {
        TDeviceCGIPathEntry *e = s->ptPaths;
        if (e->bDirectory && !e->bExpanded) {
            std::string strDir = e->szPath;
            SCODE scCwd = RequestPool_FtpChangeDir(s->hRequest, strDir.c_str(), 1);
            if (scCwd != S_OK) {
                sc = strDir == "/www" ? S_OK : scCwd;  // no "/www": nothing to remove
                break;
            }
            // Every name, with or without a dot: a file left behind would keep its folder.
            TPoolDirEntry t = {};
            SCODE scList = RequestPool_FtpFindFirst(s->hRequest, "*", &t, 1);
            while (scList == S_OK) {
                // A listing may hold a hundred thousand names: a cancel must not wait for them all.
                if (Cancelled(c)) {
                    scList = DEVICECGI_E_CANCELLED;
                    break;
                }
                std::string strName = EntryName(t.szName);
                if (!strName.empty()) {
                    std::string strPath = (strDir == "/" ? std::string() : strDir) + "/" + strName;
                    int iInsert = DeviceCGI_InsertPathEntry(t.iIsFolder ? 1 : 0, strPath.c_str(), s);
                    if (iInsert != 0) {
                        scList = (SCODE)iInsert;
                        break;
                    }
                }
                scList = RequestPool_FtpFindNext(s->hRequest, &t, 1);
            }
            if (scList != REQUESTPOOL_E_NO_ENTRY) {
                sc = scList;
                break;
            }
            e->bExpanded = 1;
            continue;
        }
        if (Cancelled(c)) {
            sc = DEVICECGI_E_CANCELLED;
            break;
        }
        if (e->bDirectory && (sc = RequestPool_FtpChangeDir(s->hRequest, "..", 1)) != S_OK)
            break;
        std::string strPath = e->szPath;
        sc = RequestPool_FtpDelete(s->hRequest, strPath.c_str(), e->bDirectory, 1);
        if (sc != S_OK)
            break;
        DeviceCGI_Progress(c, 3, strPath.c_str());
        DeviceCGI_PopPathEntry(s);
    }
    DeviceCGI_ClearPathList(s);
    return sc;
}

int DeviceCGI_ClearRemoteEntry(void *pvSlot, const char *pszBase, const char *pszRelative, int bIsFile)
{
    (void)pszBase;
    TDeviceCGISlot *s = (TDeviceCGISlot *)pvSlot;
    std::string strName = EntryName(pszRelative);
    if (strName.empty())
        return 1;
    if (bIsFile) {
        if (strcasecmp(strName.c_str(), "flash.bin") != 0)
            RequestPool_FtpDelete(s->hRequest, strName.c_str(), 0, 1);
        return 1;
    }
    DeviceCGI_FtpRemoveTree(s->ptCtx, s, ("/" + strName).c_str());
    return 1;
}

int DeviceCGI_UploadEntry(void *pvSlot, const char *pszBase, const char *pszRelative, int bIsFile)
{
    TDeviceCGISlot *s = (TDeviceCGISlot *)pvSlot;
    TDeviceCGIContext *c = s->ptCtx;
    if (Cancelled(c)) {
        s->iResult = (int32_t)DEVICECGI_E_CANCELLED;  // a cancel is never a success
        return 0;
    }
    while (*pszRelative == '/' || *pszRelative == '\\')
        ++pszRelative;
    std::string strLocal = std::string(pszBase) + "/" + pszRelative;
    if (bIsFile) {
        const char *pszName = DeviceCGI_FileNamePart(pszRelative);
        std::snprintf(c->tProgress.szFile, sizeof(c->tProgress.szFile), "%s", pszName);
        c->tProgress.iFileSent = 0;
        SCODE sc = RequestPool_FtpPutFileWithProgress(s->hRequest, strLocal.c_str(), pszName, 0, 1,
                                                      DeviceCGI_OnUploadProgress, s);
        s->iResult = (int32_t)sc;
        if (sc != S_OK)
            return 0;
        DeviceCGI_Progress(c, 7, pszRelative);
        return 1;
    }
    std::string strRemote = std::string("/") + pszRelative;
    SCODE sc = RequestPool_FtpMakeDir(s->hRequest, strRemote.c_str(), 0, 1);
    s->iResult = (int32_t)sc;
    if (sc != S_OK)
        return 0;
    DeviceCGI_Progress(c, 4, strRemote.c_str());
    sc = RequestPool_FtpChangeDir(s->hRequest, strRemote.c_str(), 1);
    s->iResult = (int32_t)sc;
    if (sc != S_OK)
        return 0;
    DeviceCGI_Progress(c, 5, strRemote.c_str());
    return 1;
}
