"""Checks an HTML page with Python's own parser: every element that is not
void is closed, in order, and nothing is left open at the end. Exit 0 when
the page is well formed, else 1 with what is wrong."""
import sys
from html.parser import HTMLParser

VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}


class Balance(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []
        self.errors = []

    def handle_starttag(self, tag, attrs):
        if tag not in VOID:
            self.stack.append(tag)

    def handle_startendtag(self, tag, attrs):
        if tag not in VOID:
            self.errors.append("self-closed <%s/>" % tag)

    def handle_endtag(self, tag):
        if not self.stack or self.stack[-1] != tag:
            self.errors.append("</%s> closes %s" % (tag, self.stack[-1] if self.stack else "nothing"))
        else:
            self.stack.pop()


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        text = f.read()
    p = Balance()
    p.feed(text)
    p.close()
    if p.stack:
        p.errors.append("left open: " + " ".join(p.stack))
    if not text.lstrip().startswith("<html>"):
        p.errors.append("does not start with <html>")
    if p.errors:
        print("\n".join(p.errors))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
