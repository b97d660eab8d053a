// SOAP actions of the WAN connection service, their readers, and the table of owned mappings.
#include "UPNPControlPointPriv.h"

#include "oslayer/NetUtility.h"
#include "oslayer/OSClock.h"
#include "oslayer/TextBuffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

// Lease in seconds asked for on a normal add, 20 minutes. Once bPermanentLease is set,
// AddPortMappingRoutine sends 0 instead.
#define ADD_LEASE_S 1200u
#define SOAP_TIMEOUT_S 6u

// The values index s_apszActions, so the enum and that table must keep the same order.
enum { ACT_STATUS = 0, ACT_EXTERNAL_IP = 1, ACT_GET_ENTRY = 2, ACT_ADD = 3, ACT_DELETE = 4, ACT_GENERIC = 5 };

static const char *const s_apszActions[6] = {"GetStatusInfo",  "GetExternalIPAddress", "GetSpecificPortMappingEntry",
                                             "AddPortMapping", "DeletePortMapping",    "GetGenericPortMappingEntry"};

// Gives "TCP" for 0, "UDP" for 1 and "BOTH" for 2. Any other value yields an empty string, not a
// null pointer, so the result can go straight into a format call.
const char *UPNPCP_ProtocolText(uint32_t dwProtocol)
{
    static const char *const s_apsz[3] = {"TCP", "UDP", "BOTH"};
    return UPNPControlPoint_IsValidProtocol(dwProtocol) ? s_apsz[dwProtocol] : "";
}

int UPNPControlPoint_IsValidProtocol(uint32_t dwProtocol)
{
    return dwProtocol <= 2 ? 1 : 0;
}

static const char *ServiceName(uint32_t dwService)
{
    // Only kind 2 selects the PPP service; every other value falls back to the IP service. The
    // result goes into both the body's namespace and the SOAPACTION header, which must agree.
    return dwService == 2 ? "WANPPPConnection" : "WANIPConnection";
}

// Builds a SOAP body from a type string that drives the variable arguments: 'a' takes an element
// name, 's' or 'd' takes its string or int value and closes the element, and 'N' closes the
// envelope without taking an argument. So "ad" with "NewExternalPort" and 8080 gives
// <NewExternalPort>8080</NewExternalPort>. Arguments must match the letters in number and type,
// since nothing checks them. On success the result is the body length, not S_OK.
SCODE UPNPControlPoint_MakeActionRequestBody(const char *pszAction, const char *pszService, const char *pszVersion,
                                             char *pszOut, size_t sizOut, const char *pszTypes, ...)
{
    if (pszAction == nullptr || pszService == nullptr || pszVersion == nullptr || pszOut == nullptr ||
        pszTypes == nullptr || *pszAction == '\0' || *pszService == '\0' || *pszVersion == '\0')
        return UPNPCP_E_INVALID_ARG;
    TTextBuffer tOut;
    TextBuffer_InitFixed(&tOut, pszOut, sizOut);
    (void)TextBuffer_Add(&tOut,
                         "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
                         "<u:%s xmlns:u=\"urn:schemas-upnp-org:service:%s:%s\">",
                         pszAction, pszService, pszVersion);
    va_list ap;
    va_start(ap, pszTypes);
    const char *pszName = nullptr;
    SCODE sc = S_OK;
    for (const char *p = pszTypes; *p != '\0' && sc == S_OK && !tOut.bFailed; ++p) {
        switch (*p) {
        case 'a':
            pszName = va_arg(ap, const char *);
            (void)TextBuffer_Add(&tOut, "<%s>", pszName);
            break;
        case 's':
        case 'd':
            // A value needs a name from an 'a' just before it. pszName is reset after each value,
            // so two values in a row end here as well.
            if (pszName == nullptr) {
                UPNPCP_LOG("Need argument name");
                sc = UPNPCP_E_INVALID_ARG;
                // This leaves the switch only. The loop then stops because sc is no longer S_OK,
                // which lets va_end run before the function returns.
                break;
            }
            if (*p == 's')
                (void)TextBuffer_Add(&tOut, "%s</%s>", va_arg(ap, const char *), pszName);
            else
                (void)TextBuffer_Add(&tOut, "%d</%s>", va_arg(ap, int), pszName);
            pszName = nullptr;
            break;
        case 'N': (void)TextBuffer_Add(&tOut, "</u:%s></s:Body></s:Envelope>\r\n", pszAction); break;
        default: UPNPCP_LOG("Invalid input argument"); break;
        }
    }
    va_end(ap);
    if (sc != S_OK)
        return sc;
    // A buffer that reported failure holds an incomplete body, so an error is returned rather than
    // its length.
    if (tOut.bFailed)
        return UPNPCP_E_INVALID_ARG;
    // The length travels in the SCODE. InvokeAction tests it with SCODE_FAILED and then uses it as
    // the content length.
    return (SCODE)tOut.sizLen;
}

// Writes the body into ptCP->acRequest, overwriting the previous request, and passes on the length
// or error from MakeActionRequestBody. ptArgs may be null only for the two actions that carry no
// arguments.
SCODE UPNPControlPoint_PrepareActionRequestBody(TUPNPControlPoint *ptCP, uint32_t dwService, uint32_t dwAction,
                                                const TUPNPActionArgs *ptArgs)
{
    if (dwAction > 6 || dwService > 3)
        return UPNPCP_E_INVALID_ARG;
    const char *pszService = ServiceName(dwService);
    char *pszOut = ptCP->acRequest;
    const size_t siz = sizeof(ptCP->acRequest) - 1;
    switch (dwAction) {
    case ACT_STATUS:
    case ACT_EXTERNAL_IP:
        return UPNPControlPoint_MakeActionRequestBody(s_apszActions[dwAction], pszService, "1", pszOut, siz, "N");
    // Looking up and deleting name a mapping by the same three values: remote host, external port
    // and protocol.
    case ACT_GET_ENTRY:
    case ACT_DELETE:
        if (ptArgs == nullptr)
            return UPNPCP_E_INVALID_ARG;
        return UPNPControlPoint_MakeActionRequestBody(s_apszActions[dwAction], pszService, "1", pszOut, siz, "asadasN",
                                                      "NewRemoteHost", ptArgs->szRemoteHost, "NewExternalPort",
                                                      (int)ptArgs->wPort, "NewProtocol", ptArgs->szProtocol);
    case ACT_ADD:
        if (ptArgs == nullptr)
            return UPNPCP_E_INVALID_ARG;
        // The eight name and value pairs must follow the order of the type string. wPort is sent
        // as both external and internal port, so a mapping moved from 8080 to 8086 also expects
        // the local program on 8086.
        return UPNPControlPoint_MakeActionRequestBody(
            s_apszActions[dwAction], pszService, "1", pszOut, siz, "asadasadasadasadN", "NewRemoteHost",
            ptArgs->szRemoteHost, "NewExternalPort", (int)ptArgs->wPort, "NewProtocol", ptArgs->szProtocol,
            "NewInternalPort", (int)ptArgs->wPort, "NewInternalClient", ptCP->szLocalIP, "NewEnabled", 1,
            "NewPortMappingDescription", ptArgs->szDescription, "NewLeaseDuration", (int)ptArgs->dwLease);
    default: UPNPCP_LOG("Invalid eActionType: %u", dwAction); return UPNPCP_E_FAIL;
    }
}

// Turns the UPnP error number of a fault into a result code that steers the callers: 714 means the
// port is free, 718 makes the add routine try another port, and 725 makes it repeat with lease 0.
// Unlisted numbers become UPNPCP_E_FAIL, which ends an add.
SCODE UPnPControlPoint_FaultToCode(int iFault)
{
    switch (iFault) {
    case 401: return UPNPCP_E_INVALID_ACTION;
    case 402: return UPNPCP_E_INVALID_ARGS;
    case 501: return UPNPCP_E_ACTION_FAILED;
    case 714: return UPNPCP_E_NO_SUCH_ENTRY;
    case 718: return UPNPCP_E_CONFLICT;
    case 725: return UPNPCP_E_PERMANENT_ONLY;
    default: UPNPCP_LOG("Unknown Error Code %d", iFault); return UPNPCP_E_FAIL;
    }
}

// Hands the reply text to the navigator and puts it back at the start, so each reader begins from
// the top wherever an earlier one stopped.
static SCODE LoadReply(TXMLNavigator *ptNav, char *pcText, uint32_t dwLen)
{
    int iRes = XML_SetBuffer(ptNav, pcText, UPNPCP_REPLY_SIZE - 1, (int)dwLen);
    if (iRes != 0) {
        UPNPCP_LOG("XML_SetBuffer failed: %d", iRes);
        return UPNPCP_E_XML;
    }
    XML_ResetPosition(ptNav);
    return S_OK;
}

// Reads one named value from a successful reply. It goes down two levels, Envelope and Body,
// accepts whatever element comes next as the action's response, and looks for pszName there. The
// navigator stays inside that response, which lets GetSpecificPortMappingEntry read a second value
// without loading the text again.
static SCODE ReplyValue(TXMLNavigator *ptNav, char *pcText, uint32_t dwLen, const char *pszName, char *pszOut,
                        int iSize)
{
    SCODE sc = LoadReply(ptNav, pcText, dwLen);
    if (sc != S_OK)
        return sc;
    if (UPnPXmlParser_DescendElements(ptNav, 2) != 0 || XML_FindElement(ptNav, nullptr) != 1 ||
        UPnPXmlParser_GetStrDataFromXML(ptNav, pszName, pszOut, iSize) != 0)
        return UPNPCP_E_UNREADABLE;
    return S_OK;
}

SCODE UPnPXmlParser_RetrieveConnectionStatus(TXMLNavigator *ptNav, char *pcText, uint32_t dwLen, char *pszOut,
                                             int iSize)
{
    return ReplyValue(ptNav, pcText, dwLen, "NewConnectionStatus", pszOut, iSize);
}

SCODE UPnPXmlParser_RetrieveExternalIP(TXMLNavigator *ptNav, char *pcText, uint32_t dwLen, char *pszOut, int iSize)
{
    return ReplyValue(ptNav, pcText, dwLen, "NewExternalIPAddress", pszOut, iSize);
}

SCODE UPnPXmlParser_RetrieveErrorCode(TXMLNavigator *ptNav, char *pcText, uint32_t dwLen, int *piCode)
{
    SCODE sc = LoadReply(ptNav, pcText, dwLen);
    if (sc != S_OK)
        return sc;
    // A fault lies deeper than a normal reply: Envelope, Body and Fault are the three levels, then
    // "detail", then its first child whatever its name, which holds errorCode.
    if (UPnPXmlParser_DescendElements(ptNav, 3) != 0 || XML_FindElement(ptNav, "detail") != 1 ||
        XML_EnterElement(ptNav) != 1 || XML_FindElement(ptNav, nullptr) != 1)
        return UPNPCP_E_FAIL;
    char sz[16];
    // The digit check comes first because atoi turns text that is not a number into 0 without any
    // sign of failure.
    if (UPnPXmlParser_GetStrDataFromXML(ptNav, "errorCode", sz, sizeof(sz)) != 0 || !UPNPControlPoint_IsDigitString(sz))
        return UPNPCP_E_UNREADABLE;
    *piCode = atoi(sz);
    return S_OK;
}

// Reads the fault left in acReply by the last request. If no number can be read the result is
// plain UPNPCP_E_FAIL, so the specific codes appear only when the gateway really sent them.
SCODE UPnPControlPoint_ParseActionError(TUPNPControlPoint *ptCP)
{
    int iCode = 0;
    SCODE sc = UPnPXmlParser_RetrieveErrorCode(ptCP->ptXml, ptCP->acReply, ptCP->dwReplyLen, &iCode);
    if (sc != S_OK) {
        UPNPCP_LOG("Retrieve Error Code failed %d", (int)sc);
        return UPNPCP_E_FAIL;
    }
    return UPnPControlPoint_FaultToCode(iCode);
}

// Decides who holds a mapping that the gateway returned. S_OK means it points to this host.
// UPNPCP_E_OURS_ELSEWHERE means it points to another address but its description starts with our
// MAC, as after a change of local address. UPNPCP_E_CONFLICT means somebody else holds it, or that
// the client was empty.
SCODE UPnPXmlParser_GetSpecificPortMappingEntry(TUPNPControlPoint *ptCP)
{
    char szClient[17];
    SCODE sc =
        ReplyValue(ptCP->ptXml, ptCP->acReply, ptCP->dwReplyLen, "NewInternalClient", szClient, sizeof(szClient));
    if (sc != S_OK)
        return UPNPCP_E_UNREADABLE;
    if (szClient[0] == '\0')
        return UPNPCP_E_CONFLICT;
    if (NetUtility_IsValidIP(szClient, (int)strlen(szClient)) != 1)
        return UPNPCP_E_UNREADABLE;
    // 15 characters is the longest dotted IPv4 address, so the comparison covers the whole text.
    if (strncmp(szClient, ptCP->szLocalIP, 15) == 0)
        return S_OK;
    char szDesc[65];
    // Relies on the navigator still standing inside the response that ReplyValue opened, so this
    // has to come after the client was read.
    if (UPnPXmlParser_GetStrDataFromXML(ptCP->ptXml, "NewPortMappingDescription", szDesc, sizeof(szDesc)) != 0)
        return UPNPCP_E_UNREADABLE;
    // FillArgs starts each description with szMAC, and the first 12 characters are the mark of
    // ownership. Case is ignored, so a gateway that changes the letter case does not hide our own
    // entry.
    if (strlen(szDesc) >= 12 && strncasecmp(szDesc, ptCP->szMAC, 12) == 0)
        return UPNPCP_E_OURS_ELSEWHERE;
    return UPNPCP_E_CONFLICT;
}

// Trims blanks around an address and checks it. pszOut must have room for 16 bytes: at most 15
// characters and the terminator are written. On an error it is left untouched.
SCODE UPNPCP_PublicAddress(const char *pszText, char *pszOut)
{
    const char *pcStart = pszText;
    while (*pcStart == ' ' || *pcStart == '\t' || *pcStart == '\r' || *pcStart == '\n')
        ++pcStart;
    size_t sizLen = strlen(pcStart);
    while (sizLen > 0 && strchr(" \t\r\n", pcStart[sizLen - 1]) != nullptr)
        --sizLen;
    // A gateway without an outside address may answer with an empty one.
    if (sizLen == 0) {
        // 8 bytes are the seven characters and the terminator.
        memcpy(pszOut, "0.0.0.0", 8);
        return S_OK;
    }
    // The length test bounds the copy below, so it must stay even if the address check changes.
    if (sizLen > 15 || NetUtility_IsValidIP(pcStart, (int)sizLen) != 1) {
        UPNPCP_LOG("not an address: %.40s", pszText);
        return UPNPCP_E_UNREADABLE;
    }
    memcpy(pszOut, pcStart, sizLen);
    pszOut[sizLen] = '\0';
    return S_OK;
}

// Interprets the reply in acReply. For a status query the answer itself is an error code such as
// UPNPCP_E_CONNECTED, so S_OK does not occur there; GetStatusInfo sorts these codes out.
SCODE UPNPControlPoint_ParseActionResponse(TUPNPControlPoint *ptCP, uint32_t dwService, uint32_t dwAction)
{
    (void)dwService;
    if (dwAction == ACT_STATUS) {
        char sz[32];
        if (UPnPXmlParser_RetrieveConnectionStatus(ptCP->ptXml, ptCP->acReply, ptCP->dwReplyLen, sz, sizeof(sz)) !=
            S_OK)
            return UPNPCP_E_UNREADABLE;
        // A connection still being set up counts as connected, just as one being taken down counts
        // as disconnected below.
        if (strcmp(sz, "Connected") == 0 || strcmp(sz, "Connecting") == 0)
            return UPNPCP_E_CONNECTED;
        if (strcmp(sz, "PendingDisconnect") == 0 || strcmp(sz, "Disconnecting") == 0 || strcmp(sz, "Disconnected") == 0)
            return UPNPCP_E_DISCONNECTED;
        if (strcmp(sz, "Unconfigured") == 0)
            return UPNPCP_E_UNCONFIGURED;
        UPNPCP_LOG("Unknown connection status %s", sz);
        return UPNPCP_E_UNREADABLE;
    }
    if (dwAction == ACT_EXTERNAL_IP) {
        // Read wider than an address, so that a longer text is refused rather than cut to one.
        char szText[64];
        char sz[16];
        if (UPnPXmlParser_RetrieveExternalIP(ptCP->ptXml, ptCP->acReply, ptCP->dwReplyLen, szText, sizeof(szText)) !=
                S_OK ||
            UPNPCP_PublicAddress(szText, sz) != S_OK)
            return UPNPCP_E_UNREADABLE;
        // Reported as missing: a private outside address cannot be reached from the Internet.
        if (NetUtility_IsPrivateIP(sz, (int)strlen(sz)) == 1)
            return UPNPCP_E_UNREADABLE;
        // Only a different address is stored and flagged. GetExternalIPAddress clears the flag, so
        // polling an unchanged address produces no further reports.
        if (strcmp(sz, ptCP->szExternalIP) != 0) {
            memcpy(ptCP->szExternalIP, sz, sizeof(sz));
            ptCP->bExternalChanged = 1;
        }
        return S_OK;
    }
    if (dwAction == ACT_GET_ENTRY)
        return UPnPXmlParser_GetSpecificPortMappingEntry(ptCP);
    return S_OK;
}

// Runs one action from start to end: build the body, post it, then interpret the reply or the
// fault. Requests and replies share the buffers in ptCP, so two actions must not run on the same
// control point at once, and whatever is needed from a reply has to be read before the next
// action.
SCODE UPNPControlPoint_InvokeAction(TUPNPControlPoint *ptCP, uint32_t dwService, uint32_t dwAction,
                                    const TUPNPActionArgs *ptArgs)
{
    SCODE scLen = UPNPControlPoint_PrepareActionRequestBody(ptCP, dwService, dwAction, ptArgs);
    if (SCODE_FAILED(scLen))
        return UPNPCP_E_FAIL;
    // Clears the old reply first, so that a failed post cannot leave an earlier answer to be read
    // as the new one.
    memset(ptCP->acReply, 0, sizeof(ptCP->acReply));
    ptCP->dwReplyLen = 0;
    THTTPClientInfo tInfo;
    const TUPNPServiceInfo &s = ptCP->tService;
    UPnPControlPoint_MakeUpHTTPClientInfo(&tInfo, s.szControlHost, s.wControlPort, s.szControlPath, SOAP_TIMEOUT_S,
                                          ptCP->acReply, UPNPCP_REPLY_SIZE - 1);
    snprintf(tInfo.szExtraHeader, sizeof(tInfo.szExtraHeader),
             "HOST: %s:%d\r\nCONTENT-LENGTH: %d\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n"
             "SOAPACTION: \"urn:schemas-upnp-org:service:%s:%s#%s\"\r\nConnection: close\r\n",
             s.szControlHost, s.wControlPort, (int)scLen, ServiceName(dwService), "1", s_apszActions[dwAction]);
    tInfo.pbyBody = (const uint8_t *)ptCP->acRequest;
    tInfo.dwBodyLen = (uint32_t)scLen;
    SCODE sc = HTTPClient_Post(ptCP->hHttp, &tInfo);
    // Limits the length to one less than the buffer, which keeps room for the terminator written
    // next.
    ptCP->dwReplyLen = tInfo.dwRecvBufSize < UPNPCP_REPLY_SIZE ? tInfo.dwRecvBufSize : UPNPCP_REPLY_SIZE - 1;
    ptCP->acReply[ptCP->dwReplyLen] = '\0';
    // After an add without an answer the mapping may still exist, so that case gets its own code
    // and AddPortMappingRoutine asks the gateway. For other actions silence is a plain failure.
    if (ptCP->dwReplyLen == 0) {
        UPNPCP_LOG("HTTP get Null data");
        return dwAction == ACT_ADD ? UPNPCP_E_ADD_NO_REPLY : UPNPCP_E_FAIL;
    }
    // Add and delete return no values, so an accepted request is enough and the body is not
    // parsed.
    if (SCODE_SUCCEEDED(sc))
        return (dwAction == ACT_ADD || dwAction == ACT_DELETE)
                   ? S_OK
                   : UPNPControlPoint_ParseActionResponse(ptCP, dwService, dwAction);
    // SOAP faults arrive with HTTP status 500, and the reply body then holds the UPnP error
    // number.
    if (sc == HTTPCLIENT_E_STATUS_500)
        return UPnPControlPoint_ParseActionError(ptCP);
    UPNPCP_LOG("HTTP get failed with error: %8x", sc);
    return UPNPCP_E_FAIL;
}

// Prepares the arguments shared by lookup, add and delete. Zeroing leaves the remote host empty
// and the lease 0. The description has the form MAC:address:port:protocol; the MAC must stay in
// front because the lookup recognises our entries by it.
static void FillArgs(TUPNPControlPoint *ptCP, TUPNPActionArgs *ptArgs, uint16_t wPort, const char *pszProtocol)
{
    memset(ptArgs, 0, sizeof(*ptArgs));
    snprintf(ptArgs->szProtocol, sizeof(ptArgs->szProtocol), "%s", pszProtocol);
    ptArgs->wPort = wPort;
    snprintf(ptArgs->szDescription, sizeof(ptArgs->szDescription), "%s:%s:%d:%s", ptCP->szMAC, ptCP->szLocalIP, wPort,
             pszProtocol);
}

// Polls the connection and reports only a change of state, as 4 for connected, 5 for disconnected
// and 6 for unconfigured. A failed query matches none of these and leaves the remembered state
// alone, so a brief outage causes no report. The raw code is returned, which is not S_OK even on a
// healthy connection.
SCODE UPNPControlPoint_GetStatusInfo(TUPNPControlPoint *ptCP)
{
    SCODE sc = UPNPControlPoint_InvokeAction(ptCP, ptCP->tService.dwKind, ACT_STATUS, nullptr);
    uint32_t dwStatus = 0;
    if (sc == UPNPCP_E_CONNECTED)
        dwStatus = 1;
    else if (sc == UPNPCP_E_DISCONNECTED)
        dwStatus = 2;
    else if (sc == UPNPCP_E_UNCONFIGURED)
        dwStatus = 3;
    if (dwStatus != 0 && dwStatus != ptCP->dwConnStatus) {
        ptCP->dwConnStatus = dwStatus;
        UPNPCP_Report(ptCP, UPNPCP_KIND_STATUS, (int32_t)(dwStatus + 3), nullptr, 0, 0, 0);
    }
    return sc;
}

// Fetches the outside address and reports the outcome. A failure is reported as 9 on each call,
// while a good answer is reported only when the address changed.
SCODE UPNPControlPoint_GetExternalIPAddress(TUPNPControlPoint *ptCP)
{
    SCODE sc = UPNPControlPoint_InvokeAction(ptCP, ptCP->tService.dwKind, ACT_EXTERNAL_IP, nullptr);
    if (sc != S_OK) {
        UPNPCP_Report(ptCP, UPNPCP_KIND_ADDRESS, 9, nullptr, 0, 0, 0);
        return sc;
    }
    if (ptCP->bExternalChanged) {
        ptCP->bExternalChanged = 0;
        // A leading '0' marks the gateway's "no address" answer, reported as 8 instead of 7.
        if (ptCP->szExternalIP[0] == '0')
            UPNPCP_Report(ptCP, UPNPCP_KIND_ADDRESS, 8, "0.0.0.0", 0, 0, 0);
        else
            UPNPCP_Report(ptCP, UPNPCP_KIND_ADDRESS, 7, ptCP->szExternalIP, 0, 0, 0);
    }
    return S_OK;
}

SCODE UPNPControlPoint_GetSpecificPortMappingEntry(TUPNPControlPoint *ptCP, uint16_t wPort, const char *pszProtocol)
{
    if (wPort == 0 || pszProtocol == nullptr)
        return UPNPCP_E_INVALID_ARG;
    TUPNPActionArgs tArgs;
    FillArgs(ptCP, &tArgs, wPort, pszProtocol);
    return UPNPControlPoint_InvokeAction(ptCP, ptCP->tService.dwKind, ACT_GET_ENTRY, &tArgs);
}

SCODE UPNPControlPoint_DeletePortMapping(TUPNPControlPoint *ptCP, uint16_t wPort, const char *pszProtocol)
{
    if (wPort == 0 || pszProtocol == nullptr)
        return UPNPCP_E_INVALID_ARG;
    TUPNPActionArgs tArgs;
    FillArgs(ptCP, &tArgs, wPort, pszProtocol);
    return UPNPControlPoint_InvokeAction(ptCP, ptCP->tService.dwKind, ACT_DELETE, &tArgs);
}

// A lease of 0 asks for a mapping without expiry. This sends the request only; looking for
// conflicts and confirming the result are up to AddPortMappingRoutine.
SCODE UPNPControlPoint_AddPortMapping(TUPNPControlPoint *ptCP, uint16_t wPort, const char *pszProtocol,
                                      uint32_t dwLease)
{
    if (wPort == 0 || pszProtocol == nullptr)
        return UPNPCP_E_INVALID_ARG;
    TUPNPActionArgs tArgs;
    FillArgs(ptCP, &tArgs, wPort, pszProtocol);
    tArgs.dwLease = dwLease;
    return UPNPControlPoint_InvokeAction(ptCP, ptCP->tService.dwKind, ACT_ADD, &tArgs);
}

// Steps a port by 6, which keeps it odd or even, and restarts above 1024 after passing 65535. From
// 65533 the sum wraps to 3, so the odd start 1025 is returned; from 65530 it wraps to 0 and gives
// 1026.
static uint16_t AdvancePort(uint16_t wFrom)
{
    uint16_t w = (uint16_t)(wFrom + 6);
    if (w <= 1024)
        w = (wFrom & 1) ? 1025 : 1026;
    return w;
}

// Picks the next candidate after wPort that is neither a preset port nor in the table under any
// protocol. From 8080 it tries 8086, then 8092 if 8086 is in use. It knows only local data, so
// callers still have to ask the gateway about the result.
uint16_t UPnPControlPoint_FindFreeExternalPort(const TUPNPControlPoint *ptCP, uint16_t wPort)
{
    uint16_t wCand = wPort < 1025 ? ((wPort & 1) ? 1025 : 1026) : AdvancePort(wPort);
    // At most 30 ports can be in the way; the bound only guards against a table gone wrong.
    for (int iGuard = 0; iGuard < 20000; ++iGuard) {
        bool bHit = false;
        // A preset of 0 is an unused slot and must not count as a hit; the table loop treats port
        // 0 the same way.
        for (int i = 0; i < UPNPCP_PRESET_PORTS && !bHit; ++i)
            bHit = ptCP->awPreset[i] != 0 && ptCP->awPreset[i] == wCand;
        for (int i = 0; i < UPNPCP_MAX_ENTRIES && !bHit; ++i)
            bHit = ptCP->atTable[i].wPort != 0 && ptCP->atTable[i].wPort == wCand;
        if (!bHit)
            break;
        wCand = AdvancePort(wCand);
    }
    return wCand;
}

// Matches on port and protocol together, so an entry for both protocols is not found by a search
// for TCP alone. *piIndex is written only on a match.
int UPnPControlPoint_FindPortMappingEntry(const TUPNPControlPoint *ptCP, const TUPNPPortMappingEntry *ptEntry,
                                          int *piIndex)
{
    for (int i = 0; i < UPNPCP_MAX_ENTRIES; ++i)
        if (ptCP->atTable[i].wPort != 0 && ptCP->atTable[i].wPort == ptEntry->wPort &&
            ptCP->atTable[i].dwProtocol == ptEntry->dwProtocol) {
            if (piIndex != nullptr)
                *piIndex = i;
            return 1;
        }
    return 0;
}

// Copies the entry into the first slot whose port is 0 and returns -1 when none is left. It does
// not look for duplicates, so callers search with FindPortMappingEntry first.
int UPnPControlPoint_AddPortMappingEntry(TUPNPControlPoint *ptCP, const TUPNPPortMappingEntry *ptEntry)
{
    for (int i = 0; i < UPNPCP_MAX_ENTRIES; ++i)
        if (ptCP->atTable[i].wPort == 0) {
            ptCP->atTable[i] = *ptEntry;
            if (ptCP->wTableCount < UPNPCP_MAX_ENTRIES)
                ++ptCP->wTableCount;
            return 0;
        }
    return -1;
}

// Frees a slot by zeroing it, since port 0 is what marks it empty. ptEntry should be a used slot
// of atTable: the count drops without a look at what was there.
int UPnPControlPoint_ClearPortMappingEntry(TUPNPControlPoint *ptCP, TUPNPPortMappingEntry *ptEntry)
{
    memset(ptEntry, 0, sizeof(*ptEntry));
    if (ptCP->wTableCount > 0)
        --ptCP->wTableCount;
    return ptCP->wTableCount;
}

int UPnPControlPoint_RemovePortMappingEntry(TUPNPControlPoint *ptCP, const TUPNPPortMappingEntry *ptEntry)
{
    int i;
    if (UPnPControlPoint_FindPortMappingEntry(ptCP, ptEntry, &i))
        UPnPControlPoint_ClearPortMappingEntry(ptCP, &ptCP->atTable[i]);
    return 0;
}

// Maps one protocol at wPort, or at the next port that works. Each round asks who holds the port,
// adds the mapping, then asks again to confirm it. With bMove set, 8080 taken and 8086 free, it
// maps 8086 and returns UPNPCP_E_MOVED. Without bMove it maps nothing there and returns
// UPNPCP_E_CONFLICT, with 8086 in *pwOut as a suggestion.
SCODE UPNPControlPoint_AddPortMappingRoutine(TUPNPControlPoint *ptCP, uint16_t wPort, uint32_t dwProtocol,
                                             uint32_t bMove, uint16_t *pwOut, uint64_t qwStartMs, uint32_t dwSeconds)
{
    if (dwProtocol > 1) {
        UPNPCP_LOG("Invalid port mapping protocol: %u", dwProtocol);
        return UPNPCP_E_INVALID_ARG;
    }
    const char *pszProto = UPNPCP_ProtocolText(dwProtocol);
    bool bMoved = false;
    for (;;) {
        SCODE sc = UPNPControlPoint_GetSpecificPortMappingEntry(ptCP, wPort, pszProto);
        bool bTaken = sc == UPNPCP_E_CONFLICT;
        // An entry with our MAC but an old address is deleted, and the port is then handled as
        // free.
        if (sc == UPNPCP_E_OURS_ELSEWHERE) {
            UPNPControlPoint_DeletePortMapping(ptCP, wPort, pszProto);
            sc = S_OK;
        }
        if (!bTaken) {
            // S_OK here means the port is already ours, and adding again renews it. A gateway
            // answering 501 to the lookup is also given a try. Anything else, such as no reply,
            // ends the attempt.
            if (sc != S_OK && sc != UPNPCP_E_NO_SUCH_ENTRY && sc != UPNPCP_E_ACTION_FAILED)
                return UPNPCP_E_FAIL;
            // A free port was found, but the caller did not allow a move: hand it back without
            // adding it.
            if (!bMove && bMoved) {
                *pwOut = wPort;
                return UPNPCP_E_CONFLICT;
            }
            bool bRetried725 = false;
            for (;;) {
                sc = UPNPControlPoint_AddPortMapping(ptCP, wPort, pszProto, ptCP->bPermanentLease ? 0 : ADD_LEASE_S);
                // One repeat with lease 0: a gateway that refuses that as well would loop for ever.
                if (sc == UPNPCP_E_PERMANENT_ONLY) {
                    if (ptCP->bPermanentLease || bRetried725)
                        return UPNPCP_E_FAIL;
                    // The setting stays with the control point, so later adds ask for lease 0 at
                    // once instead of being refused first.
                    ptCP->bPermanentLease = 1;
                    bRetried725 = true;
                    continue;
                }
                break;
            }
            // The add may have worked although no answer came. Only a lookup showing the mapping
            // on this host counts as success.
            if (sc == UPNPCP_E_ADD_NO_REPLY) {
                if (UPNPControlPoint_GetSpecificPortMappingEntry(ptCP, wPort, pszProto) != S_OK)
                    return UPNPCP_E_FAIL;
                sc = S_OK;
            }
            // The gateway can refuse the add even though the lookup did not show a conflict; the
            // port is then treated as taken and the search goes on.
            if (sc == UPNPCP_E_CONFLICT)
                bTaken = true;
            else if (sc != S_OK)
                return UPNPCP_E_FAIL;
            if (!bTaken) {
                // Only a clear "no such entry" counts against the add. Other lookup results are
                // accepted, so a gateway with a poor lookup does not spoil an accepted mapping.
                if (UPNPControlPoint_GetSpecificPortMappingEntry(ptCP, wPort, pszProto) == UPNPCP_E_NO_SUCH_ENTRY)
                    return UPNPCP_E_NOT_LISTED;
                *pwOut = wPort;
                return (bMove && bMoved) ? UPNPCP_E_MOVED : S_OK;
            }
        }
        // Checked only after a port turned out to be taken, so the first port gets a full attempt
        // even when the time is short.
        if (UPNPControlPoint_IsTimeout(qwStartMs, dwSeconds) || ptCP->bStop) {
            *pwOut = wPort;
            return UPNPCP_E_CONFLICT;
        }
        wPort = UPnPControlPoint_FindFreeExternalPort(ptCP, wPort);
        bMoved = true;
    }
}

// Maps TCP and UDP at one common port. TCP goes first and may move; UDP must then take exactly the
// port TCP got, so it runs with bMove 0. If UDP fails there, *pwOut receives the port it reached,
// which the caller may try next for both.
SCODE UPnPControlPoint_AddBothProtocolPortMapping(TUPNPControlPoint *ptCP, const TUPNPPortMappingEntry *ptEntry,
                                                  uint16_t *pwOut, uint64_t qwStartMs, uint32_t dwSeconds)
{
    if (ptEntry->dwType != 0 || ptEntry->dwProtocol != 2 || ptEntry->wPort == 0)
        return UPNPCP_E_INVALID_ARG;
    uint16_t wTcp = ptEntry->wPort;
    SCODE sc =
        UPNPControlPoint_AddPortMappingRoutine(ptCP, ptEntry->wPort, 0, ptEntry->dwMove, &wTcp, qwStartMs, dwSeconds);
    *pwOut = wTcp;
    if (sc != S_OK && sc != UPNPCP_E_MOVED)
        return sc;
    const bool bTcpMoved = sc == UPNPCP_E_MOVED;
    uint16_t wUdp = wTcp;
    SCODE scUdp = UPNPControlPoint_AddPortMappingRoutine(ptCP, wTcp, 1, 0, &wUdp, qwStartMs, dwSeconds);
    // UDP did not move by itself, so whether the pair moved depends on TCP alone.
    if (scUdp == S_OK)
        return bTcpMoved ? UPNPCP_E_MOVED : S_OK;
    // Takes the TCP mapping back, so that a failed pair does not leave half of itself on the
    // gateway.
    UPNPControlPoint_DeletePortMapping(ptCP, wTcp, "TCP");
    *pwOut = wUdp;
    return scUdp;
}

// Translates a result into the number used in mapping reports. Codes without a case, such as
// UPNPCP_E_INVALID_ARG, are logged and become 0.
int32_t UPnPControlPoint_ErrorCodeMapping(SCODE scResult)
{
    switch (scResult) {
    case S_OK: return 10;
    case UPNPCP_E_FAIL: return 11;
    case UPNPCP_E_CONFLICT: return 12;
    case UPNPCP_E_MOVED: return 13;
    case UPNPCP_E_NOT_LISTED: return 19;
    default: UPNPCP_LOG("Unknown sRet: %8x", scResult); return 0;
    }
}

void UPnPControlPoint_ReportPortMappingResult(TUPNPControlPoint *ptCP, SCODE scResult, uint16_t wPort, uint16_t wOut,
                                              uint32_t dwProtocol)
{
    UPNPCP_Report(ptCP, UPNPCP_KIND_MAPPING, UPnPControlPoint_ErrorCodeMapping(scResult), nullptr, wPort, wOut,
                  dwProtocol);
}

// Adds one entry for one or both protocols within dwSeconds and sends one report at the end; bad
// arguments return earlier without a report. The entry itself is not changed: the port reached is
// in *pwOut, and callers must store it if they keep the entry.
SCODE UPNPControlPoint_AddSinglePortMapping(TUPNPControlPoint *ptCP, TUPNPPortMappingEntry *ptEntry, uint16_t *pwOut,
                                            uint32_t dwSeconds)
{
    if (ptCP == nullptr || ptEntry == nullptr || pwOut == nullptr || ptEntry->wPort == 0 ||
        !UPNPControlPoint_IsValidProtocol(ptEntry->dwProtocol) || dwSeconds == 0)
        return UPNPCP_E_INVALID_ARG;
    // Taken once and passed down, so all retries share a single time limit.
    const uint64_t qwStart = OSClock_GetMs();
    const uint16_t wAsked = ptEntry->wPort;
    *pwOut = wAsked;
    SCODE sc;
    if (ptEntry->dwProtocol < 2)
        sc = UPNPControlPoint_AddPortMappingRoutine(ptCP, wAsked, ptEntry->dwProtocol, ptEntry->dwMove, pwOut, qwStart,
                                                    dwSeconds);
    else {
        // The retries change the port in a copy, since the caller's entry has to keep the port it
        // asked for.
        TUPNPPortMappingEntry tTry = *ptEntry;
        bool bMoved = false;
        do {
            tTry.wPort = *pwOut;
            sc = UPnPControlPoint_AddBothProtocolPortMapping(ptCP, &tTry, pwOut, qwStart, dwSeconds);
            // Another round is made only when moving is allowed and the pair failed.
            if (!(ptEntry->dwMove && sc != S_OK && sc != UPNPCP_E_MOVED))
                break;
            if (*pwOut != wAsked)
                bMoved = true;
            // The UDP side was taken at the port TCP reached: go on past it.
            if (*pwOut == tTry.wPort)
                *pwOut = UPnPControlPoint_FindFreeExternalPort(ptCP, *pwOut);
        } while (!UPNPControlPoint_IsTimeout(qwStart, dwSeconds) && !ptCP->bStop);
        // A later round starts at the new port and returns S_OK because it did not move from
        // there. Asked for 8080 with UDP taken, round two may succeed at 8086, and this turns it
        // into UPNPCP_E_MOVED.
        if (sc == S_OK && bMoved)
            sc = UPNPCP_E_MOVED;
    }
    UPnPControlPoint_ReportPortMappingResult(ptCP, sc, wAsked, *pwOut, ptEntry->dwProtocol);
    return sc;
}

static int FlagsInterrupt(const TUPNPControlPoint *ptCP)
{
    return ptCP->bPending || ptCP->bShutdown || ptCP->bStop;
}

// Adds each table entry at the gateway again, with up to 10 seconds for each. A moved entry keeps
// its new port for the next run. A failed one stays in the table for another try unless bRemove is
// set.
SCODE UPNPControlPoint_AddAllPortMapping(TUPNPControlPoint *ptCP, int bRemove)
{
    for (int i = 0; i < UPNPCP_MAX_ENTRIES; ++i) {
        TUPNPPortMappingEntry *pt = &ptCP->atTable[i];
        if (pt->wPort == 0)
            continue;
        uint16_t wOut = pt->wPort;
        SCODE sc = UPNPControlPoint_AddSinglePortMapping(ptCP, pt, &wOut, 10);
        if (sc == UPNPCP_E_MOVED)
            pt->wPort = wOut;
        else if (sc != S_OK && bRemove)
            UPnPControlPoint_ClearPortMappingEntry(ptCP, pt);
        // Tested after each entry, so new orders or a stop wait for one entry at most. If a flag
        // is up after the last used entry, the result is UPNPCP_E_INTERRUPTED too.
        if (FlagsInterrupt(ptCP))
            return UPNPCP_E_INTERRUPTED;
    }
    return S_OK;
}

// Deletes one protocol's mapping. With bCheck the gateway is asked first, and an entry that does
// not exist returns UPNPCP_E_NO_SUCH_ENTRY without a delete being sent.
SCODE UPNPControlPoint_DeletePortMappingRoutine(TUPNPControlPoint *ptCP, uint16_t wPort, uint32_t dwProtocol,
                                                int bCheck)
{
    if (wPort == 0) {
        UPNPCP_LOG("Need port number");
        return UPNPCP_E_INVALID_ARG;
    }
    const char *pszProto = UPNPCP_ProtocolText(dwProtocol);
    if (bCheck) {
        SCODE sc = UPNPControlPoint_GetSpecificPortMappingEntry(ptCP, wPort, pszProto);
        // Never delete what another host holds.
        if (sc != S_OK && sc != UPNPCP_E_ACTION_FAILED && sc != UPNPCP_E_OURS_ELSEWHERE)
            return sc;
    }
    return UPNPControlPoint_DeletePortMapping(ptCP, wPort, pszProto);
}

// Splits protocol 2 into a TCP and a UDP delete, each with its own report: 16 for success, 17 for
// failure. The return value is that of the last protocol handled, so for a pair the TCP result
// shows only in its report.
SCODE UPNPControlPoint_DeleteSinglePortMapping(TUPNPControlPoint *ptCP, const TUPNPPortMappingEntry *ptEntry,
                                               int bCheck)
{
    if (ptEntry == nullptr || ptEntry->wPort == 0 || !UPNPControlPoint_IsValidProtocol(ptEntry->dwProtocol))
        return UPNPCP_E_INVALID_ARG;
    SCODE sc = S_OK;
    for (uint32_t p = 0; p < 2; ++p) {
        if (ptEntry->dwProtocol != 2 && ptEntry->dwProtocol != p)
            continue;
        sc = UPNPControlPoint_DeletePortMappingRoutine(ptCP, ptEntry->wPort, p, bCheck);
        UPNPCP_Report(ptCP, UPNPCP_KIND_MAPPING, sc == S_OK ? 16 : 17, nullptr, ptEntry->wPort, 0, p);
    }
    return sc;
}

SCODE UPNPControlPoint_DeleteAllPortMapping(TUPNPControlPoint *ptCP)
{
    SCODE sc = S_OK;
    for (int i = 0; i < UPNPCP_MAX_ENTRIES; ++i) {
        TUPNPPortMappingEntry *pt = &ptCP->atTable[i];
        if (pt->wPort == 0)
            continue;
        sc = UPNPControlPoint_DeleteSinglePortMapping(ptCP, pt, 1);
        // The slot is freed whatever the gateway answered, so the table is empty afterwards.
        UPnPControlPoint_ClearPortMappingEntry(ptCP, pt);
    }
    return sc;
}

// Applies the first dwCount pending orders. Deletes go to the gateway at once, while adds only
// enter the table; AddAllPortMapping is what sends table entries out. A port and protocol already
// in the table are skipped without a report, and a full table is reported as 18. A bad count
// leaves the pending orders untouched.
SCODE UPNPControlPoint_ProcessPortMappingEntry(TUPNPControlPoint *ptCP, uint32_t dwCount)
{
    if (dwCount < 1 || dwCount > UPNPCP_MAX_ENTRIES) {
        UPNPCP_LOG("Invalid set port mapping number: %u", dwCount);
        return UPNPCP_E_INVALID_ARG;
    }
    for (uint32_t i = 0; i < dwCount; ++i) {
        TUPNPPortMappingEntry *pt = &ptCP->atPending[i];
        if (pt->wPort == 0)
            continue;
        if (pt->dwType == 1) {
            UPNPControlPoint_DeleteSinglePortMapping(ptCP, pt, 1);
            // Without this the next AddAllPortMapping would create the deleted mapping again.
            UPnPControlPoint_RemovePortMappingEntry(ptCP, pt);
        } else if (!UPnPControlPoint_FindPortMappingEntry(ptCP, pt, nullptr) &&
                   UPnPControlPoint_AddPortMappingEntry(ptCP, pt) != 0)
            UPNPCP_Report(ptCP, UPNPCP_KIND_MAPPING, 18, nullptr, pt->wPort, 0, pt->dwProtocol);
    }
    memset(ptCP->atPending, 0, sizeof(ptCP->atPending));
    return S_OK;
}

// Direct calls.

static bool EntryOk(const TUPNPPortMappingEntry *ptEntry, uint32_t dwType)
{
    if (ptEntry->wPort == 0) {
        UPNPCP_LOG("Need port number");
        return false;
    }
    // Callers pass the type that fits their operation, 0 for adding and 1 for deleting, so an
    // entry prepared for one is refused by the other.
    if (ptEntry->dwType != dwType) {
        UPNPCP_LOG("Invalid port mapping type: %u", ptEntry->dwType);
        return false;
    }
    if (!UPNPControlPoint_IsValidProtocol(ptEntry->dwProtocol)) {
        UPNPCP_LOG("Invalid port mapping protocol: %u", ptEntry->dwProtocol);
        return false;
    }
    return true;
}

// Adds a mapping directly and records it in the table. It is refused unless dwState is 0.
// ptEntry->wPort is overwritten once the add has run, even when it fails; after a conflict it may
// hold a suggested port.
SCODE UPNPControlPoint_AddPortMappingOutside(HUPNPControlPoint hCP, TUPNPPortMappingEntry *ptEntry, uint32_t dwSeconds)
{
    if (hCP == nullptr || ptEntry == nullptr || dwSeconds == 0) {
        UPNPCP_LOG("Invalid Argument");
        return UPNPCP_E_INVALID_ARG;
    }
    if (hCP->dwState != 0) {
        UPNPCP_LOG("Invalid situation");
        return UPNPCP_E_FAIL;
    }
    if (!EntryOk(ptEntry, 0))
        return UPNPCP_E_INVALID_ARG;
    // Checked before the gateway is asked, so that no mapping is created which the table could not
    // hold.
    if (hCP->wTableCount >= UPNPCP_MAX_ENTRIES) {
        UPNPCP_LOG("Port mapping entry list full (%d entries)", hCP->wTableCount);
        return UPNPCP_E_TABLE_FULL;
    }
    uint16_t wOut = ptEntry->wPort;
    SCODE sc = UPNPControlPoint_AddSinglePortMapping(hCP, ptEntry, &wOut, dwSeconds);
    ptEntry->wPort = wOut;
    if (sc != S_OK && sc != UPNPCP_E_MOVED)
        return sc;
    hCP->qwReAddMs = OSClock_GetMs();
    // The search uses the port already updated above, so a moved mapping is stored where it really
    // is, and repeating an add does not create a second entry.
    if (!UPnPControlPoint_FindPortMappingEntry(hCP, ptEntry, nullptr))
        UPnPControlPoint_AddPortMappingEntry(hCP, ptEntry);
    return sc;
}

SCODE UPNPControlPoint_DeletePortMappingOutside(HUPNPControlPoint hCP, TUPNPPortMappingEntry *ptEntry, uint32_t bCheck)
{
    if (hCP == nullptr || ptEntry == nullptr) {
        UPNPCP_LOG("Invalid Argument");
        return UPNPCP_E_INVALID_ARG;
    }
    if (hCP->dwState != 0) {
        UPNPCP_LOG("Invalid situation");
        return UPNPCP_E_FAIL;
    }
    if (!EntryOk(ptEntry, 1))
        return UPNPCP_E_INVALID_ARG;
    // Leaves the table before the gateway is asked, so the mapping is not added again later even
    // if the delete fails.
    UPnPControlPoint_RemovePortMappingEntry(hCP, ptEntry);
    return UPNPControlPoint_DeleteSinglePortMapping(hCP, ptEntry, bCheck != 0);
}

// Looks for a usable port without creating a mapping. If the asked port is usable, the lookup code
// is returned as it is, so UPNPCP_E_NO_SUCH_ENTRY is good news here. If only a later port is
// usable, the result is UPNPCP_E_CONFLICT with that port in ptEntry. With bMove 0 a conflict
// leaves the port unchanged, which tells the two cases apart.
SCODE UPNPControlPoint_CheckPortMappingOutside(HUPNPControlPoint hCP, TUPNPPortMappingEntry *ptEntry,
                                               uint32_t dwSeconds, uint32_t bMove)
{
    if (hCP == nullptr || ptEntry == nullptr || dwSeconds == 0 || ptEntry->wPort == 0 ||
        !UPNPControlPoint_IsValidProtocol(ptEntry->dwProtocol)) {
        UPNPCP_LOG("Invalid Argument");
        return UPNPCP_E_INVALID_ARG;
    }
    const uint64_t qwStart = OSClock_GetMs();
    const uint16_t wAsked = ptEntry->wPort;
    uint16_t wPort = wAsked;
    while (!UPNPControlPoint_IsTimeout(qwStart, dwSeconds)) {
        SCODE sc = UPNPControlPoint_GetSpecificPortMappingEntry(hCP, wPort, UPNPCP_ProtocolText(ptEntry->dwProtocol));
        if (sc == S_OK || sc == UPNPCP_E_NO_SUCH_ENTRY || sc == UPNPCP_E_ACTION_FAILED ||
            sc == UPNPCP_E_OURS_ELSEWHERE) {
            ptEntry->wPort = wPort;
            return wPort != wAsked ? UPNPCP_E_CONFLICT : sc;
        }
        if (sc != UPNPCP_E_CONFLICT)
            return UPNPCP_E_FAIL;
        // Without permission to move, the first conflict is the answer.
        if (!bMove)
            return sc;
        wPort = UPnPControlPoint_FindFreeExternalPort(hCP, wPort);
    }
    return UPNPCP_E_FAIL;
}

// Sends the add with lease 0, without a lookup before or after. The mapping is not entered in the
// table, so AddAllPortMapping will not renew it and DeleteAllPortMapping will not remove it. For
// both protocols the result is that of UDP.
SCODE UPNPControlPoint_AddPortMappingWithoutCheck(HUPNPControlPoint hCP, TUPNPPortMappingEntry *ptEntry)
{
    if (hCP == nullptr || ptEntry == nullptr) {
        UPNPCP_LOG("Invalid Argument");
        return UPNPCP_E_INVALID_ARG;
    }
    if (!EntryOk(ptEntry, 0))
        return UPNPCP_E_INVALID_ARG;
    SCODE sc = S_OK;
    for (uint32_t p = 0; p < 2; ++p)
        if (ptEntry->dwProtocol == 2 || ptEntry->dwProtocol == p)
            sc = UPNPControlPoint_AddPortMapping(hCP, ptEntry->wPort, UPNPCP_ProtocolText(p), 0);
    return sc;
}

SCODE UPNPControlPoint_GetPublicIPOutside(HUPNPControlPoint hCP, char *pszAddress, uint32_t dwSize)
{
    if (hCP == nullptr || pszAddress == nullptr) {
        UPNPCP_LOG("Invalid Argument");
        return UPNPCP_E_INVALID_ARG;
    }
    if (dwSize <= 6) {
        UPNPCP_LOG("Invalid IP len");
        return UPNPCP_E_INVALID_ARG;
    }
    // Asks the gateway anew instead of using the stored address. As a side effect this can send an
    // address report.
    SCODE sc = UPNPControlPoint_GetExternalIPAddress(hCP);
    if (sc != S_OK)
        return sc;
    // A gateway without an outside address is a good answer for the poll, but here the caller
    // needs a real address, so it counts as a failure and pszAddress is not written.
    if (hCP->szExternalIP[0] == '\0' || strcmp(hCP->szExternalIP, "0.0.0.0") == 0)
        return UPNPCP_E_FAIL;
    snprintf(pszAddress, dwSize, "%s", hCP->szExternalIP);
    return S_OK;
}
