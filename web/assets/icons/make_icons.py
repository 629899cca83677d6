#!/usr/bin/env python3
"""Draws the five Tidewell icons and writes them as Base64 text.

The emblem: a rounded square of deep sea blue with a gold moon over two
white waves. Each size is drawn on its own (4 x 4 samples a pixel), so the
shapes stay crisp from 16 to 256 pixels. Writes faviconN.png.b64 beside this
script for N in 16, 32, 64, 128, 256: the PNG (8-bit RGBA) in Base64, lines
of 76 characters ended by line feeds. With --png DIR it also writes the PNG
files there, to look at. Uses only the Python standard library; the output
is the same on every run.

Run once and commit the .b64 files; the build embeds them.
"""

import argparse
import base64
import math
import os
import struct
import zlib

SIZES = (16, 32, 64, 128, 256)
SAMPLES = 4

TOP = (0x1B, 0x7F, 0xA3)
BOTTOM = (0x0B, 0x3F, 0x5C)
MOON = (0xF7, 0xD3, 0x5C)
WAVE_FRONT = (0xFF, 0xFF, 0xFF)
WAVE_BACK = (0xB8, 0xE2, 0xF0)


def inside_rounded_square(u, v, radius):
    # Distance outside the corner circles; the square is [0, 1] x [0, 1].
    cu = min(max(u, radius), 1 - radius)
    cv = min(max(v, radius), 1 - radius)
    return (u - cu) ** 2 + (v - cv) ** 2 <= radius**2


def on_wave(u, v, middle, phase, half_width):
    centre = middle + 0.045 * math.sin(2 * math.pi * (1.25 * u + phase))
    return abs(v - centre) <= half_width


def sample(u, v, size):
    """Colour and coverage (0 or 1) of one point of the emblem."""
    if not inside_rounded_square(u, v, 0.2):
        return (0, 0, 0), 0
    # Thin shapes are widened at the small sizes so that they stay visible.
    half = 0.045 if size >= 64 else 0.06
    if on_wave(u, v, 0.78, 0.5, half):
        return WAVE_FRONT, 1
    if on_wave(u, v, 0.60, 0.0, half):
        return WAVE_BACK, 1
    if (u - 0.66) ** 2 + (v - 0.30) ** 2 <= 0.15**2:
        return MOON, 1
    t = v
    return tuple(round(a + (b - a) * t) for a, b in zip(TOP, BOTTOM)), 1


def draw(size):
    rows = []
    for y in range(size):
        row = bytearray([0])  # filter type None
        for x in range(size):
            total = [0, 0, 0]
            cover = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    u = (x + (sx + 0.5) / SAMPLES) / size
                    v = (y + (sy + 0.5) / SAMPLES) / size
                    colour, alpha = sample(u, v, size)
                    if alpha:
                        cover += 1
                        for i in range(3):
                            total[i] += colour[i]
            if cover:
                row += bytes(round(c / cover) for c in total)
            else:
                row += bytes(3)
            row.append(round(255 * cover / SAMPLES**2))
        rows.append(bytes(row))
    return png(size, size, b"".join(rows))


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(width, height, raw):
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", header)
        + chunk(b"IDAT", zlib.compress(raw, 9))
        + chunk(b"IEND", b"")
    )


def base64_lines(data):
    text = base64.b64encode(data).decode("ascii")
    return "".join(text[i : i + 76] + "\n" for i in range(0, len(text), 76))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--png", metavar="DIR", help="also write the PNG files into DIR")
    args = parser.parse_args()
    here = os.path.dirname(os.path.abspath(__file__))
    for size in SIZES:
        data = draw(size)
        with open(os.path.join(here, f"favicon{size}.png.b64"), "w", newline="\n") as f:
            f.write(base64_lines(data))
        if args.png:
            os.makedirs(args.png, exist_ok=True)
            with open(os.path.join(args.png, f"favicon{size}.png"), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
