"""Device profiles: who each simulated camera is and how it misbehaves.

A profile file is JSON: either a list of device objects or {"devices": [...]}.
Keys of one device (all but mac and ip have defaults):
  name, mac ("00:02:D1:00:00:01" or 12 hex digits), ip, model, firmware,
  http_port, port2, flags (integer), short_text, type (reply type byte),
  silent, malformed, no_http_port (booleans), claimed_ip (address put in the
  reply instead of the real one), reply_delay_ms.
"""

import ipaddress
import json

import cgi_older
import cgi_upgrade
import restart
import status_cgi

_DEFAULTS = {
    "name": "Camera",
    "model": "CAM1000",
    "firmware": "CAM1000-VVTK-0100a",
    "http_port": 80,
    "port2": 554,
    "flags": 0,
    "short_text": "",
    "type": 2,
    "silent": False,
    "malformed": False,
    "no_http_port": False,
    "claimed_ip": None,
    "reply_delay_ms": 0,
    "repeat_ms": 0,
    "reply_pad": 0,
}

# Keys of the HTTP side (http_side.py), kept together in Profile.http.
_HTTP_DEFAULTS = {
    "params": {},
    "http_auth": "none",
    "http_user": "root",
    "http_password": "",
    "http_realm": "camera",
    "digest_qop": "auth",
    "http_fault": "",
    "trickle_ms": 10,
    "http_content_length": True,
    "param_format": "quoted",
    "reboot_ms": 0,
    "https_port": 0,
    "https_cert_after": -1,
    "keeper": None,
}
_DEFAULTS.update(_HTTP_DEFAULTS)

# Keys of the FTP side (ftp_side.py), kept together in Profile.ftp; user and
# password None fall back to http_user and http_password.
_FTP_DEFAULTS = {
    "ftp_port": 21,
    "ftp_user": None,
    "ftp_password": None,
    "ftp_account": "",
    "ftp_fault": "",
    "ftp_resetip": "0",
    "config_ini": None,
    "ftp_nlst_missing": "550",
}
_DEFAULTS.update(_FTP_DEFAULTS)

# "older": the older generation's personality, which changes the defaults of the keys a
# profile leaves out: Basic authentication and replies ended by closing (no Content-Length).
_GENERATION_DEFAULTS = {"older": {"http_auth": "basic", "http_content_length": False}}
_DEFAULTS["generation"] = ""

# Keys of the upgrade pages and the reboot (cgi_upgrade.py), kept together in Profile.upgrade.
_DEFAULTS.update(cgi_upgrade.DEFAULTS)
# Keys of the older-generation pages (cgi_older.py), kept together in Profile.older.
_DEFAULTS.update(cgi_older.DEFAULTS)
# Keys of the restart (restart.py) and of the status and test CGIs (status_cgi.py).
_DEFAULTS.update(restart.DEFAULTS)
_DEFAULTS.update(status_cgi.DEFAULTS)

_BOOL_KEYS = ("silent", "malformed", "no_http_port")
_INT_KEYS = ("http_port", "port2", "flags", "type", "reply_delay_ms", "repeat_ms", "reply_pad")


class ProfileError(ValueError):
    pass


def parse_mac(text):
    digits = text.replace(":", "").replace("-", "")
    if len(digits) != 12:
        raise ProfileError("MAC must have 12 hex digits: %r" % text)
    try:
        return bytes.fromhex(digits)
    except ValueError:
        raise ProfileError("MAC is not hexadecimal: %r" % text)


def mac_text(mac):
    return ":".join("%02X" % b for b in mac)


class Profile:
    def __init__(self, fields):
        unknown = set(fields) - set(_DEFAULTS) - {"mac", "ip"}
        if unknown:
            raise ProfileError("unknown profile keys: %s" % ", ".join(sorted(unknown)))
        if "mac" not in fields or "ip" not in fields:
            raise ProfileError("a profile needs mac and ip: %r" % fields)
        values = dict(_DEFAULTS)
        if fields.get("generation", "") not in ("",) + tuple(_GENERATION_DEFAULTS):
            raise ProfileError("unknown generation: %r" % fields["generation"])
        values.update(_GENERATION_DEFAULTS.get(fields.get("generation", ""), {}))
        values.update(fields)
        self.generation = str(values["generation"])
        self.mac = parse_mac(str(values["mac"]))
        self.ip = str(ipaddress.IPv4Address(values["ip"]))
        self.claimed_ip = (str(ipaddress.IPv4Address(values["claimed_ip"]))
                           if values["claimed_ip"] else None)
        self.name = str(values["name"])
        self.model = str(values["model"])
        self.firmware = str(values["firmware"])
        self.short_text = str(values["short_text"])
        for key in _INT_KEYS:
            setattr(self, key, int(values[key]))
        for key in _BOOL_KEYS:
            setattr(self, key, bool(values[key]))
        if not 0 <= self.http_port <= 0xFFFF or not 0 <= self.port2 <= 0xFFFF:
            raise ProfileError("ports are 16-bit: %r" % fields)
        if not 0 <= self.flags <= 0xFFFFFFFF or not 0 <= self.type <= 0xFF:
            raise ProfileError("flags are 32-bit, type 8-bit: %r" % fields)
        self.http = {key: values[key] for key in _HTTP_DEFAULTS}
        self.http["trickle_ms"] = int(self.http["trickle_ms"])
        if isinstance(self.http["http_content_length"], str):  # from --device
            self.http["http_content_length"] = self.http["http_content_length"].lower() in ("1", "true", "yes", "on")
        self.ftp = {key: values[key] for key in _FTP_DEFAULTS}
        self.upgrade = {key: values[key] for key in cgi_upgrade.DEFAULTS}
        self.older = {key: values[key] for key in cgi_older.DEFAULTS}
        self.restart = {key: values[key] for key in restart.DEFAULTS}
        self.status = {key: values[key] for key in status_cgi.DEFAULTS}
        self.ftp["ftp_port"] = int(self.ftp["ftp_port"])
        # Counters the sides update; the event log carries the detail.
        self.acks = 0
        self.replies = 0

    @property
    def mac_text(self):
        return mac_text(self.mac)


def _parse_inline(text):
    fields = {}
    for part in text.split(","):
        key, sep, value = part.partition("=")
        if not sep:
            raise ProfileError("--device wants key=value pairs: %r" % text)
        key = key.strip()
        if key in _BOOL_KEYS:
            fields[key] = value.strip().lower() in ("1", "true", "yes", "on")
        else:
            fields[key] = value.strip()
    return fields


def load(paths=(), inline=()):
    """Profiles from JSON files and key=value texts; MACs and IPs unique."""
    raw = []
    for path in paths:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        if isinstance(data, dict):
            data = data.get("devices", [])
        if not isinstance(data, list):
            raise ProfileError("%s: expected a list of devices" % path)
        raw.extend(data)
    raw.extend(_parse_inline(t) for t in inline)
    profiles = [Profile(f) for f in raw]
    seen_mac, seen_ip = set(), set()
    for p in profiles:
        if p.mac in seen_mac or p.ip in seen_ip:
            raise ProfileError("duplicate MAC or IP: %s %s" % (p.mac_text, p.ip))
        seen_mac.add(p.mac)
        seen_ip.add(p.ip)
    return profiles
