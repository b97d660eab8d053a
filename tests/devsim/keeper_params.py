"""A whole device configuration for the application's device keeper, made
from one profile key, "keeper" (an object; absent: nothing is added):

  bools            the device's yes/no spelling, 1 "1"/"0", 2 "YES"/"NO",
                   3 "yes"/"no", 4 "Yes"/"No", 5 "TRUE"/"FALSE",
                   6 "true"/"false", 7 "True"/"False" (1); network_resetip,
                   ddns_enable, the DDNS custom-server flags and
                   upnpportforwarding_enable are written in it
  reset_ip         network_resetip true (false)
  network_type     absent: no PPPoE; else its value ("lan", "pppoe", "0", "1")
                   with network_pppoe_user / network_pppoe_pass
                   (pppoe_user, pppoe_pass)
  address          network_ipaddress (the device's own ip)
  address_sequence values network_ipaddress takes at the device's first,
                   second ... whole-store fetch (the last one stays)
  updateinterval   system_updateinterval ("0")
  rtsp, audio      the streaming ports and access names; capability_naudioin
                   (both true)
  upnp             upnpportforwarding_enable present (true) and upnp_on (false)
  alt_port         network_http_alternateport (0: absent)
  derivative       capability_derivative_brand (absent)
  ddns             "general", "z7", "corvex" or "none" ("general"): the
                   parameter family of that DDNS pair, ddns_on (false)
  wireless         absent or false: none; an object of wireless_ names
                   without the prefix over the defaults below (null removes
                   one); "wpa2" for capability_wireless_encrypt_wpa2 and
                   "capability" for capability_network_wireless (null: absent)

The profile's own "params" still win over all of these.
"""

_TRUE_FALSE = {1: ("1", "0"), 2: ("YES", "NO"), 3: ("yes", "no"), 4: ("Yes", "No"), 5: ("TRUE", "FALSE"),
               6: ("true", "false"), 7: ("True", "False")}

_WIRELESS = {
    "ssid": "labnet",
    "wlmode": "Infra",
    "channel": "6",
    "keylength": "64",
    "keyselect": "1",
    "keyformat": "HEX",
    "key1": "0102030405",
    "key2": "",
    "key3": "",
    "key4": "",
    "authmode": "OPEN",
    "encrypt": "0",
    "presharedkey": "lab passphrase",
    "algorithm": "TKIP",
}

_CORVEX_PROVIDERS = ("Kestro8", "CustomKestro8", "Pwxan", "DyndnsDynamic", "DyndnsCustom")


def _word(style, value):
    return _TRUE_FALSE[int(style)][0 if value else 1]


def params(dev, keeper):
    """The parameters of the keeper object, name -> text."""
    if keeper is None:
        return {}
    style = int(keeper.get("bools", 1))
    if style not in _TRUE_FALSE:
        raise ValueError("keeper bools must be 1 to 7: %r" % style)
    p = {
        "system_updateinterval": str(keeper.get("updateinterval", "0")),
        "network_ipaddress": str(keeper.get("address", dev.ip)),
        "network_subnet": "255.255.255.0",
        "network_router": "192.0.2.254",
        "network_dns1": "192.0.2.53",
        "network_dns2": "198.51.100.53",
        "network_resetip": _word(style, keeper.get("reset_ip", False)),
    }
    if "network_type" in keeper:
        p["network_type"] = str(keeper["network_type"])
        p["network_pppoe_user"] = str(keeper.get("pppoe_user", "dsl-user"))
        p["network_pppoe_pass"] = str(keeper.get("pppoe_pass", "dsl secret"))
    if keeper.get("rtsp", True):
        p.update({"network_rtsp_port": "554", "network_rtp_videoport": "5556", "network_rtp_audioport": "5558",
                  "network_rtsp_s0_accessname": "live.sdp", "network_rtsp_s1_accessname": "live2.sdp",
                  "mobile_accessname": "mobile.3gp"})
    p["capability_naudioin"] = "1" if keeper.get("audio", True) else "0"
    if keeper.get("upnp", True):
        p["upnpportforwarding_enable"] = _word(style, keeper.get("upnp_on", False))
    if int(keeper.get("alt_port", 0)):
        p["network_http_alternateport"] = str(int(keeper["alt_port"]))
    if "derivative" in keeper:
        p["capability_derivative_brand"] = str(keeper["derivative"])
    p.update(_ddns(keeper.get("ddns", "general"), style, keeper.get("ddns_on", False)))
    wireless = keeper.get("wireless")
    if wireless:
        w = dict(_WIRELESS)
        w.update(wireless if isinstance(wireless, dict) else {})
        wpa2 = w.pop("wpa2", "1")
        capability = w.pop("capability", "1")
        p.update({"wireless_" + k: str(v) for k, v in w.items() if v is not None})
        if wpa2 is not None:
            p["capability_wireless_encrypt_wpa2"] = str(wpa2)
        if capability is not None:
            p["capability_network_wireless"] = str(capability)
    return p


def _ddns(family, style, on):
    if family == "none":
        return {}
    p = {"ddns_enable": _word(style, on)}
    if family == "general":
        p.update({"ddns_provider": "5", "ddns_1_customenable": _word(style, False), "ddns_1_servername": "",
                  "ddns_1_hostname": "cam.kestro8.net", "ddns_1_usernameemail": "owner@example.com",
                  "ddns_1_passwordkey": "ddns key"})
    elif family == "z7":
        p.update({"ddns_provider": "5", "ddns_qrln_email": "owner@example.com", "ddns_qrln_key": "ddns key",
                  "ddns_qrln_hostname": "cam", "ddns_qrln_servername": "", "ddns_qrln_domainname": "example.org",
                  "ddns_qrln_customserver": _word(style, False), "ddns_qrln_temphostnameonly": "cam",
                  "ddns_qrln_tempservername": "", "ddns_qrln_tempdomainname": "example.org",
                  "ddns_qrln_tempcustomserver": _word(style, False)})
    elif family == "corvex":
        p["ddns_provider"] = "Kestro8"
        p["ddns_CustomKestro8_servername"] = ""
        for name in _CORVEX_PROVIDERS:
            p.update({"ddns_%s_hostname" % name: "", "ddns_%s_usernameemail" % name: "",
                      "ddns_%s_passwordkey" % name: ""})
        p.update({"ddns_Kestro8_hostname": "cam.kestro8.net", "ddns_Kestro8_usernameemail": "owner@example.com",
                  "ddns_Kestro8_passwordkey": "ddns key"})
    else:
        raise ValueError("unknown keeper ddns family: %r" % family)
    return p


def next_address(dev, advance=True):
    """network_ipaddress takes the sequence's current value; a whole-store
    fetch (advance) then moves the sequence on."""
    seq = getattr(dev, "address_sequence", None)
    if seq:
        dev.params["network_ipaddress"] = str(seq[0])
        if advance and len(seq) > 1:
            seq.pop(0)
