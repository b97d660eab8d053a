"""The FTP side of the simulated devices: a real FTP server over each device's file tree.

pyftpdlib (Debian's python3-pyftpdlib) serves every device on its own address
and ftp_port, all from one pyftpdlib loop in a thread of its own beside the
simulator's loop. A device's tree is <ftp root>/<ip>/ and holds "config.ini"
(the profile's config_ini text, or one made from firmware, ftp_port and the
reset-IP flag) unless the test put one there.

Profile keys (device_profile.py): ftp_port (21), ftp_user and ftp_password
(default: http_user and http_password), ftp_account (non-empty: the log-in
answers PASS with 332 and wants ACCT with it), config_ini, ftp_resetip ("0"),
ftp_nlst_missing ("550": NLST of a missing name is refused, as pyftpdlib does; "empty": an
empty listing and 226, as vsftpd does), ftp_fault:
  refuse_login        530 to every PASS
  greeting_120        "120" first, the "220" greeting 50 ms later
  greeting_421        "421" greeting, then the close
  fail_stor           STOR refused with 552
  close_mid_transfer  RETR sends half the file, STOR takes nothing: the data
                      connection is closed and the reply is 426
  drop_mid_transfer   the same, but the control connection is closed instead
                      of a reply
  pasv_elsewhere      PASV names 203.0.113.99, a host that is not there
  joined_replies      a transfer's 1xx reply is held back and sent in one
                      write with the final reply

Events: "ftp_command" (dev, line; a PASS argument is logged as "***"),
"ftp_reply" (dev, line), "ftp_connect" (dev, peer).
"""

import os
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, proto_cmds
from pyftpdlib.ioloop import IOLoop
from pyftpdlib.servers import FTPServer

FAULTS = ("", "refuse_login", "greeting_120", "greeting_421", "fail_stor",
          "close_mid_transfer", "drop_mid_transfer", "pasv_elsewhere", "joined_replies")
ELSEWHERE = "203.0.113.99"

_log_lock = threading.Lock()


def default_config_ini(dev):
    return ("[SYSTEM]\r\n<firmwareversion>\r\n%s\r\n<resetip>\r\n%s\r\n<localftpport>\r\n%d\r\n"
            % (dev.firmware, dev.ftp["ftp_resetip"], dev.ftp["ftp_port"]))


class _DeviceHandler(FTPHandler):
    """One control connection; the class attributes are set per device."""

    sim_dev = None
    sim_log = None
    sim_fault = ""
    sim_account = ""
    sim_nlst_missing = "550"
    auth_failed_timeout = 0.01
    proto_cmds = dict(proto_cmds)
    proto_cmds["ACCT"] = dict(perm=None, auth=False, arg=True,
                              help="Syntax: ACCT <SP> account-information.")

    def _event(self, ev, **fields):
        with _log_lock:
            self.sim_log.write(ev, dev=self.sim_dev.mac_text, **fields)

    # --- greeting
    def handle(self):
        self._event("ftp_connect", peer=self.remote_ip)
        if self.sim_fault == "greeting_421":
            self.respond("421 Service not available, closing control connection.")
            self.close_when_done()
        elif self.sim_fault == "greeting_120":
            self.respond("120 Service ready in a moment.")
            self.ioloop.call_later(0.05, self._greet_late)
        else:
            FTPHandler.handle(self)

    def _greet_late(self):
        if not self._closed and not self._closing:
            FTPHandler.handle(self)

    # --- record both sides
    def pre_process_command(self, line, cmd, arg):
        self._event("ftp_command", line=("PASS ***" if cmd == "PASS" else line))
        FTPHandler.pre_process_command(self, line, cmd, arg)

    def respond(self, resp, logfun=None):
        if self.sim_fault == "joined_replies" and resp[:1] == "1" and self.authenticated:
            self._held = resp
            return
        held = getattr(self, "_held", None)
        self._held = None
        for line in ([held] if held else []) + [resp]:
            self._event("ftp_reply", line=line)
        self._last_response = resp
        self.push(("%s\r\n" % held if held else "") + resp + "\r\n")

    # --- log-in
    def ftp_PASS(self, line):
        if self.sim_fault == "refuse_login" and not self.authenticated:
            self.respond("530 Login incorrect.")
            self.username = ""
            return
        if self.sim_account and not self.authenticated and self.username:
            try:
                self.authorizer.validate_authentication(self.username, line, self)
                good = True
            except Exception:
                good = False
            if good:
                self._acct_password = line
                self.respond("332 Need account for login.")
            else:
                self.respond("530 Login incorrect.")
                self.username = ""
            return
        FTPHandler.ftp_PASS(self, line)

    def ftp_ACCT(self, line):
        password = getattr(self, "_acct_password", None)
        if self.authenticated:
            self.respond("202 Account not needed.")
        elif password is None or line != self.sim_account:
            self.respond("530 Account refused.")
        else:
            self._acct_password = None
            self.handle_auth_success(self.authorizer.get_home_dir(self.username), password,
                                     "Logged in with account.")

    # --- transfers
    def ftp_NLST(self, path):
        if self.sim_nlst_missing == "empty" and not os.path.lexists(path):
            self.push_dtp_data(b"", cmd="NLST")
            return path
        return FTPHandler.ftp_NLST(self, path)

    def ftp_STOR(self, file, mode="w"):
        if self.sim_fault == "fail_stor":
            self.respond("552 Requested file action aborted: storage full.")
            return
        if self.sim_fault in ("close_mid_transfer", "drop_mid_transfer"):
            self._when_data(lambda dc: self._cut(dc, b""))
            return
        return FTPHandler.ftp_STOR(self, file, mode)

    def ftp_RETR(self, file):
        if self.sim_fault in ("close_mid_transfer", "drop_mid_transfer") and os.path.isfile(file):
            with open(file, "rb") as f:
                data = f.read()
            self._when_data(lambda dc: self._cut(dc, data[:max(1, len(data) // 2)]))
            return
        return FTPHandler.ftp_RETR(self, file)

    def _when_data(self, func, tries=100):
        """func(data channel) once the data connection stands (it is made asynchronously)."""
        if self.data_channel is not None:
            func(self.data_channel)
        elif tries > 0 and not self._closed:
            self.ioloop.call_later(0.01, self._when_data, func, tries - 1)
        else:
            self.respond("425 Can't open data connection.")

    def _cut(self, dc, data):
        self.respond("125 Data connection already open. Transfer starting.")
        try:
            if data:
                dc.socket.send(data)
        except OSError:
            pass
        dc._resp = None
        dc.close()
        self.data_channel = None
        if self.sim_fault == "close_mid_transfer":
            self.ioloop.call_later(0.05, self.respond, "426 Connection closed; transfer aborted.")
        else:
            self.ioloop.call_later(0.05, self.close)


class FtpSide:
    def __init__(self, log, devices, root):
        self._ioloop = IOLoop()
        self._servers = []
        for dev in devices:
            ftp = dev.ftp
            home = os.path.join(root, dev.ip)
            os.makedirs(home, exist_ok=True)
            config = os.path.join(home, "config.ini")
            if not os.path.exists(config):
                text = ftp["config_ini"] if ftp["config_ini"] is not None else default_config_ini(dev)
                with open(config, "w", encoding="latin-1", newline="") as f:
                    f.write(text)
            user = ftp["ftp_user"] if ftp["ftp_user"] is not None else dev.http["http_user"]
            password = (ftp["ftp_password"] if ftp["ftp_password"] is not None
                        else dev.http["http_password"])
            authorizer = DummyAuthorizer()
            authorizer.add_user(user, password, home, perm="elradfmwMT")
            handler = type("DeviceHandler_%s" % dev.ip.replace(".", "_"), (_DeviceHandler,), {
                "sim_dev": dev, "sim_log": log, "sim_fault": ftp["ftp_fault"], "sim_account": ftp["ftp_account"],
                "sim_nlst_missing": ftp["ftp_nlst_missing"],
                "authorizer": authorizer, "banner": "%s FTP server ready." % dev.model,
                "masquerade_address": ELSEWHERE if ftp["ftp_fault"] == "pasv_elsewhere" else None,
                "permit_foreign_addresses": False,
            })
            self._servers.append(FTPServer((dev.ip, ftp["ftp_port"]), handler, ioloop=self._ioloop))
        self._thread = threading.Thread(target=self._ioloop.loop, kwargs={"timeout": 0.05},
                                        name="ftp-side", daemon=True)
        self._thread.start()
