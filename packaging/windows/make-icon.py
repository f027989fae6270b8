#!/usr/bin/env python3
"""Draws the application icon (the window icon's dark rounded square with its teal mark) at
16, 24, 32, 48, 64 and 256 pixels and writes them as one Windows icon file.

Usage: make-icon.py OUT.ico
"""
import struct
import sys
import zlib

DARK = (0x16, 0x18, 0x1D)
TEAL = (0x4F, 0xD1, 0xC5)


def inside(u, v):
    # The shape on a 32-unit grid, sampled at any size.
    cx = 7 - u if u < 7 else (u - 25 if u > 25 else 0)
    cy = 7 - v if v < 7 else (v - 25 if v > 25 else 0)
    return cx * cx + cy * cy <= 49


def mark(u, v):
    stem = 8 <= u < 12 and 7 <= v < 26
    d = (u - 11) + (v - 7) - 9
    arm = 7 <= v < 26 and u >= 11 and d * d <= 4
    return stem or arm


def pixels(size, samples=4):
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            a = m = 0
            for sy in range(samples):
                for sx in range(samples):
                    u = (x + (sx + 0.5) / samples) * 32 / size
                    v = (y + (sy + 0.5) / samples) * 32 / size
                    if inside(u, v):
                        a += 1
                        m += mark(u, v)
            n = samples * samples
            t = m / a if a else 0
            rgb = tuple(round(DARK[i] + (TEAL[i] - DARK[i]) * t) for i in range(3))
            row.append(rgb + (round(255 * a / n),))
        rows.append(row)
    return rows


def bmp_entry(size):
    # 32-bit DIB, bottom-up, height doubled for the (empty) AND mask.
    px = pixels(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    body = b"".join(bytes((b, g, r, a)) for row in reversed(px) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    return header + body + bytes(mask_row * size)


def png_entry(size):
    px = pixels(size)
    raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in px)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    sizes = [16, 24, 32, 48, 64, 256]
    images = [png_entry(s) if s >= 256 else bmp_entry(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(sys.argv[1], "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main()
