"""FTP peers for the blocking FTP client's tests, on loopback ports chosen by the kernel.

  pyftpd --root DIR --port N [--user U --password P]
      pyftpdlib (Debian's python3-pyftpdlib) serving DIR with every right.
  stub --script S --port N --log L
      A scripted server for replies a real one never sends. S is JSON:
        {"greeting": "raw bytes", "replies": {"VERB": "raw bytes", ...},
         "default": "raw bytes", "silent": ["VERB", ...], "close": ["VERB", ...]}
      Every command line received is appended to L, one per line.
      A reply is a text or a list of actions: a text is sent; {"data": T} accepts the
      data connection, sends T and closes it; {"hold": 1} accepts it and keeps it silent;
      {"drain": 1} accepts it and reads it to its end; {"endless": 1} accepts it and sends
      until the client closes it. A reply for a whole command line
      ("CWD ab") goes before the one for its verb;
      {"sleep": ms} waits. A text may hold "{port}" (the data listener's port bytes).
Both listen on 127.0.0.1 and the port given.
"""

import argparse
import json
import os
import socket
import sys
import threading
import time


def serve_pyftpd(args):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer

    auth = DummyAuthorizer()
    auth.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    auth.add_anonymous(args.root, perm="elradfmwMT")

    from pyftpdlib.handlers import ThrottledDTPHandler

    class Throttled(ThrottledDTPHandler):
        # Both ways: a download that is only "read" limited ends before the abort that should cut it.
        read_limit = args.read_limit
        write_limit = args.read_limit

    class Handler(FTPHandler):
        authorizer = auth
        if args.read_limit:
            dtp_handler = Throttled
        permit_foreign_addresses = False
        auth_failed_timeout = 0.01
        banner = "pyftpdlib ready"

    server = FTPServer(("127.0.0.1", args.port), Handler)
    server.serve_forever(timeout=0.2)


def serve_stub(args):
    with open(args.script) as f:
        script = json.load(f)
    ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind(("127.0.0.1", args.port))
    ls.listen(8)
    log = open(args.log, "a", buffering=1)
    while True:
        conn, _ = ls.accept()
        threading.Thread(target=stub_session, args=(conn, script, log), daemon=True).start()


def stub_session(conn, script, log):
    data_ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    data_ls.bind(("127.0.0.1", 0))
    data_ls.listen(1)
    port = data_ls.getsockname()[1]

    held = []

    def send(text):
        text = text.replace("{port}", "%d,%d" % (port >> 8, port & 255))
        conn.sendall(text.encode("latin-1"))

    def act(reply):
        for a in (reply if isinstance(reply, list) else [reply]):
            if isinstance(a, str):
                send(a)
            elif "sleep" in a:
                time.sleep(a["sleep"] / 1000.0)
            else:
                data_ls.settimeout(5)
                d, _ = data_ls.accept()
                if "data" in a:
                    d.sendall(a["data"].encode("latin-1"))
                    d.close()
                elif "endless" in a:
                    try:
                        while True:
                            d.sendall(b"e" * 65536)
                    except OSError:
                        pass
                    d.close()
                elif "drain" in a:
                    while d.recv(65536):
                        pass
                    d.close()
                else:
                    held.append(d)

    try:
        if script.get("greeting"):
            act(script["greeting"])
        buf = b""
        while True:
            chunk = conn.recv(4096)
            if not chunk:
                return
            buf += chunk
            while b"\n" in buf:
                line, buf = buf.split(b"\n", 1)
                text = line.decode("latin-1").rstrip("\r")
                log.write(text + "\n")
                verb = text.split(" ", 1)[0].upper()
                if verb in script.get("close", []):
                    conn.close()
                    return
                if verb in script.get("silent", []):
                    continue
                replies = script.get("replies", {})
                reply = replies.get(text, replies.get(verb, script.get("default", "200 ok\r\n")))
                act(reply)
    except OSError:
        pass
    finally:
        data_ls.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=("pyftpd", "stub"))
    p.add_argument("--root")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--user", default="tester")
    p.add_argument("--password", default="secret")
    p.add_argument("--script")
    p.add_argument("--read-limit", type=int, default=0)  # bytes per second, both ways
    p.add_argument("--log", default=os.devnull)
    args = p.parse_args()
    if args.mode == "pyftpd":
        serve_pyftpd(args)
    else:
        serve_stub(args)


if __name__ == "__main__":
    sys.exit(main())
