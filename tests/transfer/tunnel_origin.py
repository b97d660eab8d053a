"""An origin server for the proxy tests: a plain page and the two halves of
an RTSP-over-HTTP tunnel (standard library only).

  python3 tunnel_origin.py ADDRESS PORT LOG

GET /open.txt                 "through the proxy\n" with a Content-Length
GET with Accept: application/x-rtsp-tunnelled
                              200 with that content type, then the connection
                              stays open: what the POST of the same
                              x-sessioncookie carries comes back on it as
                              "ECHO:" and the bytes
POST (x-rtsp-tunnelled)       its body bytes, as they arrive, echoed as above
anything else                 404

Every request head is written to LOG as one line: method, target, cookie and
the Proxy-Authorization header the origin received (a proxy must not pass it on).
"""

import socket
import sys
import threading

_gets = {}
_lock = threading.Lock()


def _log(path, text):
    with _lock:
        with open(path, "a") as f:
            f.write(text + "\n")


def _header(head, name):
    for line in head.split("\r\n")[1:]:
        key, _, value = line.partition(":")
        if key.strip().lower() == name.lower():
            return value.strip()
    return ""


def _serve(conn, log):
    buf = b""
    while b"\r\n\r\n" not in buf:
        data = conn.recv(4096)
        if not data:
            conn.close()
            return
        buf += data
    head, _, rest = buf.partition(b"\r\n\r\n")
    head = head.decode("latin-1")
    parts = head.split("\r\n")[0].split(" ")
    method, target = parts[0], parts[1] if len(parts) > 1 else ""
    cookie = _header(head, "x-sessioncookie")
    _log(log, "%s %s cookie=%s proxy-authorization=%s" % (method, target, cookie,
                                                          _header(head, "Proxy-Authorization")))
    if method == "GET" and "x-rtsp-tunnelled" in _header(head, "Accept"):
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n"
                     b"Cache-Control: no-cache\r\n\r\n")
        with _lock:
            _gets[cookie] = conn
        return  # stays open for the POST's echo
    if method == "POST" and "x-rtsp-tunnelled" in _header(head, "Content-Type"):
        data = rest
        while True:
            if data:
                with _lock:
                    get = _gets.get(cookie)
                if get is not None:
                    get.sendall(b"ECHO:" + data)
            data = conn.recv(4096)
            if not data:
                break
        conn.close()
        return
    if method == "GET" and target == "/open.txt":
        body = b"through the proxy\n"
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
    else:
        conn.sendall(b"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")
    conn.close()


def main():
    address, port, log = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind((address, port))
    ls.listen(16)
    while True:
        conn, _ = ls.accept()
        threading.Thread(target=_serve, args=(conn, log), daemon=True).start()


if __name__ == "__main__":
    main()
