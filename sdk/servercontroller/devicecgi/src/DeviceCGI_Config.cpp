// The configuration of an older device: fetched through the chain
// configuration CGI, parameter page, FTP "config.ini" (port learned from the
// network or mail/FTP page when not known), read and changed in the local
// copy, and uploaded as "config.ini". Blocking here; the asynchronous
// machines are in DeviceCGI_ConfigAsync.cpp.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DeviceCGIPriv.h"
#include "sdkcommon/ByteCursor.h"

// Keeps a device's configuration in one local file, c->szTempConfig: fetching writes it, the value
// functions read and edit it, and uploading sends it back. The slot carries the current step and
// the request object, which is replaced whenever the work moves between HTTP and FTP. An FTP port
// of 0 in the context means that it is not known yet, and a successful FTP login during a fetch,
// or the configuration itself, fills it in. The file is turned to LF line ends before its values
// are read for the port, and to CRLF before the upload.
static const char kCfgUrl[] = "/cgi-bin/admin/configfile.cgi";
static const char kParaUrl[] = "/setup/parafile.html";
static const char kNetUrl[] = "/setup/network.html";
static const char kMailUrl[] = "/setup/mailftp.html";

static bool FileExists(const char *psz)
{
    // An empty path counts as no file.
    return psz[0] != '\0' && access(psz, F_OK) == 0;
}

// Finds the FTP port in a setup page's form and returns 0 when there is none to use. The field
// name is matched by its beginning only, first with a quote and then without.
int32_t DeviceCGI_ParseFtpPortForm(const char *pchPage, size_t sizLen)
{
    TByteCursor t;
    ByteCursor_Init(&t, pchPage, sizLen);
    ByteCursor_CutAtNul(&t);
    size_t at = 0;
    size_t sizAfter;
    if (ByteCursor_Find(&t, 0, "name=\"ftpp", 10, &at) == 0)
        sizAfter = at + 10;
    else if (ByteCursor_Find(&t, 0, "name=ftpp", 9, &at) == 0)
        sizAfter = at + 9;
    else
        return 0;
    if (ByteCursor_Find(&t, sizAfter, "value=", 6, &at) != 0)
        return 0;
    size_t sizStart = at + 6;
    // The quote around the value is optional.
    if (sizStart < t.sizLen && t.pbyData[sizStart] == '"')
        ++sizStart;
    size_t sizQuote = 0, sizGt = 0;
    if (ByteCursor_FindByte(&t, sizStart, '"', &sizQuote) != 0 || ByteCursor_FindByte(&t, sizStart, '>', &sizGt) != 0)
        return 0;
    // The value ends at the quote or the '>', whichever comes first. Both must be present after
    // the start, or the page is refused above.
    size_t sizEnd = sizQuote < sizGt ? sizQuote : sizGt;
    if (sizEnd - sizStart > 259)
        return 0;
    // The number is the field's leading digits ("2121 size=" on pages that quote only later attributes).
    size_t sizDigits = 0;
    while (sizStart + sizDigits < sizEnd && t.pbyData[sizStart + sizDigits] >= '0' &&
           t.pbyData[sizStart + sizDigits] <= '9')
        ++sizDigits;
    TByteCursor tNum;
    ByteCursor_Init(&tNum, t.pbyData + sizStart, sizDigits);
    unsigned long ul = 0;
    // Zero is refused like a malformed number, because callers take 0 to mean that no port was
    // found.
    if (ByteCursor_ToUInt(&tNum, 5, 65535, &ul) != 0 || ul == 0)
        return 0;
    return (int32_t)ul;
}

// Locates the text inside a read-only textarea, as an offset and a length within the page. The
// outputs are set only on success.
int DeviceCGI_FindTextarea(const char *pchPage, size_t sizLen, size_t *psizOffset, size_t *psizCount)
{
    TByteCursor t;
    ByteCursor_Init(&t, pchPage, sizLen);
    ByteCursor_CutAtNul(&t);
    size_t a = 0, b = 0, e = 0;
    // Each search starts from the previous hit, so a "readonly>" or closing tag earlier in the
    // page cannot match.
    if (ByteCursor_Find(&t, 0, "textarea name", 13, &a) != 0 || ByteCursor_Find(&t, a, "readonly>", 9, &b) != 0 ||
        ByteCursor_Find(&t, b + 9, "</textarea>", 11, &e) != 0)
        return -1;
    *psizOffset = b + 9;
    *psizCount = e - (b + 9);
    return 0;
}

int DeviceCGI_WriteConfigFromTextarea(TDeviceCGIContext *c, const char *pchPage, size_t sizLen)
{
    size_t sizOffset = 0, sizCount = 0;
    // A page without the textarea is reported as -1, which lets FetchBlocking go on to FTP.
    if (DeviceCGI_FindTextarea(pchPage, sizLen, &sizOffset, &sizCount) != 0)
        return -1;
    return ConfigFile_WriteWhole(c->szTempConfig, pchPage + sizOffset, sizCount) == S_OK ? 0 : -1;
}

int DeviceCGI_WriteConfigText(TDeviceCGIContext *c, const char *pszText)
{
    return ConfigFile_WriteWhole(c->szTempConfig, pszText, std::strlen(pszText)) == S_OK ? 0 : -1;
}

SCODE DeviceCGI_NormalizeConfigFile(TDeviceCGIContext *c)
{
    if (!FileExists(c->szTempConfig))
        return DEVICECGI_E_FILE;
    return TextFile_ToLF(c->szTempConfig);
}

SCODE DeviceCGI_ReadConfigValue(TDeviceCGIContext *c, char *pszValue, const char *pszSection, const char *pszKey,
                                int iIndex)
{
    return ConfigFile_GetValue(c->szTempConfig, pszSection, pszKey, pszValue, "", iIndex);
}

SCODE DeviceCGI_WriteConfigValue(TDeviceCGIContext *c, const char *pszValue, const char *pszSection, const char *pszKey,
                                 int iIndex)
{
    // Never make a file that would stand for the device's whole configuration.
    if (!FileExists(c->szTempConfig))
        return DEVICECGI_E_FILE;
    SCODE sc = S_OK;
    char szMode[CONFIGFILE_VALUE_SIZE];
    // Sections whose name starts with "image" need a "mode" entry. If reading finds none, "save"
    // is written first, and the requested value follows only when that worked.
    if (std::strncmp(pszSection, "image", 5) == 0 &&
        DeviceCGI_ReadConfigValue(c, szMode, pszSection, "mode", -1) != S_OK) {
        sc = ConfigFile_SetValue(c->szTempConfig, pszSection, "mode", "save", -1, 1);
        if (sc != S_OK)
            return sc;
    }
    return ConfigFile_SetValue(c->szTempConfig, pszSection, pszKey, pszValue, iIndex, 0);
}

// The FTP download goes to a name of its own; only a whole file replaces the copy.
SCODE DeviceCGI_DownloadName(TDeviceCGIContext *c, char *pszOut)
{
    // pszOut must hold DCGI_PATH_SIZE bytes. A name that would be cut is refused, since it would
    // point to a different file.
    int n = std::snprintf(pszOut, DCGI_PATH_SIZE, "%s.get", c->szTempConfig);
    return n > 0 && n < DCGI_PATH_SIZE ? S_OK : DEVICECGI_E_FILE;
}

static SCODE FtpDownload(TDeviceCGIContext *c, TDeviceCGISlot *s, int32_t iPort)
{
    // Reached only after a login on iPort has succeeded, so the port is remembered for later calls
    // unless one was already set.
    if (c->iFtpPort == 0)
        c->iFtpPort = iPort;
    s->iStep = STEP_FTP_GET;
    char szGet[DCGI_PATH_SIZE];
    SCODE sc = DeviceCGI_DownloadName(c, szGet);
    if (sc == S_OK) {
        // Removes what an earlier broken download may have left behind.
        unlink(szGet);
        sc = RequestPool_FtpGetFile(s->hRequest, szGet, "config.ini", g_dwDcgiConfigLimit, 1);
        RequestPool_CloseRequest(s->hRequest);
        // rename swaps the finished file in as one step, so a failed transfer leaves the previous
        // copy intact.
        if (sc == S_OK && rename(szGet, c->szTempConfig) != 0)
            sc = DEVICECGI_E_FILE;
        // Clears a partial file after a failure. After a successful rename the name no longer
        // exists and this does nothing.
        unlink(szGet);
    }
    DeviceCGI_DropRequest(s);
    return sc;
}

static SCODE NewRequest(TDeviceCGIContext *c, TDeviceCGISlot *s)
{
    // The old request goes first, so a slot never holds two.
    DeviceCGI_DropRequest(s);
    return DeviceCGI_CreateSlotRequest(c, s) == 0 ? S_OK : (SCODE)-1;
}

// Tries the sources in turn and stops at the first that yields a file. Only "not found" or
// unusable content leads on to the next source; other HTTP errors end the fetch. Each way out
// leaves the slot without a request.
static SCODE FetchBlocking(TDeviceCGIContext *c, TDeviceCGISlot *s)
{
    SCODE sc = NewRequest(c, s);
    if (sc != S_OK)
        return sc;
    s->iStep = STEP_CFG_SENT;
    sc = DeviceCGI_HttpRequest(c, kCfgUrl, 0, DCGI_READ_PAGE, 0, s);
    bool bFtp = false;
    if (sc == S_OK) {
        s->iStep = STEP_CFG_READ;
        // A page that arrived but could not be stored sets bFtp below, which skips the parameter
        // page and goes directly to FTP.
        if (s->dwPageLen > 0 && ConfigFile_WriteWhole(c->szTempConfig, s->pchPage, s->dwPageLen) == S_OK) {
            DeviceCGI_DropRequest(s);
            return S_OK;
        }
        bFtp = s->dwPageLen > 0;  // an empty page is no configuration: try the parameter page
        if (!bFtp)
            sc = REQUESTPOOL_E_NOT_FOUND;
    }
    if (!bFtp) {
        if (sc != REQUESTPOOL_E_NOT_FOUND) {
            DeviceCGI_DropRequest(s);
            return sc;
        }
        s->iStep = STEP_PARA_SENT;
        sc = DeviceCGI_HttpRequest(c, kParaUrl, 0, DCGI_READ_PAGE, 0, s);
        if (sc != S_OK && sc != REQUESTPOOL_E_NOT_FOUND) {
            DeviceCGI_DropRequest(s);
            return sc;
        }
        s->iStep = STEP_PARA_READ;
        // A parameter page without a usable textarea is no error: control falls through to FTP.
        if (sc == S_OK && DeviceCGI_WriteConfigFromTextarea(c, s->pchPage, s->dwPageLen) == 0) {
            DeviceCGI_DropRequest(s);
            return S_OK;
        }
    }
    // 21 is the standard FTP port, tried when the context has none.
    int32_t iPort = c->iFtpPort != 0 ? c->iFtpPort : 21;
    s->iStep = STEP_FTP_LOGIN;
    sc = NewRequest(c, s);
    if (sc == S_OK)
        sc = DeviceCGI_FtpLogin(c, iPort, s, 0);
    if (sc == S_OK)
        return FtpDownload(c, s, iPort);
    // A port that was already known is not second-guessed: its login error is the result. Only a
    // failed guess of 21 leads to the setup pages.
    if (c->iFtpPort != 0) {
        DeviceCGI_DropRequest(s);
        return sc;
    }
    // The device's own FTP port, as its setup pages show it.
    sc = NewRequest(c, s);
    if (sc != S_OK)
        return sc;
    static const struct {
        const char *pszUrl;
        int iStep;
    } aPages[] = {{kNetUrl, STEP_NET_SENT}, {kMailUrl, STEP_MAIL_SENT}};
    iPort = 0;
    for (const auto &p : aPages) {
        s->iStep = p.iStep;
        sc = DeviceCGI_HttpRequest(c, p.pszUrl, 0, DCGI_READ_PAGE, 0, s);
        if (sc != S_OK) {
            DeviceCGI_DropRequest(s);
            return sc;
        }
        // The step for a page that has arrived is taken as two above its sending step, so this
        // depends on how the STEP_ values are numbered.
        s->iStep = p.iStep + 2;
        iPort = DeviceCGI_ParseFtpPortForm(s->pchPage, s->dwPageLen);
        if (iPort != 0)
            break;
    }
    // Both pages loaded, but neither showed a port.
    if (iPort == 0) {
        DeviceCGI_DropRequest(s);
        return DEVICECGI_E_FIRMWARE;
    }
    s->iStep = STEP_FTP_LOGIN;
    sc = NewRequest(c, s);
    if (sc == S_OK)
        sc = DeviceCGI_FtpLogin(c, iPort, s, 0);
    if (sc != S_OK) {
        DeviceCGI_DropRequest(s);
        return sc;
    }
    return FtpDownload(c, s, iPort);
}

SCODE DeviceCGI_FetchConfig(TDeviceCGIContext *c, TDeviceCGISlot *s, int bAsync)
{
    // The blocking call runs the whole chain, whereas the asynchronous one below only starts its
    // first request. S_OK from the latter does not mean that the file exists yet.
    if (!bAsync)
        return FetchBlocking(c, s);
    SCODE sc = NewRequest(c, s);
    if (sc != S_OK)
        return sc;
    s->iStep = STEP_CFG_SENT;
    s->dwPageLen = 0;
    sc = DeviceCGI_HttpRequest(c, kCfgUrl, 1, 0, 0, s);
    if (sc != S_OK)
        DeviceCGI_DropRequest(s);
    return sc;
}

static SCODE ReadFirmware(TDeviceCGIContext *c, char *pszValue)
{
    // The firmware version can stand under either of two keys, and the second is tried only when
    // the first cannot be read.
    if (DeviceCGI_ReadConfigValue(c, pszValue, "SYSTEM", "software version", -1) == S_OK)
        return S_OK;
    return DeviceCGI_ReadConfigValue(c, pszValue, "SYSTEM", "firmwareversion", -1);
}

SCODE DeviceCGI_ReadFirmwareVersion(TDeviceCGIContext *c, char *pszValue)
{
    return ReadFirmware(c, pszValue);
}

SCODE DeviceCGI_GetFtpPort(TDeviceCGIContext *c, TDeviceCGISlot *s, int bAsync)
{
    SCODE sc = DeviceCGI_FetchConfig(c, s, bAsync);
    // An asynchronous call ends here, with the fetch started and the port not yet read.
    if (sc != S_OK || bAsync)
        return sc;
    if (!FileExists(c->szTempConfig))
        return DEVICECGI_E_FILE;
    sc = TextFile_ToLF(c->szTempConfig);
    if (sc != S_OK)
        return sc;
    char szValue[CONFIGFILE_VALUE_SIZE];
    sc = ReadFirmware(c, szValue);
    if (sc != S_OK)
        return sc;
    std::snprintf(c->szFirmware, sizeof(c->szFirmware), "%.255s", szValue);
    // Must come before the key is chosen, because resolving sets the display model that the choice
    // looks at.
    DeviceCGI_ResolveCapability(c, 1);
    // Series '3' keeps its own port under "ftp port"; elsewhere that key is
    // the port of the upload server, and the device's own is "local ftp port".
    const char *pszKey = c->pszDisplayModel[0] != '\0' && c->pszDisplayModel[1] != '\0' && c->pszDisplayModel[2] == '3'
                             ? "ftp port"
                             : "local ftp port";
    sc = DeviceCGI_ReadConfigValue(c, szValue, "NETWORK", pszKey, -1);
    // Some configurations use the lower-case section with a joined key, so that pair is tried
    // second.
    if (sc != S_OK)
        sc = DeviceCGI_ReadConfigValue(c, szValue, "network", "localftpport", -1);
    if (sc != S_OK)
        return sc;
    TByteCursor t;
    ByteCursor_Init(&t, szValue, std::strlen(szValue));
    unsigned long ul = 0;
    if (ByteCursor_ToUInt(&t, 5, 65535, &ul) != 0 || ul == 0)
        return DEVICECGI_E_KEY;
    // Stored only after the range check, so a bad entry leaves the previous port in place.
    c->iFtpPort = (int32_t)ul;
    return S_OK;
}

SCODE DeviceCGI_UploadConfig(TDeviceCGIContext *c, int bAsync, TDeviceCGISlot *s)
{
    if (!FileExists(c->szTempConfig))
        return DEVICECGI_E_FILE;
    // Converts the local copy itself, so it has CRLF line ends from here on, even if the login
    // fails.
    TextFile_ToCRLF(c->szTempConfig);
    SCODE sc = NewRequest(c, s);
    if (sc != S_OK)
        return sc;
    s->iStep = STEP_PUT_LOGIN;
    sc = DeviceCGI_FtpLogin(c, c->iFtpPort, s, bAsync);
    if (sc != S_OK) {
        // The copy stays: it is the device's whole configuration with the caller's changes.
        DeviceCGI_DropRequest(s);
        return sc;
    }
    // Only the login has been started at this point, and the transfer is left to the asynchronous
    // machine.
    if (bAsync)
        return S_OK;
    s->iStep = STEP_PUT_SENT;
    sc = RequestPool_FtpPutFile(s->hRequest, c->szTempConfig, "config.ini", 0, 1);
    RequestPool_CloseRequest(s->hRequest);
    DeviceCGI_DropRequest(s);
    return sc;
}
