#!/usr/bin/env python3
"""Writes a camera-like photo for the benchmarks.

  make_photo.py SOURCE.jpg OUT.jpg    a 10-megapixel JPEG
  make_photo.py SOURCE.jpg OUT.png    a 12-megapixel PNG

The pixels are SOURCE's, scaled to 3648 x 2736 (JPEG) or 4000 x 3000 (PNG),
with a little fixed-seed grain: scaled-up pixels alone are smooth and would
compress far better than a photo's. The JPEG is saved at quality 92 (4:2:0,
about 3.7 MB), the PNG as Pillow writes one (eXIf before the image data, in
64 KiB IDAT chunks; about 23 MiB), each with SOURCE's EXIF block. Needs
Pillow (python3-pil).
"""
import random
import sys

from PIL import Image

def main(source: str, out: str) -> None:
    png = out.endswith(".png")
    WIDTH, HEIGHT = (4000, 3000) if png else (3648, 2736)
    with Image.open(source) as src:
        exif = src.info["exif"]
        img = src.convert("RGB").resize((WIDTH, HEIGHT), Image.BICUBIC)
    grain = Image.frombytes("L", (WIDTH, HEIGHT), random.Random(1).randbytes(WIDTH * HEIGHT))
    photo = Image.blend(img, grain.convert("RGB"), 0.08)
    if png:
        photo.save(out, exif=exif, compress_level=1)
    else:
        photo.save(out, quality=92, exif=exif)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip())
    main(sys.argv[1], sys.argv[2])
