#!/usr/bin/env python3
"""Writes an .ico file whose images are the given PNG files, unchanged and
in the given order: windres turns it into the icon group, one icon resource
per image. Each PNG must be 8-bit RGBA and square, at most 256 pixels.

    make_ico.py OUTPUT.ico 16x16.png 24x24.png ...
"""
import struct
import sys


def png_size(data, name):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        sys.exit(f"{name}: not a PNG file")
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    if depth != 8 or colour != 6:
        sys.exit(f"{name}: not 8-bit RGBA (depth {depth}, colour type {colour})")
    if width != height or not 0 < width <= 256:
        sys.exit(f"{name}: {width}x{height} is not a square of at most 256 pixels")
    return width


def main():
    output, inputs = sys.argv[1], sys.argv[2:]
    images = []
    for name in inputs:
        with open(name, "rb") as f:
            data = f.read()
        images.append((png_size(data, name), data))
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    for size, data in images:
        side = 0 if size == 256 else size  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(output, "wb") as f:
        f.write(header + entries + b"".join(data for _, data in images))


if __name__ == "__main__":
    main()
