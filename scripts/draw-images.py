#!/usr/bin/env python3
"""Draws the LED images and the program icon into images/.

The LED pixels follow the window's LED table row by row; the icon is a 32 x 32,
256-colour picture with no transparency.  The desktop menu's icon sizes (16 to 256
pixels) are drawn from the same design, scaled, as true-colour PNGs.  Only the standard
library is used so that the images can be redrawn on any machine:
python3 scripts/draw-images.py
"""
import math
import struct
import zlib
from pathlib import Path

OUT = Path(__file__).resolve().parent.parent / "images"

BLACK = (0, 0, 0)
GREY = (128, 128, 128)
WHITE = (255, 255, 255)

# Row: (outline columns, grey ring columns, body columns, white highlight columns).
LED_ROWS = [
    ("5-9", "", "", ""),
    ("3-4,10-11", "5-9", "", ""),
    ("2,12", "3-4,10-11", "5-9", ""),
    ("1,13", "2,12", "3-11", ""),
    ("1,13", "2,12", "3-5,8-11", "6-7"),
    ("0,14", "1,13", "2-4,7-12", "5-6"),
    ("0,14", "1,13", "2-3,6-12", "4-5"),
    ("0,14", "1,13", "2-3,5-12", "4"),
    ("0,14", "1,13", "2-12", ""),
    ("0,14", "1,13", "2-12", ""),
    ("1,13", "2,12", "3-11", ""),
    ("1,13", "2,12", "3-11", ""),
    ("2,12", "3-4,10-11", "5-9", ""),
    ("3-4,10-11", "5-9", "", ""),
    ("5-9", "", "", ""),
    ("", "", "", ""),
]


def columns(ranges):
    cols = []
    for part in filter(None, ranges.split(",")):
        first, _, last = part.partition("-")
        cols.extend(range(int(first), int(last or first) + 1))
    return cols


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def write_png(path, width, height, color_type, rows, palette=None):
    raw = b"".join(b"\0" + bytes(row) for row in rows)
    data = b"\x89PNG\r\n\x1a\n"
    data += png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, color_type, 0, 0, 0))
    if palette:
        data += png_chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    data += png_chunk(b"IDAT", zlib.compress(raw, 9))
    data += png_chunk(b"IEND", b"")
    path.write_bytes(data)


def draw_led(body):
    pixels = [[None] * 16 for _ in range(16)]
    for y, row in enumerate(LED_ROWS):
        for colour, ranges in zip((BLACK, GREY, body, WHITE), row):
            for x in columns(ranges):
                pixels[y][x] = colour
    rows = []
    for line in pixels:
        rows.append([v for p in line for v in ((*p, 255) if p else (0, 0, 0, 0))])
    return rows


# Extra icon sizes for the desktop's icon theme; 32 is the original above.
ICON_SIZES = (16, 48, 64, 128, 256)


def stroke_coverage(x, y, cx, cy, radius, width, start, end, scale=1.0):
    """Share of pixel (x, y) covered by an arc, sampled 4 x 4 for soft edges.

    The arc is given on the 32 x 32 grid; scale maps a pixel of a larger or smaller
    icon back onto that grid."""
    hits = 0
    for sy in range(4):
        for sx in range(4):
            px = (x + (sx + 0.5) / 4) / scale - cx
            py = (y + (sy + 0.5) / 4) / scale - cy
            angle = (math.degrees(math.atan2(-py, px)) - start) % 360
            if angle <= end - start and abs(math.hypot(px, py) - radius) <= width / 2:
                hits += 1
    return hits / 16


def blend(under, over, share):
    return tuple(round(u + (o - u) * share) for u, o in zip(under, over))


def draw_icon_pixels(size=32):
    field, frame = (254, 254, 254), (126, 126, 220)
    blue, red = (0, 0, 254), (254, 0, 0)
    scale = size / 32
    border = max(1, round(2 * scale))
    pixels = []
    for y in range(size):
        line = []
        for x in range(size):
            if min(x, y) < border or max(x, y) >= size - border:
                line.append(frame)
                continue
            colour = field
            colour = blend(colour, blue, stroke_coverage(x, y, 13, 16, 8, 3.2, 0, 250, scale))
            colour = blend(colour, red, stroke_coverage(x, y, 19, 16, 8, 3.2, 180, 430, scale))
            line.append(colour)
        pixels.append(line)
    return pixels


def draw_icon():
    pixels = draw_icon_pixels()
    palette = sorted({c for line in pixels for c in line})
    assert len(palette) <= 256, len(palette)
    palette += [(0, 0, 0)] * (256 - len(palette))
    index = {c: i for i, c in enumerate(palette)}
    return palette, [[index[c] for c in line] for line in pixels]


def write_ico(path, palette, rows):
    header = struct.pack("<IiiHHIIiiII", 40, 32, 64, 1, 8, 0, 0, 0, 0, 256, 0)
    colours = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    xor = b"".join(bytes(row) for row in reversed(rows))
    mask = b"\0" * (4 * 32)  # every pixel opaque
    image = header + colours + xor + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    directory += struct.pack("<BBBBHHII", 32, 32, 0, 0, 1, 8, len(image), 6 + 16)
    path.write_bytes(directory + image)


def main():
    OUT.mkdir(exist_ok=True)
    write_png(OUT / "led1.png", 16, 16, 6, draw_led((0, 128, 0)))
    write_png(OUT / "led2.png", 16, 16, 6, draw_led((0, 255, 0)))
    palette, rows = draw_icon()
    write_png(OUT / "telvor-embed.png", 32, 32, 3, rows, palette)
    write_ico(OUT / "telvor-embed.ico", palette, rows)
    for size in ICON_SIZES:
        rows = [[v for p in line for v in p] for line in draw_icon_pixels(size)]
        write_png(OUT / f"telvor-embed-{size}.png", size, size, 2, rows)


if __name__ == "__main__":
    main()
