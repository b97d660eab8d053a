// The asynchronous configuration machines: the fetch chain (notification
// 100 or 101) and the upload (102), advanced by the pool's completions on
// the driver's worker. Every path ends the operation exactly once.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "DeviceCGIPriv.h"

// Fetches a device's config.ini without blocking: first from a configuration page over HTTP, then
// from the text area of a second page, then by FTP, looking the FTP port up on two further pages
// when none is known. Each call reads the slot's step and the completion code, loops through the
// steps that need no waiting, and returns once a request is under way or the operation has ended.
// The upload is a shorter machine with a log-in and a put. Both keep their state in the slot and
// pass the configuration through the context's temporary file.
static bool IsEnd(uint32_t dwCode)
{
    // The authentication code counts here but not in IsFailure: a page answered that way has no
    // text worth reading, so the chain moves to its next source.
    return dwCode == REQUESTPOOL_HTTP_ENDED_BADLY || dwCode == REQUESTPOOL_HTTP_AUTH ||
           dwCode == REQUESTPOOL_FTP_CONNECT_FAILED;
}

static bool IsFailure(uint32_t dwCode)
{
    return dwCode == REQUESTPOOL_HTTP_ENDED_BADLY || dwCode == REQUESTPOOL_FTP_CONNECT_FAILED;
}

// Replaces the slot's request with a fresh one for the next page. A failure is only returned: the
// caller has to end the operation.
static SCODE StartGet(TDeviceCGISlot *s, const char *pszUrl, int iStep)
{
    TDeviceCGIContext *c = s->ptCtx;
    // Dropping also raises the slot's ticket, which marks late events of the previous request as
    // outdated.
    DeviceCGI_DropRequest(s);
    if (DeviceCGI_CreateSlotRequest(c, s) != 0)
        return (SCODE)-1;
    // The step is set before the request goes out, because the completion that answers it is
    // interpreted by this value.
    s->iStep = iStep;
    s->dwPageLen = 0;
    return DeviceCGI_HttpRequest(c, pszUrl, 1, 0, 0, s);
}

static SCODE StartLogin(TDeviceCGISlot *s, int32_t iPort)
{
    TDeviceCGIContext *c = s->ptCtx;
    DeviceCGI_DropRequest(s);
    if (DeviceCGI_CreateSlotRequest(c, s) != 0)
        return (SCODE)-1;
    s->iStep = STEP_FTP_LOGIN;
    return DeviceCGI_FtpLogin(c, iPort, s, 1);
}

// An empty page, a failed write or a failed line-end conversion all give false, which the caller
// takes as a reason to try the next source, not as an error.
static bool KeepPage(TDeviceCGIContext *c, TDeviceCGISlot *s)
{
    return s->dwPageLen > 0 && ConfigFile_WriteWhole(c->szTempConfig, s->pchPage, s->dwPageLen) == S_OK &&
           TextFile_ToLF(c->szTempConfig) == S_OK;
}

void DeviceCGI_OnFetchStep(TDeviceCGISlot *s, TPoolRequest hRequest, uint32_t dwCode)
{
    (void)hRequest;
    TDeviceCGIContext *c = s->ptCtx;
    // Connect and load share this machine; the slot's kind only decides which notification reports
    // the result.
    const uint32_t dwNote = s->iKind == DCGI_OP_CONNECT ? DCGI_NOTIFY_CONNECT : DCGI_NOTIFY_LOAD;
    for (;;) {
        switch (s->iStep) {
        case STEP_CFG_SENT:
        case STEP_PARA_SENT:
        case STEP_NET_SENT:
        case STEP_MAIL_SENT:
            if (IsEnd(dwCode)) {
                s->dwPageLen = 0;  // nothing of a failed page counts
                RequestPool_CloseRequest(s->hRequest);
                // The steps of a page must stay numbered in the order sent, reading, read. Adding
                // 2 skips the reading and lands on the read step, which finds a length of 0 and
                // goes on to the next source.
                s->iStep += 2;
            } else {
                s->iStep += 1;
            }
            continue;
        case STEP_CFG_READING:
        case STEP_PARA_READING:
        case STEP_NET_READING:
        case STEP_MAIL_READING: {
            SCODE sc = DeviceCGI_ReadPageStep(s);
            if (sc == 1) {
                // Other devices' events go first; the read goes on after them.
                DeviceCGI_QueueEvent(s, s->hRequest, DCGI_CODE_CONTINUE);
                return;
            }
            if (sc != S_OK) {
                DeviceCGI_EndOperation(s, dwNote, sc == ERR_OUT_OF_MEMORY ? DCGI_SUB_FAILED : DCGI_SUB_TIMEOUT,
                                       nullptr);
                return;
            }
            s->iStep += 1;
            continue;
        }
        case STEP_CFG_READ:
            if (KeepPage(c, s)) {
                DeviceCGI_EndOperation(s, dwNote, DCGI_SUB_OK, nullptr);
                return;
            }
            if (StartGet(s, "/setup/parafile.html", STEP_PARA_SENT) != S_OK)
                DeviceCGI_EndOperation(s, dwNote, DCGI_SUB_FAILED, nullptr);
            return;
        case STEP_PARA_READ:
            if (s->dwPageLen > 0 && DeviceCGI_WriteConfigFromTextarea(c, s->pchPage, s->dwPageLen) == 0 &&
                TextFile_ToLF(c->szTempConfig) == S_OK) {
                DeviceCGI_EndOperation(s, dwNote, DCGI_SUB_OK, nullptr);
                return;
            }
            // A port of 0 means that none is known, so 21 is tried first as a guess.
            if (StartLogin(s, c->iFtpPort != 0 ? c->iFtpPort : 21) != S_OK)
                DeviceCGI_EndOperation(s, dwNote, DCGI_SUB_FAILED, nullptr);
            return;
        case STEP_FTP_LOGIN:
            if (IsFailure(dwCode)) {
                // A port that was given or found on a page is final, so its failure ends the
                // operation. Only a failed guess at 21 leads to the pages. This also keeps the
                // chain from going round in circles, since a port found there is stored before the
                // second log-in.
                if (c->iFtpPort != 0) {
                    DeviceCGI_EndOperation(s, dwNote, DCGI_SUB_FAILED, nullptr);
                } else if (StartGet(s, "/setup/network.html", STEP_NET_SENT) != S_OK) {
                    DeviceCGI_EndOperation(s, dwNote, DCGI_SUB_FAILED, nullptr);
                }
                return;
            }
            // The guess at 21 worked, so it is stored for later operations.
            if (c->iFtpPort == 0)
                c->iFtpPort = 21;
            s->iStep = STEP_FTP_LOGGED_IN;
            continue;
        case STEP_NET_READ:
        case STEP_MAIL_READ: {
            int32_t iPort = DeviceCGI_ParseFtpPortForm(s->pchPage, s->dwPageLen);
            if (iPort > 0) {
                c->iFtpPort = iPort;
                s->iStep = STEP_FTP_RELOGIN;
                continue;
            }
            // The network page is asked first and the mail page second; without a port on the
            // second there is nowhere left to look.
            if (s->iStep == STEP_MAIL_READ || StartGet(s, "/setup/mailftp.html", STEP_MAIL_SENT) != S_OK)
                DeviceCGI_EndOperation(s, dwNote, DCGI_SUB_FAILED, nullptr);
            return;
        }
        case STEP_FTP_RELOGIN:
            if (StartLogin(s, c->iFtpPort) != S_OK)
                DeviceCGI_EndOperation(s, dwNote, DCGI_SUB_FAILED, nullptr);
            return;
        case STEP_FTP_LOGGED_IN: {
            s->iStep = STEP_FTP_GET;
            char szGet[DCGI_PATH_SIZE];
            // The comma expression removes an old download before the transfer starts, so a
            // leftover file cannot be mistaken for the new one.
            if (DeviceCGI_DownloadName(c, szGet) != S_OK ||
                (unlink(szGet), RequestPool_FtpGetFile(s->hRequest, szGet, "config.ini", g_dwDcgiConfigLimit, 0)) !=
                    S_OK)
                DeviceCGI_EndOperation(s, dwNote, DCGI_SUB_GET_NOT_STARTED, nullptr);
            return;
        }
        case STEP_FTP_GET: {
            char szGet[DCGI_PATH_SIZE];
            // The name is built again instead of being kept in the slot, so DeviceCGI_DownloadName
            // must give the same path for a context in both steps.
            bool bGot = DeviceCGI_DownloadName(c, szGet) == S_OK;
            // No QUIT here: the pool's job is still winding down and a close would wait for it on the worker.
            bool bOk = bGot && dwCode == REQUESTPOOL_FTP_GET_DONE && TextFile_ToLF(szGet) == S_OK &&
                       rename(szGet, c->szTempConfig) == 0;
            // After a successful rename nothing is left under this name; after a failure this
            // removes the partial download, and the temporary configuration has not been replaced.
            if (bGot)
                unlink(szGet);
            DeviceCGI_EndOperation(s, dwNote, bOk ? DCGI_SUB_OK : DCGI_SUB_GET_FAILED, nullptr);
            return;
        }
        default: DeviceCGI_EndOperation(s, dwNote, DCGI_SUB_FAILED, nullptr); return;
        }
    }
}

void DeviceCGI_OnUploadStep(TDeviceCGISlot *s, TPoolRequest hRequest, uint32_t dwCode)
{
    (void)hRequest;
    TDeviceCGIContext *c = s->ptCtx;
    if (s->iStep == STEP_PUT_LOGIN) {
        if (IsFailure(dwCode)) {
            DeviceCGI_EndOperation(s, DCGI_NOTIFY_UPDATE, DCGI_SUB_FAILED, nullptr);
            return;
        }
        // Set before the put is started, so that its completion is not taken for a second log-in.
        s->iStep = STEP_PUT_SENT;
        if (RequestPool_FtpPutFile(s->hRequest, c->szTempConfig, "config.ini", 0, 0) != S_OK)
            DeviceCGI_EndOperation(s, DCGI_NOTIFY_UPDATE, DCGI_SUB_PUT_NOT_STARTED, nullptr);
        return;
    }
    if (s->iStep == STEP_PUT_SENT) {
        // Any code but the done code counts as a failed put, whereas the log-in above fails only
        // on the codes in IsFailure.
        if (dwCode == REQUESTPOOL_FTP_PUT_DONE) {
            DeviceCGI_EndOperation(s, DCGI_NOTIFY_UPDATE, DCGI_SUB_OK, nullptr);
        } else {
            DeviceCGI_EndOperation(s, DCGI_NOTIFY_UPDATE, DCGI_SUB_PUT_FAILED, nullptr);
        }
        return;
    }
    // A step that belongs to no upload still ends the operation, or the slot would stay taken.
    DeviceCGI_EndOperation(s, DCGI_NOTIFY_UPDATE, DCGI_SUB_FAILED, nullptr);
}
