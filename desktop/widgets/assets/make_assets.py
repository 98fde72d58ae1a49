#!/usr/bin/env python3
"""Draws the program's two bitmaps: the font-loading spinner (an animated GIF of a ring of
dots on white) and the wordmark (a 432 x 120 RGBA PNG). Run once; the outputs are checked in."""
import math
import struct
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent


def lzw_uncompressed(indices, min_code_size):
    # Literal codes only, with a clear code before the table would grow: valid GIF data that
    # any decoder reads, without implementing the compressor.
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    width = min_code_size + 1
    out, acc, nbits = bytearray(), 0, 0

    def emit(code):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += width
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8

    run = (1 << min_code_size) - 2  # before the code width would grow
    for i, v in enumerate(indices):
        if i % run == 0:
            emit(clear)
        emit(v)
    emit(end)
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def spinner_gif():
    w, h, frames, dots = 96, 96, 8, 8
    palette = [(255, 255, 255)] + [(int(255 - (255 - 122) * t), int(255 - (255 - 92) * t), int(255 - (255 - 240) * t))
                                   for t in [k / 14 for k in range(1, 16)]]
    data = bytearray(b"GIF89a" + struct.pack("<HHBBB", w, h, 0xF3, 0, 0))
    for r, g, b in palette:
        data += bytes((r, g, b))
    data += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"
    for f in range(frames):
        pix = [0] * (w * h)
        for d in range(dots):
            shade = 15 - ((d - f) % dots) * 13 // dots
            ang = 2 * math.pi * d / dots
            cx, cy = 48 + 26 * math.cos(ang), 48 + 26 * math.sin(ang)
            for y in range(int(cy) - 8, int(cy) + 9):
                for x in range(int(cx) - 8, int(cx) + 9):
                    if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= 49:
                        pix[y * w + x] = max(pix[y * w + x], shade)
        data += b"\x21\xF9\x04\x00" + struct.pack("<H", 8) + b"\x00\x00"
        data += b"\x2C" + struct.pack("<HHHHB", 0, 0, w, h, 0)
        data += b"\x04"
        body = lzw_uncompressed(pix, 4)
        for i in range(0, len(body), 255):
            chunk = body[i:i + 255]
            data += bytes((len(chunk),)) + chunk
        data += b"\x00"
    data += b"\x3B"
    return bytes(data)


# 5 x 7 letter shapes of the wordmark.
LETTERS = {
    "t": ["..#..", "..#..", "#####", "..#..", "..#..", "..#..", "...##"],
    "a": [".....", ".....", ".###.", "....#", ".####", "#...#", ".####"],
    "r": [".....", ".....", "#.##.", "##..#", "#....", "#....", "#...."],
    "v": [".....", ".....", "#...#", "#...#", ".#.#.", ".#.#.", "..#.."],
    "e": [".....", ".....", ".###.", "#...#", "#####", "#....", ".####"],
    "l": [".##..", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."],
}


def wordmark_png():
    w, h, cell = 432, 120, 12
    rgba = bytearray(w * h * 4)

    def put(x, y, c):
        if 0 <= x < w and 0 <= y < h:
            rgba[(y * w + x) * 4:(y * w + x) * 4 + 4] = bytes(c)

    # A rounded violet tile, then the letters in ink.
    for y in range(12, 108):
        for x in range(0, 96):
            dx, dy = max(20 - x, 0, x - 75), max(32 - y, 0, y - 87)
            if dx * dx + dy * dy <= 400:
                t = (x + y) / 200
                put(x, y, (int(122 - 60 * t), int(92 + 40 * t), 240, 255))
    for y in range(40, 80):
        for x in range(28, 68):
            if (x - 48) ** 2 + (y - 60) ** 2 <= 144:
                put(x, y, (255, 255, 255, 255))
    ox = 112
    for ch in "tarvel":
        for r, line in enumerate(LETTERS[ch]):
            for c, bit in enumerate(line):
                if bit == "#":
                    for y in range(18 + r * cell, 18 + r * cell + cell):
                        for x in range(ox + c * 10, ox + c * 10 + 10):
                            put(x, y, (26, 28, 32, 255))
        ox += 54
    raw = b"".join(b"\x00" + bytes(rgba[y * w * 4:(y + 1) * w * 4]) for y in range(h))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


(HERE / "spinner.gif").write_bytes(spinner_gif())
(HERE / "wordmark.png").write_bytes(wordmark_png())
