// SSDP search of the default router, the gateway's description and the readers of its URLs.
#include "UPNPControlPointPriv.h"

#include "oslayer/OSClock.h"
#include "proto/WireHeader.h"
#include "sdkcommon/ByteCursor.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

// Locates the gateway's WAN connection service in two network steps. UPNPControlPoint_SearchIGD
// sends an M-SEARCH by UDP until the gateway itself answers, takes the port and path of its
// description from the Location field, fetches that XML over HTTP and walks it down to the service
// whose URLs end up in tService. The steps hand their data on through the control point
// (acRequest, acReply, wDescPort, szDescPath, pcDesc, the XML navigator), so they depend on this
// order and must not overlap on one control point. The find helpers move the navigator, and a
// successful find leaves it inside the element found.
#define SSDP_WAIT_S 3

// The position in each table is the iDevice or iService number of UPnPControlPoint_MakeSearchType,
// so reordering an entry changes what callers search for. UPNPControlPoint_SearchIGD relies on
// device 0 being InternetGatewayDevice.
static const char *const s_apszDevices[3] = {"InternetGatewayDevice", "WANDevice", "WANConnectionDevice"};
static const char *const s_apszServices[3] = {"WANCommonInterfaceConfig", "WANIPConnection", "WANPPPConnection"};

// Null and empty text count as no number. Callers use this before strtoul, which would otherwise
// accept a sign or leading blanks and stop quietly at the first other character.
int UPNPControlPoint_IsDigitString(const char *pszText)
{
    if (pszText == nullptr || *pszText == '\0')
        return 0;
    for (; *pszText != '\0'; ++pszText)
        if (*pszText < '0' || *pszText > '9')
            return 0;
    return 1;
}

// Writes the ST value of an M-SEARCH. iDevice matters only for type 3, iService only for type 4
// and pszUUID only for type 2. Type 3 with device 0 gives
// "urn:schemas-upnp-org:device:InternetGatewayDevice:1".
int UPnPControlPoint_MakeSearchType(int iType, int iDevice, int iService, const char *pszUUID, char *pszOut,
                                    size_t sizOut)
{
    int n;
    switch (iType) {
    case 0: n = snprintf(pszOut, sizOut, "ssdp:all"); break;
    case 1: n = snprintf(pszOut, sizOut, "upnp:rootdevice"); break;
    case 2:
        if (pszUUID == nullptr || *pszUUID == '\0') {
            UPNPCP_LOG("Need UUID");
            return -1;
        }
        n = snprintf(pszOut, sizOut, "uuid:device-%s", pszUUID);
        break;
    case 3:
        if (iDevice < 0 || iDevice > 2) {
            UPNPCP_LOG("Invalid eUPnPDeviceType");
            return -1;
        }
        n = snprintf(pszOut, sizOut, "urn:schemas-upnp-org:device:%s:%s", s_apszDevices[iDevice], "1");
        break;
    case 4:
        if (iService < 0 || iService > 2) {
            UPNPCP_LOG("Invalid eUPnPServiceType");
            return -1;
        }
        n = snprintf(pszOut, sizOut, "urn:schemas-upnp-org:service:%s:%s", s_apszServices[iService], "1");
        break;
    default: UPNPCP_LOG("Invalid search type: %d", iType); return -1;
    }
    // snprintf returns the length it wanted to write, so a value of sizOut or more means the text
    // was cut. With the 64 bytes of UPNPControlPoint_Discovery, "uuid:device-" takes 12 and leaves
    // room for a UUID of 51 characters.
    return n >= 0 && (size_t)n < sizOut ? 0 : -1;
}

// Sends the request already standing in acRequest, at most dwTries times, with a new socket for
// each try. On S_OK acReply holds a terminated answer from the gateway and dwReplyLen its length;
// on failure acReply may hold a datagram from some other device.
SCODE UPNPControlPoint_Communicate_Discovery(TUPNPControlPoint *ptCP, uint32_t dwTries)
{
    if (dwTries == 0) {
        UPNPCP_LOG("Invalid counter");
        return UPNPCP_E_INVALID_ARG;
    }
    const size_t sizReq = strlen(ptCP->acRequest);
    // A stop request ends the loop before the next try and then gives the same UPNPCP_E_FAIL as
    // running out of tries.
    for (uint32_t i = 0; i < dwTries && !ptCP->bStop; ++i) {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        if (s < 0) {
            UPNPCP_LOG("Create a new UDP socket failed with Error Code: %d", errno);
            return UPNPCP_E_SOCKET;
        }
        struct sockaddr_in tTo;
        memset(&tTo, 0, sizeof(tTo));
        tTo.sin_family = AF_INET;
        tTo.sin_port = htons(UPNPCP_SSDP_PORT);
        // Even tries go straight to the gateway and odd ones to the multicast group, so two tries
        // are needed to use both ways. Both addresses are in network byte order, as is the sender
        // address compared below.
        tTo.sin_addr.s_addr = (i % 2 == 0) ? ptCP->dwGateway : inet_addr(UPNPCP_SSDP_GROUP);
        if (sendto(s, ptCP->acRequest, sizReq, 0, (struct sockaddr *)&tTo, sizeof(tTo)) != (ssize_t)sizReq) {
            UPNPCP_LOG("Sendto server(%08x) failed with Error Code: %d", ntohl(tTo.sin_addr.s_addr), errno);
            close(s);
            continue;
        }
        // The wait is cut into slices so that a stop ends a try early.
        int iReady = 0;
        // 3 * 10 slices of 100 ms make up the 3 seconds of one try. The descriptor set and the
        // timeout are rebuilt for each slice because select may change both.
        for (int iSlice = 0; iSlice < SSDP_WAIT_S * 10 && iReady == 0 && !ptCP->bStop; ++iSlice) {
            fd_set fds;
            FD_ZERO(&fds);
            FD_SET(s, &fds);
            struct timeval tv = {0, 100000};
            iReady = select(s + 1, &fds, nullptr, nullptr, &tv);
            // A signal is not a failure: the count goes back to 0 and the wait goes on with the
            // next slice.
            if (iReady < 0 && errno == EINTR)
                iReady = 0;
        }
        // A timeout, a select error and a stop all arrive here. After a stop, the continue leads
        // to the loop condition, which then ends the search.
        if (iReady <= 0) {
            UPNPCP_LOG("Receive select failed for server(%08x) with Error Code: %d:%d", ntohl(tTo.sin_addr.s_addr),
                       iReady, errno);
            close(s);
            continue;
        }
        struct sockaddr_in tFrom;
        socklen_t tLen = sizeof(tFrom);
        memset(ptCP->acReply, 0, sizeof(ptCP->acReply));
        // One byte of the buffer is held back for the terminator, because the readers of acReply
        // treat it as a C string.
        ssize_t n = recvfrom(s, ptCP->acReply, UPNPCP_REPLY_SIZE - 1, 0, (struct sockaddr *)&tFrom, &tLen);
        close(s);
        if (n < 0) {
            UPNPCP_LOG("Receive response failed with Error Code: %d", errno);
            continue;
        }
        // Any device may answer a multicast search, so the sender decides whether the reply
        // counts. A reply from elsewhere uses up this try, as the socket is already closed.
        if (tFrom.sin_addr.s_addr == ptCP->dwGateway) {
            ptCP->acReply[n] = '\0';
            ptCP->dwReplyLen = (uint32_t)n;
            return S_OK;
        }
        UPNPCP_LOG("Receive response from other device");
    }
    UPNPCP_LOG("Retry %u times failed", dwTries);
    return UPNPCP_E_FAIL;
}

// Joins the three stages: build the search type, exchange datagrams, read the answer into
// wDescPort and szDescPath. Errors of the later stages are folded into UPNPCP_E_FAIL, so callers
// cannot tell silence from an unreadable reply.
SCODE UPNPControlPoint_Discovery(TUPNPControlPoint *ptCP, int iType, int iDevice, int iService, const char *pszUUID,
                                 uint32_t dwTries)
{
    if (ptCP == nullptr)
        return UPNPCP_E_INVALID_ARG;
    if (dwTries == 0) {
        UPNPCP_LOG("Invalid counter");
        return UPNPCP_E_INVALID_ARG;
    }
    char szST[64];
    if (UPnPControlPoint_MakeSearchType(iType, iDevice, iService, pszUUID, szST, sizeof(szST)) != 0) {
        UPNPCP_LOG("Make ST string failed");
        return UPNPCP_E_FAIL;
    }
    snprintf(ptCP->acRequest, sizeof(ptCP->acRequest),
             "M-SEARCH * HTTP/1.1\r\nHOST: %s:%d\r\nMAN: \"ssdp:discover\"\r\nMX: %u\r\nST: %s\r\n\r\n",
             UPNPCP_SSDP_GROUP, UPNPCP_SSDP_PORT, ptCP->dwMX, szST);
    if (UPNPControlPoint_Communicate_Discovery(ptCP, dwTries) != S_OK)
        return UPNPCP_E_FAIL;
    return UPnPXmlParser_Discovery(ptCP) == S_OK ? S_OK : UPNPCP_E_FAIL;
}

// A value of the retrievers: up to CR, LF or ',', of iMin to iMax bytes.
static SCODE TakeValue(const uint8_t *pbyValue, size_t sizLeft, int iMin, int iMax, char *pszOut)
{
    size_t sizLen = 0;
    while (sizLen < sizLeft && pbyValue[sizLen] != '\r' && pbyValue[sizLen] != '\n' && pbyValue[sizLen] != ',')
        ++sizLen;
    // A value that is too long is refused rather than cut. pszOut needs iMax + 1 bytes, since the
    // terminator goes behind up to iMax characters.
    if ((int)sizLen < iMin || sizLen > (size_t)iMax)
        return UPNPCP_E_UNREADABLE;
    memcpy(pszOut, pbyValue, sizLen);
    pszOut[sizLen] = '\0';
    return S_OK;
}

// Looks for the pattern anywhere in the text, body included, and takes what follows its first
// occurrence, less one optional space. "max-age=1800" with pattern "max-age=" gives "1800". Use
// UPnPXmlParser_HeaderField where the value must belong to a named header field.
SCODE UPnPXmlParser_HTTPRetriever(const char *pszText, const char *pszPattern, int iMin, int iMax, char *pszOut)
{
    if (pszText == nullptr || pszPattern == nullptr || pszOut == nullptr || iMax < 1)
        return UPNPCP_E_INVALID_ARG;
    TByteCursor tCur;
    ByteCursor_Init(&tCur, pszText, strlen(pszText));
    size_t sizAt;
    const size_t sizPat = strlen(pszPattern);
    if (ByteCursor_Find(&tCur, 0, pszPattern, sizPat, &sizAt) != 0)
        return UPNPCP_E_UNREADABLE;
    ByteCursor_Seek(&tCur, sizAt + sizPat);
    if (ByteCursor_Peek(&tCur) == ' ')
        ByteCursor_Skip(&tCur, 1);
    return TakeValue(ByteCursor_Here(&tCur), ByteCursor_Left(&tCur), iMin, iMax, pszOut);
}

// Unlike UPnPXmlParser_HTTPRetriever this goes by field name, so the same word inside another
// field's value or in the body is not taken for it. The length limits and the stop characters are
// the same.
SCODE UPnPXmlParser_HeaderField(const char *pszText, const char *pszName, int iMin, int iMax, char *pszOut)
{
    if (pszText == nullptr || pszName == nullptr || pszOut == nullptr || iMax < 1)
        return UPNPCP_E_INVALID_ARG;
    TByteCursor tValue;
    if (WireHeader_FindField(pszText, strlen(pszText), pszName, WIREHDR_STRICT, &tValue) != 0)
        return UPNPCP_E_UNREADABLE;
    return TakeValue(ByteCursor_Here(&tValue), ByteCursor_Left(&tValue), iMin, iMax, pszOut);
}

SCODE UPnPXmlParser_RetrievePortPath(const char *pszURL, char *pszPath, uint16_t *pwPort)
{
    if (pszURL == nullptr || pwPort == nullptr)
        return UPNPCP_E_INVALID_ARG;
    const char *p = pszURL;
    if (strncmp(p, "http://", 7) == 0) {
        p += 7;
        while (*p != '\0' && *p != '\r' && *p != '\n' && *p != ':' && *p != '/')
            ++p;
        // An absolute URL that names no port means 80, not the caller's preset. A colon with no
        // digits behind it ends up here as well.
        uint32_t dwPort = 80;
        if (*p == ':') {
            ++p;
            int iDigits = 0;
            uint32_t dwValue = 0;
            while (p[iDigits] >= '0' && p[iDigits] <= '9') {
                dwValue = dwValue * 10 + (uint32_t)(p[iDigits] - '0');
                // Stopping at the sixth digit keeps dwValue below 1000000, so it cannot overflow
                // however long the run of digits is. The count of 6 then makes the check below
                // refuse it.
                if (++iDigits > 5)
                    break;
            }
            // A port that does not fit 16 bits is no port, not a shorter one.
            if (iDigits > 5 || dwValue > 65535 || (iDigits > 0 && dwValue == 0)) {
                UPNPCP_LOG("Retrieve port from URL failed");
                return UPNPCP_E_UNREADABLE;
            }
            if (iDigits > 0)
                dwPort = dwValue;
            p += iDigits;
        }
        *pwPort = (uint16_t)dwPort;
    }
    // A null pszPath asks for the port alone, which lets a base URL without a path pass. The port
    // has been stored by now, so a call that fails on the path may still have changed *pwPort.
    if (pszPath != nullptr) {
        size_t n = 0;
        while (p[n] != '\0' && p[n] != '\r' && p[n] != '\n')
            ++n;
        if (n < 1 || n > UPNPCP_PATH_SIZE - 1) {
            UPNPCP_LOG("Retrieve path from URL failed");
            return UPNPCP_E_UNREADABLE;
        }
        memcpy(pszPath, p, n);
        pszPath[n] = '\0';
    }
    return S_OK;
}

// Needs the terminated acReply left by UPNPControlPoint_Communicate_Discovery. A missing or odd
// max-age is only logged and leaves dwMaxAge as it was, while a missing Location fails the search.
SCODE UPnPXmlParser_Discovery(TUPNPControlPoint *ptCP)
{
    char szAge[8];
    if (UPnPXmlParser_HTTPRetriever(ptCP->acReply, "max-age=", 1, 7, szAge) == S_OK &&
        UPNPControlPoint_IsDigitString(szAge))
        ptCP->dwMaxAge = (uint32_t)strtoul(szAge, nullptr, 10);
    else
        UPNPCP_LOG("Retrieve advertisement expire time failed");
    char szLocation[512];
    if (UPnPXmlParser_HeaderField(ptCP->acReply, "Location", 1, (int)sizeof(szLocation) - 1, szLocation) != S_OK) {
        UPNPCP_LOG("Retrieve Device description URL failed");
        return UPNPCP_E_UNREADABLE;
    }
    // Port and path are read into locals and stored together after success, so a bad Location does
    // not leave a new port beside an old path.
    uint16_t wPort = ptCP->wDescPort;
    char szPath[UPNPCP_PATH_SIZE];
    SCODE sc = UPnPXmlParser_RetrievePortPath(szLocation, szPath, &wPort);
    if (sc != S_OK)
        return sc;
    ptCP->wDescPort = wPort;
    memcpy(ptCP->szDescPath, szPath, sizeof(szPath));
    return S_OK;
}

// Fills the request from nothing, so fields not set here are zero. Seconds become microseconds: 6
// turns into 6000000. pcReply is only pointed to and must outlive the request.
SCODE UPnPControlPoint_MakeUpHTTPClientInfo(THTTPClientInfo *ptInfo, const char *pszHost, uint16_t wPort,
                                            const char *pszPath, uint32_t dwSeconds, char *pcReply, uint32_t dwSize)
{
    memset(ptInfo, 0, sizeof(*ptInfo));
    snprintf(ptInfo->tServer.szHost, sizeof(ptInfo->tServer.szHost), "%.31s", pszHost);
    ptInfo->tServer.dwAddr = inet_addr(pszHost);
    ptInfo->tServer.dwPort = wPort;
    snprintf(ptInfo->szURL, sizeof(ptInfo->szURL), "%s", pszPath);
    ptInfo->dwTotalTimeout = dwSeconds * 1000000u;
    ptInfo->pbyRecvBuf = (uint8_t *)pcReply;
    ptInfo->dwRecvBufSize = dwSize;
    return S_OK;
}

// Downloads the description from the port and path that discovery stored, so it has to run after
// it. A dwSeconds of 0 stands for 6 seconds.
SCODE UPNPControlPoint_GetDeviceDescription(TUPNPControlPoint *ptCP, uint32_t dwKind, uint32_t dwSeconds)
{
    if (ptCP == nullptr || dwKind > 3)
        return UPNPCP_E_INVALID_ARG;
    if (dwSeconds == 0)
        dwSeconds = 6;
    memset(ptCP->pcDesc, 0, UPNPCP_DESC_SIZE);
    char szHost[32];
    UPNPCP_GatewayText(ptCP, szHost, sizeof(szHost));
    THTTPClientInfo tInfo;
    // The size passed is one less than the buffer. After the get, dwRecvBufSize holds the number
    // of bytes received, and the spare byte takes the terminator.
    UPnPControlPoint_MakeUpHTTPClientInfo(&tInfo, szHost, ptCP->wDescPort, ptCP->szDescPath, dwSeconds, ptCP->pcDesc,
                                          UPNPCP_DESC_SIZE - 1);
    SCODE sc = HTTPClient_Get(ptCP->hHttp, &tInfo);
    if (SCODE_FAILED(sc)) {
        UPNPCP_LOG("HTTP get failed with error: %8x", sc);
        return UPNPCP_E_FAIL;
    }
    if (tInfo.dwRecvBufSize == 0) {
        UPNPCP_LOG("HTTP get Null data");
        return UPNPCP_E_FAIL;
    }
    ptCP->pcDesc[tInfo.dwRecvBufSize] = '\0';
    return UPnPXmlParser_DeviceDescription(ptCP, dwKind, ptCP->pcDesc, tInfo.dwRecvBufSize) == S_OK ? S_OK
                                                                                                    : UPNPCP_E_FAIL;
}

// Reads a direct child of the current element. The child position is reset first, so the order of
// siblings in the XML and earlier reads do not matter; a caller looping over children must
// therefore enter one before calling this.
int UPnPXmlParser_GetStrDataFromXML(TXMLNavigator *ptNav, const char *pszName, char *pszOut, int iSize)
{
    XML_ResetChildPosition(ptNav);
    if (XML_FindChildElement(ptNav, pszName) != 1 || XML_GetChildData(ptNav, pszOut, iSize) != 0) {
        UPNPCP_LOG("Get data failed");
        return -1;
    }
    return 0;
}

// A return of -1 means the text could not be fetched. Text that does not start with a number still
// succeeds and gives 0, because atoi does the conversion.
int UPnPXmlParser_GetIntDataFromXML(TXMLNavigator *ptNav, const char *pszName, int *piOut)
{
    char sz[16];
    if (UPnPXmlParser_GetStrDataFromXML(ptNav, pszName, sz, sizeof(sz)) != 0)
        return -1;
    *piOut = atoi(sz);
    return 0;
}

int UPnPXmlParser_DescendElements(TXMLNavigator *ptNav, int iLevels)
{
    for (int i = 0; i < iLevels; ++i)
        if (XML_FindElement(ptNav, nullptr) != 1 || XML_EnterElement(ptNav) != 1)
            return -1;
    return 0;
}

// On success the navigator stays inside the device, so the next find looks among its children. If
// deviceType cannot be read, the element is left again and the caller stands where it was.
int UPnPXmlParser_FindDevice(TXMLNavigator *ptNav, char *pszType, int iSize)
{
    XML_ResetChildPosition(ptNav);
    if (XML_FindChildElement(ptNav, "device") != 1 || XML_EnterElement(ptNav) != 1)
        return -1;
    if (UPnPXmlParser_GetStrDataFromXML(ptNav, "deviceType", pszType, iSize) != 0) {
        XML_LeaveElement(ptNav);
        return -1;
    }
    return 0;
}

int UPnPXmlParser_FindRootDevice(TXMLNavigator *ptNav, char *pszType, int iSize)
{
    XML_ResetPosition(ptNav);
    return UPnPXmlParser_FindDevice(ptNav, pszType, iSize);
}

// Depth-first; stops at a nesting far deeper than any gateway has.
static int FindEmbedded(TXMLNavigator *ptNav, const char *pszPattern, int iDepth)
{
    if (iDepth > 16)
        return -1;
    // On success the navigator stays inside the matching device, however deep. On failure each
    // element entered is left again, which the loop of the calling level needs to carry on with
    // its next device.
    XML_ResetChildPosition(ptNav);
    if (XML_FindChildElement(ptNav, "deviceList") != 1 || XML_EnterElement(ptNav) != 1)
        return -1;
    XML_ResetChildPosition(ptNav);
    // There is no reset inside the loop, so each find moves on to the next sibling. A device's own
    // type is tested before its nested deviceList.
    while (XML_FindChildElement(ptNav, "device") == 1) {
        XML_EnterElement(ptNav);
        char szType[128];
        if (UPnPXmlParser_GetStrDataFromXML(ptNav, "deviceType", szType, sizeof(szType)) == 0 &&
            strstr(szType, pszPattern) != nullptr)
            return 0;
        if (FindEmbedded(ptNav, pszPattern, iDepth + 1) == 0)
            return 0;
        XML_LeaveElement(ptNav);
    }
    XML_LeaveElement(ptNav);
    return -1;
}

int UPnPXmlParser_FindEmbeddedDevice(TXMLNavigator *ptNav, const char *pszPattern)
{
    return FindEmbedded(ptNav, pszPattern, 0);
}

// Searches only the serviceList of the current device. A failed search steps back out, so
// UPnPXmlParser_FindWANIPConnService can search again from the same device for another service
// type.
int UPnPXmlParser_FindService(TXMLNavigator *ptNav, const char *pszPattern)
{
    XML_ResetChildPosition(ptNav);
    if (XML_FindChildElement(ptNav, "serviceList") != 1 || XML_EnterElement(ptNav) != 1)
        return -1;
    XML_ResetChildPosition(ptNav);
    while (XML_FindChildElement(ptNav, "service") == 1) {
        XML_EnterElement(ptNav);
        char szType[64];
        if (UPnPXmlParser_GetStrDataFromXML(ptNav, "serviceType", szType, sizeof(szType)) == 0 &&
            strstr(szType, pszPattern) != nullptr)
            return 0;
        XML_LeaveElement(ptNav);
    }
    XML_LeaveElement(ptNav);
    return -1;
}

// Expects the navigator inside a service and the three ports preset, because relative URLs leave
// them as they are. ptService is filled step by step, so on failure it may be partly changed.
SCODE UPnPXmlParser_RetrieveServiceInfo(TXMLNavigator *ptNav, TUPNPServiceInfo *ptService)
{
    char szUrl[128];
    if (UPnPXmlParser_GetStrDataFromXML(ptNav, "SCPDURL", szUrl, sizeof(szUrl)) != 0) {
        UPNPCP_LOG("Retrieve service description URL failed");
        return UPNPCP_E_UNREADABLE;
    }
    if (UPnPXmlParser_RetrievePortPath(szUrl, ptService->szScpdPath, &ptService->wScpdPort) != S_OK) {
        UPNPCP_LOG("Retrieve service description port and path failed");
        return UPNPCP_E_UNREADABLE;
    }
    if (UPnPXmlParser_GetStrDataFromXML(ptNav, "controlURL", szUrl, sizeof(szUrl)) != 0 ||
        UPnPXmlParser_RetrievePortPath(szUrl, ptService->szControlPath, &ptService->wControlPort) != S_OK) {
        UPNPCP_LOG("Retrieve service control port and path failed");
        return UPNPCP_E_UNREADABLE;
    }
    if (UPnPXmlParser_GetStrDataFromXML(ptNav, "eventSubURL", szUrl, sizeof(szUrl)) != 0) {
        UPNPCP_LOG("Retrieve service eventing port and path failed");
        return UPNPCP_E_UNREADABLE;
    }
    // An empty eventSubURL is allowed and means a service without events: the path stays empty and
    // UPNPControlPoint_SubscribeEvent refuses it. A missing element is still an error.
    ptService->szEventPath[0] = '\0';
    if (szUrl[0] != '\0' &&
        UPnPXmlParser_RetrievePortPath(szUrl, ptService->szEventPath, &ptService->wEventPort) != S_OK) {
        UPNPCP_LOG("Retrieve service eventing port and path failed");
        return UPNPCP_E_UNREADABLE;
    }
    return S_OK;
}

SCODE UPnPXmlParser_FindWANIPConnService(TUPNPControlPoint *ptCP, TUPNPServiceInfo *ptService, uint16_t wBasePort)
{
    TXMLNavigator *ptNav = ptCP->ptXml;
    char szType[128];
    if (UPnPXmlParser_FindRootDevice(ptNav, szType, sizeof(szType)) != 0) {
        UPNPCP_LOG("Find root device failed");
        return UPNPCP_E_FAIL;
    }
    if (strstr(szType, "InternetGatewayDevice") == nullptr &&
        UPnPXmlParser_FindEmbeddedDevice(ptNav, "InternetGatewayDevice") != 0) {
        UPNPCP_LOG("Find InternetGatewayDevice failed");
        return UPNPCP_E_FAIL;
    }
    // Each find starts inside the device found before it, so this accepts a WANDevice only below
    // the gateway device and a WANConnectionDevice only below that WANDevice.
    if (UPnPXmlParser_FindEmbeddedDevice(ptNav, "WANDevice") != 0) {
        UPNPCP_LOG("Find WANDevice failed");
        return UPNPCP_E_FAIL;
    }
    if (UPnPXmlParser_FindEmbeddedDevice(ptNav, "WANConnectionDevice") != 0) {
        UPNPCP_LOG("Find WANConnectionDevice failed");
        return UPNPCP_E_FAIL;
    }
    // The PPP service is preferred when a device lists both. dwKind records which one was found: 2
    // for WANPPPConnection, 1 for WANIPConnection.
    uint32_t dwKind = 2;
    if (UPnPXmlParser_FindService(ptNav, "WANPPPConnection") != 0) {
        dwKind = 1;
        if (UPnPXmlParser_FindService(ptNav, "WANIPConnection") != 0)
            return UPNPCP_E_FAIL;
    }
    ptService->dwKind = dwKind;
    ptService->wScpdPort = ptService->wControlPort = ptService->wEventPort = wBasePort;
    if (UPnPXmlParser_RetrieveServiceInfo(ptNav, ptService) != S_OK) {
        UPNPCP_LOG("Retrieve WANConnection service URLs failed");
        return UPNPCP_E_FAIL;
    }
    return S_OK;
}

// pcText must be writable and have room for UPNPCP_DESC_SIZE - 1 bytes, since that capacity is
// told to the XML parser whatever dwLen is.
SCODE UPnPXmlParser_IGDDescription(TUPNPControlPoint *ptCP, char *pcText, uint32_t dwLen)
{
    int iRes = XML_SetBuffer(ptCP->ptXml, pcText, UPNPCP_DESC_SIZE - 1, (int)dwLen);
    if (iRes != 0) {
        UPNPCP_LOG("XML_SetBuffer failed: %d", iRes);
        return UPNPCP_E_XML;
    }
    uint16_t wBase = ptCP->wDescPort;
    char szBase[128];
    XML_ResetPosition(ptCP->ptXml);
    // URLBase is optional: without it, or when it is empty, relative URLs use the port the
    // description came from. One that is present but unreadable fails the whole description.
    if (XML_FindElement(ptCP->ptXml, "root") == 1 &&
        UPnPXmlParser_GetStrDataFromXML(ptCP->ptXml, "URLBase", szBase, sizeof(szBase)) == 0 && szBase[0] != '\0' &&
        UPnPXmlParser_RetrievePortPath(szBase, nullptr, &wBase) != S_OK)
        return UPNPCP_E_UNREADABLE;
    // The work is done on a copy, so a description that fails halfway leaves the known service
    // usable. Fields not read here, such as the SID, carry over.
    TUPNPServiceInfo tService = ptCP->tService;
    if (UPnPXmlParser_FindWANIPConnService(ptCP, &tService, wBase) != S_OK) {
        UPNPCP_LOG("WAN{IP/PPP}Connection service not found");
        return UPNPCP_E_UNREADABLE;
    }
    UPNPCP_GatewayText(ptCP, tService.szControlHost, sizeof(tService.szControlHost));
    // An address text has at most 15 characters, so "%s:%d" always fits.
    snprintf(tService.szEventHost, sizeof(tService.szEventHost), "%.15s:%d", tService.szControlHost,
             tService.wEventPort);
    ptCP->tService = tService;
    return S_OK;
}

SCODE UPnPXmlParser_DeviceDescription(TUPNPControlPoint *ptCP, uint32_t dwKind, char *pcText, uint32_t dwLen)
{
    if (dwKind == 0)
        return UPnPXmlParser_IGDDescription(ptCP, pcText, dwLen);
    return dwKind <= 3 ? S_OK : UPNPCP_E_INVALID_ARG;
}

SCODE UPNPControlPoint_SearchIGD(HUPNPControlPoint hCP, uint32_t dwSeconds)
{
    if (hCP == nullptr || dwSeconds == 0) {
        UPNPCP_LOG("Invalid Argument");
        return UPNPCP_E_INVALID_ARG;
    }
    // Two tries, one to the gateway and one to the group, take about 6 seconds. 30 seconds give 2
    // * 5 = 10 tries and 10 seconds give 2; the minimum of 2 also applies below 6 seconds.
    uint32_t dwTries = 2 * (dwSeconds / 6);
    if (dwTries < 2)
        dwTries = 2;
    const uint64_t qwStart = OSClock_GetMs();
    const char *pszWhy = nullptr;
    if (UPNPControlPoint_Discovery(hCP, 3, 0, 0, nullptr, dwTries) != S_OK)
        pszWhy = "IGD not found";
    else if (UPNPControlPoint_IsTimeout(qwStart, dwSeconds))
        pszWhy = "Timeout";
    else {
        uint32_t dwElapsed = (uint32_t)((OSClock_GetMs() - qwStart) / 1000u);
        // At least 1 is passed on, because UPNPControlPoint_GetDeviceDescription would read 0 as
        // its default of 6 seconds and overrun the caller's limit.
        uint32_t dwLeft = dwSeconds > dwElapsed ? dwSeconds - dwElapsed : 1;
        if (UPNPControlPoint_GetDeviceDescription(hCP, 0, dwLeft) != S_OK)
            pszWhy = "Get IGD description failed";
    }
    if (pszWhy != nullptr) {
        UPNPCP_LOG("%s", pszWhy);
        hCP->dwSearchResult = 2;
        return UPNPCP_E_FAIL;
    }
    hCP->dwSearchResult = 1;
    return S_OK;
}
