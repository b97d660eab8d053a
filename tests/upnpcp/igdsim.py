#!/usr/bin/env python3
"""A scripted Internet gateway for the control point's lab tests: SSDP answers, a description,
a stateful WANIPConnection (or WANPPPConnection) mapping table over SOAP, and GENA events, with
switches for what real gateways do now and then (faults, silence, odd descriptions, foreign
answers, events from other hosts). Every request is logged as one JSON line."""
import argparse, json, os, re, socket, struct, sys, threading, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ap = argparse.ArgumentParser()
ap.add_argument("--addr", required=True)          # the gateway's LAN address
ap.add_argument("--other", default="")            # a second LAN address of this host (foreign answers)
ap.add_argument("--port", type=int, default=5000)
ap.add_argument("--log", required=True)
ap.add_argument("--ready", required=True)
ap.add_argument("--desc", default="ip")           # ip, ppp, urlbase, emptyevent, big
ap.add_argument("--ssdp", default="normal")       # normal, foreign, silent, foreign-then-normal
ap.add_argument("--add", default="ok")            # ok, 725-always, 725-once, 501, noreply, unlisted
ap.add_argument("--external", default="203.0.113.7")
ap.add_argument("--status", default="Connected")
ap.add_argument("--notify", default="normal")     # normal, foreign-first, badsid-first, none
ap.add_argument("--timeout", type=int, default=1800)
ap.add_argument("--trickle", default="none")      # none, subscribe, notify: that message one byte per 0.5 s
a = ap.parse_args()

lock = threading.Lock()
table = {}   # (port, proto) -> (client, desc, lease)
add725 = [0]
logf = open(a.log, "a", buffering=1)

def log(**kw):
    with lock:
        logf.write(json.dumps(kw) + "\n")

IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)  # Linux
SERVICE = "WANPPPConnection" if a.desc == "ppp" else "WANIPConnection"

def service_xml(kind, ctl, evt):
    return ("<service><serviceType>urn:schemas-upnp-org:service:%s:1</serviceType>"
            "<serviceId>urn:upnp-org:serviceId:%s1</serviceId><SCPDURL>/%s.xml</SCPDURL>"
            "<controlURL>%s</controlURL><eventSubURL>%s</eventSubURL></service>" % (kind, kind, kind, ctl, evt))

def description():
    evt = "" if a.desc == "emptyevent" else "/evt/conn"
    services = service_xml("WANIPConnection", "/ctl/ip", evt)
    if a.desc == "ppp":
        services = service_xml("WANIPConnection", "/ctl/ip", evt) + service_xml("WANPPPConnection", "/ctl/ppp", evt)
    urlbase = "<URLBase>http://%s:2869/</URLBase>" % a.addr if a.desc == "urlbase" else ""
    icons = ""
    if a.desc == "big":
        icons = "<iconList>" + "".join("<icon><mimetype>image/png</mimetype><width>%d</width><height>%d</height>"
                                        "<depth>24</depth><url>/icons/icon%03d.png</url></icon>" % (i, i, i)
                                        for i in range(120)) + "</iconList>"
    return ('<?xml version="1.0"?>\r\n<root xmlns="urn:schemas-upnp-org:device-1-0"><specVersion><major>1</major>'
            "<minor>0</minor></specVersion>%s<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1"
            "</deviceType><friendlyName>Sim Gateway</friendlyName>%s<UDN>uuid:sim-igd</UDN><deviceList><device>"
            "<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType><UDN>uuid:sim-wan</UDN><deviceList>"
            "<device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
            "<UDN>uuid:sim-wanconn</UDN><serviceList>%s</serviceList></device></deviceList></device></deviceList>"
            "</device></root>" % (urlbase, icons, services))

def soap(action, inner):
    return ('<?xml version="1.0"?>\r\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:%sResponse '
            'xmlns:u="urn:schemas-upnp-org:service:%s:1">%s</u:%sResponse></s:Body></s:Envelope>\r\n'
            % (action, SERVICE, inner, action))

def fault(code, text):
    return ('<?xml version="1.0"?>\r\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><s:Fault><faultcode>s:Client'
            '</faultcode><faultstring>UPnPError</faultstring><detail><UPnPError xmlns="urn:schemas-upnp-org:'
            'control-1-0"><errorCode>%d</errorCode><errorDescription>%s</errorDescription></UPnPError></detail>'
            '</s:Fault></s:Body></s:Envelope>\r\n' % (code, text))

def arg(body, name):
    m = re.search(r"<%s>([^<]*)</%s>" % (name, name), body)
    return m.group(1) if m else None

subs = {}

def trickle(write, data):
    """Sends data one byte every half second until it is sent or the peer is gone."""
    for i in range(len(data)):
        write(data[i:i + 1])
        time.sleep(0.5)

def send_notify(callback, sid, seq, src):
    m = re.match(r"<http://([0-9.]+):(\d+)(/[^>]*)>", callback)
    if not m:
        return
    body = ('<?xml version="1.0"?>\r\n<e:propertyset xmlns:e="urn:schemas-upnp-org:event-1-0"><e:property>'
            "<ConnectionStatus>%s</ConnectionStatus></e:property><e:property><ExternalIPAddress>%s"
            "</ExternalIPAddress></e:property></e:propertyset>\r\n" % (a.status, a.external))
    msg = ("NOTIFY %s HTTP/1.1\r\nHOST: %s:%s\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nNT: upnp:event\r\n"
           "NTS: upnp:propchange\r\nSID: %s\r\nSEQ: %d\r\nCONTENT-LENGTH: %d\r\n\r\n%s"
           % (m.group(3), m.group(1), m.group(2), sid, seq, len(body), body))
    try:
        s = socket.socket()
        s.settimeout(5)
        s.bind((src, 0))
        s.connect((m.group(1), int(m.group(2))))
        if a.trickle == "notify":
            log(kind="trickle", what="notify")
            trickle(s.sendall, msg.encode())
            answer = "trickled"
        else:
            s.sendall(msg.encode())
            answer = s.recv(200).decode(errors="replace")
        s.close()
    except OSError as e:
        answer = "error %s" % e
    log(kind="notify", src=src, sid=sid, answer=answer.split("\r\n")[0])

def notify_later(callback, sid):
    time.sleep(0.3)
    if a.notify == "none":
        return
    if a.notify == "foreign-first" and a.other:
        send_notify(callback, sid, 0, a.other)
    if a.notify == "badsid-first":
        send_notify(callback, "uuid:not-yours", 0, a.addr)
    send_notify(callback, sid, 0, a.addr)

class H(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def reply(self, code, body, ctype="text/xml; charset=\"utf-8\"", extra=()):
        data = body.encode()
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        for k, v in extra:
            self.send_header(k, v)
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True
    def do_GET(self):
        log(kind="get", path=self.path, port=self.server.server_address[1])
        if self.path == "/rootDesc.xml":
            self.reply(200, description())
        else:
            self.reply(404, "")
    def do_SUBSCRIBE(self):
        sid = self.headers.get("SID")
        cb = self.headers.get("CALLBACK")
        log(kind="subscribe", path=self.path, sid=sid, callback=cb, timeout=self.headers.get("TIMEOUT"))
        if a.trickle == "subscribe":
            answer = ("HTTP/1.1 200 OK\r\nSID: uuid:sim-sub-1\r\nTIMEOUT: Second-%d\r\nContent-Length: 0\r\n"
                      "Connection: close\r\n\r\n" % a.timeout).encode()
            def write(b):
                self.wfile.write(b)
                self.wfile.flush()
            try:
                trickle(write, answer)
            except OSError:
                pass
            log(kind="trickle_end", what="subscribe")
            self.close_connection = True
            return
        if sid is None:
            sid = "uuid:sim-sub-%d" % (len(subs) + 1)
            subs[sid] = cb
            threading.Thread(target=notify_later, args=(cb, sid), daemon=True).start()
        elif sid not in subs:
            self.reply(412, "")
            return
        self.reply(200, "", extra=(("SID", sid), ("TIMEOUT", "Second-%d" % a.timeout)))
    def do_UNSUBSCRIBE(self):
        sid = self.headers.get("SID")
        log(kind="unsubscribe", sid=sid)
        if subs.pop(sid, None) is None:
            self.reply(412, "")
        else:
            self.reply(200, "")
    def do_POST(self):
        n = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(n).decode(errors="replace")
        action = (self.headers.get("SOAPAction") or "").strip('"').split("#")[-1]
        log(kind="soap", path=self.path, port=self.server.server_address[1], action=action,
            soapaction=self.headers.get("SOAPAction"), body=body, headers=str(self.headers))
        if action == "GetStatusInfo":
            self.reply(200, soap(action, "<NewConnectionStatus>%s</NewConnectionStatus><NewLastConnectionError>"
                                         "ERROR_NONE</NewLastConnectionError><NewUptime>5</NewUptime>" % a.status))
        elif action == "GetExternalIPAddress":
            self.reply(200, soap(action, "<NewExternalIPAddress>%s</NewExternalIPAddress>" % a.external))
        elif action == "GetSpecificPortMappingEntry":
            key = (int(arg(body, "NewExternalPort") or 0), arg(body, "NewProtocol"))
            with lock:
                e = table.get(key)
            if e is None or (a.add == "unlisted"):
                self.reply(500, fault(714, "NoSuchEntryInArray"))
            else:
                self.reply(200, soap(action, "<NewInternalPort>%d</NewInternalPort><NewInternalClient>%s"
                                             "</NewInternalClient><NewEnabled>1</NewEnabled><NewPortMappingDescription>"
                                             "%s</NewPortMappingDescription><NewLeaseDuration>%d</NewLeaseDuration>"
                                     % (key[0], e[0], e[1], e[2])))
        elif action == "AddPortMapping":
            key = (int(arg(body, "NewExternalPort") or 0), arg(body, "NewProtocol"))
            client, desc, lease = arg(body, "NewInternalClient"), arg(body, "NewPortMappingDescription"), \
                int(arg(body, "NewLeaseDuration") or 0)
            if a.add == "noreply":
                self.close_connection = True
                return
            if a.add == "501":
                self.reply(500, fault(501, "ActionFailed"))
                return
            if lease != 0 and (a.add == "725-always" or (a.add == "725-once" and add725[0] == 0)):
                add725[0] += 1
                self.reply(500, fault(725, "OnlyPermanentLeasesSupported"))
                return
            if a.add == "725-always" and lease == 0:
                self.reply(500, fault(725, "OnlyPermanentLeasesSupported"))
                return
            with lock:
                e = table.get(key)
                if e is not None and e[0] != client:
                    conflict = True
                else:
                    conflict = False
                    table[key] = (client, desc, lease)
            if conflict:
                self.reply(500, fault(718, "ConflictInMappingEntry"))
            else:
                self.reply(200, soap(action, ""))
        elif action == "DeletePortMapping":
            key = (int(arg(body, "NewExternalPort") or 0), arg(body, "NewProtocol"))
            with lock:
                e = table.pop(key, None)
            if e is None:
                self.reply(500, fault(714, "NoSuchEntryInArray"))
            else:
                self.reply(200, soap(action, ""))
        elif action == "GetGenericPortMappingEntry":
            i = int(arg(body, "NewPortMappingIndex") or 0)
            with lock:
                items = sorted(table.items())
            if i >= len(items):
                self.reply(500, fault(713, "SpecifiedArrayIndexInvalid"))
            else:
                (port, proto), (client, desc, lease) = items[i]
                self.reply(200, soap(action, "<NewRemoteHost></NewRemoteHost><NewExternalPort>%d</NewExternalPort>"
                                             "<NewProtocol>%s</NewProtocol><NewInternalPort>%d</NewInternalPort>"
                                             "<NewInternalClient>%s</NewInternalClient><NewEnabled>1</NewEnabled>"
                                             "<NewPortMappingDescription>%s</NewPortMappingDescription>"
                                             "<NewLeaseDuration>%d</NewLeaseDuration>"
                                     % (port, proto, port, client, desc, lease)))
        elif action in ("GetConnectionTypeInfo",):
            self.reply(200, soap(action, "<NewConnectionType>IP_Routed</NewConnectionType>"
                                         "<NewPossibleConnectionTypes>IP_Routed</NewPossibleConnectionTypes>"))
        else:
            self.reply(500, fault(401, "Invalid Action"))

def ssdp():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("0.0.0.0", 1900))
    mreq = struct.pack("4s4s", socket.inet_aton("239.255.255.250"), socket.inet_aton(a.addr))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
    s.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
    foreign = None
    if a.other:
        foreign = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        foreign.bind((a.other, 0))
    seen = 0
    while True:
        data, anc, _, peer = s.recvmsg(4096, socket.CMSG_SPACE(12))
        dst = ""
        for level, kind, cdata in anc:
            if level == socket.IPPROTO_IP and kind == IP_PKTINFO:
                dst = socket.inet_ntoa(cdata[8:12])
        text = data.decode(errors="replace")
        if not text.startswith("M-SEARCH"):
            continue
        seen += 1
        log(kind="msearch", peer=peer[0], dst=dst, text=text)
        answer = ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: urn:schemas-upnp-org:device:"
                  "InternetGatewayDevice:1\r\nUSN: uuid:sim-igd::urn:schemas-upnp-org:device:InternetGatewayDevice:1"
                  "\r\nEXT:\r\nSERVER: Sim/1.0 UPnP/1.0\r\nLOCATION: http://%s:%d/rootDesc.xml\r\n\r\n"
                  % (a.addr, a.port)).encode()
        if a.ssdp == "silent":
            continue
        if a.ssdp == "foreign" or (a.ssdp == "foreign-then-normal" and seen == 1):
            foreign.sendto(answer, peer)
            continue
        s.sendto(answer, peer)

servers = [ThreadingHTTPServer((a.addr, a.port), H)]
if a.desc == "urlbase":
    servers.append(ThreadingHTTPServer((a.addr, 2869), H))
for srv in servers:
    threading.Thread(target=srv.serve_forever, daemon=True).start()
threading.Thread(target=ssdp, daemon=True).start()
with open(a.ready, "w") as f:
    f.write("ready\n")
while True:
    time.sleep(3600)
