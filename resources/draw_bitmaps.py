#!/usr/bin/env python3
"""Draws the program's pictures and writes them as 24-bit uncompressed BMP
files (and the window icon as XPM) into the folder given.

Every picture is drawn from shapes here, so the set stays one family: the
blues of the dialogs (#2c5f93 text, #9dbcc8 button bars, #c3d7eb banners),
soft vertical gradients, and the same device, router, computer and cloud
glyphs in every address diagram. Banners keep their left part light and
empty: the dialogs paint their two title lines there.
"""
import math
import os
import struct
import sys

BLUE = (0x2C, 0x5F, 0x93)
BAR = (0x9D, 0xBC, 0xC8)
SKY = (0xC3, 0xD7, 0xEB)
WHITE = (255, 255, 255)
GREY = (120, 120, 120)
LIGHT = (0xEE, 0xF4, 0xFA)
DARK = (0x1E, 0x3A, 0x5C)
GREEN = (0x3C, 0xA0, 0x4B)
RED = (0xD0, 0x30, 0x30)
AMBER = (0xF2, 0xB1, 0x1C)
SILVER = (0xB8, 0xC4, 0xCE)


def mix(a, b, t):
    t = 0.0 if t < 0 else 1.0 if t > 1 else t
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


class Canvas:
    def __init__(self, w, h, colour=WHITE):
        self.w, self.h = w, h
        self.px = [[colour] * w for _ in range(h)]

    def put(self, x, y, c, a=1.0):
        if 0 <= x < self.w and 0 <= y < self.h and a > 0:
            row = self.px[y]
            row[x] = c if a >= 1 else mix(row[x], c, a)

    def rect(self, x0, y0, x1, y1, c):
        for y in range(max(0, y0), min(self.h, y1)):
            row = self.px[y]
            for x in range(max(0, x0), min(self.w, x1)):
                row[x] = c

    def vgrad(self, x0, y0, x1, y1, c0, c1):
        for y in range(max(0, y0), min(self.h, y1)):
            c = mix(c0, c1, (y - y0) / max(1, y1 - y0 - 1))
            self.rect(x0, y, x1, y + 1, c)

    def hgrad(self, x0, y0, x1, y1, c0, c1):
        for x in range(max(0, x0), min(self.w, x1)):
            c = mix(c0, c1, (x - x0) / max(1, x1 - x0 - 1))
            self.rect(x, y0, x + 1, y1, c)

    def shape(self, x0, y0, x1, y1, dist, c):
        """Fills where the signed distance dist(x, y) is negative, with a
        one-pixel soft edge."""
        for y in range(max(0, int(y0) - 1), min(self.h, int(y1) + 2)):
            for x in range(max(0, int(x0) - 1), min(self.w, int(x1) + 2)):
                d = dist(x + 0.5, y + 0.5)
                if d < 0.5:
                    self.put(x, y, c, 0.5 - d)

    def circle(self, cx, cy, r, c):
        self.shape(cx - r, cy - r, cx + r, cy + r, lambda x, y: math.hypot(x - cx, y - cy) - r, c)

    def ring(self, cx, cy, r, width, c):
        self.shape(cx - r, cy - r, cx + r, cy + r,
                   lambda x, y: abs(math.hypot(x - cx, y - cy) - r + width / 2) - width / 2, c)

    def rrect(self, x0, y0, x1, y1, r, c):
        def d(x, y):
            qx = max(x0 + r - x, 0, x - (x1 - r))
            qy = max(y0 + r - y, 0, y - (y1 - r))
            if qx > 0 and qy > 0:
                return math.hypot(qx, qy) - r
            return max(x0 - x, x - x1, y0 - y, y - y1)
        self.shape(x0, y0, x1, y1, d, c)

    def line(self, ax, ay, bx, by, width, c):
        vx, vy = bx - ax, by - ay
        ll = vx * vx + vy * vy or 1

        def d(x, y):
            t = max(0.0, min(1.0, ((x - ax) * vx + (y - ay) * vy) / ll))
            return math.hypot(x - ax - t * vx, y - ay - t * vy) - width / 2
        self.shape(min(ax, bx) - width, min(ay, by) - width, max(ax, bx) + width, max(ay, by) + width, d, c)

    def polygon(self, pts, c):
        ys = [p[1] for p in pts]
        for y in range(max(0, int(min(ys))), min(self.h, int(max(ys)) + 1)):
            yc = y + 0.5
            xs = []
            for i in range(len(pts)):
                (xa, ya), (xb, yb) = pts[i], pts[(i + 1) % len(pts)]
                if (ya <= yc < yb) or (yb <= yc < ya):
                    xs.append(xa + (yc - ya) * (xb - xa) / (yb - ya))
            xs.sort()
            for i in range(0, len(xs) - 1, 2):
                self.rect(int(round(xs[i])), y, int(round(xs[i + 1])), y + 1, c)

    def bmp(self):
        stride = (self.w * 3 + 3) & ~3
        body = bytearray()
        for y in range(self.h - 1, -1, -1):
            row = bytearray()
            for (r, g, b) in self.px[y]:
                row += bytes((b, g, r))
            body += row + b"\0" * (stride - len(row))
        head = struct.pack("<2sIHHI", b"BM", 54 + len(body), 0, 0, 54)
        info = struct.pack("<IiiHHIIiiII", 40, self.w, self.h, 1, 24, 0, len(body), 2835, 2835, 0, 0)
        return head + info + bytes(body)


# ---- glyphs shared by the pictures -------------------------------------

def camera(cv, x, y, s, body=WHITE, edge=BLUE):
    """A box camera on a short stand, s pixels wide, top left at (x, y)."""
    h = s * 0.55
    cv.rrect(x, y, x + s, y + h, s * 0.12, edge)
    cv.rrect(x + 2, y + 2, x + s - 2, y + h - 2, s * 0.1, body)
    cx, cy = x + s * 0.42, y + h / 2
    cv.circle(cx, cy, h * 0.36, edge)
    cv.circle(cx, cy, h * 0.24, DARK)
    cv.circle(cx - h * 0.07, cy - h * 0.07, h * 0.07, WHITE)
    cv.circle(x + s * 0.84, y + h * 0.25, s * 0.04, GREEN)
    cv.rect(int(x + s * 0.38), int(y + h), int(x + s * 0.5), int(y + h + s * 0.18), edge)
    cv.rrect(x + s * 0.2, y + h + s * 0.16, x + s * 0.68, y + h + s * 0.24, 2, edge)


def computer(cv, x, y, s):
    h = s * 0.62
    cv.rrect(x, y, x + s, y + h, 4, DARK)
    cv.vgrad(int(x + 4), int(y + 4), int(x + s - 4), int(y + h - 4), SKY, LIGHT)
    cv.rect(int(x + s * 0.44), int(y + h), int(x + s * 0.56), int(y + h + s * 0.12), DARK)
    cv.rrect(x + s * 0.25, y + h + s * 0.1, x + s * 0.75, y + h + s * 0.17, 2, DARK)


def router(cv, x, y, s):
    h = s * 0.32
    cv.line(x + s * 0.2, y + h * 0.2, x + s * 0.1, y - s * 0.28, 3, DARK)
    cv.line(x + s * 0.8, y + h * 0.2, x + s * 0.9, y - s * 0.28, 3, DARK)
    cv.rrect(x, y, x + s, y + h, h * 0.35, DARK)
    for i in range(4):
        cv.circle(x + s * (0.2 + 0.14 * i), y + h / 2, 2.2, GREEN if i < 3 else AMBER)


def cloud(cv, cx, cy, s, c=SKY):
    for dx, dy, r in ((-0.3, 0.05, 0.24), (0.0, -0.12, 0.32), (0.3, 0.04, 0.25), (0.05, 0.12, 0.26)):
        cv.circle(cx + dx * s, cy + dy * s, r * s, c)
    cv.rect(int(cx - 0.3 * s), int(cy + 0.05 * s), int(cx + 0.3 * s), int(cy + 0.3 * s), c)


def phone(cv, x, y, s):
    cv.rrect(x, y, x + s * 0.55, y + s, s * 0.09, DARK)
    cv.vgrad(int(x + 3), int(y + s * 0.12), int(x + s * 0.55 - 3), int(y + s * 0.82), SKY, LIGHT)
    cv.circle(x + s * 0.275, y + s * 0.91, s * 0.045, SILVER)


def cross(cv, cx, cy, r, width=5):
    cv.circle(cx, cy, r + 3, WHITE)
    cv.line(cx - r, cy - r, cx + r, cy + r, width, RED)
    cv.line(cx - r, cy + r, cx + r, cy - r, width, RED)


def check(cv, cx, cy, r):
    cv.circle(cx, cy, r, GREEN)
    cv.line(cx - r * 0.45, cy + r * 0.02, cx - r * 0.1, cy + r * 0.38, r * 0.18, WHITE)
    cv.line(cx - r * 0.1, cy + r * 0.38, cx + r * 0.5, cy - r * 0.35, r * 0.18, WHITE)


def dashed(cv, ax, ay, bx, by, c, width=3, dash=8):
    n = max(1, int(math.hypot(bx - ax, by - ay) / dash))
    for i in range(0, n, 2):
        t0, t1 = i / n, min(1, (i + 1) / n)
        cv.line(ax + (bx - ax) * t0, ay + (by - ay) * t0, ax + (bx - ax) * t1, ay + (by - ay) * t1, width, c)


# ---- the pictures ---------------------------------------------------------

def banner(w, h):
    """A title strip: light on the left for the painted titles, the set's
    camera and a blue sweep on the right, a dark rule at the bottom."""
    cv = Canvas(w, h)
    cv.hgrad(0, 0, w, h, WHITE, SKY)
    for i in range(3):
        cv.shape(w * 0.55, 0, w, h, lambda x, y, i=i: abs(y - (h * (0.95 - 0.22 * i) - (x - w * 0.55) * 0.35)) - 1.2 - i,
                 mix(SKY, BLUE, 0.35 + 0.2 * i))
    s = h * 0.95
    camera(cv, w - s * 1.35, h * 0.1, s)
    cv.rect(0, h - 4, w, h, BLUE)
    return cv


def leftside(motif):
    w, h = 160, 440
    cv = Canvas(w, h)
    cv.vgrad(0, 0, w, h, SKY, BLUE)
    for i in range(6):
        cv.ring(w * 0.5, h * 1.05, 120 + 45 * i, 1.5, mix(SKY, WHITE, 0.25))
    cv.circle(w / 2, 130, 56, WHITE)
    cv.ring(w / 2, 130, 56, 4, mix(SKY, BLUE, 0.3))
    cx, cy = w / 2, 130
    if motif == "smart":
        star = [(cx + 34 * math.cos(math.pi / 2 + k * math.pi / 5) * (1 if k % 2 == 0 else 0.45),
                 cy - 34 * math.sin(math.pi / 2 + k * math.pi / 5) * (1 if k % 2 == 0 else 0.45)) for k in range(10)]
        cv.polygon(star, AMBER)
        cv.line(cx - 40, cy + 44, cx - 8, cy + 12, 6, DARK)
    elif motif == "manual":
        for i, k in enumerate((0.3, 0.7, 0.45)):
            yy = cy - 24 + 24 * i
            cv.line(cx - 32, yy, cx + 32, yy, 4, SILVER)
            cv.circle(cx - 32 + 64 * k, yy, 8, BLUE)
    elif motif == "access":
        cv.circle(cx, cy, 36, mix(SKY, BLUE, 0.5))
        cv.ring(cx, cy, 36, 3, DARK)
        cv.shape(cx - 36, cy - 36, cx + 36, cy + 36,
                 lambda x, y: abs(math.hypot((x - cx) * 2.4, y - cy) - 36) - 2.5, DARK)
        cv.line(cx - 36, cy, cx + 36, cy, 3, DARK)
        cv.line(cx, cy - 36, cx, cy + 36, 3, DARK)
    elif motif == "upgrade":
        cv.rrect(cx - 28, cy - 28, cx + 28, cy + 28, 6, DARK)
        for i in range(5):
            o = -20 + 10 * i
            cv.rect(int(cx + o - 2), int(cy - 36), int(cx + o + 2), int(cy - 28), DARK)
            cv.rect(int(cx + o - 2), int(cy + 28), int(cx + o + 2), int(cy + 36), DARK)
        cv.polygon([(cx, cy - 18), (cx + 16, cy + 2), (cx + 6, cy + 2), (cx + 6, cy + 18),
                    (cx - 6, cy + 18), (cx - 6, cy + 2), (cx - 16, cy + 2)], GREEN)
    camera(cv, w / 2 - 45, 300, 90, WHITE, DARK)
    return cv


def arrow(up):
    w, h = 104, 30
    cv = Canvas(w, h, BAR)
    cv.rrect(2, 2, w - 2, h - 2, 8, mix(BAR, BLUE, 0.45))
    cv.rrect(3, 3, w - 3, h - 3, 7, mix(BAR, WHITE, 0.35))
    cy, d = h / 2, (-5 if up else 5)
    for dx in (-12, 12):
        cx = w / 2 + dx
        cv.line(cx - 7, cy - d, cx, cy + d, 3, BLUE)
        cv.line(cx, cy + d, cx + 7, cy - d, 3, BLUE)
    return cv


def diagram(w, h, public, available):
    """Where a device stands: LAN box with the device and the computer,
    the router, the Internet cloud and a phone outside. An unavailable
    route carries a red cross on the Internet link."""
    cv = Canvas(w, h)
    lan_w = w * 0.52
    cv.rrect(6, 20, lan_w, h - 8, 14, SKY)
    cv.rrect(9, 23, lan_w - 3, h - 11, 12, LIGHT)
    cam_s = h * 0.3
    camera(cv, 24, h * 0.18, cam_s)
    computer(cv, 24, h * 0.6, cam_s * 0.9)
    rx, ry = lan_w - h * 0.22, h * 0.48
    if public:
        # A public address: the device hangs on the Internet side itself.
        router(cv, rx - 30, ry, h * 0.3)
        cv.line(24 + cam_s, h * 0.18 + cam_s * 0.3, w * 0.78, h * 0.3, 3, BLUE)
    else:
        router(cv, rx - 30, ry, h * 0.3)
        cv.line(24 + cam_s, h * 0.18 + cam_s * 0.3, rx - 30, ry + 8, 3, BLUE)
    cv.line(24 + cam_s * 0.9, h * 0.6 + cam_s * 0.28, rx - 30, ry + 14, 3, BLUE)
    cx, cy = w * 0.8, h * 0.32
    cloud(cv, cx, cy, h * 0.32)
    phone(cv, w * 0.78, h * 0.6, h * 0.3)
    link = (rx - 30 + h * 0.3, ry + 6, cx - h * 0.12, cy + h * 0.05)
    if available:
        cv.line(*link, 4, GREEN)
        dashed(cv, cx, cy + h * 0.1, w * 0.78 + h * 0.08, h * 0.6, GREEN)
    else:
        dashed(cv, *link, GREY, 4)
        cross(cv, (link[0] + link[2]) / 2, (link[1] + link[3]) / 2, h * 0.06)
        dashed(cv, cx, cy + h * 0.1, w * 0.78 + h * 0.08, h * 0.6, GREY)
    return cv


def analyzing():
    cv = Canvas(69, 69)
    for i, (x, y) in enumerate(((14, 18), (52, 14), (20, 52), (54, 50), (34, 32))):
        cv.circle(x, y, 5, BLUE if i < 4 else DARK)
    for a, b in (((14, 18), (34, 32)), ((52, 14), (34, 32)), ((20, 52), (34, 32)), ((54, 50), (34, 32))):
        cv.line(a[0], a[1], b[0], b[1], 2, BAR)
    cv.ring(30, 30, 16, 5, DARK)
    cv.line(42, 42, 60, 60, 7, DARK)
    return cv


def mac_label():
    cv = Canvas(180, 128)
    cv.rrect(4, 4, 176, 124, 10, SILVER)
    cv.rrect(10, 10, 170, 118, 8, WHITE)
    for i, wd in enumerate((60, 110, 90)):
        cv.rect(20, 20 + 14 * i, 20 + wd, 26 + 14 * i, mix(GREY, WHITE, 0.4))
    cv.rrect(16, 64, 164, 86, 4, mix(AMBER, WHITE, 0.55))
    cv.rect(22, 72, 150, 78, DARK)
    x = 22
    k = 7
    while x < 158:
        wd = 1 + (k * 37 % 4)
        cv.rect(x, 92, x + wd, 112, DARK)
        x += wd + 1 + (k * 11 % 3)
        k += 3
    return cv


def reset_picture():
    cv = Canvas(232, 232)  # white, like the dialog it sits on
    cv.rrect(26, 40, 206, 190, 18, DARK)
    cv.rrect(32, 46, 200, 184, 14, SILVER)
    for i in range(3):
        cv.rrect(48 + 44 * i, 62, 80 + 44 * i, 90, 4, DARK)
    cv.circle(150, 140, 14, DARK)
    cv.circle(150, 140, 6, BLACK_HOLE)
    cv.ring(150, 140, 30, 3, RED)
    cv.line(64, 226, 144, 146, 6, mix(SILVER, DARK, 0.4))
    cv.circle(64, 226, 10, AMBER)
    return cv


BLACK_HOLE = (0x10, 0x10, 0x10)


def unplug_picture():
    cv = Canvas(222, 222)  # white, like the page it sits on
    cv.rrect(20, 86, 98, 136, 8, DARK)
    cv.rrect(30, 96, 88, 126, 4, mix(SKY, WHITE, 0.3))
    cv.line(0, 111, 20, 111, 10, BLUE)
    cv.rrect(128, 86, 206, 136, 8, SILVER)
    cv.rect(116, 98, 128, 124, SILVER)
    for i in range(6):
        cv.rect(134 + 11 * i, 92, 140 + 11 * i, 100, AMBER)
    cv.line(206, 111, 222, 111, 10, BLUE)
    cv.polygon([(104, 96), (116, 111), (104, 126)], GREEN)
    cross(cv, 111, 172, 16, 6)
    return cv


def logo():
    cv = Canvas(168, 50)
    cv.rrect(4, 4, 46, 46, 10, BLUE)
    cv.circle(25, 25, 13, WHITE)
    cv.circle(25, 25, 8, DARK)
    cv.circle(22, 22, 2.5, WHITE)
    # "N2" in block strokes beside the mark
    cv.rect(58, 12, 64, 38, DARK)
    cv.rect(80, 12, 86, 38, DARK)
    cv.line(61, 13, 83, 37, 6, DARK)
    cv.line(96, 16, 104, 12, 5, BLUE)
    cv.line(104, 12, 112, 16, 5, BLUE)
    cv.line(112, 16, 112, 22, 5, BLUE)
    cv.line(112, 22, 96, 37, 5, BLUE)
    cv.rect(94, 35, 116, 40, BLUE)
    cv.hgrad(124, 22, 164, 28, BLUE, WHITE)
    return cv


def gear(size, colour):
    cv = Canvas(size, size)
    c = size / 2
    r = size * 0.42
    cv.shape(0, 0, size, size, lambda x, y: math.hypot(x - c, y - c) -
             (r * (0.78 + 0.22 * (math.cos(8 * math.atan2(y - c, x - c)) > 0))), colour)
    cv.circle(c, c, r * 0.38, WHITE)
    return cv


def warning():
    cv = Canvas(19, 19)
    cv.polygon([(9.5, 1), (18.5, 17.5), (0.5, 17.5)], AMBER)
    cv.rect(8, 6, 11, 13, DARK)
    cv.rect(8, 14, 11, 16, DARK)
    return cv


def check_picture():
    cv = Canvas(48, 48)
    check(cv, 24, 24, 21)
    return cv


PICTURES = {
    "bitmap_banner2.bmp": lambda: banner(519, 51),
    "bitmap_analyzing.bmp": analyzing,
    "bitmap_privateIP.bmp": lambda: diagram(456, 219, False, True),
    "bitmap_banner_main.bmp": lambda: banner(812, 113),
    "bitmap_arrowdown.bmp": lambda: arrow(False),
    "bitmap_mac_no.bmp": mac_label,
    "bitmap_leftside_accessinfo.bmp": lambda: leftside("access"),
    "bitmap_accessWarning.bmp": warning,
    "bitmap_banner1.bmp": lambda: banner(681, 87),
    "bitmap_reset.bmp": reset_picture,
    "bitmap_leftside_firmwareupgrade.bmp": lambda: leftside("upgrade"),
    "bitmap_logo.bmp": logo,
    "bitmap_UNPublicIP.bmp": lambda: diagram(403, 212, True, False),
    "bitmap_UNPrivateIP.bmp": lambda: diagram(502, 219, False, False),
    "bitmap_publicIP.bmp": lambda: diagram(403, 212, True, True),
    "bitmap_arrowup.bmp": lambda: arrow(True),
    "bitmap_leftside_manualsetup.bmp": lambda: leftside("manual"),
    "bitmap_setup2_32.bmp": lambda: gear(32, BLUE),
    "bitmap_leftside_smartsetup.bmp": lambda: leftside("smart"),
    "bitmap_check_48.bmp": check_picture,
    "bitmap_unplugethernet.bmp": unplug_picture,
}


def icon_xpm():
    """The 32 x 32 window icon: the set's camera on a blue tile, ten colours."""
    cv = Canvas(32, 32, WHITE)
    cv.rrect(0, 0, 32, 32, 6, BLUE)
    camera(cv, 5, 8, 22, WHITE, DARK)
    palette = [WHITE, BLUE, DARK, SKY, BAR, GREEN, SILVER, LIGHT, GREY, (0x10, 0x10, 0x10)]
    keys = "ABCDEFGHIJ"

    def nearest(c):
        return min(range(len(palette)), key=lambda i: sum((c[k] - palette[i][k]) ** 2 for k in range(3)))
    lines = ['"32 32 10 1",']
    lines += ['"%s c #%02x%02x%02x",' % ((keys[i],) + palette[i]) for i in range(10)]
    rows = ['"' + "".join(keys[nearest(c)] for c in row) + '"' for row in cv.px]
    return ("/* XPM */\nstatic const char *nx2_icon_xpm[] = {\n" + "\n".join(lines) + "\n" +
            ",\n".join(rows) + "\n};\n")


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, draw in PICTURES.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(draw().bmp())
    with open(os.path.join(out, "nx2_icon.xpm"), "w") as f:
        f.write(icon_xpm())


if __name__ == "__main__":
    main()
