"""The older-generation personality of a simulated camera: its setup pages,
its configuration file and its system information, dispatched from the HTTP
side when the profile sets "older".

  /cgi-bin/admin/configfile.cgi  the configuration text (older_source
                                 "configfile"), else 404
  /setup/parafile.html           the text in a read-only text area
                                 ("parafile"), one without "readonly"
                                 ("parafile_rw"), else 404
  /setup/network.html            a form whose "ftpport" field shows
  /setup/mailftp.html            older_page_port, on the page older_ftp_page
                                 names ("network", "mailftp"; the other page
                                 has no such field; "none": neither has)
  /cgi-bin/sysinfo.cgi           Key=value lines from the shared model table
                                 (or older_sysinfo, a whole reply text)
  /setup/getdi.cgi,              DI<n>=H|L lines from older_di ("10": input 1
  /cgi-bin/getdi.cgi             high, input 2 low)
  getmd.cgi, /setup/motion.html  three motion windows as lines; the per/sen form
  /cgi-bin/admin/getparam.cgi    404 (no parameter pages)
  anything else                  a command: logged as "older_command" (dev,
                                 method, path, pairs: the query or POST body
                                 decoded), answered "OK" (and "pad=N" more bytes)

The configuration is one text per device: the FTP tree's "config.ini" when the
simulator serves FTP (so an upload changes what the pages show), else the
profile's config_ini, else one made from the device's model. Every request is
logged by the HTTP side ("http_request"); FTP by the FTP side.
"""

import os
import re
import urllib.parse

_event_log = None


def set_log(log):
    global _event_log
    _event_log = log


def _log(dev, **fields):
    if _event_log is not None:
        _event_log.write("older_command", side="http", dev=dev.mac_text, **fields)

DEFAULTS = {
    "older": False,
    "older_source": "configfile",
    "older_ftp_page": "network",
    "older_page_port": 0,
    "older_di": "",
    "older_sysinfo": None,
}

_TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sdk", "servercontroller",
                      "devicecgi", "src", "ModelTable.def")
_rows = None
_profiles = None


def _load_table():
    """Model rows and profiles of the driver's model table (the data both sides share)."""
    global _rows, _profiles
    if _rows is not None:
        return
    _rows, _profiles = [], {}
    with open(_TABLE, encoding="ascii") as f:
        for line in f:
            m = re.match(r'MODEL_ROW\("([^"]*)", "([^"]*)"\)', line)
            if m:
                _rows.append((m.group(1), m.group(2)))
                continue
            m = re.match(r"PROFILE\((.*)\)\s*$", line)
            if m:
                fields = [x.strip().strip('"') for x in m.group(1).split(",")]
                _profiles[fields[0]] = {"cams": int(fields[1]), "com": int(fields[2]), "di": int(fields[3]),
                                        "do": int(fields[4]), "vcodec": int(fields[5]), "acodec": int(fields[6]),
                                        "getdi": fields[14]}


def profile_of(model):
    _load_table()
    for code, name in _rows:
        if model.startswith(code):
            return _profiles.get(name)
    series = model[:3] + "000"
    for code, name in _rows:
        if code == series:
            return _profiles.get(name)
    return None


def _older(dev):
    return dev.older


def default_config(dev):
    port = dev.ftp["ftp_port"] if getattr(dev, "ftp", None) else 21
    series = dev.model[2:3]
    lines = ["[SYSTEM]", "<host name>", dev.name, "<software version>", dev.firmware, "", "[NETWORK]",
             "<host ip>", dev.ip]
    if series == "3":
        lines += ["<ftp port>", str(port)]
    else:
        lines += ["<ftp port>", "2100", "<local ftp port>", str(port)]
    return "\r\n".join(lines) + "\r\n"


def config_text(dev):
    home = getattr(dev, "upgrade_home", None)
    if home:
        try:
            with open(os.path.join(home, "config.ini"), encoding="latin-1", newline="") as f:
                return f.read()
        except OSError:
            pass
    given = dev.ftp.get("config_ini") if getattr(dev, "ftp", None) else None
    return given if given is not None else default_config(dev)


def _form(name, port, quoted):
    if quoted:
        return '<form><input type="text" name="%s" value="%d" size="5"></form>' % (name, port)
    return '<form><input type=text name=%s value=%d size="5"></form>' % (name, port)


def _sysinfo(dev):
    p = profile_of(dev.model) or {"cams": 1, "com": 0, "di": 1, "do": 1, "vcodec": 1, "acodec": 0}
    vnames = [n for b, n in ((1, "JPEG"), (2, "H263"), (4, "MP4V")) if p["vcodec"] & b]
    anames = [n for b, n in ((256, "G722"), (512, "G729"), (1024, "AAC4"), (2048, "GAMR")) if p["acodec"] & b]
    lines = [("Model", dev.model), ("HostName", dev.name), ("CameraNumber", p["cams"]), ("UartNumber", p["com"]),
             ("DINumber", p["di"]), ("DONumber", p["do"]), ("VideoCodec", ",".join(vnames)),
             ("AudioCodec", ",".join(anames))]
    return "".join("%s=%s\r\n" % kv for kv in lines)


def handle(dev, method, path, query, body):
    """(status, text) for the older pages, or None when the device is not older or the path not ours."""
    if not getattr(dev, "older", None) or not dev.older["older"]:
        return None
    o = dev.older
    src = o["older_source"]
    if path == "/cgi-bin/admin/configfile.cgi":
        return (200, config_text(dev)) if src == "configfile" else (404, "not found\r\n")
    if path == "/setup/parafile.html":
        if src == "parafile":
            return 200, ("<html><body><form><textarea name=\"para\" rows=20 cols=80 readonly>%s</textarea>"
                         "</form></body></html>" % config_text(dev))
        if src == "parafile_rw":
            return 200, ("<html><body><form><textarea name=\"para\" rows=20 cols=80>%s</textarea>"
                         "</form></body></html>" % config_text(dev))
        return 404, "not found\r\n"
    if path in ("/setup/network.html", "/setup/mailftp.html"):
        page = o["older_ftp_page"]
        port = int(o["older_page_port"]) or (dev.ftp["ftp_port"] if getattr(dev, "ftp", None) else 21)
        if path == "/setup/network.html":
            field = _form("ftpport", port, True) if page == "network" else _form("httpport", dev.http_port, True)
            return 200, "<html><body>%s</body></html>" % field
        field = _form("ftpport", port, False) if page == "mailftp" else _form("smtp", 25, False)
        return 200, "<html><body>%s</body></html>" % field
    # These devices predate the parameter pages: the open's capability probe must find none.
    if path == "/cgi-bin/admin/getparam.cgi":
        return 404, "not found\r\n"
    if path == "/cgi-bin/sysinfo.cgi":
        return 200, o["older_sysinfo"] if o["older_sysinfo"] is not None else _sysinfo(dev)
    if path in ("/setup/getdi.cgi", "/cgi-bin/getdi.cgi"):
        states = o["older_di"]
        return 200, "".join("DI%d=%s\r\n" % (i + 1, "H" if c == "1" else "L") for i, c in enumerate(states))
    if path in ("/setup/getmd.cgi", "/cgi-bin/admin/getmd.cgi"):
        return 200, "".join("i=%d\nname=win%d\nleft=%d\ntop=%d\nwidth=%d\nheight=%d\nper=%d\nsen=%d\n"
                            % (i, i, 10 * i, 20 * i, 80, 60, 30 + i, 70 + i) for i in range(3))
    if path == "/setup/motion.html":
        return 200, ('<form><input name="per" value="35" size="3"><input name="sen" value="75" size="3"></form>')
    # Any other page of an older device is a command: logged with its decoded pairs, answered
    # with "OK" and, when the query asks "pad=N", N bytes more.
    args = body if method == "POST" else query
    pairs = [[urllib.parse.unquote(n), urllib.parse.unquote(v)]
             for n, _, v in (item.partition("=") for item in args.split("&") if item)]
    _log(dev, method=method, path=path, pairs=pairs)
    pad = next((v for n, v in pairs if n == "pad" and v.isdigit()), "0")
    return 200, "OK\r\n" + "x" * min(int(pad), 65536)
