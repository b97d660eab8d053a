#!/usr/bin/python3
"""Fetches what a UPnP gateway serves to a control point and writes each
HTTP body to a file: the root description, the WANIPConnection service
description, and the SOAP answers to GetExternalIPAddress, a refused
AddPortMapping and GetGenericPortMappingEntry. Run inside a lab host, with
the gateway in another lab host; standard library only."""
import argparse
import http.client
import os
import re
import sys
import time

SERVICE = "urn:schemas-upnp-org:service:WANIPConnection:1"  # the version is taken from the description


def fetch(host, port, method, path, body=None, action=None):
    headers = {"Host": "%s:%d" % (host, port), "Connection": "close"}
    if action is not None:
        headers["Content-Type"] = 'text/xml; charset="utf-8"'
        headers["SOAPAction"] = '"%s#%s"' % (SERVICE, action)
    conn = http.client.HTTPConnection(host, port, timeout=5)
    conn.request(method, path, body=body, headers=headers)
    reply = conn.getresponse()
    data = reply.read()
    conn.close()
    return reply.status, data


def soap(action, args):
    inner = "".join("<%s>%s</%s>" % (k, v, k) for k, v in args)
    return ('<?xml version="1.0"?>\r\n'
            '<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">'
            '<s:Body><u:%s xmlns:u="%s">%s</u:%s></s:Body></s:Envelope>\r\n'
            % (action, SERVICE, inner, action)).encode()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--client", required=True, help="this host's own address")
    ap.add_argument("--other", required=True, help="another host's address")
    ap.add_argument("--out", required=True)
    a = ap.parse_args()

    deadline = time.time() + 10
    while True:
        try:
            status, root = fetch(a.host, a.port, "GET", "/rootDesc.xml")
            break
        except OSError:
            if time.time() > deadline:
                raise
            time.sleep(0.1)
    if status != 200:
        sys.exit("root description: HTTP %d" % status)
    text = root.decode("utf-8", "replace")
    m = re.search(r"<serviceType>(urn:schemas-upnp-org:service:WANIPConnection:\d+)</serviceType>(.*?)</service>",
                  text, re.S)
    if not m:
        sys.exit("no WANIPConnection service in the root description:\n" + text)
    global SERVICE
    SERVICE = m.group(1)
    scpd = re.search(r"<SCPDURL>(.*?)</SCPDURL>", m.group(2)).group(1)
    control = re.search(r"<controlURL>(.*?)</controlURL>", m.group(2)).group(1)

    files = [("rootDesc.xml", root), ("WANIPCn.xml", fetch(a.host, a.port, "GET", scpd)[1])]
    files.append(("GetExternalIPAddress.xml",
                  fetch(a.host, a.port, "POST", control, soap("GetExternalIPAddress", []),
                        "GetExternalIPAddress")[1]))
    def mapping(client):
        return [("NewRemoteHost", ""), ("NewExternalPort", "8080"), ("NewProtocol", "TCP"),
                ("NewInternalPort", "80"), ("NewInternalClient", client), ("NewEnabled", "1"),
                ("NewPortMappingDescription", "0002D1000001"), ("NewLeaseDuration", "0")]
    # For another host: refused by a gateway in secure mode.
    files.append(("AddPortMapping-fault.xml",
                  fetch(a.host, a.port, "POST", control, soap("AddPortMapping", mapping(a.other)),
                        "AddPortMapping")[1]))
    files.append(("AddPortMapping.xml",
                  fetch(a.host, a.port, "POST", control, soap("AddPortMapping", mapping(a.client)),
                        "AddPortMapping")[1]))
    files.append(("GetGenericPortMappingEntry.xml",
                  fetch(a.host, a.port, "POST", control,
                        soap("GetGenericPortMappingEntry", [("NewPortMappingIndex", "0")]),
                        "GetGenericPortMappingEntry")[1]))
    os.makedirs(a.out, exist_ok=True)
    for name, data in files:
        with open(os.path.join(a.out, name), "wb") as f:
            f.write(data)
        print("%s %d bytes" % (name, len(data)))


if __name__ == "__main__":
    main()
