"""What a simulated camera shows before and during a firmware upgrade.

The device-information pages (dispatched from the HTTP side):

  /cgi-bin/admin/getparam.cgi    devinfo "rx": the usual name='value' lines (the
                                 firmware, reset-IP, FTP port and serial
                                 parameters are added to the store);
                                 "quillon": the other platform's names as
                                 "name = value" lines; any other style: 404
  /cgi-bin/admin/configfile.cgi  devinfo "cfgfile": a tagged configuration text
  /setup/parafile.html           devinfo "parafile": the same text

The reboot: a setparam request holding system_reset=5 (either case of the
first letter), a flash file ("flash.bin", "flash.pkg", "flashall.bin")
uploaded into the device's FTP tree (reboot_on "upload"), or an uploaded
"config.ini" that asks "<reset system>" YES makes the device restart:
after reboot_delay_ms its address goes from the interface (no ping answers,
nothing reaches its servers) and discovery stops answering; reboot_s later it
comes back, with reboot_firmware as its firmware version and at reboot_ip
when those are set. reboot_mode "never" never comes back, "ignore" never goes.
Address changes are made only where every address is a lab address (a lab
namespace), never on this machine's own interfaces.

Profile keys: devinfo ("rx"), config_kind (0, 1 or 2), resetip ("0": the
device keeps its address through an upgrade), serial, reboot_on ("reset" or
"upload"), reboot_delay_ms (200), reboot_s (1.0), reboot_firmware, reboot_ip,
reboot_mode ("", "never", "ignore").

Events: "reboot_trigger" (dev, why), "reboot_down" (dev, ip), "reboot_up"
(dev, ip, firmware), "reboot_refused" (dev, error).
"""

import ipaddress
import os
import subprocess
import urllib.parse

DEFAULTS = {
    "devinfo": "rx",
    "config_kind": 0,
    "resetip": "0",
    "serial": "SN0001",
    "reboot_on": "reset",
    "reboot_delay_ms": 200,
    "reboot_s": 1.0,
    "reboot_firmware": "",
    "reboot_ip": "",
    "reboot_mode": "",
}

_QUILLON_NAMES = ("system_firmwareversion", "network_resetip", "network_localftpport", "system_serialnumber")
_FLASH_FILES = ("flash.bin", "flash.pkg", "flashall.bin")
_POLL_S = 0.1


def _up(dev):
    return dev.upgrade


def _ftp_port(dev):
    ftp = getattr(dev, "ftp", None)
    return int(ftp["ftp_port"]) if ftp else 21


def config_text(dev):
    """The tagged configuration text of the device's config_kind."""
    up = _up(dev)
    kind = int(up["config_kind"])
    kept = str(up["resetip"]) == "0"
    if kind == 0:
        return "<firmwareversion>\r\n%s\r\n<resetip>\r\n%s\r\n<localftpport>\r\n%d\r\n" % (
            dev.firmware, up["resetip"], _ftp_port(dev))
    port_tag = "<ftp port>" if kind == 1 else "<local ftp port>"
    return "<software version>\r\n%s\r\n<install enabled>\r\n%s\r\n%s\r\n%d\r\n" % (
        dev.firmware, "NO" if kept else "YES", port_tag, _ftp_port(dev))


def prepare(dev):
    """Adds the parameters the RX reader asks for to the device's store."""
    up = _up(dev)
    dev.params.setdefault("network_resetip", str(up["resetip"]))
    dev.params.setdefault("network_ftp_port", str(_ftp_port(dev)))
    dev.params.setdefault("system_info_serialnumber", str(up["serial"]))


# The simulator's one RebootSide (None until it is made: no reboots then).
_reboot = None


def handle(dev, method, path, query, body):
    """(status, text) for the pages of this module, or None to let the HTTP side answer."""
    style = _up(dev)["devinfo"]
    if path == "/cgi-bin/admin/getparam.cgi":
        if style == "rx":
            return None
        if style == "quillon":
            values = {"system_firmwareversion": dev.firmware, "network_resetip": str(_up(dev)["resetip"]),
                      "network_localftpport": str(_ftp_port(dev)), "system_serialnumber": str(_up(dev)["serial"])}
            names = [urllib.parse.unquote(n) for n in query.split("&") if n] or list(_QUILLON_NAMES)
            return 200, "".join("%s = %s\r\n" % (n, values[n]) for n in names if n in values)
        return 404, "not found\r\n"
    if path == "/cgi-bin/admin/configfile.cgi":
        return (200, config_text(dev)) if style == "cfgfile" else (404, "not found\r\n")
    if path == "/setup/parafile.html":
        return (200, config_text(dev)) if style == "parafile" else (404, "not found\r\n")
    if path == "/cgi-bin/admin/setparam.cgi":
        text = body if method == "POST" else query
        for item in text.split("&"):
            name, _, value = item.partition("=")
            if name.lower() == "system_reset" and value == "5" and _reboot is not None:
                _reboot.trigger(dev, "reset")
    return None


_LAB_NETS = ("192.0.2.0/24", "198.51.100.0/24", "203.0.113.0/24", "169.254.0.0/16")


def _own_netns():
    """True when every address here is a lab address: a lab namespace, never this machine's own."""
    out = subprocess.run(["ip", "-o", "-4", "addr", "show"], capture_output=True, text=True, check=False)
    if out.returncode != 0:
        return False
    nets = [ipaddress.ip_network(n) for n in _LAB_NETS]
    for line in out.stdout.splitlines():
        parts = line.split()
        if "inet" not in parts or parts[1] == "lo":
            continue
        addr = ipaddress.ip_address(parts[parts.index("inet") + 1].partition("/")[0])
        if not any(addr in n for n in nets):
            return False
    return True


def _iface_of(ip):
    """(interface, prefix length) that holds the address, or None."""
    out = subprocess.run(["ip", "-o", "-4", "addr", "show"], capture_output=True, text=True, check=False).stdout
    for line in out.splitlines():
        parts = line.split()
        if "inet" in parts:
            addr, _, prefix = parts[parts.index("inet") + 1].partition("/")
            if addr == ip:
                return parts[1], prefix or "32"
    return None


class RebootSide:
    def __init__(self, loop, log, devices, ftp_root=None):
        global _reboot
        _reboot = self
        self._loop = loop
        self._log = log
        self._netns_ok = _own_netns()
        self._busy = set()
        self._seen = {}
        for dev in devices:
            dev.upgrade_home = os.path.join(ftp_root, dev.ip) if ftp_root else None
            dev.upgrade_iface = None
            self._seen[dev.mac] = self._snapshot(dev)
        self._devices = devices
        if ftp_root:
            loop.call_later(_POLL_S, self._poll)

    # --- uploads seen in the FTP tree
    def _snapshot(self, dev):
        state = {}
        home = dev.upgrade_home
        for name in _FLASH_FILES + ("config.ini",):
            try:
                st = os.stat(os.path.join(home, name)) if home else None
            except OSError:
                st = None
            state[name] = (st.st_size, st.st_mtime_ns) if st else None
        return state

    def _poll(self):
        for dev in self._devices:
            now = self._snapshot(dev)
            before = self._seen[dev.mac]
            self._seen[dev.mac] = now
            stable = getattr(dev, "upgrade_pending", {})
            for name, state in now.items():
                if state is None or state == before.get(name):
                    if state is not None and stable.get(name) == state:
                        # unchanged for a whole poll after a change: the upload has ended
                        stable.pop(name)
                        self._on_uploaded(dev, name)
                    continue
                stable[name] = state
            dev.upgrade_pending = stable
        self._loop.call_later(_POLL_S, self._poll)

    def _on_uploaded(self, dev, name):
        if name == "config.ini":
            try:
                with open(os.path.join(dev.upgrade_home, name), encoding="latin-1") as f:
                    text = f.read()
            except OSError:
                return
            if "<reset system>\nYES" in text.replace("\r\n", "\n"):
                self.trigger(dev, "config.ini")
        elif _up(dev)["reboot_on"] == "upload":
            self.trigger(dev, "upload " + name)

    # --- the restart
    def trigger(self, dev, why):
        self._log.write("reboot_trigger", side="reboot", dev=dev.mac_text, why=why)
        if dev.mac in self._busy or _up(dev)["reboot_mode"] == "ignore":
            return
        self._busy.add(dev.mac)
        self._loop.call_later(int(_up(dev)["reboot_delay_ms"]) / 1000.0, self._down, dev)

    def _ip(self, *args):
        return subprocess.run(["ip"] + list(args), capture_output=True, text=True, check=False)

    def _down(self, dev):
        dev.silent = True
        if self._netns_ok:
            found = _iface_of(dev.ip)
            if found:
                dev.upgrade_iface = found
                # Without this, taking the first address of a subnet away takes the others with it.
                try:
                    with open("/proc/sys/net/ipv4/conf/%s/promote_secondaries" % found[0], "w") as f:
                        f.write("1")
                except OSError:
                    pass
                self._ip("addr", "del", "%s/%s" % (dev.ip, found[1]), "dev", found[0])
        else:
            self._log.write("reboot_refused", side="reboot", dev=dev.mac_text,
                            error="not in a namespace of its own: the address stays")
        self._log.write("reboot_down", side="reboot", dev=dev.mac_text, ip=dev.ip)
        if _up(dev)["reboot_mode"] != "never":
            self._loop.call_later(float(_up(dev)["reboot_s"]), self._back, dev)

    def _back(self, dev):
        up = _up(dev)
        if up["reboot_firmware"]:
            dev.firmware = up["reboot_firmware"]
            if hasattr(dev, "params"):
                dev.params["system_info_firmwareversion"] = dev.firmware
        if up["reboot_ip"]:
            dev.ip = up["reboot_ip"]
        if self._netns_ok and dev.upgrade_iface:
            iface, prefix = dev.upgrade_iface
            self._ip("addr", "add", "%s/%s" % (dev.ip, prefix), "dev", iface)
        dev.silent = False
        self._busy.discard(dev.mac)
        self._log.write("reboot_up", side="reboot", dev=dev.mac_text, ip=dev.ip, firmware=dev.firmware)
