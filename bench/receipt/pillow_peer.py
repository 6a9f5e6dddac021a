#!/usr/bin/python3
"""The same job done the way a Python developer would with Pillow: open, flatten on
white, grey, resize to the paper width, Floyd-Steinberg, GS v 0 bands.
Usage: pillow_peer.py IN.png PAPER_DOTS ITERATIONS -> prints the warm median in ms."""
import statistics
import sys
import time

from PIL import Image


def encode(path, width):
    img = Image.open(path).convert("RGBA")
    paper = Image.new("RGBA", img.size, (255, 255, 255, 255))
    grey = Image.alpha_composite(paper, img).convert("L")
    height = max(1, img.height * width // img.width)
    grey = grey.resize((width, height), Image.Resampling.BILINEAR)
    dots = grey.convert("1", dither=Image.Dither.FLOYDSTEINBERG)
    raster = bytes(b ^ 0xFF for b in dots.tobytes())
    row = width // 8
    out = bytearray(b"\x1b\x40")
    for top in range(0, height, 128):
        rows = min(128, height - top)
        out += bytes([0x1D, 0x76, 0x30, 0x00, row & 0xFF, row >> 8, rows & 0xFF, rows >> 8])
        out += raster[top * row:(top + rows) * row]
    out += b"\x1b\x64\x04\x1d\x56\x42\x00"
    return bytes(out)


path, width, iterations = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
encode(path, width)
times = []
for _ in range(iterations):
    start = time.perf_counter()
    encode(path, width)
    times.append((time.perf_counter() - start) * 1000)
print(f"{statistics.median(times):.2f}")
