#!/usr/bin/env python3
"""Benchmarks of the Python package, each measured against its baseline in
the same run:

  get_many   ravelin.get_many(path, ["Make", "Model", "DateTimeOriginal"])
             against Pillow's Image.open(path).getexif() reading the same
             three tags (the Exif directory for DateTimeOriginal), per file;
  tags       ravelin.tags (typed values) of those tags and ExposureTime,
             FNumber, ISO against get_many of the same tags and against
             Pillow's getexif reading them, per file;
  scan       ravelin.scan(files, workers=8) and ravelin.scan(files, threads=8)
             against workers=1, files per second, for a tag scan, a report
             scan and a decoding report scan.

Run from the project root after a build:

  PYTHONPATH=python RAVELIN_LIBRARY=build/libravelin.so /usr/bin/python3 bench/python_bench.py [DIR...]

Without DIR: tests/data/samples and the image suites of Debian's
golang-1.19-src, golang-golang-x-image-dev and golang-github-rwcarlsen-goexif-dev
where installed. Prints markdown tables.
"""

from __future__ import annotations

import os
import platform
import statistics
import sys
import time
from pathlib import Path

import ravelin

try:
    from PIL import Image
except ImportError:
    Image = None

ROOT = Path(__file__).resolve().parent.parent
SUITES = {
    "samples": ROOT / "tests" / "data" / "samples",
    "go-1.19": Path("/usr/share/go-1.19"),
    "x-image": Path("/usr/share/gocode/src/golang.org/x/image"),
    "goexif": Path("/usr/share/gocode/src/github.com/rwcarlsen/goexif"),
}
TAGS = ["Make", "Model", "DateTimeOriginal"]
EXIF_IFD, DATE_TIME_ORIGINAL, MAKE, MODEL = 0x8769, 0x9003, 0x010F, 0x0110
TYPED_TAGS = TAGS + ["ExposureTime", "FNumber", "ISO"]
EXPOSURE_TIME, F_NUMBER, ISO = 0x829A, 0x829D, 0x8827
ROUNDS = 5            # interleaved rounds per file; the median round counts
ROUND_SECONDS = 0.002  # each round repeats a call for about this long
# Files per scan kind (the file list repeated up to this length): about two
# seconds of workers=1, so that starting the workers (some 17 ms for 8) is a
# small part of the run.
SCAN_FILES = {"tags": 200000, "report": 150000, "decode": 8000}


def ravelin_tags(path: str):
    return ravelin.get_many(path, TAGS)


def pillow_tags(path: str):
    with Image.open(path) as im:
        exif = im.getexif()
        return {"Make": exif.get(MAKE), "Model": exif.get(MODEL),
                "DateTimeOriginal": exif.get_ifd(EXIF_IFD).get(DATE_TIME_ORIGINAL)}


def ravelin_typed(path: str):
    return ravelin.tags(path, TYPED_TAGS)


def ravelin_typed_text(path: str):
    return ravelin.get_many(path, TYPED_TAGS)


def pillow_typed(path: str):
    with Image.open(path) as im:
        exif = im.getexif()
        sub = exif.get_ifd(EXIF_IFD)
        return {"Make": exif.get(MAKE), "Model": exif.get(MODEL),
                "DateTimeOriginal": sub.get(DATE_TIME_ORIGINAL), "ExposureTime": sub.get(EXPOSURE_TIME),
                "FNumber": sub.get(F_NUMBER), "ISO": sub.get(ISO)}


def per_call(fn, path: str) -> float:
    """Median over ROUNDS of the mean time of one call, in seconds."""
    start = time.perf_counter()
    fn(path)
    once = max(time.perf_counter() - start, 1e-7)
    reps = max(1, int(ROUND_SECONDS / once))
    rounds = []
    for _ in range(ROUNDS):
        start = time.perf_counter()
        for _ in range(reps):
            fn(path)
        rounds.append((time.perf_counter() - start) / reps)
    return statistics.median(rounds)


def same(a, b) -> bool:
    norm = lambda v: None if v is None else str(v).rstrip("\0 ")
    return norm(a) == norm(b)


def bench_get_many(groups: dict[str, list[str]]) -> None:
    print("## get_many of Make, Model, DateTimeOriginal against Pillow's getexif\n")
    print("| group | files | both read | values agree | ravelin µs (median) | Pillow µs (median) "
          "| Pillow / ravelin (median) | min | with EXIF: files, median | target |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |")
    for name, files in groups.items():
        rows, agree = [], 0
        for f in files:
            try:
                mine, theirs = ravelin_tags(f), pillow_tags(f)
            except Exception:  # either side refusing the file leaves it out
                continue
            agree += all(same(mine[t], theirs[t]) for t in TAGS)
            t_mine, t_theirs = per_call(ravelin_tags, f), per_call(pillow_tags, f)
            rows.append((t_mine, t_theirs, any(mine.values())))
        if not rows:
            continue
        ratios = [b / a for a, b, _ in rows]
        exif = [b / a for a, b, has in rows if has]
        exif_col = f"{len(exif)}, {statistics.median(exif):.1f}" if exif else "0, -"
        print(f"| {name} | {len(files)} | {len(rows)} | {agree} "
              f"| {statistics.median(a for a, _, _ in rows) * 1e6:.1f} "
              f"| {statistics.median(b for _, b, _ in rows) * 1e6:.1f} "
              f"| {statistics.median(ratios):.1f} | {min(ratios):.1f} | {exif_col} | >= 3 |")
    print()


def bench_typed(groups: dict[str, list[str]]) -> None:
    print(f"## tags (typed) of {', '.join(TYPED_TAGS)} against get_many and Pillow's getexif\n")
    print("| group | files | ravelin tags µs (median) | get_many µs (median) | tags / get_many (median) "
          "| target | Pillow µs (median) | Pillow / tags (median) | target |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- | --- |")
    for name, files in groups.items():
        rows = []
        for f in files:
            try:
                ravelin_typed(f), pillow_typed(f)
            except Exception:  # either side refusing the file leaves it out
                continue
            rows.append((per_call(ravelin_typed, f), per_call(ravelin_typed_text, f), per_call(pillow_typed, f)))
        if not rows:
            continue
        med = lambda xs: statistics.median(xs)
        print(f"| {name} | {len(rows)} | {med(t for t, _, _ in rows) * 1e6:.1f} "
              f"| {med(g for _, g, _ in rows) * 1e6:.1f} | {med(t / g for t, g, _ in rows):.2f} | <= 1.5 "
              f"| {med(p for _, _, p in rows) * 1e6:.1f} | {med(p / t for t, _, p in rows):.1f} | >= 3 |")
    print()


def scan_rate(files: list[str], workers: int | None, **kw) -> tuple[float, float, float]:
    """(files per second, cores kept busy: this process's and the workers'
    CPU time over the wall time, and this process's alone). On a shared
    machine the second figure says whether the workers got the cores they
    asked for; the third near 1 says that this process, which takes every
    record from the workers, is what bounds the scan."""
    before = os.times()
    start = time.perf_counter()
    n = sum(1 for _ in ravelin.scan(files, workers=workers, **kw))
    wall = time.perf_counter() - start
    after = os.times()
    cpu = sum(after[:4]) - sum(before[:4])
    own = sum(after[:2]) - sum(before[:2])
    return n / wall, cpu / wall, own / wall


def bench_scan(files: list[str]) -> None:
    print(f"## scan throughput over the suites' {len(files)} files, repeated\n")
    print("| scan | workers=1 files/s | workers=8 files/s | ratio | cores busy with 8 | of them the parent "
          "| threads=8 files/s | ratio | target |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- | --- |")
    for label, size, kw in (("tags=Make,Model,DateTimeOriginal", "tags", {"tags": TAGS}),
                            ("report, decode=False", "report", {"decode": False}),
                            ("report, decode=True", "decode", {"decode": True})):
        n = SCAN_FILES[size]
        subset = (files * (n // len(files) + 1))[:n]
        one, _, _ = scan_rate(subset, 1, **kw)
        eight, busy, parent = scan_rate(subset, 8, **kw)
        threads, _, _ = scan_rate(subset, None, threads=8, **kw)
        print(f"| {label} ({len(subset)} files) | {one:.0f} | {eight:.0f} | {eight / one:.1f} "
              f"| {busy:.1f} | {parent:.2f} | {threads:.0f} | {threads / one:.1f} | >= 5 |")
    print()


def machine() -> str:
    model = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo")
                  if line.startswith("model name")), platform.processor())
    load = ", ".join(f"{x:.1f}" for x in os.getloadavg())
    pil = Image.__version__ if Image and hasattr(Image, "__version__") else \
        __import__("PIL").__version__ if Image else "absent"
    return (f"{model}, {len(os.sched_getaffinity(0))} usable cores, load average {load}; "
            f"Python {platform.python_version()}, Pillow {pil}, library {ravelin.library_version}")


def main(argv: list[str]) -> int:
    dirs = {Path(d).name: Path(d) for d in argv} or SUITES
    groups = {n: [f for f in ravelin.walk(d)] for n, d in dirs.items() if d.is_dir()}
    groups = {n: fs for n, fs in groups.items() if fs}
    print(f"Machine: {machine()}\n")
    if Image is None:
        print("Pillow is not installed (python3-pil): the getexif comparison is left out\n")
    else:
        bench_get_many(groups)
        bench_typed(groups)
    bench_scan([f for fs in groups.values() for f in fs])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
