"""The discovery side of the simulated devices: UDP port 10000.

Datagram: type byte, 32-bit little-endian request id, then items of
{type byte, length byte, value}. Queries are type 1 (an optional item 2 holds
the MAC of the one device that should answer), acknowledgements type 3.
A reply carries item 1 name, 2 MAC, 3 IPv4 address and a container item 4 with
sub-items 6 HTTP port, 7 second port (both little-endian), 8 short text,
9 model and 16 flag word (little-endian).

One socket on 0.0.0.0:10000 receives everything; IP_PKTINFO tells which of our
addresses a datagram was sent to and lets each reply leave from its device's
own address, so hundreds of devices share one socket.
"""

import socket
import struct

PORT = 10000
IP_PKTINFO = 8  # not exported by Python's socket module
SO_RCVBUFFORCE = 33  # nor this
_PKTINFO = struct.Struct("=I4s4s")  # ifindex, source to use, header destination
MAX_DATAGRAM = 2048

SEARCH = 1
ACK = 3


def _item(kind, value):
    value = value[:255]
    return bytes([kind, len(value)]) + value


def build_reply(dev, request_id):
    """The reply datagram of one device, shaped by its misbehaviour switches."""
    head = bytes([dev.type]) + struct.pack("<I", request_id)
    name = _item(1, dev.name.encode("latin-1", "replace"))
    if dev.malformed:
        # An item that claims more bytes than the datagram holds.
        return head + name + bytes([2, 40]) + dev.mac
    sub = b""
    if not dev.no_http_port:
        sub += _item(6, struct.pack("<H", dev.http_port))
    sub += _item(7, struct.pack("<H", dev.port2))
    sub += _item(8, dev.short_text.encode("latin-1", "replace")[:5])
    sub += _item(9, dev.model.encode("latin-1", "replace")[:40])
    sub += _item(16, struct.pack("<I", dev.flags))
    claimed = dev.claimed_ip or dev.ip
    pad = b"".join(_item(5, struct.pack("<I", i)) for i in range(dev.reply_pad))
    return (head + name + _item(2, dev.mac) + _item(3, socket.inet_aton(claimed))
            + _item(4, sub) + pad)


def parse_request(data):
    """(type, request id, MAC or None) of a query or acknowledgement; None if short."""
    if len(data) < 5:
        return None
    kind = data[0]
    request_id = struct.unpack_from("<I", data, 1)[0]
    mac = None
    pos = 5
    while pos + 2 <= len(data):
        item, length = data[pos], data[pos + 1]
        value = data[pos + 2:pos + 2 + length]
        if len(value) != length:
            return None
        if item == 2 and length == 6:
            mac = bytes(value)
        pos += 2 + length
    if pos != len(data):
        return None
    return kind, request_id, mac


class DiscoverySide:
    """every_copy: each device answers every query datagram, as devices on a
    LAN do, instead of once per query source and request id."""

    def __init__(self, loop, log, devices, port=PORT, every_copy=False):
        self._loop = loop
        self._log = log
        self._devices = devices
        self._every_copy = every_copy
        self._by_ip = {d.ip: d for d in devices}
        self._answered = set()  # (device ip, query source, request id)
        self._repeat_to = {}  # device ip -> (query source, request id) it keeps answering
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        self._sock.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
        # Hundreds of acknowledgements can arrive in one burst.
        try:
            self._sock.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, 4 << 20)
        except OSError:
            self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        self._sock.bind(("0.0.0.0", port))
        loop.add_reader(self._sock, self._on_readable)

    def _on_readable(self, sock):
        while True:
            try:
                data, anc, _, src = sock.recvmsg(MAX_DATAGRAM, socket.CMSG_SPACE(_PKTINFO.size),
                                                 socket.MSG_DONTWAIT)
            except BlockingIOError:
                return
            dst = None
            for level, kind, payload in anc:
                if level == socket.IPPROTO_IP and kind == IP_PKTINFO:
                    dst = socket.inet_ntoa(_PKTINFO.unpack(payload[:_PKTINFO.size])[2])
            self._on_datagram(bytes(data), src, dst)

    def _on_datagram(self, data, src, dst):
        src_text = "%s:%d" % src
        req = parse_request(data)
        if req is None:
            self._log.write("bad", side="discovery", src=src_text, dst=dst, hex=data.hex())
            return
        kind, request_id, mac = req
        if kind == ACK:
            dev = self._by_ip.get(dst)
            if dev is not None:
                dev.acks += 1
            self._log.write("ack", side="discovery", src=src_text, dst=dst, id=request_id,
                            len=len(data), dev=dev.mac_text if dev else None,
                            acks=dev.acks if dev else None)
            return
        if kind != SEARCH:
            self._log.write("unknown", side="discovery", src=src_text, dst=dst, type=kind,
                            hex=data.hex())
            return
        self._log.write("query", side="discovery", src=src_text, dst=dst, id=request_id,
                        len=len(data), mac=mac.hex().upper() if mac else None, hex=data.hex())
        for dev in self._devices:
            if mac is not None and mac != dev.mac:
                continue
            # The engine sends each query three times; unless told otherwise
            # a device answers it once.
            key = (dev.ip, src, request_id)
            if key in self._answered and not self._every_copy:
                continue
            self._answered.add(key)
            if dev.silent:
                self._log.write("silent", side="discovery", dev=dev.mac_text, src=src_text,
                                id=request_id)
                continue
            if dev.reply_delay_ms > 0:
                self._loop.call_later(dev.reply_delay_ms / 1000.0, self._reply, dev, src,
                                      request_id)
            else:
                self._reply(dev, src, request_id)
            if dev.repeat_ms > 0:
                if dev.ip not in self._repeat_to:
                    self._loop.call_later(dev.repeat_ms / 1000.0, self._repeat, dev)
                self._repeat_to[dev.ip] = (src, request_id)

    def _repeat(self, dev):
        """A device that keeps answering its last query, unasked."""
        src, request_id = self._repeat_to[dev.ip]
        self._reply(dev, src, request_id)
        self._loop.call_later(dev.repeat_ms / 1000.0, self._repeat, dev)

    def _reply(self, dev, dst, request_id):
        data = build_reply(dev, request_id)
        info = _PKTINFO.pack(0, socket.inet_aton(dev.ip), b"\0\0\0\0")
        try:
            self._sock.sendmsg([data], [(socket.IPPROTO_IP, IP_PKTINFO, info)], 0, dst)
        except OSError as e:
            self._log.write("send_error", side="discovery", dev=dev.mac_text,
                            dst="%s:%d" % dst, error=e.strerror)
            return
        dev.replies += 1
        self._log.write("reply", side="discovery", dev=dev.mac_text, src=dev.ip,
                        dst="%s:%d" % dst, id=request_id, len=len(data), hex=data.hex())
