#!/usr/bin/python3
"""DDNS simulator: the provider side of the DDNS client's protocols, from one process.

  HTTP (one or more ports): records each request line, Host, User-Agent and Authorization and
      answers what the script gives for the request's host (and path); a host in "dyndns2" mode
      checks Basic credentials and the query as a dyndns2 server does.
  The maker's service (TCP): a salt line, one codec-encoded request line, a "retc=" reply.
  PeanutHull (TCP log-in with a challenge, UDP keep-alives enciphered with its Blowfish).

Events go to --log as JSON lines (ev, t, ...). Standard library only; no SDK code.
"""
import argparse
import base64
import hashlib
import hmac
import json
import os
import random
import socket
import socketserver
import string
import struct
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import phcipher  # noqa: E402
import qrlncodec  # noqa: E402

T0 = time.monotonic()
LOG_LOCK = threading.Lock()
LOG = None
SCRIPT = {}
COUNTERS = {}


def log(ev, **fields):
    rec = {"ev": ev, "t": round(time.monotonic() - T0, 3)}
    rec.update(fields)
    with LOG_LOCK:
        LOG.write(json.dumps(rec) + "\n")
        LOG.flush()


def next_answer(key, answers):
    """A list of answers is consumed in order, its last one repeating."""
    if not isinstance(answers, list):
        return answers
    with LOG_LOCK:
        n = COUNTERS.get(key, 0)
        COUNTERS[key] = n + 1
    return answers[min(n, len(answers) - 1)]


# ---------------------------------------------------------------- HTTP side

class HttpHandler(BaseHTTPRequestHandler):
    server_version = "ddnssim/1"
    sys_version = ""

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        host = (self.headers.get("Host") or "").split(":")[0].lower()
        auth = self.headers.get("Authorization") or ""
        url = urllib.parse.urlsplit(self.path)
        user = password = None
        if auth.startswith("Basic "):
            try:
                user, _, password = base64.b64decode(auth[6:]).decode("latin-1").partition(":")
            except ValueError:
                pass
        log("http_request", port=self.server.server_address[1], src=self.client_address[0], host=host,
            line=self.requestline, path=url.path, query=urllib.parse.parse_qsl(url.query, keep_blank_values=True),
            raw_query=url.query, ua=self.headers.get("User-Agent") or "", auth=auth, user=user)
        script = SCRIPT.get("http", {}).get(host) or SCRIPT.get("http", {}).get("*") or {}
        # "any": challenge once, then take whatever credentials come (and record them).
        if script.get("auth") == "any" and user is not None:
            log("http_login", host=host, user=user, password=password)
        elif script.get("auth") and (script["auth"] == "any" or (user, password) != (script["auth"][0], script["auth"][1])):
            self.answer({"status": 401, "body": "badauth",
                         "headers": [["WWW-Authenticate", 'Basic realm="%s"' % script.get("realm", "ddnssim")]]})
            return
        if script.get("mode") == "dyndns2":
            self.dyndns2(host, url)
            return
        paths = script.get("paths", {})
        key = url.path + "?" if url.query and url.path + "?" in paths else url.path
        answers = paths.get(key, script.get("answer", {"status": 404, "body": "no script"}))
        self.answer(next_answer(host + key, answers))

    def dyndns2(self, host, url):
        q = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        names = [n for n in q.get("hostname", "").split(",") if n]
        ip = q.get("myip") or self.client_address[0]
        if not names:
            self.answer({"body": "notfqdn"})
            return
        log("dyndns2_update", host=host, hostnames=names, myip=ip, system=q.get("system", ""))
        self.answer({"body": "\n".join("good %s" % ip for _ in names)})

    def answer(self, a):
        body = a.get("body", "").replace("{src}", self.client_address[0]).encode("latin-1")
        if a.get("silent"):
            time.sleep(a.get("silent"))
        self.send_response(a.get("status", 200))
        for name, value in a.get("headers", []):
            self.send_header(name, value)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        log("http_reply", status=a.get("status", 200), len=len(body))


# ---------------------------------------------------------------- the maker's service

def qrln_classify(text):
    if text.startswith("checkIP&"):
        return "checkIP", {"salt": text[8:]}
    if text.startswith("forgetpassword&"):
        return "requestkey", dict(urllib.parse.parse_qsl(text[15:], keep_blank_values=True))
    if text.startswith("salt="):
        return "register", dict(p.split("=", 1) for p in text.split("&") if "=" in p)
    parts = text.split(":")
    if len(parts) == 7:
        keys = ["salt", "mac", "digest", "hostname", "firmware", "zero", "ip"]
        return "update", dict(zip(keys, parts))
    return "unknown", {}


class QrlnHandler(socketserver.BaseRequestHandler):
    def handle(self):
        cfg = SCRIPT.get("qrln", {})
        sock = self.request
        src = self.client_address[0]
        salt = cfg.get("salt") or "".join(random.choice(string.ascii_letters + string.digits) for _ in range(10))
        line = cfg.get("salt_line", salt + "\n")
        salt = line[:10]
        if cfg.get("salt_split"):
            sock.sendall(line[:4].encode())
            time.sleep(0.2)
            sock.sendall(line[4:].encode())
        else:
            sock.sendall(line.encode())
        data = b""
        sock.settimeout(10)
        try:
            while b"\r\n" not in data and len(data) < 4096:
                chunk = sock.recv(4096)
                if not chunk:
                    break
                data += chunk
        except OSError:
            pass
        enc = data.split(b"\r\n")[0].decode("latin-1")
        try:
            text = qrlncodec.decode(enc).decode("latin-1")
        except ValueError as e:
            log("qrln_bad", src=src, enc=enc, error=str(e))
            return
        kind, fields = qrln_classify(text)
        ok_digest = None
        if kind == "update":
            ident = cfg.get("identity", "KESTROD")
            want = hashlib.md5(("%s.%s.%s" % (fields["mac"], salt, ident))[:31].encode()).hexdigest()
            ok_digest = want == fields["digest"]
        log("qrln_request", src=src, kind=kind, text=text, fields=fields, salt_ok=fields.get("salt") == salt,
            digest_ok=ok_digest, enc_len=len(enc))
        if kind in cfg.get("no_reply", []):
            time.sleep(cfg.get("hold", 30))
            return
        reply = next_answer("qrln-" + kind, cfg.get("replies", {}).get(kind, "retc=0"))
        reply = reply.replace("{src}", src).replace("{host}", fields.get("hostname", ""))
        sock.sendall(reply.encode("latin-1"))
        log("qrln_reply", kind=kind, reply=reply)


# ---------------------------------------------------------------- PeanutHull

PH_SESSIONS = {}


def ph_client_value(challenge, mask):
    w = struct.unpack_from("<I", challenge, 6)[0] ^ mask
    rot = w & 31
    return ((w << rot) | (w >> (32 - rot))) & 0xFFFFFFFF if rot else w


class PhTcpHandler(socketserver.StreamRequestHandler):
    def say(self, text):
        self.wfile.write((text + "\r\n").encode("latin-1"))
        log("ph_reply", line=text)

    def handle(self):
        cfg = SCRIPT.get("peanuthull", {})
        codes = cfg.get("codes", {})
        self.say(codes.get("greeting", "220 ddnssim ready"))
        challenge = os.urandom(16)
        while True:
            raw = self.rfile.readline(1024)
            if not raw:
                return
            line = raw.decode("latin-1").rstrip("\r\n")
            cmd = line.split(" ")[0]
            log("ph_command", line=line if cmd in ("AUTH", "REGI", "CNFM", "QUIT") else "<answer>")
            if cfg.get("close_at") == cmd and not COUNTERS.get("ph-closed"):
                COUNTERS["ph-closed"] = 1
                return
            if line == "AUTH ROUTER":
                if "auth" in codes:
                    self.say(codes["auth"])
                    continue
                self.say("334 " + base64.b64encode(challenge).decode())
            elif cmd == "REGI":
                self.say(codes.get("regi", "250 ok"))
            elif cmd == "CNFM":
                self.say(codes.get("cnfm", "250 %d %d" % (cfg.get("chat_id", 4321), cfg.get("seq", 7))))
                PH_SESSIONS[cfg.get("chat_id", 4321)] = challenge
            elif cmd == "QUIT":
                self.say("221 bye")
                return
            else:
                self.check_answer(line, challenge, cfg)

    def check_answer(self, line, challenge, cfg):
        try:
            blob = base64.b64decode(line, validate=True)
        except ValueError:
            self.say("535 bad encoding")
            return
        user, _, rest = blob.partition(b" ")
        mask = cfg.get("mask", 0x1E2D3C4B)
        ctype = bytes(cfg.get("client_type", [0x00, 0x06, 0x32, 0x10]))
        want = struct.pack("<I", ph_client_value(challenge, mask)) + ctype + \
            hmac.new(challenge, cfg.get("password", "").encode(), hashlib.md5).digest()
        ok = user.decode("latin-1") == cfg.get("user", "") and rest == want
        log("ph_login", user=user.decode("latin-1"), ok=ok)
        self.say(self_code(cfg, "answer", "250 ok") if ok else "535 auth failed")


def self_code(cfg, key, default):
    return cfg.get("codes", {}).get(key, default)


class PhUdp(threading.Thread):
    def __init__(self, addr, port):
        super().__init__(daemon=True)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((addr, port))
        self.addr = addr

    def run(self):
        while True:
            data, src = self.sock.recvfrom(2048)
            cfg = SCRIPT.get("peanuthull", {})
            n = COUNTERS.get("ph-udp", 0)
            COUNTERS["ph-udp"] = n + 1
            if len(data) != 20:
                log("ph_bad", len=len(data))
                continue
            chat = struct.unpack_from("<I", data)[0]
            key = PH_SESSIONS.get(chat)
            if key is None:
                log("ph_bad", chat=chat)
                continue
            c = phcipher.Cipher(key)
            op, seq, csum, pad = struct.unpack("<IIII", c.decrypt(data[4:20]))
            ok = op == 10 and (op + seq + csum) & 0xFFFFFFFF == 0 and pad == 0
            log("ph_keepalive", src=src[0], chat=chat, opcode=op, seq=seq, ok=ok, n=n)
            if n < cfg.get("udp_drop", 0):
                continue
            aseq = (seq + cfg.get("seq_offset", 0)) & 0xFFFFFFFF
            acsum = (-(50 + aseq) + cfg.get("csum_error", 0)) & 0xFFFFFFFF
            block = c.encrypt(struct.pack("<IIII", 50, aseq, acsum, cfg.get("padding", 0)))
            public = socket.inet_aton(cfg.get("public_ip", src[0]))
            if cfg.get("spoof_ip"):
                # An answer from another port, naming another address: a client must not take it.
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                s.bind((self.addr, 0))
                s.sendto(struct.pack("<I", chat) + block + socket.inet_aton(cfg["spoof_ip"]), src)
                s.close()
                time.sleep(0.05)
            self.sock.sendto(struct.pack("<I", chat) + block + public, src)


class TcpServer(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def main():
    global LOG, SCRIPT
    ap = argparse.ArgumentParser()
    ap.add_argument("--bind", default="0.0.0.0")
    ap.add_argument("--http-ports", default="80")
    ap.add_argument("--qrln-port", type=int, default=3495)
    ap.add_argument("--ph-port", type=int, default=6060)
    ap.add_argument("--script", help="JSON file of answers")
    ap.add_argument("--log", required=True)
    a = ap.parse_args()
    LOG = open(a.log, "a")
    if a.script:
        with open(a.script) as f:
            SCRIPT = json.load(f)
    ports = []
    try:
        for p in [int(x) for x in a.http_ports.split(",") if x]:
            srv = ThreadingHTTPServer((a.bind, p), HttpHandler)
            threading.Thread(target=srv.serve_forever, daemon=True).start()
            ports.append(srv.server_address[1])
        q = TcpServer((a.bind, a.qrln_port), QrlnHandler)
        threading.Thread(target=q.serve_forever, daemon=True).start()
        ph = TcpServer((a.bind, a.ph_port), PhTcpHandler)
        threading.Thread(target=ph.serve_forever, daemon=True).start()
        PhUdp(a.bind, ph.server_address[1]).start()
    except OSError as e:
        log("error", error=str(e))
        sys.exit(1)
    log("ready", http_ports=ports, qrln_port=q.server_address[1], ph_port=ph.server_address[1], pid=os.getpid())
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
