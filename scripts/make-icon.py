#!/usr/bin/env python3
"""Draws the updater's window icon (a toll gate with a green update badge) and writes it as a
Windows .ico with a 32 x 32 and a 16 x 16 image in 16 colours (4 bits per pixel).

Usage: make-icon.py OUTPUT.ico
"""
import struct
import sys

# The standard 16-colour palette, as (red, green, blue).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, DARK_GREEN, NAVY, SILVER, GREY = 0, 2, 4, 7, 8
RED, GREEN, YELLOW, BLUE, CYAN, WHITE = 9, 10, 11, 12, 14, 15
CLEAR = None


def draw(size):
    """One image as rows of palette indices (CLEAR: transparent), top row first."""
    s = size / 32.0
    img = [[CLEAR] * size for _ in range(size)]

    def put(x, y, c):
        if 0 <= x < size and 0 <= y < size:
            img[y][x] = c

    def rect(x0, y0, x1, y1, c):
        for y in range(int(y0 * s), max(int(y0 * s) + 1, int(round(y1 * s)))):
            for x in range(int(x0 * s), max(int(x0 * s) + 1, int(round(x1 * s)))):
                put(x, y, c)

    # The road, widening towards the viewer, with a dashed centre line.
    for y in range(int(18 * s), size):
        t = (y - 18 * s) / (size - 18 * s)
        half = (4 + 12 * t) * s
        for x in range(int(16 * s - half), int(round(16 * s + half))):
            put(x, y, GREY)
    for y0 in (20, 25, 30):
        rect(15.5, y0, 16.5 + (1 if size < 32 else 0), y0 + 2, YELLOW)

    # The booth: a blue cabin with a roof and a window.
    rect(1, 5, 11, 7, NAVY)
    rect(2, 7, 10, 28, BLUE)
    rect(2, 7, 3, 28, NAVY)
    rect(4, 10, 8, 15, CYAN)
    rect(1, 27, 11, 29, SILVER)

    # The barrier arm across the road, red and white stripes with a dark edge.
    for x in range(int(10 * s), int(30 * s)):
        stripe = RED if (x // max(1, int(4 * s))) % 2 == 0 else WHITE
        for y in range(int(16 * s), int(19 * s)):
            put(x, y, stripe)
        put(x, int(19 * s), BLACK)

    # The update badge: a green disc with a white arrow pointing up.
    cx, cy, r = 24.5 * s, 7.5 * s, 7.0 * s
    for y in range(size):
        for x in range(size):
            d = ((x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2) ** 0.5
            if d <= r:
                put(x, y, DARK_GREEN if d > r - max(1.0, s) else GREEN)
    tip, base = 3 * s, 12 * s
    for y in range(int(tip), int(base)):
        if y < int(tip + 4 * s):  # the head widens by one pixel per row
            w = (y - int(tip)) * s
            for x in range(int(cx - w), int(cx + w) + 1):
                put(x, y, WHITE)
        else:  # the shaft
            for x in range(int(cx - 1.2 * s), int(cx + 1.2 * s) + 1):
                put(x, y, WHITE)
    return img


def dib(img):
    """The image as an icon bitmap: header, palette, colour bits, transparency mask."""
    size = len(img)
    xor_row = ((size * 4 + 31) // 32) * 4
    and_row = ((size + 31) // 32) * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0,
                         (xor_row + and_row) * size, 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    xor = bytearray()
    mask = bytearray()
    for row in reversed(img):  # bottom row first
        line = bytearray(xor_row)
        bits = bytearray(and_row)
        for x, c in enumerate(row):
            v = 0 if c is CLEAR else c
            line[x // 2] |= v << 4 if x % 2 == 0 else v
            if c is CLEAR:
                bits[x // 8] |= 0x80 >> (x % 8)
        xor += line
        mask += bits
    return header + palette + bytes(xor) + bytes(mask)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    images = [dib(draw(32)), dib(draw(16))]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip((32, 16), images):
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    with open(sys.argv[1], "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main()
