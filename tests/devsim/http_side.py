"""The HTTP side of the simulated devices: the CGI interface of a camera.

Each device listens on its own address and http_port. Requests are HTTP/1.0
(one per connection); replies carry lines name='value' from the device's
parameter store and end with the connection's close.

  /cgi-bin/sysinfo.cgi               lines key=value describing the device
  /cgi-bin/admin/getparam.cgi        every parameter, or "?name&name" a choice
                                     (a group name: all "name_..." ones)
  /cgi-bin/admin/getparam_cache.cgi  the same
  /cgi-bin/admin/setparam.cgi        "name=value&..." in the query or a POST
                                     body: stored, and echoed as lines

Profile keys (device_profile.py): params (object of name -> value),
http_auth ("none", "basic" or "digest"), http_user, http_password,
http_realm, digest_qop (the qop text of the challenge, "" for none),
http_fault ("", "stall_accept", "trickle", "close_mid_body",
"endless_header", "302", "404", "503", "drop": every request read and its
connection closed without a reply, "drop_restore": a setparam carrying
system_restore=1 is logged as "restore" and its connection closed without
a reply), trickle_ms, http_content_length.

Reply formats (profile key param_format): "quoted" lines name='value', or
"spaced" lines name = value whose name parts are joined by '.' instead of
'_' (the store keeps '_'; requests may name parameters either way).
A setparam carrying system_reset=1 logs "reboot" (dev, params: the store
after the change); for reboot_ms the device is then "rebooting": new
connections are closed at once ("http_rebooting").

Every setparam is logged decoded as "setparam" (dev, pairs: [name, value]
in the order received; hex: the same as "name=value" lines, the bytes in
hexadecimal). The profile key "keeper" adds a whole configuration
for the application's device keeper (keeper_params.py).

Every request is logged as "http_request" (dev, method, target, headers as
[name, value] pairs, body) and answered as "http_reply" (dev, status, len).
"""

import base64
import hashlib
import os
import socket
import time
import urllib.parse

import cgi_io  # digital I/O, camera control and window groups
import cgi_older  # the older generation's pages
import cgi_upgrade  # device information pages and the upgrade reboot
import keeper_params  # a whole configuration for the application's keeper
import restart  # the restart after a commit or a restore
import status_cgi  # status, PPPoE test, site survey and wireless test CGIs

MAX_REQUEST = 65536
_SEND_CHUNK = 65536


def _md5(text):
    return hashlib.md5(text.encode("latin-1")).hexdigest()


def _auth_params(text):
    """name=value pairs of a Digest credentials text (values unquoted)."""
    out = {}
    pos = 0
    n = len(text)
    while pos < n:
        while pos < n and text[pos] in " \t,":
            pos += 1
        eq = text.find("=", pos)
        if eq < 0:
            break
        name = text[pos:eq].strip().lower()
        pos = eq + 1
        if pos < n and text[pos] == '"':
            end = text.find('"', pos + 1)
            if end < 0:
                break
            value = text[pos + 1:end]
            pos = end + 1
        else:
            end = text.find(",", pos)
            end = n if end < 0 else end
            value = text[pos:end].strip()
            pos = end
        out[name] = value
    return out


class _Conn:
    def __init__(self, side, dev, sock, peer):
        self.side = side
        self.dev = dev
        self.sock = sock
        self.peer = peer
        self.buf = b""
        self.out = b""
        self.closing = False
        self.closed = False
        self.pace_s = 0.0
        self.then_close = False
        self.endless = False


class HttpSide:
    def __init__(self, loop, log, devices):
        self.loop = loop
        self.log = log
        self.nonces = set()
        self._listeners = []
        cgi_older.set_log(log)
        for dev in devices:
            http = dev.http
            dev.params = dict(_default_params(dev))
            dev.params.update(cgi_io.default_params(dev))
            dev.params.update(keeper_params.params(dev, http["keeper"]))
            dev.address_sequence = list((http["keeper"] or {}).get("address_sequence", []))
            keeper_params.next_address(dev, advance=False)
            cgi_upgrade.prepare(dev)
            dev.params.update({str(k): str(v) for k, v in http["params"].items()})
            self.listen(dev)

    def listen(self, dev):
        """Listens at the device's address (again, after it moved: the old listener goes)."""
        old = getattr(dev, "http_listener", None)
        if old is not None:
            self.loop.remove_reader(old)
            self._listeners.remove(old)
            old.close()
        ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        ls.bind((dev.ip, dev.http_port))
        ls.listen(128)
        ls.setblocking(False)
        dev.http_listener = ls
        self._listeners.append(ls)
        self.loop.add_reader(ls, lambda s, d=dev: self._accept(s, d))

    # --- connections -------------------------------------------------------

    def _accept(self, ls, dev):
        try:
            sock, peer = ls.accept()
        except (BlockingIOError, InterruptedError):
            return
        if self.rebooting(dev):
            self.log.write("http_rebooting", side="http", dev=dev.mac_text, src="%s:%d" % peer)
            sock.close()
            return
        self.serve(dev, sock, peer)

    def serve(self, dev, sock, peer):
        """Serves one connection, also one accepted elsewhere (the HTTPS side's plaintext end)."""
        sock.setblocking(False)
        conn = _Conn(self, dev, sock, peer)
        self.log.write("http_accept", side="http", dev=dev.mac_text, src="%s:%d" % peer)
        if dev.http["http_fault"] == "stall_accept":
            # Hold the connection, read nothing, answer nothing.
            self.loop.add_reader(sock, lambda s: None)
            return
        self.loop.add_reader(sock, lambda s, c=conn: self._readable(c))

    def _close(self, conn):
        if conn.closed:
            return
        conn.closed = True
        try:
            self.loop.remove_reader(conn.sock)
        except (KeyError, ValueError):
            pass
        try:
            conn.sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        conn.sock.close()

    def _readable(self, conn):
        try:
            data = conn.sock.recv(65536)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            data = b""
        if not data:
            self._close(conn)
            return
        if conn.closing:
            return
        conn.buf += data
        if len(conn.buf) > MAX_REQUEST:
            self._reply(conn, 400, "request too large\r\n")
            return
        head_end = conn.buf.find(b"\r\n\r\n")
        if head_end < 0:
            return
        head = conn.buf[:head_end].decode("latin-1")
        lines = head.split("\r\n")
        headers = []
        for line in lines[1:]:
            name, sep, value = line.partition(":")
            if sep:
                headers.append([name.strip(), value.strip()])
        length = 0
        for name, value in headers:
            if name.lower() == "content-length":
                try:
                    length = int(value)
                except ValueError:
                    length = 0
        body_bytes = conn.buf[head_end + 4:]
        if len(body_bytes) < length:
            return
        conn.closing = True
        parts = lines[0].split(" ")
        method = parts[0] if parts else ""
        target = parts[1] if len(parts) > 1 else ""
        body = body_bytes[:length].decode("latin-1")
        self.log.write("http_request", side="http", dev=conn.dev.mac_text, method=method, target=target,
                       version=parts[2] if len(parts) > 2 else "", headers=headers, body=body,
                       raw=conn.buf.decode("latin-1"))
        self._handle(conn, method, target, headers, body)

    # --- replies -----------------------------------------------------------

    def _handle(self, conn, method, target, headers, body):
        dev = conn.dev
        fault = dev.http["http_fault"]
        if fault in ("302", "404", "503"):
            extra = "Location: http://%s/\r\n" % dev.ip if fault == "302" else ""
            self._reply(conn, int(fault), "", extra)
            return
        if fault == "endless_header":
            self._endless(conn)
            return
        if fault == "drop":
            self._close(conn)
            return
        if not self._authorised(conn, method, target, headers):
            return
        path, _, query = target.partition("?")
        if fault == "drop_restore" and path == "/cgi-bin/admin/setparam.cgi" and \
                "system_restore=1" in (body if method == "POST" else query):
            self.log.write("restore", side="http", dev=dev.mac_text)
            self._close(conn)
            return
        answer = cgi_older.handle(dev, method, path, query, body)
        if answer is not None:
            self._reply(conn, answer[0], answer[1])
            return
        answer = status_cgi.handle(dev, method, path, query, body, self.log)
        if answer is not None:
            self._reply(conn, answer[0], answer[1])
            return
        answer = cgi_io.handle(self, dev, method, path, query, body, _line)
        if answer is not None:
            self._reply(conn, answer[0], answer[1])
            return
        answer = cgi_upgrade.handle(dev, method, path, query, body)
        if answer is not None:
            self._reply(conn, answer[0], answer[1])
            return
        if path == "/cgi-bin/sysinfo.cgi":
            text = "".join("%s=%s\r\n" % kv for kv in _sysinfo(dev))
        elif path in ("/cgi-bin/admin/getparam.cgi", "/cgi-bin/admin/getparam_cache.cgi"):
            text = self._getparam(dev, query)
        elif path == "/cgi-bin/admin/setparam.cgi":
            text = self._setparam(dev, body if method == "POST" else query)
        else:
            self._reply(conn, 404, "not found\r\n")
            return
        self._reply(conn, 200, text)

    def _getparam(self, dev, query):
        if not query:
            keeper_params.next_address(dev)
            names = list(dev.params)
        else:
            names = [urllib.parse.unquote(n.split("=", 1)[0], encoding="latin-1") for n in query.split("&") if n]
        names = [_store_name(dev, n) for n in names]
        out = []
        for n in names:
            # A name the store lacks asks for its group: every "name_..." parameter.
            out += [n] if n in dev.params else [k for k in dev.params if k.startswith(n + "_")]
        return "".join(_line(dev, n, dev.params[n]) for n in out)

    def _setparam(self, dev, text):
        out = []
        pairs = []
        reset = restore = False
        names = []
        for item in text.split("&"):
            if not item:
                continue
            name, _, value = item.partition("=")
            name = _store_name(dev, urllib.parse.unquote(name, encoding="latin-1"))
            # Bytes stay bytes (one character each), so UTF-8 values come back as sent.
            value = urllib.parse.unquote_plus(value, encoding="latin-1")
            pairs.append([name, value])
            if name == "system_reset":
                reset = value == "1"
                continue
            if name == "system_restore" and value == "1":
                restore = True
                continue
            dev.params[name] = value
            names.append(name)
            out.append(_line(dev, name, value))
        # Decoded, so a test compares what the device got with what it meant to send.
        self.log.write("setparam", side="http", dev=dev.mac_text, pairs=pairs,
                       hex="".join("%s=%s\n" % (n, v) for n, v in pairs).encode("latin-1", "replace").hex())
        if restart.on_setparam(dev, names, reset, restore):
            return "".join(out)
        if reset:
            self._reboot(dev)
        return "".join(out)

    def _reboot(self, dev):
        self.log.write("reboot", side="http", dev=dev.mac_text, params=dev.params)
        ms = int(dev.http.get("reboot_ms", 0))
        if ms > 0:
            dev.reboot_until = time.monotonic() + ms / 1000.0

    def rebooting(self, dev):
        return getattr(dev, "reboot_until", 0.0) > time.monotonic()

    def _authorised(self, conn, method, target, headers):
        http = conn.dev.http
        kind = http["http_auth"]
        if kind == "none":
            return True
        given = [v for n, v in headers if n.lower() == "authorization"]
        cred = given[0] if given else ""
        scheme, _, rest = cred.partition(" ")
        user, password = http["http_user"], http["http_password"]
        ok = False
        if kind == "basic" and scheme.lower() == "basic":
            try:
                ok = base64.b64decode(rest.strip(), validate=True).decode("latin-1") == "%s:%s" % (user, password)
            except ValueError:
                ok = False
        elif kind == "digest" and scheme.lower() == "digest":
            ok = self._digest_ok(conn.dev, method, target, _auth_params(rest))
        if ok:
            return True
        if kind == "basic":
            challenge = 'Basic realm="%s"' % http["http_realm"]
        else:
            nonce = os.urandom(16).hex()
            self.nonces.add(nonce)
            challenge = 'Digest realm="%s", nonce="%s"' % (http["http_realm"], nonce)
            if http["digest_qop"]:
                challenge += ', qop="%s"' % http["digest_qop"]
            challenge += ', opaque="%s"' % _md5(conn.dev.mac_text)
        self._reply(conn, 401, "unauthorized\r\n", "WWW-Authenticate: %s\r\n" % challenge)
        return False

    def _digest_ok(self, dev, method, target, p):
        http = dev.http
        if p.get("opaque") != _md5(dev.mac_text):
            return False
        if p.get("username") != http["http_user"] or p.get("realm") != http["http_realm"]:
            return False
        if p.get("nonce") not in self.nonces or p.get("uri") != target:
            return False
        ha1 = _md5("%s:%s:%s" % (http["http_user"], http["http_realm"], http["http_password"]))
        ha2 = _md5("%s:%s" % (method, p.get("uri", "")))
        if http["digest_qop"]:
            if p.get("qop") != "auth" or "nc" not in p or "cnonce" not in p:
                return False
            want = _md5("%s:%s:%s:%s:%s:%s" % (ha1, p["nonce"], p["nc"], p["cnonce"], "auth", ha2))
        else:
            want = _md5("%s:%s:%s" % (ha1, p["nonce"], ha2))
        return p.get("response") == want

    def _reply(self, conn, status, text, extra=""):
        dev = conn.dev
        reasons = {200: "OK", 302: "Found", 400: "Bad Request", 401: "Unauthorized", 404: "Not Found",
                   500: "Internal Server Error", 503: "Service Unavailable"}
        body = text.encode("latin-1", "replace")
        head = "HTTP/1.0 %d %s\r\nContent-Type: text/plain\r\n" % (status, reasons.get(status, "Status"))
        if dev.http["http_content_length"] or dev.http["http_fault"] == "close_mid_body":
            head += "Content-Length: %d\r\n" % len(body)
        head += extra + "Connection: close\r\n\r\n"
        data = head.encode("latin-1") + body
        fault = dev.http["http_fault"]
        if fault == "close_mid_body" and status == 200:
            data = head.encode("latin-1") + body[:len(body) // 2]
        self.log.write("http_reply", side="http", dev=dev.mac_text, status=status, len=len(data))
        conn.out = data
        conn.then_close = True
        if fault == "trickle":
            conn.pace_s = max(0.001, dev.http["trickle_ms"] / 1000.0)
        self._pump(conn)

    def _endless(self, conn):
        conn.endless = True
        conn.out = b"HTTP/1.0 200 OK\r\n"
        conn.pace_s = 0.002
        self.log.write("http_reply", side="http", dev=conn.dev.mac_text, status=200, len=-1)
        self._pump(conn)

    def _pump(self, conn):
        if conn.closed:
            return
        if conn.endless and len(conn.out) < 1024:
            conn.out += b"X-Filler: " + b"x" * 100 + b"\r\n"
        chunk = conn.out[:1] if (conn.pace_s and not conn.endless) else conn.out[:_SEND_CHUNK]
        if chunk:
            try:
                sent = conn.sock.send(chunk)
            except (BlockingIOError, InterruptedError):
                sent = 0
            except OSError:
                self._close(conn)
                return
            conn.out = conn.out[sent:]
        if conn.out or conn.endless:
            self.loop.call_later(conn.pace_s or 0.001, self._pump, conn)
        elif conn.then_close:
            self._close(conn)


def _spaced(dev):
    return dev.http.get("param_format", "quoted") == "spaced"


def _store_name(dev, name):
    return name.replace(".", "_") if _spaced(dev) else name


def _line(dev, name, value):
    if _spaced(dev):
        return "%s = %s\r\n" % (name.replace("_", "."), value)
    return "%s='%s'\r\n" % (name, value)


def _default_params(dev):
    return [
        ("system_hostname", dev.name),
        ("system_info_modelname", dev.model),
        ("system_info_firmwareversion", dev.firmware),
        ("network_http_port", str(dev.http_port)),
    ]


def _sysinfo(dev):
    return [("Model", dev.model), ("Hostname", dev.name), ("FirmwareVersion", dev.firmware)]
