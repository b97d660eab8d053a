"""The HTTPS side of the simulated devices: TLS in front of the HTTP side.

Each device with an https_port listens there too. A connection's TLS is
terminated here, inside the event loop (memory BIOs, no threads), and its
plaintext is handed to the HTTP side over a socket pair, so every CGI, fault,
authentication and log line of http_side.py holds for HTTPS as well.

Two self-signed certificates are made at start-up with the same subject
(SUBJECT): "a" and "b". Only their fingerprints tell them apart, which shows
what a client that trusts by name alone would accept.

Profile keys: https_port (0: no HTTPS), https_cert_after (-1: always "a";
N: "a" for the first N handshakes of the device, "b" after them).

Events: "https_certs" (fingerprints: SHA-256 hex of each certificate),
"https_accept" (dev, src, cert), "https_handshake" (dev, cert, ok, error).
"""

import hashlib
import os
import shutil
import socket
import ssl
import subprocess
import tempfile

SUBJECT = "/CN=Nexaro Test Camera/O=Nexaro Lab"
_CHUNK = 65536


def _make_cert(folder, name):
    key = os.path.join(folder, name + ".key")
    crt = os.path.join(folder, name + ".crt")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-subj", SUBJECT, "-days", "2", "-keyout", key, "-out", crt],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(crt, key)
    with open(crt, encoding="ascii") as f:
        der = ssl.PEM_cert_to_DER_cert(f.read())
    return ctx, hashlib.sha256(der).hexdigest()


class _Tunnel:
    """One client connection: raw TLS bytes outside, plaintext to the HTTP side."""

    def __init__(self, side, dev, raw, peer, ctx, cert):
        self.side = side
        self.dev = dev
        self.raw = raw
        self.peer = peer
        self.cert = cert
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.tls = ctx.wrap_bio(self.incoming, self.outgoing, server_side=True)
        self.inner, self.plain = socket.socketpair()
        self.handshaken = False
        self.closed = False

    def _flush(self):
        data = self.outgoing.read()
        if data:
            try:
                self.raw.sendall(data)
            except OSError:
                self.close()

    def close(self):
        if self.closed:
            return
        self.closed = True
        for s in (self.raw, self.plain):
            try:
                self.side.loop.remove_reader(s)
            except (KeyError, ValueError):
                pass
            s.close()
        if not self.handshaken:
            self.inner.close()

    def raw_readable(self, _sock):
        try:
            data = self.raw.recv(_CHUNK)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            data = b""
        if not data:
            self.close()
            return
        self.incoming.write(data)
        if not self.handshaken:
            try:
                self.tls.do_handshake()
            except ssl.SSLWantReadError:
                self._flush()
                return
            except ssl.SSLError as e:
                self.side.log.write("https_handshake", side="https", dev=self.dev.mac_text, cert=self.cert,
                                    ok=False, error=str(e))
                self._flush()
                self.close()
                return
            self.handshaken = True
            self.side.log.write("https_handshake", side="https", dev=self.dev.mac_text, cert=self.cert, ok=True,
                                error="")
            self._flush()
            self.side.http.serve(self.dev, self.inner, self.peer)
            self.side.loop.add_reader(self.plain, self.plain_readable)
        self._pull_plaintext()

    def _pull_plaintext(self):
        while not self.closed:
            try:
                data = self.tls.read(_CHUNK)
            except ssl.SSLWantReadError:
                break
            except (ssl.SSLZeroReturnError, ssl.SSLError):
                data = b""
            if not data:
                try:
                    self.plain.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                break
            try:
                self.plain.sendall(data)
            except OSError:
                self.close()
        self._flush()

    def plain_readable(self, _sock):
        try:
            data = self.plain.recv(_CHUNK)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            data = b""
        if data:
            try:
                self.tls.write(data)
            except ssl.SSLError:
                self.close()
                return
            self._flush()
            return
        # The HTTP side closed its end: our close alert, then the connection.
        try:
            self.tls.unwrap()
        except ssl.SSLError:
            pass
        self._flush()
        self.close()


class HttpsSide:
    def __init__(self, loop, log, devices, http):
        self.loop = loop
        self.log = log
        self.http = http
        self._listeners = []
        self._handshakes = {}
        folder = tempfile.mkdtemp(prefix="devsim-tls-")
        try:
            self.certs = {name: _make_cert(folder, name) for name in ("a", "b")}
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        log.write("https_certs", side="https", subject=SUBJECT,
                  fingerprints={name: fp for name, (_, fp) in self.certs.items()})
        for dev in devices:
            port = int(dev.http.get("https_port", 0))
            if not port:
                continue
            ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            ls.bind((dev.ip, port))
            ls.listen(128)
            ls.setblocking(False)
            self._listeners.append(ls)
            loop.add_reader(ls, lambda s, d=dev: self._accept(s, d))

    def _cert_for(self, dev):
        after = int(dev.http.get("https_cert_after", -1))
        count = self._handshakes.get(dev.mac_text, 0)
        self._handshakes[dev.mac_text] = count + 1
        return "a" if after < 0 or count < after else "b"

    def _accept(self, ls, dev):
        try:
            raw, peer = ls.accept()
        except (BlockingIOError, InterruptedError):
            return
        if self.http.rebooting(dev):
            raw.close()
            return
        # Sends block briefly (the client reads them); reads come from the loop.
        raw.settimeout(5.0)
        cert = self._cert_for(dev)
        self.log.write("https_accept", side="https", dev=dev.mac_text, src="%s:%d" % peer, cert=cert)
        tunnel = _Tunnel(self, dev, raw, peer, self.certs[cert][0], cert)
        self.loop.add_reader(raw, tunnel.raw_readable)
