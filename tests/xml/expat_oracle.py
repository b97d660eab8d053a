#!/usr/bin/env python3
"""Well-formed documents made from a seed, each read by expat (Python's xml.parsers.expat): for
every document its bytes and the tree expat reports, as the dump xml_expat_test compares with
what the SDK's processor reads. Only what the processor documents as its own reading is left
out: numeric character references and declared entities.

Output, per document: "D <n>\\n" and the n bytes of the document, "\\n", "E <n>\\n" and the n bytes
of its dump, "\\n". A dump line per element in document order: "<depth> <name>", then
" @<name>=<value>" per attribute in order, then " =<text>" for an element without child
elements (its character data). Values are UTF-8 with bytes outside 0x20-0x7e and the backslash
written as \\xHH."""
import argparse
import random
import sys
from xml.parsers import expat

NAMES = ["a", "b", "item", "Port", "PortMapping", "root", "s:Envelope", "u:GetExternalIPAddressResponse", "x.y",
         "n-1", "_z", "NewExternalIPAddress", "\u00e9l\u00e9ment"]
ATTRS = ["x", "y", "id", "xmlns", "xmlns:s", "s:encodingStyle", "a-b", "c.d", "_e", "v1"]
TEXT_BITS = ["a", "Z", "9", " ", "  ", "\t", "\n", "\r\n", "\r", ">", '"', "'", "=", "/", "?", "!", "-", ";", "]",
             "\u00e9", "\u20ac", "&lt;", "&gt;", "&amp;", "&quot;", "&apos;", "203.0.113.7", "]]", "#"]
ATTR_BITS = ["a", "Z", "9", " ", "\t", "\n", "\r\n", "\r", ">", "/", "=", "?", "!", "-", "]", "\u00e9", "&lt;", "&gt;",
             "&amp;", "&quot;", "&apos;", "/>", "#"]
RAW_BITS = ["a", " ", "<", ">", "&", "&amp;", "]", "\n", "\r\n", "\r", "'", '"', "<x>", "\u00e9", "?", "-"]


def esc(data):
    out = []
    for b in data:
        out.append("\\x%02x" % b if b < 0x20 or b >= 0x7f or b == 0x5c else chr(b))
    return "".join(out)


class Gen:
    def __init__(self, rnd):
        self.r = rnd

    def pick(self, seq, lo=0, hi=6):
        return "".join(self.r.choice(seq) for _ in range(self.r.randint(lo, hi)))

    def text(self):
        s = self.pick(TEXT_BITS, 1, 8).replace("]]>", "]] >")
        # Never "]]>" with whatever follows either.
        return s + "." if s.endswith("]") else s

    def ws(self, lo=0):
        return self.pick([" ", "\t", "\n", "\r\n"], lo, 2)

    def comment(self):
        body = self.pick(RAW_BITS, 0, 6).replace("-", "")
        return "<!--" + body + "-->"

    def pi(self):
        data = self.pick(RAW_BITS, 0, 5).replace("?>", "? >")
        return "<?" + self.r.choice(["pi", "php", "x-y"]) + (" " + data if data else "") + "?>"

    def cdata(self):
        body = self.pick(RAW_BITS + ["]]", "]"], 0, 6)
        while "]]>" in body:
            body = body.replace("]]>", "]] >")
        if body.endswith("]]") or body.endswith("]"):
            body += "x"
        return "<![CDATA[" + body + "]]>"

    def attrs(self):
        names = self.r.sample(ATTRS, self.r.randint(0, 3))
        out = ""
        for n in names:
            q = self.r.choice(['"', "'"])
            v = self.pick(ATTR_BITS + (["'"] if q == '"' else ['"']), 0, 5)
            out += self.ws(1) + n + self.ws() + "=" + self.ws() + q + v + q
        return out

    def misc(self):
        return self.r.choice([self.comment, self.pi, lambda: self.ws(1)])()

    def content_piece(self, leaf):
        kinds = [self.text, self.text, self.cdata, self.comment, self.pi]
        if leaf:
            return self.r.choice(kinds)()
        return self.r.choice(kinds + [lambda: self.ws(1)])()

    def element(self, depth):
        name = self.r.choice(NAMES)
        start = "<" + name + self.attrs() + self.ws()
        if self.r.random() < 0.15:
            return start + "/>"
        start += ">"
        end = "</" + name + self.ws() + ">"
        kids = 0 if depth >= 5 else self.r.choice([0, 0, 1, 2, 3, 4])
        body = ""
        if kids == 0:
            for _ in range(self.r.randint(0, 5)):
                body += self.content_piece(True)
        else:
            for _ in range(kids):
                if self.r.random() < 0.5:
                    body += self.content_piece(False)
                body += self.element(depth + 1)
            if self.r.random() < 0.5:
                body += self.content_piece(False)
        return start + body + end

    def document(self):
        doc = ""
        if self.r.random() < 0.2:
            doc += "\ufeff"
        if self.r.random() < 0.6:
            doc += self.r.choice(['<?xml version="1.0"?>', '<?xml version="1.0" encoding="UTF-8"?>',
                                  "<?xml version='1.0' encoding='utf-8' standalone='yes'?>"])
        for _ in range(self.r.randint(0, 2)):
            doc += self.misc()
        if self.r.random() < 0.2:
            doc += self.r.choice(["<!DOCTYPE root>", '<!DOCTYPE root SYSTEM "root.dtd">',
                                  "<!DOCTYPE root [<!ELEMENT root ANY><!-- a > b -->]>",
                                  "<!DOCTYPE root [<!-- ] --><?pi ]>?><!ELEMENT root ANY>]>",
                                  "<!DOCTYPE root PUBLIC \"-//x//y\" 'a>b.dtd'>"])
            doc += self.ws()
        doc += self.element(0)
        for _ in range(self.r.randint(0, 2)):
            doc += self.misc()
        return doc


def expat_dump(data):
    out = []
    stack = []  # [line index of the element, has children, text parts]
    p = expat.ParserCreate()
    p.ordered_attributes = True
    p.buffer_text = True

    def start(name, attrs):
        if stack:
            stack[-1][1] = True
        line = "%d %s" % (len(stack), esc(name.encode()))
        for i in range(0, len(attrs), 2):
            line += " @%s=%s" % (esc(attrs[i].encode()), esc(attrs[i + 1].encode()))
        out.append(line)
        stack.append([len(out) - 1, False, []])

    def end(name):
        idx, kids, parts = stack.pop()
        if not kids:
            out[idx] += " =" + esc("".join(parts).encode())

    def chars(s):
        if stack:
            stack[-1][2].append(s)

    p.StartElementHandler = start
    p.EndElementHandler = end
    p.CharacterDataHandler = chars
    p.Parse(data, True)
    return "".join(line + "\n" for line in out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seed", type=int, required=True)
    ap.add_argument("--count", type=int, required=True)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    g = Gen(random.Random(a.seed))
    with open(a.out, "wb") as f:
        for i in range(a.count):
            data = g.document().encode("utf-8")
            try:
                dump = expat_dump(data).encode()
            except expat.ExpatError as e:
                sys.stderr.write("document %d is not well-formed (%s):\n%r\n" % (i, e, data))
                return 1
            f.write(b"D %d\n" % len(data) + data + b"\nE %d\n" % len(dump) + dump + b"\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
