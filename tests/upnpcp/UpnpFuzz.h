// One control point for a fuzz run: made once, never on the network.
#ifndef TESTS_UPNPCP_UPNPFUZZ_H
#define TESTS_UPNPCP_UPNPFUZZ_H

#include "UPNPControlPointPriv.h"

#include <arpa/inet.h>
#include <cstring>

inline TUPNPControlPoint *FuzzControlPoint()
{
    static TUPNPControlPoint *s_ptCP = [] {
        TUPNPControlPointInitOption t = {};
        t.dwVersion = UPNPCP_VERSION;
        t.ulDefaultRouterIPAddress = inet_addr("192.0.2.1");
        strcpy(t.acLocalIPAddress, "192.0.2.10");
        strcpy(t.acMACAddress, "0002D1A0B0C0");
        HUPNPControlPoint h = nullptr;
        UPNPControlPoint_Initial(&h, &t);
        return h;
    }();
    return s_ptCP;
}

// The input as a received reply: cut to what the buffer holds, zero-terminated.
inline uint32_t FuzzReply(TUPNPControlPoint *ptCP, const uint8_t *pbyData, size_t sizLen)
{
    if (sizLen > UPNPCP_REPLY_SIZE - 1)
        sizLen = UPNPCP_REPLY_SIZE - 1;
    memset(ptCP->acReply, 0, sizeof(ptCP->acReply));
    memcpy(ptCP->acReply, pbyData, sizLen);
    ptCP->dwReplyLen = (uint32_t)strlen(ptCP->acReply);
    return ptCP->dwReplyLen;
}

#endif
