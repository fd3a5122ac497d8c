#!/usr/bin/env python3
"""Draws the web console's 28 icons and writes them, base64-encoded, as
src/web/pages/web_icons.cpp.

Each icon is a plain drawing: a rounded ground of one colour and a simple glyph on it.
Icons 0 and 1 are RGB PNGs, the others RGBA (transparent outside the ground). Icon 0 is
also the logo of the login style sheet. Run from the repository root:
    python3 scripts/make_web_icons.py
"""
import base64
import struct
import sys
import zlib

# (width, height, colour type, ground colour, glyph)
ICONS = [
    (26, 27, 2, (32, 64, 160), "logo"),
    (16, 16, 2, (40, 160, 60), "dot"),
    (16, 16, 6, (220, 140, 20), "bar"),
    (32, 32, 6, (70, 110, 170), "search"),
    (32, 32, 6, (70, 140, 90), "reload"),
    (32, 32, 6, (90, 90, 90), "check"),
    (32, 32, 6, (60, 100, 160), "right"),
    (32, 32, 6, (60, 100, 160), "left"),
    (32, 32, 6, (60, 100, 160), "home"),
    (32, 32, 6, (60, 100, 160), "end"),
    (32, 32, 6, (120, 80, 160), "up"),
    (32, 32, 6, (40, 120, 140), "plus"),
    (32, 32, 6, (40, 120, 140), "minus"),
    (32, 32, 6, (170, 110, 40), "check"),
    (32, 32, 6, (170, 70, 40), "bars"),
    (32, 32, 6, (100, 100, 140), "swap"),
    (32, 32, 6, (200, 40, 40), "dot"),
    (32, 32, 6, (120, 120, 120), "ring"),
    (32, 32, 6, (80, 130, 80), "diagonal"),
    (32, 32, 6, (150, 60, 60), "cross"),
    (32, 32, 6, (60, 90, 140), "down"),
    (32, 32, 6, (60, 140, 120), "up"),
    (32, 32, 6, (140, 140, 60), "plus"),
    (32, 32, 6, (110, 80, 60), "grid"),
    (32, 32, 6, (60, 120, 60), "tree"),
    (16, 16, 6, (30, 130, 220), "check"),
    (16, 16, 6, (150, 150, 150), "check"),
    (16, 32, 6, (90, 90, 90), "sprite"),
]

WHITE = (255, 255, 255)


def inside_glyph(glyph, x, y, w, h):
    """True where the glyph covers pixel (x, y) of a w x h icon."""
    cx, cy = (w - 1) / 2, (h - 1) / 2
    u, v = (x - cx) / (w / 2), (y - cy) / (h / 2)  # -1 .. 1
    t = 0.18
    if glyph == "logo":
        return abs(u) < t or abs(v) < t or abs(abs(u) - abs(v)) < t * 0.8
    if glyph == "dot":
        return u * u + v * v < 0.3
    if glyph == "ring":
        return 0.2 < u * u + v * v < 0.45
    if glyph == "bar":
        return abs(v) < 0.2 and abs(u) < 0.6
    if glyph == "search":
        return 0.1 < (u + 0.2) ** 2 + (v + 0.2) ** 2 < 0.25 or (abs(u - v) < 0.15 and u > 0.2 and u < 0.7)
    if glyph == "reload":
        return 0.2 < u * u + v * v < 0.4 and not (u > 0 and v < 0)
    if glyph == "check":
        return (abs(v - (u + 0.1)) < 0.18 and -0.5 < u < -0.05) or (abs(v + u * 1.2 - 0.05) < 0.18 and -0.1 < u < 0.6)
    if glyph in ("right", "left"):
        s = u if glyph == "right" else -u
        return -0.4 < s < 0.5 and abs(v) < 0.5 - (s + 0.4) * 0.55
    if glyph in ("up", "down"):
        s = -v if glyph == "up" else v
        return -0.4 < s < 0.5 and abs(u) < 0.5 - (s + 0.4) * 0.55
    if glyph == "home":
        return (abs(u + 0.45) < 0.1 and abs(v) < 0.5) or (-0.25 < -u < 0.5 and abs(v) < 0.5 - (-u + 0.25) * 0.6 and u < 0.4)
    if glyph == "end":
        return (abs(u - 0.45) < 0.1 and abs(v) < 0.5) or (-0.25 < u < 0.5 and abs(v) < 0.5 - (u + 0.25) * 0.6 and u < 0.4)
    if glyph == "plus":
        return (abs(u) < t and abs(v) < 0.6) or (abs(v) < t and abs(u) < 0.6)
    if glyph == "minus":
        return abs(v) < t and abs(u) < 0.6
    if glyph == "bars":
        return abs(v) < 0.6 and any(abs(u - c) < 0.12 for c in (-0.4, 0, 0.4))
    if glyph == "swap":
        return (abs(v + 0.3) < 0.12 and abs(u) < 0.6) or (abs(v - 0.3) < 0.12 and abs(u) < 0.6)
    if glyph == "diagonal":
        return abs(u - v) < 0.2 and abs(u) < 0.7
    if glyph == "cross":
        return (abs(u - v) < 0.2 or abs(u + v) < 0.2) and abs(u) < 0.6
    if glyph == "grid":
        return abs(u) < 0.65 and abs(v) < 0.65 and (abs(u) < 0.08 or abs(v) < 0.08 or abs(u) > 0.55 or abs(v) > 0.55)
    if glyph == "tree":
        return (abs(u + 0.4) < 0.1 and abs(v) < 0.6) or (abs(v) < 0.1 and -0.4 < u < 0.5) or (abs(v + 0.55) < 0.1 and -0.4 < u < 0.5)
    return False


def pixel(glyph, x, y, w, h, ground, alpha):
    if glyph == "sprite":
        # upper half: open branch (minus); lower half: closed branch (plus)
        half = y // 16
        yy = y % 16
        c = 7.5
        edge = x in (0, 15) or yy in (0, 15)
        if edge:
            return ground + ((255,) if alpha else ())
        bar = abs(yy - c) < 1.5 and 3 <= x <= 12
        stem = half == 1 and abs(x - c) < 1.5 and 3 <= yy <= 12
        return (WHITE if bar or stem else (240, 240, 240)) + ((255,) if alpha else ())
    # ground: a rounded square; outside it, transparent (RGBA) or white (RGB)
    r = min(w, h) * 0.2
    dx = max(r - x, 0, x - (w - 1 - r))
    dy = max(r - y, 0, y - (h - 1 - r))
    outside = dx * dx + dy * dy > r * r
    if outside:
        return (255, 255, 255, 0) if alpha else WHITE
    colour = WHITE if inside_glyph(glyph, x, y, w, h) else ground
    return colour + ((255,) if alpha else ())


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(w, h, colour_type, ground, glyph):
    alpha = colour_type == 6
    rows = bytearray()
    for y in range(h):
        rows.append(0)
        for x in range(w):
            rows.extend(pixel(glyph, x, y, w, h, ground, alpha))
    header = struct.pack(">IIBBBBB", w, h, 8, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"sRGB", b"\x00") +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace("\n", "\\n") + '"'


def main():
    out = ["// The web console's icons as base64 PNG text. Generated by scripts/make_web_icons.py;",
           "// edit that script, not this file.",
           '#include "web/pages/web_icons.h"', "",
           "// Each icon's base64 text in lines of up to 240 characters; every line but the last",
           "// ends in a backslash and the next starts with 12 blanks (a continued CSS string).",
           "const WEB_ICON web_icons[WEB_ICON_COUNT] = {"]
    logo = None
    for i, (w, h, ct, ground, glyph) in enumerate(ICONS):
        text = base64.b64encode(png(w, h, ct, ground, glyph)).decode()
        if i == 0:
            logo = text
        lines = [text[k:k + 240] for k in range(0, len(text), 240)]
        joined = "\\\n            ".join(lines)
        out.append("    // icon %d: %d x %d, %s" % (i, w, h, "RGB" if ct == 2 else "RGBA"))
        out.append("    {%s,\n     %d}," % ("\n     ".join(c_string(p) for p in split_literal(joined)), len(joined)))
    out.append("};")
    out.append("")
    out.append("// Icon 0 again, as one unbroken run (the login style sheet's logo).")
    out.append("const char web_logo_base64[] =\n    %s;" % "\n    ".join(c_string(p) for p in split_literal(logo)))
    out.append("const size_t web_logo_base64_length = sizeof web_logo_base64 - 1;")
    out.append("")
    with open("src/web/pages/web_icons.cpp", "w", newline="\n") as f:
        f.write("\n".join(out))
    return 0


def split_literal(text, size=100):
    """Pieces of a long text for adjacent C++ string literals, cut after line breaks too."""
    pieces = []
    for part in text.split("\n"):
        pieces.extend(part[k:k + size] for k in range(0, max(len(part), 1), size))
        pieces[-1] += "\n"
    pieces[-1] = pieces[-1][:-1]
    return [p for p in pieces if p]


if __name__ == "__main__":
    sys.exit(main())
