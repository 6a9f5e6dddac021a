#!/usr/bin/python3
"""Makes the three receipt pictures the encoder benchmark reads (deterministic)."""
import random
import sys
from pathlib import Path

from PIL import Image, ImageDraw, ImageFont

out = Path(sys.argv[1] if len(sys.argv) > 1 else "inputs")
out.mkdir(parents=True, exist_ok=True)
font = ImageFont.load_default()
rng = random.Random(42)
words = ["Kopi", "Susu", "Roti", "Bakar", "Teh", "Manis", "Nasi", "Goreng", "Es", "Jeruk", "Total", "Tunai"]


def receipt(width, height):
    img = Image.new("RGBA", (width, height), (255, 255, 255, 255))
    d = ImageDraw.Draw(img)
    y = 10
    while y < height - 20:
        line = " ".join(rng.choice(words) for _ in range(rng.randint(2, 5)))
        d.text((8, y), line, fill=(0, 0, 0, 255), font=font)
        d.text((width - 90, y), f"Rp{rng.randint(1, 999)}.000", fill=(0, 0, 0, 255), font=font)
        y += 18
        if rng.random() < 0.08:
            d.line((8, y, width - 8, y), fill=(90, 90, 90, 255), width=1)
            y += 6
    d.rectangle((width // 2 - 60, 20, width // 2 + 60, 80), fill=(60, 60, 60, 255))
    return img


def screenshot(width, height):
    img = Image.new("RGBA", (width, height))
    px = img.load()
    for y in range(height):
        for x in range(0, width):
            px[x, y] = ((x * 255) // width, (y * 255) // height, ((x + y) * 3) & 0xFF, 255)
    d = ImageDraw.Draw(img)
    for _ in range(400):
        x, y = rng.randrange(width - 120), rng.randrange(height - 40)
        colour = (rng.randrange(256), rng.randrange(256), rng.randrange(256), 255)
        d.rectangle((x, y, x + rng.randint(20, 120), y + rng.randint(10, 40)), fill=colour)
        d.text((x + 4, y + 4), rng.choice(words), fill=(0, 0, 0, 255), font=font)
    return img


receipt(576, 2400).save(out / "receipt-576x2400.png")
screenshot(1080, 4000).save(out / "screenshot-1080x4000.png")
receipt(384, 800).save(out / "receipt-384x800.png")
print("inputs in", out)
