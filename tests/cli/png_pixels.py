#!/usr/bin/env python3
"""Decodes an 8-bit grayscale or RGB PNG with nothing but zlib, so the tests
check what dat-tool writes without trusting the library that wrote it.

    png_pixels.py IN.png OUT.raw

Checks the signature, every chunk's CRC, the header (8 bits, gray or RGB, no
interlacing) and that the image data fills the image exactly; undoes each
row's filter and writes the pixels, rows top to bottom, to OUT.raw. Prints
"WIDTH HEIGHT CHANNELS" on success; a problem is one line on standard error
and exit status 1.
"""

import struct
import sys
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"
CHANNELS = {0: 1, 2: 3}  # colour type: gray, RGB


def fail(message):
    sys.stderr.write(message + "\n")
    sys.exit(1)


def chunks(data):
    if data[:8] != SIGNATURE:
        fail("no PNG signature")
    at = 8
    while at < len(data):
        if at + 12 > len(data):
            fail("a chunk runs past the end")
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind = data[at + 4:at + 8]
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if len(body) != length or zlib.crc32(kind + body) != crc:
            fail(f"chunk {kind!r} is damaged")
        yield kind, body
        at += 12 + length


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def leading_zeros(row):
    return len(row) - len(row.lstrip(b"\0"))


def unfilter(kind, line, previous, step):
    if kind == 0:
        return line
    # Up to the first non-zero byte of either row every filter gives 0, and
    # most rows of a map are mostly empty: start there.
    for i in range(min(leading_zeros(line), leading_zeros(previous)), len(line)):
        a = line[i - step] if i >= step else 0
        b = previous[i]
        c = previous[i - step] if i >= step else 0
        if kind == 1:
            line[i] = (line[i] + a) & 0xFF
        elif kind == 2:
            line[i] = (line[i] + b) & 0xFF
        elif kind == 3:
            line[i] = (line[i] + (a + b) // 2) & 0xFF
        elif kind == 4:
            line[i] = (line[i] + paeth(a, b, c)) & 0xFF
        else:
            fail(f"unknown filter {kind}")
    return line


def main():
    if len(sys.argv) != 3:
        fail("usage: png_pixels.py IN.png OUT.raw")
    header = None
    data = bytearray()
    ended = False
    for kind, body in chunks(open(sys.argv[1], "rb").read()):
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            data += body
        elif kind == b"IEND":
            ended = True
    if header is None or not ended:
        fail("no IHDR or no IEND")
    width, height, depth, colour, compression, filtering, interlace = header
    if depth != 8 or colour not in CHANNELS or compression or filtering or interlace:
        fail(f"not an 8-bit gray or RGB image without interlacing: {header}")
    step = CHANNELS[colour]
    stride = width * step
    raw = zlib.decompress(bytes(data))
    if len(raw) != height * (stride + 1):
        fail(f"image data of {len(raw)} bytes for {width} x {height}")
    pixels = bytearray()
    previous = bytearray(stride)
    for y in range(height):
        at = y * (stride + 1)
        previous = unfilter(raw[at], bytearray(raw[at + 1:at + 1 + stride]), previous, step)
        pixels += previous
    open(sys.argv[2], "wb").write(pixels)
    print(width, height, step)


main()
