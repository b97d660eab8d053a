#!/usr/bin/env python3
"""TLS echo peer for the stepped TLS connections: sends back every byte it receives, in order.
A received line "BURST <n>" is answered with n bytes at once instead; "CLOSE" ends the
connection with a TLS close alert. Usage: tls_echo.py PORT CERT KEY"""
import socket
import ssl
import sys
import threading


def serve(conn):
    buf = b""
    try:
        while True:
            data = conn.recv(65536)
            if not data:
                break
            buf += data
            if buf.startswith(b"BURST "):
                if b"\n" not in buf:
                    continue
                line, buf = buf.split(b"\n", 1)
                n = int(line.split()[1])
                conn.sendall(bytes((i % 251 for i in range(n))))
                continue
            if buf.startswith(b"CLOSE"):
                conn.unwrap()
                break
            conn.sendall(buf)
            buf = b""
    except (OSError, ssl.SSLError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    port, cert, key = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    lsock.bind(("127.0.0.1", port))
    lsock.listen(8)
    while True:
        raw, _ = lsock.accept()
        try:
            conn = ctx.wrap_socket(raw, server_side=True)
        except (OSError, ssl.SSLError):
            raw.close()
            continue
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
