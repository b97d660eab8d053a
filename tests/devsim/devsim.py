#!/usr/bin/python3
"""Device simulator: plays one or many network cameras from one process.

    devsim.py --profiles devices.json [--device mac=..,ip=..] [--log events.jsonl]

Every device's address must be present in the namespace the simulator runs in.
The event log gets "ready" once every side listens and "exit" at the end; the
sides log what they receive and send (see tests/README.md).
"""

import argparse
import os
import signal
import sys

# Keep the source tree clean of byte-code caches.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cgi_upgrade  # noqa: E402
import device_profile  # noqa: E402
import discovery  # noqa: E402
import eventlog  # noqa: E402
import http_side  # noqa: E402
import loop as evloop  # noqa: E402
import restart  # noqa: E402


def main(argv):
    ap = argparse.ArgumentParser(description="simulated network cameras")
    ap.add_argument("--profiles", action="append", default=[], help="JSON profile file")
    ap.add_argument("--device", action="append", default=[],
                    help="one device as key=value,key=value")
    ap.add_argument("--log", help="event log file (JSON lines); stdout when absent")
    ap.add_argument("--discovery-port", type=int, default=discovery.PORT)
    ap.add_argument("--every-copy", action="store_true",
                    help="every device answers every copy of a query (as on a real LAN)")
    ap.add_argument("--http", action="store_true", help="also serve each device's CGI interface")
    ap.add_argument("--ftp-root", help="also serve each device's file tree over FTP, under this folder")
    args = ap.parse_args(argv)

    try:
        devices = device_profile.load(args.profiles, args.device)
    except (OSError, ValueError) as e:
        print("devsim: %s" % e, file=sys.stderr)
        return 2
    if not devices:
        print("devsim: no devices", file=sys.stderr)
        return 2

    log = eventlog.EventLog(args.log)
    loop = evloop.Loop()

    def on_term(signum, frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, on_term)
    signal.signal(signal.SIGINT, on_term)
    try:
        discovery.DiscoverySide(loop, log, devices, args.discovery_port, args.every_copy)
        http = None
        if args.http:
            http = http_side.HttpSide(loop, log, devices)
            if any(int(d.http["https_port"]) for d in devices):
                import https_side  # TLS in front of the HTTP side (openssl makes its certificates)
                https_side.HttpsSide(loop, log, devices, http)
        if args.ftp_root:
            import ftp_side  # needs python3-pyftpdlib, so only when asked for
            ftp_side.FtpSide(log, devices, args.ftp_root)
        cgi_upgrade.RebootSide(loop, log, devices, args.ftp_root)
        restart.RestartSide(loop, log, devices, http)
        log.write("ready", devices=len(devices), pid=os.getpid())
        loop.run()
    except OSError as e:
        log.write("error", error=str(e))
        return 1
    finally:
        log.write("exit", acks={d.mac_text: d.acks for d in devices},
                  replies={d.mac_text: d.replies for d in devices})
        log.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
