// Datagrams of the LAN discovery protocol (UDP port 10000): a type byte, a
// 32-bit request id, then {type, length, value} items; item 4 holds sub-items.
// Ownership: the caller's buffers and records only. Threads: any (no state).
// Time-outs: none.
#ifndef SERVERMANAGER_DRMPACKET_H
#define SERVERMANAGER_DRMPACKET_H

#include <cstddef>
#include <cstdint>

// Message types.
#define DRMPACKET_TYPE_SEARCH 1u
#define DRMPACKET_TYPE_REPLY 2u
#define DRMPACKET_TYPE_ACK 3u
#define DRMPACKET_TYPE_REPLY_B 17u
#define DRMPACKET_TYPE_REPLY_C 18u

// The engine reads and writes at most this many bytes of a datagram.
#define DRMPACKET_MAX_SIZE 150u

// One packet. Ports and flag word keep the bytes as sent (the devices send
// them little-endian); texts are NUL-terminated.
typedef struct {
    uint32_t dwType;
    uint32_t dwRequestId;
    char szName[41];       // item 1, at most 40 characters kept
    uint8_t abyMAC[6];     // item 2
    uint8_t abyIPAddr[4];  // item 3, network order
    char szModelName[41];  // sub-item 9
    uint32_t dwValue;      // item 5, the bytes as sent
    uint16_t wHTTPPort;    // sub-item 6
    uint16_t wPort2;       // sub-item 7
    char szShortText[6];   // sub-item 8
    uint32_t dwFlags;      // sub-item 16
} TDRMPacket;

// In pbyData/dwLen: one received datagram (any bytes; read through a bounded
// cursor, no terminator needed). Out ptPacket: zeroed by the caller; filled
// with what was read (also partly when the datagram is refused).
// 0 for a valid reply (it carries a non-zero HTTP port); -1 for a null
// argument, a length of 0 or any malformed or incomplete datagram.
int DRMPacket_Parse(const uint8_t *pbyData, uint32_t dwLen, TDRMPacket *ptPacket);

// In ptPacket: type 1 (search; carries item 2 when a MAC byte is set),
// 3 (acknowledgement) or 2, 17, 18 (reply-shaped: name, MAC, model, value).
// Out pbyBuf (dwBufSize bytes) and *pdwLen: the datagram and its length.
// 0; -1 for another type, a null argument, dwBufSize <= 2, or when a
// required item does not fit.
int DRMPacket_Build(uint8_t *pbyBuf, uint32_t dwBufSize, uint32_t *pdwLen, const TDRMPacket *ptPacket);

#endif
