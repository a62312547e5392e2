#!/usr/bin/env python3
# Draws the studio's built-in pictures as XPM data: simple pictograms made of boxes,
# letters and a few symbols. Run it after changing a picture; it rewrites BuiltInImages.inc.
import math
import os

# name, width, height: the registry's pictures in registration order.
IMAGES = [
    ("about", 16, 16), ("adjust", 16, 16), ("analysis", 16, 16), ("boardinfo", 16, 16),
    ("boardio", 16, 16), ("camera", 16, 16), ("camera32x32", 32, 32), ("cameraerror", 32, 32),
    ("camerafolder", 16, 16), ("cameramosaic", 32, 32), ("cameramosaicerror", 32, 32),
    ("closecross", 11, 10), ("delete", 24, 24), ("disk", 16, 16), ("displaytype", 16, 16),
    ("download", 24, 24), ("expert", 16, 16), ("flash", 16, 16), ("help", 16, 16),
    ("home", 24, 24), ("locked", 16, 16), ("lookuptable", 32, 32), ("magnifycursor", 16, 16),
    ("newanalysis", 16, 16), ("newcamera", 16, 16), ("open", 16, 16), ("open24", 24, 24),
    ("package", 16, 16), ("private", 16, 16), ("properties", 16, 16), ("rawinput", 16, 16),
    ("replace", 16, 16), ("roi", 16, 16), ("run", 16, 16), ("runall", 16, 16),
    ("runanalysis", 16, 16), ("runanalysisonce", 16, 16), ("select", 16, 16),
    ("shadingcorrection", 32, 32), ("sidebar_right", 16, 16), ("stats", 16, 16),
    ("stop", 16, 16), ("stopall", 16, 16), ("stopanalysis", 16, 16), ("table", 16, 16),
    ("tool", 16, 16), ("unlocked", 16, 16), ("unzoom", 16, 16), ("videofile", 16, 16),
    ("warning", 48, 48), ("whitebalance", 32, 32), ("windowtile", 16, 16), ("zoom", 16, 16),
]

# Pictures the shell asks for outside the registry's list.
RESOURCES = [
    ("ApplicationIcon", 32, 32), ("Splashscreen", 400, 240), ("MainframeLogo", 32, 32),
    ("ChildframeLogo", 16, 16), ("AboutBox", 220, 266), ("SourceWizardLeft", 158, 387),
    ("SourceWizardTop", 398, 107),
]

PALETTE = {
    ".": "None", "k": "#000000", "w": "#FFFFFF", "g": "#808080", "b": "#2060C0",
    "r": "#D02020", "G": "#20A040", "y": "#F0C000", "n": "#8A5A20", "l": "#C8D8F0",
}

FONT = {  # 3 x 5 letters, rows top to bottom
    "A": ["010", "101", "111", "101", "101"], "B": ["110", "101", "110", "101", "110"],
    "C": ["011", "100", "100", "100", "011"], "D": ["110", "101", "101", "101", "110"],
    "E": ["111", "100", "110", "100", "111"], "F": ["111", "100", "110", "100", "100"],
    "G": ["011", "100", "101", "101", "011"], "H": ["101", "101", "111", "101", "101"],
    "I": ["111", "010", "010", "010", "111"], "L": ["100", "100", "100", "100", "111"],
    "M": ["101", "111", "111", "101", "101"], "N": ["110", "101", "101", "101", "101"],
    "O": ["010", "101", "101", "101", "010"], "P": ["110", "101", "110", "100", "100"],
    "R": ["110", "101", "110", "101", "101"], "S": ["011", "100", "010", "001", "110"],
    "T": ["111", "010", "010", "010", "010"], "U": ["101", "101", "101", "101", "111"],
    "V": ["101", "101", "101", "101", "010"], "W": ["101", "101", "111", "111", "101"],
    "X": ["101", "101", "010", "101", "101"], "?": ["110", "001", "010", "000", "010"],
    "!": ["010", "010", "010", "000", "010"], "+": ["000", "010", "111", "010", "000"],
    "-": ["000", "000", "111", "000", "000"], "6": ["011", "100", "110", "101", "010"],
    ".": ["000", "000", "000", "000", "010"], "8": ["010", "101", "010", "101", "010"],
    "0": ["010", "101", "101", "101", "010"], "1": ["010", "110", "010", "010", "111"],
    " ": ["000", "000", "000", "000", "000"], "K": ["101", "110", "100", "110", "101"],
    "Y": ["101", "101", "010", "010", "010"],
}


class Canvas:
    def __init__(self, w, h, fill="."):
        self.w, self.h = w, h
        self.px = [[fill] * w for _ in range(h)]

    def set(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, c, filled=True):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                if filled or x in (x0, x1) or y in (y0, y1):
                    self.set(x, y, c)

    def line(self, x0, y0, x1, y1, c, thick=1):
        steps = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(steps + 1):
            x = round(x0 + (x1 - x0) * i / steps)
            y = round(y0 + (y1 - y0) * i / steps)
            for d in range(thick):
                self.set(x + d, y, c)

    def circle(self, cx, cy, r, c, filled=False):
        for y in range(self.h):
            for x in range(self.w):
                d = math.hypot(x - cx, y - cy)
                if (filled and d <= r) or (not filled and abs(d - r) < 0.75):
                    self.set(x, y, c)

    def text(self, x, y, s, c, scale=1):
        for ch in s:
            for row, bits in enumerate(FONT[ch]):
                for col, bit in enumerate(bits):
                    if bit == "1":
                        self.rect(x + col * scale, y + row * scale, x + col * scale + scale - 1,
                                  y + row * scale + scale - 1, c)
            x += 4 * scale

    def xpm(self, ident):
        used = sorted({c for row in self.px for c in row})
        lines = ['"%d %d %d 1",' % (self.w, self.h, len(used))]
        lines += ['"%s c %s",' % (c, PALETTE[c]) for c in used]
        lines += ['"%s",' % "".join(row) for row in self.px]
        return "const char* const %s[] = {\n    %s\n};\n" % (ident, "\n    ".join(lines))


def triangle(cv, x0, y0, h, c):  # right-pointing play symbol
    for i in range(h):
        half = min(i, h - 1 - i)
        cv.line(x0, y0 + i, x0 + half, y0 + i, c)


def magnifier(cv, s, sign=None):
    r = s * 0.28
    cv.circle(s * 0.4, s * 0.4, r, "k")
    cv.line(int(s * 0.6), int(s * 0.6), s - 2, s - 2, "k", 2)
    if sign:
        cv.text(int(s * 0.4) - 1, int(s * 0.4) - 2, sign, "b")


def camera(cv, w, h, err=False, mosaic=False):
    u = w // 16
    cv.rect(2 * u, 5 * u, 13 * u, 13 * u, "g")
    cv.rect(5 * u, 3 * u, 9 * u, 5 * u, "g")
    cv.circle(7.5 * u, 9 * u, 2.5 * u, "b", True)
    if mosaic:
        cv.rect(1, 1, w // 2 - 1, h // 4, "l")
    if err:
        cv.line(w // 2, h // 2, w - 2, h - 2, "r", 2)
        cv.line(w - 2, h // 2, w // 2, h - 2, "r", 2)


def draw(name, w, h):
    cv = Canvas(w, h)
    if name == "closecross":
        cv.line(1, 1, 8, 8, "k", 2)
        cv.line(8, 1, 1, 8, "k", 2)
    elif name == "warning":
        for y in range(4, h - 2):
            half = (y - 4) * (w // 2 - 2) // (h - 6)
            cv.line(w // 2 - half, y, w // 2 + half, y, "y")
        cv.text(w // 2 - 4, h // 2 - 6, "!", "k", 3)
    elif name == "help":
        cv.circle(7.5, 7.5, 7.5, "b", True)
        cv.text(5, 4, "?", "w", 2)  # clipped to the circle's lower part
    elif name in ("magnifycursor", "zoom", "unzoom"):
        magnifier(cv, w, {"zoom": "+", "unzoom": "-"}.get(name))
    elif name.startswith("run"):
        triangle(cv, 3, 2, 12, "G")
        if name == "runall":
            triangle(cv, 9, 2, 12, "G")
        if name == "runanalysisonce":
            cv.text(11, 10, "1", "k")
    elif name.startswith("stop"):
        cv.rect(3, 3, 12, 12, "r")
        if name == "stopall":
            cv.rect(1, 1, 14, 14, "k", False)
    elif name.startswith("camera") or name == "newcamera":
        camera(cv, w, h, name.endswith("error"), "mosaic" in name)
        if name == "newcamera":
            cv.text(12, 0, "+", "G")
        if name == "camerafolder":
            cv.rect(0, 12, 15, 15, "y")
    elif name in ("table", "lookuptable", "windowtile", "stats", "displaytype"):
        step = max(w // 4, 3)
        cv.rect(1, 1, w - 2, h - 2, "w")
        for i in range(1, w - 1, step):
            cv.line(i, 1, i, h - 2, "g")
            cv.line(1, i, w - 2, i, "g")
        cv.rect(1, 1, w - 2, h - 2, "k", False)
        if name == "lookuptable":
            cv.line(2, h - 3, w - 3, 2, "b", 2)
    elif name in ("locked", "unlocked"):
        cv.rect(3, 8, 12, 14, "y")
        cv.circle(7.5, 7, 3.5, "k")
        cv.rect(3, 8, 12, 8, "y")
        if name == "unlocked":
            cv.rect(9, 3, 12, 7, ".")
    else:
        # A framed box with the name's first letters.
        cv.rect(0, 0, w - 1, h - 1, "l")
        cv.rect(0, 0, w - 1, h - 1, "b", False)
        letters = "".join(ch for ch in name.upper() if ch in FONT)[: max(1, (w - 2) // 8)]
        scale = max(1, w // 16)
        cv.text(2 * scale, h // 2 - 3 * scale + 1, letters[:2] if w >= 16 else letters[:1], "k", scale)
    return cv


def draw_wizard_side(w, h):
    # A tall band: the board's connector above a camera, joined by its cable.
    cv = Canvas(w, h, "b")
    cv.rect(0, 0, w - 1, h - 1, "k", False)
    cv.rect(w // 4, h // 8, w - w // 4, h // 8 + 40, "g")
    for x in range(w // 4 + 8, w - w // 4 - 4, 12):
        cv.rect(x, h // 8 + 8, x + 5, h // 8 + 32, "y")
    cv.line(w // 2, h // 8 + 41, w // 2, h // 2, "k", 3)
    sub = Canvas(64, 64)
    camera(sub, 64, 64)
    for y in range(64):
        for x in range(64):
            if sub.px[y][x] != ".":
                cv.set(w // 2 - 32 + x, h // 2 + y, sub.px[y][x])
    cv.text(w // 2 - 28, h - 40, "SOURCE", "w", 2)
    return cv


def draw_wizard_top(w, h):
    cv = Canvas(w, h, "w")
    cv.rect(0, h - 4, w - 1, h - 1, "b")
    cv.text(12, h // 2 - 15, "NEW SOURCE", "b", 6)
    return cv


def draw_resource(name, w, h):
    if name == "SourceWizardLeft":
        return draw_wizard_side(w, h)
    if name == "SourceWizardTop":
        return draw_wizard_top(w, h)
    cv = Canvas(w, h, "b")
    cv.rect(0, 0, w - 1, h - 1, "k", False)
    if w >= 100:
        scale = w // 60
        cv.text(w // 10, h // 3, "LUMAGRAB", "w", scale)
        if name == "Splashscreen":
            cv.text(w // 10, h // 3 + 8 * scale, "STUDIO 6.8", "y", scale)
    else:
        camera(cv, w, h)
    return cv


def ident(name):
    return "g_" + "".join(p[:1].upper() + p[1:] for p in name.replace("_", " ").split()) + "Xpm"


def main():
    out = ["// Generated by images/draw_images.py: the studio's built-in pictures as XPM data.",
           "// clang-format off", ""]
    for name, w, h in IMAGES:
        out.append(draw(name, w, h).xpm(ident(name)))
    for name, w, h in RESOURCES:
        out.append(draw_resource(name, w, h).xpm(ident(name)))
    out.append("struct BuiltInImage {\n    const char* name;\n    const char* const* xpm;\n};\n")
    out.append("const BuiltInImage g_registeredImages[] = {")
    out += ['    { "%s", %s },' % (n, ident(n)) for n, _, _ in IMAGES]
    out.append("};\n")
    out.append("const BuiltInImage g_resourceImages[] = {")
    out += ['    { "%s", %s },' % (n, ident(n)) for n, _, _ in RESOURCES]
    out.append("};")
    out.append("// clang-format on")
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "src", "BuiltInImages.inc"), "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
