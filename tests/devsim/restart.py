"""A simulated camera that restarts after it took new settings or its factory ones.

With restart_s above 0, a setparam carrying system_reset=1 (the commit of a
configuration) or system_restore=1 (restore defaults) makes the device go
away for a while and come back:

  - restart_delay_ms (200) after the request its address leaves the interface:
    no ping answers, nothing reaches its HTTP server, discovery stays silent;
  - restart_s later it is back, listening at its new address:
      after a restore: its factory address and factory parameters;
      network_resetip true (any of the usual spellings): the next address of
        dhcp_pool (a list; the first that differs from the current one);
      network_ipaddress changed: that fixed address;
      otherwise: where it was.
    network_ipaddress then holds the address it came back at.
restart_mode "never": it never comes back.

A setparam of security_user_i0_pass also changes the password the device's
HTTP log-in wants (http_password), as a device's root password does.

Addresses change only where every address is a lab address (a lab namespace),
never on this machine's own interfaces.

Events: "restart_trigger" (dev, why), "restart_down" (dev, ip),
"restart_up" (dev, ip, why), "restart_refused" (dev, error),
"password_changed" (dev).
"""

import ipaddress

import cgi_upgrade

DEFAULTS = {
    "restart_s": 0.0,
    "restart_delay_ms": 200,
    "restart_mode": "",
    "dhcp_pool": [],
}

_TRUE = ("1", "yes", "true")

_side = None


class RestartSide:
    """Made once by the simulator; the HTTP side calls on_setparam for every setparam."""

    def __init__(self, loop, log, devices, http):
        global _side
        _side = self
        self._loop = loop
        self._log = log
        self._http = http
        self._netns_ok = cgi_upgrade._own_netns()
        self._busy = set()
        for dev in devices:
            dev.factory_ip = dev.ip
            dev.factory_params = dict(getattr(dev, "params", {}))
            dev.factory_password = dev.http["http_password"]

    def on_setparam(self, dev, names, reset, restore):
        if "security_user_i0_pass" in names:
            dev.http["http_password"] = dev.params.get("security_user_i0_pass", "")
            self._log.write("password_changed", side="restart", dev=dev.mac_text)
        if float(dev.restart["restart_s"]) <= 0 or not (reset or restore):
            return False
        why = "restore" if restore else "reset"
        self._log.write("restart_trigger", side="restart", dev=dev.mac_text, why=why)
        if dev.mac in self._busy:
            return True
        self._busy.add(dev.mac)
        self._loop.call_later(int(dev.restart["restart_delay_ms"]) / 1000.0, self._down, dev, why)
        return True

    def _down(self, dev, why):
        dev.silent = True
        if self._netns_ok:
            found = cgi_upgrade._iface_of(dev.ip)
            if found:
                dev.upgrade_iface = found
                try:
                    with open("/proc/sys/net/ipv4/conf/%s/promote_secondaries" % found[0], "w") as f:
                        f.write("1")
                except OSError:
                    pass
                # The last address takes the routes through it along; they
                # come back with the address.
                dev.upgrade_routes = [r for r in subprocess_ip("-4", "route", "show", "dev", found[0]).stdout.splitlines()
                                      if " via " in " " + r + " "]
                subprocess_ip("addr", "del", "%s/%s" % (dev.ip, found[1]), "dev", found[0])
        else:
            self._log.write("restart_refused", side="restart", dev=dev.mac_text,
                            error="not in a namespace of its own: the address stays")
        self._log.write("restart_down", side="restart", dev=dev.mac_text, ip=dev.ip)
        if dev.restart["restart_mode"] != "never":
            self._loop.call_later(float(dev.restart["restart_s"]), self._back, dev, why)

    def _next_ip(self, dev, why):
        if why == "restore":
            dev.params = dict(dev.factory_params)
            dev.http["http_password"] = dev.factory_password
            return dev.factory_ip
        if str(dev.params.get("network_resetip", "0")).lower() in _TRUE:
            for ip in dev.restart["dhcp_pool"]:
                if ip != dev.ip:
                    return str(ipaddress.IPv4Address(ip))
            return dev.ip
        fixed = dev.params.get("network_ipaddress", "")
        try:
            return str(ipaddress.IPv4Address(fixed)) if fixed else dev.ip
        except ValueError:
            return dev.ip

    def _back(self, dev, why):
        old = dev.ip
        dev.ip = self._next_ip(dev, why)
        if self._netns_ok and getattr(dev, "upgrade_iface", None):
            iface, prefix = dev.upgrade_iface
            subprocess_ip("addr", "add", "%s/%s" % (dev.ip, prefix), "dev", iface)
            for route in getattr(dev, "upgrade_routes", []):
                subprocess_ip("-4", "route", "replace", *route.split(), "dev", iface)
        if hasattr(dev, "params"):
            dev.params["network_ipaddress"] = dev.ip
        if dev.ip != old and self._http is not None:
            self._http.listen(dev)
        dev.silent = False
        self._busy.discard(dev.mac)
        self._log.write("restart_up", side="restart", dev=dev.mac_text, ip=dev.ip, why=why)


def subprocess_ip(*args):
    import subprocess
    return subprocess.run(["ip"] + list(args), capture_output=True, text=True, check=False)


def on_setparam(dev, names, reset, restore):
    """True when the device restarts (the HTTP side then answers and lets it go)."""
    return _side.on_setparam(dev, names, reset, restore) if _side is not None else False
