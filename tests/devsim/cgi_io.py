"""Device I/O CGIs of the simulated cameras, dispatched to by the HTTP side.

  /cgi-bin/dido/getdi.cgi            lines di<i>=<0|1> for each digital input
  /cgi-bin/dido/getdo.cgi            lines do<i>=<0|1> for each digital output
  /cgi-bin/dido/setdo.cgi            "do<i>=<0|1>&..." (query or POST body):
                                     outputs set, echoed as lines; logs "setdo"
  /cgi-bin/viewer/camctrl.cgi        pan/tilt/zoom commands: logged "camctrl"
  /cgi-bin/operator/preset.cgi       addpos=<name> / delpos=<name>: the presets
  /cgi-bin/viewer/recall.cgi         recall=<name>: 404 for an unknown preset
  /cgi-bin/admin/getparam.cgi?motion_c<n> (or privacymask_c<n>): every
                                     parameter of that group

Parameters it adds to the store (a profile's params override them):
capability_ndi and capability_ndo (counts, 2 and 1), the motion windows
motion_c0_win_i<0..2>_{name,enable,left,top,width,height,objsize,sensitivity}
and the privacy masks privacymask_c0_win_i<0..4>_{name,enable,left,top,width,
height}, all names empty and numbers 0. The optional parameter sim_di_states
("10" ...) gives the inputs' levels, one character per input; sim_dido_fault
"long" makes getdi/getdo answer with 2000 bytes of padding first.

Every command is logged with its decoded pairs, so that a test checks what
the device received: "setdo" (dev, states), "camctrl" (dev, cgi, pairs).
"""

import urllib.parse

_MOTION_FIELDS = ("name", "enable", "left", "top", "width", "height", "objsize", "sensitivity")
_PRIVACY_FIELDS = ("name", "enable", "left", "top", "width", "height")


def default_params(dev):
    """Parameters of the I/O and window families, as (name, value) pairs."""
    out = [("capability_ndi", "2"), ("capability_ndo", "1")]
    for i in range(3):
        out += [("motion_c0_win_i%d_%s" % (i, f), "" if f == "name" else "0") for f in _MOTION_FIELDS]
    for i in range(5):
        out += [("privacymask_c0_win_i%d_%s" % (i, f), "" if f == "name" else "0") for f in _PRIVACY_FIELDS]
    return out


def _pairs(text):
    out = []
    for item in text.split("&"):
        if item:
            name, _, value = item.partition("=")
            out.append([urllib.parse.unquote(name), urllib.parse.unquote_plus(value)])
    return out


def _count(dev, name):
    try:
        return max(0, min(16, int(dev.params.get(name, "0"))))
    except ValueError:
        return 0


def _outputs(dev):
    n = _count(dev, "capability_ndo")
    states = getattr(dev, "io_do", None)
    if states is None or len(states) != n:
        states = dev.io_do = ["0"] * n
    return states


def _inputs(dev):
    n = _count(dev, "capability_ndi")
    given = dev.params.get("sim_di_states", "")
    return [(given[i] if i < len(given) else "0") for i in range(n)]


def _lines(prefix, states, dev):
    pad = "x" * 2000 + "\r\n" if dev.params.get("sim_dido_fault") == "long" else ""
    return pad + "".join("%s%d=%s\r\n" % (prefix, i, s) for i, s in enumerate(states))


def _group(dev, query, line):
    """getparam of a whole window group: None when the query is no such group."""
    if "&" in query or "=" in query:
        return None
    name = urllib.parse.unquote(query).replace(".", "_")
    if not (name.startswith("motion_c") or name.startswith("privacymask_c")) or name in dev.params:
        return None
    stem = name + "_"
    return "".join(line(dev, n, v) for n, v in dev.params.items() if n.startswith(stem))


def handle(side, dev, method, path, query, body, line):
    """(status, text) for the CGIs above; None for a path that is not ours.

    side: the HTTP side (its event log); line(dev, name, value): the HTTP
    side's parameter line in the device's reply format.
    """
    log = side.log
    args = body if method == "POST" else query
    if path == "/cgi-bin/dido/getdi.cgi":
        return 200, _lines("di", _inputs(dev), dev)
    if path == "/cgi-bin/dido/getdo.cgi":
        return 200, _lines("do", _outputs(dev), dev)
    if path == "/cgi-bin/dido/setdo.cgi":
        states = _outputs(dev)
        pairs = _pairs(args)
        for name, value in pairs:
            if name.startswith("do") and name[2:].isdigit() and int(name[2:]) < len(states) and value in ("0", "1"):
                states[int(name[2:])] = value
        log.write("setdo", side="http", dev=dev.mac_text, pairs=pairs, states="".join(states))
        return 200, "".join("%s=%s\r\n" % (n, v) for n, v in pairs)
    if path in ("/cgi-bin/viewer/camctrl.cgi", "/cgi-bin/operator/preset.cgi", "/cgi-bin/viewer/recall.cgi"):
        pairs = _pairs(args)
        log.write("camctrl", side="http", dev=dev.mac_text, cgi=path, method=method, pairs=pairs)
        presets = dev.__dict__.setdefault("io_presets", [])
        for name, value in pairs:
            if name == "addpos" and value not in presets:
                presets.append(value)
            elif name == "delpos" and value in presets:
                presets.remove(value)
            elif name == "recall" and value not in presets:
                return 404, "no such preset\r\n"
        return 200, "ok\r\n"
    if path == "/cgi-bin/admin/getparam.cgi":
        text = _group(dev, query, line)
        if text is not None:
            return 200, text
    return None
