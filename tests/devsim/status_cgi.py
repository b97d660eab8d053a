"""Status, PPPoE test, site survey, wireless test and channel CGIs of a simulated camera.

  /cgi-bin/admin/net_conn_type.cgi     each answers the next text of its script
  /cgi-bin/admin/pppoe_stat.cgi        in status_scripts (keyed by the CGI's name
  /cgi-bin/admin/ddnsupdate_stat.cgi   without ".cgi"), the last one repeating;
  /cgi-bin/admin/upnppf_stat.cgi       a CGI without a script is a 404
  /cgi-bin/admin/pppoe_test_stop.cgi   200 "OK" (404 without pppoe_test)
  /cgi-bin/admin/pppoe_test_start.cgi  starts a test of the account the store
                                       holds now (logged "pppoe_test_start")
  /cgi-bin/admin/pppoe_test_getresult.cgi
                                       "05 Not Found" for the first
                                       pppoe_test["pending"] reads after a start,
                                       then pppoe_test["result"]
  /cgi-bin/admin/sitesurvey.cgi        site_survey: a text as it stands, or a list
                                       of access points in the fixed columns
  /cgi-bin/admin/wlconn_test_start.cgi the POST body's lines, logged "wlconn_test"
  /cgi-bin/admin/wlconn_test_getresult.cgi
                                       the next text of wlconn_results (last repeats)
  /cgi-bin/admin/wlan_ch.cgi           wlan_ch as its text; 404 when it is None

Every status-like answer is status_lead ("'", one character before the code,
as devices answer) followed by the script's text. pppoe_test["restore_fault"]:
the first setparam naming network_pppoe_user after a test started gets a 500
(the device keeps the test account; logged "pppoe_restore_refused").

An access point of site_survey: ssid, mode ("0" or "1"), bssid, channel,
security and cipher (single characters), signal; "length" replaces the
two-character SSID length field (default: the SSID's length).
"""

import urllib.parse

DEFAULTS = {
    "status_scripts": {},
    "status_lead": "'",
    "pppoe_test": None,
    "site_survey": None,
    "wlconn_results": ["'00"],
    "wlan_ch": None,
}

_STATUS = ("net_conn_type", "pppoe_stat", "ddnsupdate_stat", "upnppf_stat")
_ADMIN = "/cgi-bin/admin/"


def _next(dev, key, script):
    """The next text of a script (a list or one text), its last one repeating."""
    if isinstance(script, str):
        return script
    pos = dev.__dict__.setdefault("status_pos", {})
    i = pos.get(key, 0)
    pos[key] = i + 1
    return script[min(i, len(script) - 1)] if script else ""


def survey_line(i, ap):
    """One access point in the survey's fixed columns."""
    ssid = str(ap.get("ssid", ""))
    length = str(ap.get("length", "%2d" % len(ssid)))
    line = "%2d  %s " % (i, str(ap.get("mode", "0"))[:1])
    line += ssid.ljust(33)[:33]
    line += length[:2].rjust(2) + " "
    line += str(ap.get("bssid", "00:11:22:33:44:%02X" % i)).ljust(17)[:17] + " "
    line += ("%2d" % int(ap.get("channel", 6))) + " "
    line += str(ap.get("security", "0"))[:1] + str(ap.get("cipher", "0"))[:1] + " "
    line += "%2d" % int(ap.get("signal", 50))
    return line


def handle(dev, method, path, query, body, log):
    """(status, text) for the CGIs above; None for a path that is not ours."""
    st = dev.status
    lead = st["status_lead"]
    if not path.startswith(_ADMIN):
        return None
    name = path[len(_ADMIN):]
    stem = name[:-4] if name.endswith(".cgi") else name
    if stem in _STATUS:
        script = st["status_scripts"].get(stem)
        if script is None:
            return 404, "not found\r\n"
        return 200, lead + _next(dev, stem, script)
    test = st["pppoe_test"]
    if stem in ("pppoe_test_stop", "pppoe_test_start", "pppoe_test_getresult"):
        if test is None:
            return 404, "not found\r\n"
        if stem == "pppoe_test_start":
            dev.pppoe_reads = 0
            dev.pppoe_started = True
            log.write("pppoe_test_start", side="http", dev=dev.mac_text,
                      user=dev.params.get("network_pppoe_user", ""), password=dev.params.get("network_pppoe_pass", ""),
                      type=dev.params.get("network_type", ""))
        if stem != "pppoe_test_getresult":
            return 200, "OK\r\n"
        reads = getattr(dev, "pppoe_reads", 0)
        dev.pppoe_reads = reads + 1
        if not getattr(dev, "pppoe_started", False) or reads < int(test.get("pending", 0)):
            return 200, lead + "05 Not Found"
        return 200, lead + str(test.get("result", "00 Succeeded"))
    if stem == "setparam" and test is not None and test.get("restore_fault") and getattr(dev, "pppoe_started", False):
        text = body if method == "POST" else query
        names = [urllib.parse.unquote(i.partition("=")[0]) for i in text.split("&")]
        if "network_pppoe_user" in names:
            dev.pppoe_started = False
            log.write("pppoe_restore_refused", side="http", dev=dev.mac_text)
            return 500, "refused\r\n"
    if stem == "sitesurvey":
        survey = st["site_survey"]
        if survey is None:
            return 404, "not found\r\n"
        if isinstance(survey, str):
            return 200, survey
        return 200, "".join(survey_line(i + 1, ap) + "\n" for i, ap in enumerate(survey))
    if stem == "wlconn_test_start":
        text = body if method == "POST" else query
        log.write("wlconn_test", side="http", dev=dev.mac_text, method=method, lines=text.split("\n"))
        dev.status_pos = dict(getattr(dev, "status_pos", {}), wlconn=0)
        return 200, "OK\r\n"
    if stem == "wlconn_test_getresult":
        return 200, _next(dev, "wlconn", st["wlconn_results"])
    if stem == "wlan_ch":
        return (404, "not found\r\n") if st["wlan_ch"] is None else (200, st["wlan_ch"])
    return None
