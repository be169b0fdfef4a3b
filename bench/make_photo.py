#!/usr/bin/env python3
"""Writes a camera-like 10-megapixel JPEG for the benchmarks.

  make_photo.py SOURCE.jpg OUT.jpg

The pixels are SOURCE's, scaled to 3648 x 2736, with a little fixed-seed
grain: scaled-up pixels alone are smooth and would compress far better than
a photo's. Saved at quality 92 (4:2:0, about 3.7 MB) with SOURCE's EXIF
block. Needs Pillow (python3-pil).
"""
import random
import sys

from PIL import Image

WIDTH, HEIGHT = 3648, 2736


def main(source: str, out: str) -> None:
    with Image.open(source) as src:
        exif = src.info["exif"]
        img = src.convert("RGB").resize((WIDTH, HEIGHT), Image.BICUBIC)
    grain = Image.frombytes("L", (WIDTH, HEIGHT), random.Random(1).randbytes(WIDTH * HEIGHT))
    Image.blend(img, grain.convert("RGB"), 0.08).save(out, quality=92, exif=exif)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip())
    main(sys.argv[1], sys.argv[2])
